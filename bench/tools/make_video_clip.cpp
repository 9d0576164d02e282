// Writes the clips of the benchmarks' pages, with the media fixtures' pictures:
//   (no kind)  the video page's: 20 s of 1280x720 at 25 frames a second in
//              MPEG-4 part 2 in AVI, without sound;
//   hd         the 1080p pages': 20 s of 1920x1080 at 25 frames a second in
//              H.264 with stereo AAC sound in MP4;
//   movie      the packaged movie's: 30 s of 1280x720 at 25 frames a second in
//              H.264 with stereo AAC sound in MP4.
// The H.264 pictures carry a grain, as a camera's do, which their coding
// keeps: a clip of clean pictures of flat colours would take a few bytes a
// frame, and cost nothing to read or decode.
// Usage: kav_make_video_clip <file> [hd | movie]
#include "content/writers/media_files.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    const char* kind = argc == 3 ? argv[2] : "";
    if (argc < 2 || argc > 3 || (*kind && std::strcmp(kind, "hd") != 0 && std::strcmp(kind, "movie") != 0)) {
        std::fprintf(stderr, "usage: kav_make_video_clip <file> [hd | movie]\n");
        return 2;
    }
    dshow::fixtures::VideoSpec video;
    video.codec = "mpeg4";
    video.width = 1280;
    video.height = 720;
    video.fps = 25;
    video.frames = 20 * 25;
    video.gop = 25;
    dshow::fixtures::AudioSpec audio;
    audio.codec = "aac";
    const char* container = "avi";
    if (*kind) {
        video.codec = "libx264";
        video.grain = 8;
        container = "mp4";
        if (std::strcmp(kind, "hd") == 0) {
            video.width = 1920;
            video.height = 1080;
        } else {
            video.frames = 30 * 25;
        }
        audio.seconds = static_cast<double>(video.frames) / video.fps;
    }
    if (!dshow::fixtures::write_media(argv[1], container, &video, *kind ? &audio : nullptr)) {
        std::fprintf(stderr, "kav_make_video_clip: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
