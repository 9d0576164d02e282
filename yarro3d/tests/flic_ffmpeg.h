#pragma once

// FFmpeg's own reading of a FLIC file (its FLIC demuxer and decoder), the
// independent reading the tests compare the engine's decoder with.

#include "flic_writer.h"

#include "src/tests/test_folder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace flic_files {

struct FfmpegFrames {
    /// The packets FFmpeg's demuxer read: the file's frames.
    int packets = 0;
    /// The packets whose decoding FFmpeg refused.
    int refused = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int width = 0;
    int height = 0;
    /// Each decoded picture, rows top to bottom: PAL8 and BGR24 as 0xFFRRGGBB
    /// (a PAL8 index through the frame's palette); 16-bit pixels (FFmpeg calls
    /// a 16-bit FLIC's pixels RGB555) as the file's words.
    std::vector<Image> pictures;
};

inline bool sixteen_bit(const FfmpegFrames& frames)
{
    return frames.format == AV_PIX_FMT_RGB565 || frames.format == AV_PIX_FMT_RGB555;
}

/// FFmpeg's reading of the bytes, written to a temporary file for it.
inline FfmpegFrames ffmpeg_frames(const Bytes& file)
{
    FfmpegFrames out;
    const std::string path = (kav::testing::fresh_folder("flic_ffmpeg") / "file.flc").string();
    std::ofstream stream(path, std::ios::binary);
    const bool written = static_cast<bool>(
        stream.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size())).flush());
    stream.close();
    AVFormatContext* input = nullptr;
    if (!written || avformat_open_input(&input, path.c_str(), av_find_input_format("flic"), nullptr) < 0) {
        unlink(path.c_str());
        return out;
    }
    unlink(path.c_str());
    const AVCodecParameters* parameters = input->streams[0]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!context || avcodec_parameters_to_context(context, parameters) < 0 || avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        avformat_close_input(&input);
        return out;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    while (av_read_frame(input, packet) >= 0) {
        ++out.packets;
        if (avcodec_send_packet(context, packet) < 0)
            ++out.refused;
        av_packet_unref(packet);
        while (avcodec_receive_frame(context, frame) >= 0) {
            out.format = static_cast<AVPixelFormat>(frame->format);
            out.width = frame->width;
            out.height = frame->height;
            Image picture;
            for (int y = 0; y < frame->height; ++y) {
                const uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
                for (int x = 0; x < frame->width; ++x) {
                    switch (frame->format) {
                    case AV_PIX_FMT_PAL8:
                        picture.push_back(0xFF000000u | reinterpret_cast<const uint32_t*>(frame->data[1])[row[x]]);
                        break;
                    case AV_PIX_FMT_RGB565:
                    case AV_PIX_FMT_RGB555:
                        picture.push_back(static_cast<uint32_t>(row[2 * x] | row[2 * x + 1] << 8));
                        break;
                    default: // BGR24
                        picture.push_back(0xFF000000u | row[3 * x + 2] << 16 | row[3 * x + 1] << 8 | row[3 * x]);
                    }
                }
            }
            out.pictures.push_back(std::move(picture));
            av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&input);
    return out;
}

}
