// Reads one input as an MNG, JNG or PNG file with the MNG plug-in's decoder
// and draws all its frames. Built as a libFuzzer target with clang, and called
// by the ordinary tests over the saved malformed inputs (fuzz/mng).

#include "plugins/mngcodec/mng_decoder.h"
#include "src/rtl/stream.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::shared_ptr<kav::Stream> stream = kav::create_memory_stream(0);
    stream->write(data, size);
    stream->rseek(0, kav::seek_begin);
    MNGDecoder decoder;
    try {
        const zel::decoder_param param = decoder.init(stream, nullptr);
        if (param.type != 0)
            decoder.decode_frame();
    } catch (const std::logic_error&) {
        // Refused: too large, or libmng could not be set up.
    }
    return 0;
}
