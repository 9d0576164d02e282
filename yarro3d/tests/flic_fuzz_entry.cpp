// Opens one input as a FLIC animation in memory and stream mode and decodes
// its frames into buffers of each destination format, seeking forwards and
// backwards. Built as a libFuzzer target with clang, and called by the
// ordinary tests over saved malformed inputs.

#include "yarro3d/render/flic_decoder.h"
#include "yarro3d/tests/flic_writer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (int stream = 0; stream < 2; ++stream) {
        for (int bits : { 32, 16, 0 }) {
            flic_files::BufferFile file(flic_files::Bytes(data, data + size));
            yarro3d::flic_decoder decoder;
            if (!decoder.open(&file, stream, 1))
                return 0;
            const std::size_t pixels = static_cast<std::size_t>(decoder.width()) * decoder.height();
            // The decoder bounds its frames; the buffers here stay small so that many inputs run quickly.
            if (pixels > (1u << 20))
                return 0;
            const int pitch = decoder.width() * 4;
            std::vector<std::uint8_t> frame(pixels * 4 + 1);
            decoder.set_loop(1);
            const int frames = std::min(decoder.frame_count() + 1, 40);
            for (int i = 0; i < frames; ++i)
                decoder.decode_next_frame(frame.data(), bits == 0 ? -1 : pitch, bits);
            decoder.seek_frame(1, frame.data(), pitch, bits);
            decoder.seek_frame(std::min(decoder.frame_count(), 40), frame.data(), pitch, bits);
            decoder.seek_frame(0, frame.data(), pitch, bits);
        }
    }
    return 0;
}
