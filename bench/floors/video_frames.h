/*
 * open() sets up the demuxer, the decoder and one pixel buffer; each next() then takes one decoded
 * frame, scales it into that buffer and returns a pointer to it. open() must have returned true
 * before next() is called, since next() uses the decoder unchecked. The pixels belong to the
 * object and hold until the following next() overwrites them.
 */
#pragma once

// A clip's pictures one after another with FFmpeg, each scaled to a size in
// RGBA by libswscale; the clip starts again at its end.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <vector>

namespace floors {

class VideoFrames {
public:
    /// False when the clip has no video stream FFmpeg can decode.
    bool open(const char* path, int width, int height)
    {
        m_width = width;
        m_height = height;
        m_rgba.resize(static_cast<std::size_t>(width) * height * 4);
        if (avformat_open_input(&m_format, path, nullptr, nullptr) < 0 || avformat_find_stream_info(m_format, nullptr) < 0)
            return false;
        const AVCodec* codec = nullptr;
        m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (m_stream < 0 || !codec)
            return false;
        m_decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(m_decoder, m_format->streams[m_stream]->codecpar);
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
        return avcodec_open2(m_decoder, codec, nullptr) >= 0;
    }

    // Also works after an open() that failed half way: the pointers start as null, which FFmpeg's
    // free functions accept.
    ~VideoFrames()
    {
        sws_freeContext(m_scaler);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_decoder);
        avformat_close_input(&m_format);
    }

    /// The next picture, scaled: width x height RGBA pixels.
    const std::uint8_t* next()
    {
        // One packet may give no frame or several, so the decoder is asked first and fed only
        // while it has none ready.
        while (avcodec_receive_frame(m_decoder, m_frame) != 0) {
            if (av_read_frame(m_format, m_packet) < 0) {
                // The flush drops what the decoder still holds from before the jump back to the
                // start.
                av_seek_frame(m_format, m_stream, 0, AVSEEK_FLAG_BACKWARD);
                avcodec_flush_buffers(m_decoder);
                continue;
            }
            if (m_packet->stream_index == m_stream)
                avcodec_send_packet(m_decoder, m_packet);
            av_packet_unref(m_packet);
        }
        m_scaler = sws_getCachedContext(m_scaler, m_frame->width, m_frame->height,
            static_cast<AVPixelFormat>(m_frame->format), m_width, m_height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr,
            nullptr, nullptr);
        std::uint8_t* planes[1] = { m_rgba.data() };
        // Rows lie without padding: at width 320 a row takes 1280 bytes, matching the size open()
        // gave m_rgba.
        const int pitches[1] = { m_width * 4 };
        sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, pitches);
        return m_rgba.data();
    }

private:
    int m_width = 0, m_height = 0;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_decoder = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    SwsContext* m_scaler = nullptr;
    int m_stream = -1;
    std::vector<std::uint8_t> m_rgba;
};

}
