// Sets one input up as the Ogg Vorbis plug-in sets up a stream (its
// CreateMMStream) and reads the start of its sound, then seeks back and reads
// again. Built as a libFuzzer target with clang, and called by the ordinary
// tests over the saved malformed inputs (fuzz/ogg).

#include "plugins/oggvorbis/ogg_vorbis_audio_stream.h"
#include "plugins/oggvorbis/ogg_vorbis_mm_stream.h"
#include "src/rtl/stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" std::shared_ptr<zel::MultiMediaStream> CreateMMStream(std::shared_ptr<kav::Stream> source);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::shared_ptr<kav::Stream> source = kav::create_memory_stream(0);
    source->write(data, size);
    source->rseek(0, kav::seek_begin);
    const std::shared_ptr<zel::MultiMediaStream> stream = CreateMMStream(source);
    const auto ogg = std::dynamic_pointer_cast<OggVorbisMMStream>(stream);
    if (!ogg || !ogg->audio_stream())
        return 0;
    std::vector<char> buffer(16384);
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 4; ++i) {
            std::uint64_t got = 0;
            if (ogg->audio_stream()->read(buffer.data(), buffer.size(), got) != 0 || got == 0)
                break;
        }
        ogg->seek(0, 0);
    }
    return 0;
}
