// Writes the example's QuickTime movie and MNG animation:
//   make_media <folder>
// <folder>/video/lens-demo.mov: 2 s, 320 x 240 at 25 frames a second in MPEG-4
// part 2 with a 440 Hz tone in MP3, written by FFmpeg's encoders (the frames
// of the media writer: red and green on top, two grey bands that count the
// frames, blue below).
// <folder>/images/turns.mng: 64 x 64, four frames of a quarter of a second
// each (orange, teal, violet, grey), looping.
#include "content/writers/media_files.h"
#include "content/writers/mng_files.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_media <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder / "video");
    std::filesystem::create_directories(folder / "images");

    namespace fx = dshow::fixtures;
    fx::VideoSpec video;
    video.frames = 50;
    fx::AudioSpec audio;
    audio.rate = 22050;
    audio.channels = 1;
    audio.seconds = 2.0;
    if (!fx::write_media((folder / "video/lens-demo.mov").string(), "mov", &video, &audio)) {
        std::fprintf(stderr, "make_media: the movie could not be written\n");
        return 1;
    }

    const std::uint8_t colours[4][3] = { { 0xFF, 0x80, 0x00 }, { 0x00, 0x80, 0x80 }, { 0x80, 0x40, 0xC0 },
        { 0xA0, 0xA0, 0xA0 } };
    std::vector<mng_test::picture> frames;
    for (const auto& colour : colours) {
        mng_test::picture frame;
        frame.width = 64;
        frame.height = 64;
        frame.channels = 3;
        for (int i = 0; i < 64 * 64; ++i)
            frame.samples.insert(frame.samples.end(), colour, colour + 3);
        frames.push_back(frame);
    }
    mng_test::mng_options options;
    options.loop = true;
    options.ticks_per_second = 4;
    const mng_test::bytes file = mng_test::mng_file(frames, options);
    std::ofstream out(folder / "images/turns.mng", std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return out ? 0 : 1;
}
