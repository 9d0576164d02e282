// Writes the video page's clip: 20 s of 1280x720 at 25 frames a second in
// MPEG-4 part 2 in AVI, without sound, with the media fixtures' pictures.
// Usage: kav_make_video_clip <file.avi>
#include "content/writers/media_files.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kav_make_video_clip <file.avi>\n");
        return 2;
    }
    dshow::fixtures::VideoSpec video;
    video.codec = "mpeg4";
    video.width = 1280;
    video.height = 720;
    video.fps = 25;
    video.frames = 20 * 25;
    video.gop = 25;
    if (!dshow::fixtures::write_media(argv[1], "avi", &video, nullptr)) {
        std::fprintf(stderr, "kav_make_video_clip: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
