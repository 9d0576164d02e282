// The floor of the player's video page: FFmpeg decodes the clip, libswscale
// scales each frame to the page's 640x360 and glTexSubImage2D uploads it into
// one texture, drawn as a quad at (0, 60) into a 640x480 SDL2 window with
// OpenGL and presented, 25 frames a second; the clip starts again at its end.
// Runs until SIGTERM, then ends with status 0.
// Usage: kav_video_floor <clip>
#include "bench/floors/floor_window.h"
#include "bench/floors/video_frames.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kav_video_floor <clip>\n");
        return 2;
    }
    constexpr int width = 640, height = 360;
    floors::VideoFrames clip;
    floors::Window window;
    if (!clip.open(argv[1], width, height) || !window.open(0x20 / 255.0f, 0x30 / 255.0f, 0x40 / 255.0f))
        return 1;
    const GLuint texture = floors::Window::texture(width, height, nullptr);
    while (window.begin_frame()) {
        const std::uint8_t* picture = clip.next();
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, picture);
        floors::Window::quad(texture, 0, 60, width, height);
        window.present();
    }
    glDeleteTextures(1, &texture);
    return 0;
}
