// The floor of the player's video page: FFmpeg decodes the clip, libswscale
// scales each frame to the page's 640x360 and glTexSubImage2D uploads it into
// one texture, drawn as a quad into a 640x480 SDL2 window with OpenGL and
// presented, 25 frames a second; the clip starts again at its end. Runs until
// SIGTERM, then ends with status 0.
// Usage: kav_video_floor <clip>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <SDL.h>
#include <SDL_opengl.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_term(int)
{
    g_stop = 1;
}

constexpr int k_width = 640, k_height = 360, k_window_width = 640, k_window_height = 480;

}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kav_video_floor <clip>\n");
        return 2;
    }
    std::signal(SIGTERM, on_term);
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, argv[1], nullptr, nullptr) < 0 || avformat_find_stream_info(format, nullptr) < 0)
        return 1;
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0 || !codec)
        return 1;
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar);
    if (avcodec_open2(decoder, codec, nullptr) < 0)
        return 1;

    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return 1;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* window = SDL_CreateWindow("video floor", 0, 0, k_window_width, k_window_height, SDL_WINDOW_OPENGL);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context)
        return 1;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, k_width, k_height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glEnable(GL_TEXTURE_2D);
    glViewport(0, 0, k_window_width, k_window_height);
    glClearColor(0x20 / 255.0f, 0x30 / 255.0f, 0x40 / 255.0f, 1.0f);

    SwsContext* scaler = nullptr;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(k_width) * k_height * 4);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto period = std::chrono::microseconds(40000);
    auto next = std::chrono::steady_clock::now();
    while (!g_stop) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        // The next decoded frame; at the end, the clip from its start.
        bool got = false;
        while (!got) {
            if (avcodec_receive_frame(decoder, frame) == 0) {
                got = true;
                break;
            }
            if (av_read_frame(format, packet) < 0) {
                av_seek_frame(format, stream, 0, AVSEEK_FLAG_BACKWARD);
                avcodec_flush_buffers(decoder);
                continue;
            }
            if (packet->stream_index == stream)
                avcodec_send_packet(decoder, packet);
            av_packet_unref(packet);
        }
        scaler = sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
            k_width, k_height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        std::uint8_t* planes[1] = { rgba.data() };
        const int pitches[1] = { k_width * 4 };
        sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, pitches);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, k_width, k_height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());

        glClear(GL_COLOR_BUFFER_BIT);
        // The page's place of the clip: (0, 60) to (640, 420) of 640x480.
        const float top = 1.0f - 2.0f * 60 / k_window_height, bottom = 1.0f - 2.0f * 420 / k_window_height;
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(-1, top);
        glTexCoord2f(1, 0);
        glVertex2f(1, top);
        glTexCoord2f(1, 1);
        glVertex2f(1, bottom);
        glTexCoord2f(0, 1);
        glVertex2f(-1, bottom);
        glEnd();
        SDL_GL_SwapWindow(window);

        next += period;
        const auto now = std::chrono::steady_clock::now();
        if (next < now)
            next = now;
        std::this_thread::sleep_until(next);
    }
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    glDeleteTextures(1, &texture);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
