/*
 * Encodes synthetic clips with FFmpeg and decodes media files back into plain pictures and
 * samples. write_media sets up one encoder per requested stream, then feeds them in time order
 * through drain, which hands the packets to the muxer. The pictures carry their own frame number
 * as grey bands, which frame_number reads back, and the sound is the sine that tone computes by
 * the same formula, so decoded content can be compared with what went in. decode_file runs the
 * opposite way: packets go to a video and a sound decoder, and keep_picture and keep_sound append
 * the results to one Decoded.
 */
#include "content/writers/media_files.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace dshow::fixtures {

namespace {

// The eight levels run from 16 to 240 in steps of 32, far enough apart to survive lossy coding.
// Values from 8 on wrap round: 11 gives the same grey as 3, which is 112.
int band_grey(int value) { return 16 + 32 * (value % 8); }

// One output stream while it is being written. It owns the context and the frame, while stream
// belongs to the output's format context. The destructor also serves a half-finished setup,
// because FFmpeg's free functions accept null pointers.
struct Encoder {
    AVCodecContext* context = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    // Position in the stream: pictures for video, samples per channel for sound. total uses the
    // same unit.
    int64_t next = 0;
    int64_t total = 0;
    /// The encoder's priming as known when it was opened.
    int64_t padding = 0;
    // Set once the encoder has been flushed, after which it must not be given more frames.
    bool done = false;
    ~Encoder()
    {
        avcodec_free_context(&context);
        av_frame_free(&frame);
    }
};

// Sends one frame and writes every packet that is ready; a null frame flushes the encoder. One
// frame may yield no packet or several, since encoders hold frames back.
bool drain(AVFormatContext* output, Encoder& encoder, AVFrame* frame)
{
    if (avcodec_send_frame(encoder.context, frame) < 0)
        return false;
    AVPacket* packet = av_packet_alloc();
    int got;
    while ((got = avcodec_receive_packet(encoder.context, packet)) >= 0) {
        // The muxer may have changed the stream's time base when the header was written, so the
        // packet's times are converted here: 3 in units of 1/25 s becomes 120 in units of 1/1000
        // s.
        av_packet_rescale_ts(packet, encoder.context->time_base, encoder.stream->time_base);
        packet->stream_index = encoder.stream->index;
        // The muxer takes over the packet's data and leaves the packet blank, so the same one can
        // be filled again.
        if (av_interleaved_write_frame(output, packet) < 0) {
            av_packet_free(&packet);
            return false;
        }
    }
    av_packet_free(&packet);
    // Wanting more input and having reached the end are the two normal ways out of the loop;
    // another code is a real error.
    return got == AVERROR(EAGAIN) || got == AVERROR_EOF;
}

// Stores one sample, with value from -1 to 1, in the frame's own format. Each format starts from
// the same 16-bit number, so the choice of encoder does not change the signal: 16384 becomes 192
// in U8, 16384 << 16 in S32 and 0.5 in float. Packed formats interleave the channels in data[0];
// planar ones (the names ending in P) have a plane per channel. Other formats are left untouched.
void put_sample(AVFrame* frame, int index, int channel, int channels, double value)
{
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int16_t s16 = static_cast<int16_t>(std::lrint(value * 32767));
    switch (format) {
    case AV_SAMPLE_FMT_S16:
        reinterpret_cast<int16_t*>(frame->data[0])[index * channels + channel] = s16;
        break;
    case AV_SAMPLE_FMT_S16P:
        reinterpret_cast<int16_t*>(frame->data[channel])[index] = s16;
        break;
    case AV_SAMPLE_FMT_U8:
        frame->data[0][index * channels + channel] = static_cast<uint8_t>((s16 >> 8) + 128);
        break;
    case AV_SAMPLE_FMT_S32:
        reinterpret_cast<int32_t*>(frame->data[0])[index * channels + channel] = int32_t(s16) << 16;
        break;
    case AV_SAMPLE_FMT_S32P:
        reinterpret_cast<int32_t*>(frame->data[channel])[index] = int32_t(s16) << 16;
        break;
    case AV_SAMPLE_FMT_FLT:
        reinterpret_cast<float*>(frame->data[0])[index * channels + channel] = s16 / 32768.0f;
        break;
    case AV_SAMPLE_FMT_FLTP:
        reinterpret_cast<float*>(frame->data[channel])[index] = s16 / 32768.0f;
        break;
    default:
        break;
    }
}

// The order of wanted decides, not the encoder's own order; if nothing matches, the encoder's
// first format is taken.
AVPixelFormat pick_pixels(const AVCodec* codec)
{
    const AVPixelFormat wanted[] = { AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR0 };
    if (!codec->pix_fmts)
        return AV_PIX_FMT_YUV420P;
    // This has to come before the search, which would settle on a subsampled YUV format that ffv1
    // offers too. BGR0 keeps the colours of the source picture.
    if (std::strcmp(codec->name, "ffv1") == 0)
        return AV_PIX_FMT_BGR0;
    for (AVPixelFormat format : wanted)
        for (const AVPixelFormat* offered = codec->pix_fmts; *offered != AV_PIX_FMT_NONE; ++offered)
            if (*offered == format)
                return format;
    return codec->pix_fmts[0];
}

}

// Draws picture n from the top row down, three bytes a pixel, with pitch bytes from row to row.
// The second quarter shows n modulo 8 and the third n / 8. Picture 19 has the greys 112 (3) and 80
// (2). The pattern repeats after 64 pictures.
void frame_picture(int n, int width, int height, uint8_t* bgr, int pitch)
{
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bgr + static_cast<ptrdiff_t>(y) * pitch;
        for (int x = 0; x < width; ++x) {
            uint8_t b = 0, g = 0, r = 0;
            if (y < height / 4) {
                (x < width / 2 ? r : g) = 255;
            } else if (y < height / 2) {
                b = g = r = static_cast<uint8_t>(band_grey(n));
            } else if (y < 3 * height / 4) {
                b = g = r = static_cast<uint8_t>(band_grey(n / 8));
            } else {
                b = 255;
            }
            row[3 * x] = b;
            row[3 * x + 1] = g;
            row[3 * x + 2] = r;
        }
    }
}

// The inverse of the two grey bands in frame_picture, giving 0 to 63, or -1 when either grey is
// more than 12 away from a level. Greys 117 and 80 read as 3 and 2, so 2 * 8 + 3 = 19; a grey of
// 130 is nearest to 144, 14 away, and is refused.
int frame_number(int first_band_grey, int second_band_grey)
{
    auto code = [](int grey) {
        const int step = static_cast<int>(std::lround((grey - 16) / 32.0));
        return step >= 0 && step < 8 && std::abs(grey - band_grey(step)) <= 12 ? step : -1;
    };
    const int low = code(first_band_grey), high = code(second_band_grey);
    return low < 0 || high < 0 ? -1 : high * 8 + low;
}

// The samples that write_media encodes for the same spec, interleaved. The sine, its half
// amplitude and its rounding must stay the same in both places for comparisons to hold. Two
// seconds at 22,050 Hz give 44,100 samples per channel.
std::vector<int16_t> tone(const AudioSpec& audio)
{
    const int64_t count = std::llround(audio.seconds * audio.rate);
    std::vector<int16_t> samples(static_cast<size_t>(count * audio.channels));
    for (int64_t i = 0; i < count; ++i) {
        const double value = 0.5 * std::sin(2 * M_PI * audio.frequency * double(i) / audio.rate);
        for (int c = 0; c < audio.channels; ++c)
            samples[static_cast<size_t>(i * audio.channels + c)] = static_cast<int16_t>(std::lrint(value * 32767));
    }
    return samples;
}

// A null video or audio leaves that stream out. The result is false as soon as a step fails, and a
// partly written file may then remain at path.
bool write_media(const std::string& path, const char* container, const VideoSpec* video, const AudioSpec* audio)
{
    AVFormatContext* output = nullptr;
    if (avformat_alloc_output_context2(&output, nullptr, container, path.c_str()) < 0)
        return false;
    // Closes the file, if it was opened, before freeing the context that holds its handle.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> owned(output, [](AVFormatContext* c) {
        if (c->pb)
            avio_closep(&c->pb);
        avformat_free_context(c);
    });
    // Declared after owned, so both are destroyed first, while the format context and its streams
    // still exist.
    Encoder picture, sound;
    SwsContext* scaler = nullptr;
    std::vector<uint8_t> rgb;
    if (video) {
        const AVCodec* codec = avcodec_find_encoder_by_name(video->codec);
        if (!codec || !(picture.context = avcodec_alloc_context3(codec)))
            return false;
        AVCodecContext* c = picture.context;
        c->width = video->width;
        c->height = video->height;
        // One tick lasts one frame: fps 30000 with fps_base 1001 means 29.97 frames a second and a
        // tick of 1001/30000 s.
        c->time_base = { video->fps_base, video->fps };
        c->framerate = { video->fps, video->fps_base };
        c->gop_size = video->gop;
        c->max_b_frames = video->b_frames;
        c->pix_fmt = pick_pixels(codec);
        // Encodes at a fixed quantiser of 2 instead of aiming at a bit rate, which keeps the grey
        // bands close to their levels.
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * 2;
        // Without this the AVI muxer would put FFmpeg's own default tag on MPEG-4 video.
        if (std::strcmp(container, "avi") == 0 && codec->id == AV_CODEC_ID_MPEG4)
            c->codec_tag = MKTAG('X', 'V', 'I', 'D');
        // Containers with this flag store the codec's headers once, apart from the packets. The
        // encoder must know before it is opened, because that is when it prepares them.
        if (output->oformat->flags & AVFMT_GLOBALHEADER)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(c, codec, nullptr) < 0 || !(picture.stream = avformat_new_stream(output, nullptr)))
            return false;
        // Copied only after opening, when the encoder has filled in its headers and final
        // settings.
        avcodec_parameters_from_context(picture.stream->codecpar, c);
        picture.stream->time_base = c->time_base;
        picture.stream->avg_frame_rate = c->framerate;
        picture.frame = av_frame_alloc();
        picture.frame->format = c->pix_fmt;
        picture.frame->width = c->width;
        picture.frame->height = c->height;
        if (av_frame_get_buffer(picture.frame, 0) < 0)
            return false;
        picture.total = video->frames;
        rgb.resize(static_cast<size_t>(video->width) * video->height * 3);
        scaler = sws_getContext(c->width, c->height, AV_PIX_FMT_BGR24, c->width, c->height, c->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler)
            return false;
    }
    if (audio) {
        const AVCodec* codec = avcodec_find_encoder_by_name(audio->codec);
        if (!codec || !(sound.context = avcodec_alloc_context3(codec)))
            return false;
        AVCodecContext* c = sound.context;
        c->sample_rate = audio->rate;
        av_channel_layout_default(&c->ch_layout, audio->channels);
        // The encoder's first format is taken as it is; put_sample does the conversion.
        c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        c->time_base = { 1, audio->rate };
        if (codec->id == AV_CODEC_ID_MP2 || codec->id == AV_CODEC_ID_MP3)
            c->bit_rate = 192000;
        if (output->oformat->flags & AVFMT_GLOBALHEADER)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // Noise substitution fills bands from the decoder's own random
        // generator, whose state no decode from a seek can replay.
        AVDictionary* options = nullptr;
        if (codec->id == AV_CODEC_ID_AAC)
            av_dict_set(&options, "aac_pns", "0", 0);
        const int opened = avcodec_open2(c, codec, &options);
        // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed
        // whether opening worked or not.
        av_dict_free(&options);
        if (opened < 0 || !(sound.stream = avformat_new_stream(output, nullptr)))
            return false;
        avcodec_parameters_from_context(sound.stream->codecpar, c);
        sound.stream->time_base = c->time_base;
        sound.frame = av_frame_alloc();
        sound.frame->format = c->sample_fmt;
        // A frame_size of 0 means that the encoder takes frames of any length, as PCM does; 1024
        // is then used.
        sound.frame->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
        av_channel_layout_copy(&sound.frame->ch_layout, &c->ch_layout);
        sound.frame->sample_rate = c->sample_rate;
        if (av_frame_get_buffer(sound.frame, 0) < 0)
            return false;
        sound.total = std::llround(audio->seconds * audio->rate);
        sound.padding = c->initial_padding;
    }
    // The header fixes the list of streams, so both encoders are open and both streams made before
    // it is written.
    if (avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(output, nullptr) < 0) {
        sws_freeContext(scaler);
        return false;
    }
    // Time stamp of a picture in ticks. With times {0, 2, 5}, picture 1 is stamped 2; pictures
    // beyond the table, or all of them when it is empty, use their own number. Stamps have to keep
    // rising for the encoder.
    const auto time_of = [&](int64_t frame) {
        return frame < static_cast<int64_t>(video->times.size()) ? video->times[static_cast<size_t>(frame)] : frame;
    };
    bool ok = true;
    while (ok && ((video && !picture.done) || (audio && !sound.done))) {
        // Whichever stream is behind in time goes next.
        const double picture_time = video && !picture.done ? double(time_of(picture.next)) * video->fps_base / video->fps : 1e18;
        const double sound_time = audio && !sound.done ? double(sound.next) / audio->rate : 1e18;
        // A missing or finished stream has the time 1e18 and so never holds up the other; a tie
        // goes to the picture. At 25 pictures a second and 1024 samples a frame at 22,050 Hz, the
        // order starts with picture 0, sound frame 0, then picture 1, as 0.04 s is less than 0.046
        // s.
        if (picture_time <= sound_time) {
            // The flush waits for its turn in time as well, and brings out the pictures the
            // encoder still holds.
            if (picture.next >= picture.total) {
                ok = drain(output, picture, nullptr);
                picture.done = true;
                continue;
            }
            frame_picture(static_cast<int>(picture.next), video->width, video->height, rgb.data(), video->width * 3);
            if (video->grain > 0) {
                // The noise is a xorshift sequence seeded by the picture number: it differs
                // between pictures but is the same on every run.
                std::uint32_t state = 2463534242u + static_cast<std::uint32_t>(picture.next);
                for (uint8_t& byte : rgb) {
                    state ^= state << 13;
                    state ^= state >> 17;
                    state ^= state << 5;
                    // The remainder lies in 0 to 2 * grain, so a grain of 4 moves each byte by -4
                    // to +4 before clamping.
                    const int moved = byte + static_cast<int>(state % static_cast<std::uint32_t>(2 * video->grain + 1)) - video->grain;
                    byte = static_cast<uint8_t>(std::clamp(moved, 0, 255));
                }
            }
            // The encoder may still refer to the previous picture's buffer. This gives the frame a
            // buffer of its own when needed, so it has to come before data is read below.
            av_frame_make_writable(picture.frame);
            const uint8_t* source[1] = { rgb.data() };
            const int stride[1] = { video->width * 3 };
            sws_scale(scaler, source, stride, 0, video->height, picture.frame->data, picture.frame->linesize);
            picture.frame->pts = time_of(picture.next++);
            ok = drain(output, picture, picture.frame);
        } else {
            if (sound.next >= sound.total) {
                ok = drain(output, sound, nullptr);
                sound.done = true;
                continue;
            }
            av_frame_make_writable(sound.frame);
            const int count = static_cast<int>(std::min<int64_t>(sound.frame->nb_samples, sound.total - sound.next));
            // Encoders with a fixed frame length get their last frame filled up with silence, the
            // others a shorter one. Of 44,100 samples in frames of 1024, the last frame holds 68,
            // and 956 silent ones are added.
            if (count < sound.frame->nb_samples && !(sound.context->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)
                && sound.context->frame_size > 0) {
                for (int i = count; i < sound.frame->nb_samples; ++i)
                    for (int ch = 0; ch < audio->channels; ++ch)
                        put_sample(sound.frame, i, ch, audio->channels, 0.0);
            } else {
                sound.frame->nb_samples = count;
            }
            for (int i = 0; i < count; ++i) {
                // The phase comes from the position in the whole stream, so the tone runs on
                // without a click between frames.
                const double value = 0.5 * std::sin(2 * M_PI * audio->frequency * double(sound.next + i) / audio->rate);
                // Rounded to 16 bits and divided by the same 32767 that put_sample multiplies by,
                // so the number stored is exactly the one tone returns.
                const double quantised = std::lrint(value * 32767) / 32767.0;
                for (int ch = 0; ch < audio->channels; ++ch)
                    put_sample(sound.frame, i, ch, audio->channels, quantised);
            }
            // The encoder's priming starts the packets at 0, not before it.
            // An encoder that learns its priming only from its first packet
            // (libvorbis) dates that packet itself: the padding known at
            // opening holds for every frame, or the times jump by it.
            sound.frame->pts = sound.next + sound.padding;
            // Counts real samples only, not the silence added to the last frame.
            sound.next += count;
            ok = drain(output, sound, sound.frame);
        }
    }
    sws_freeContext(scaler);
    // The trailer completes the file (a QuickTime movie gets its index here), so its failure
    // counts as a failure of the whole.
    return ok && av_write_trailer(output) >= 0;
}

namespace {

// Appends the frame as 24-bit BGR with the bottom row first and each row padded with zeros to a
// multiple of four bytes. If the conversion cannot be set up nothing is appended, which the caller
// notices from the size of pictures.
void keep_picture(const AVFrame* frame, SwsContext*& scaler, Decoded& out)
{
    const int width = frame->width, height = frame->height;
    // Reuses the scaler while size and format stay the same and replaces it when they change; the
    // caller frees the last one.
    scaler = sws_getCachedContext(scaler, width, height, static_cast<AVPixelFormat>(frame->format), width, height,
        AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    uint8_t* data[4] = {};
    int linesize[4] = {};
    if (!scaler || av_image_alloc(data, linesize, width, height, AV_PIX_FMT_BGR24, 64) < 0)
        return;
    sws_scale(scaler, frame->data, frame->linesize, 0, height, data, linesize);
    // A row of 5 pixels has 120 bits, rounded up to 128, so 16 bytes: 15 of colour and one of
    // padding.
    const int pitch = ((width * 24 + 31) & ~31) / 8;
    std::vector<uint8_t> picture(static_cast<size_t>(pitch) * height, 0);
    // Copied row by row because the scaler's rows have another alignment, and in reverse: of 240
    // rows, row 0 becomes row 239.
    for (int y = 0; y < height; ++y)
        std::memcpy(picture.data() + static_cast<size_t>(height - 1 - y) * pitch, data[0] + static_cast<ptrdiff_t>(y) * linesize[0],
            static_cast<size_t>(width) * 3);
    av_freep(&data[0]);
    out.width = width;
    out.height = height;
    out.pictures.push_back(std::move(picture));
}

// Appends the frame as interleaved 16-bit samples. The first frame settles the rate and the
// channel count for the whole file, and more than two channels are mixed down to two.
void keep_sound(const AVFrame* frame, SwrContext*& resampler, Decoded& out)
{
    if (!resampler) {
        out.channels = std::min(frame->ch_layout.nb_channels, 2);
        out.rate = frame->sample_rate;
        AVChannelLayout in_layout {}, out_layout {};
        // A stream may give only a channel count without saying which speakers they are; the usual
        // layout for that count is then assumed.
        if (frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_copy(&in_layout, &frame->ch_layout);
        else
            av_channel_layout_default(&in_layout, frame->ch_layout.nb_channels);
        av_channel_layout_default(&out_layout, out.channels);
        const int made = swr_alloc_set_opts2(&resampler, &out_layout, AV_SAMPLE_FMT_S16, out.rate, &in_layout,
            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in_layout);
        av_channel_layout_uninit(&out_layout);
        if (made < 0 || swr_init(resampler) < 0)
            return;
    }
    // An upper bound in samples per channel. The vector grows by that much, the resampler writes
    // straight into it, and the resize after the conversion cuts it back to what was really
    // produced, or to nothing on an error.
    const int capacity = swr_get_out_samples(resampler, frame->nb_samples);
    if (capacity <= 0)
        return;
    const size_t at = out.sound.size();
    out.sound.resize(at + static_cast<size_t>(capacity) * out.channels);
    uint8_t* target[1] = { reinterpret_cast<uint8_t*>(out.sound.data() + at) };
    const int converted = swr_convert(resampler, target, capacity, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    out.sound.resize(at + static_cast<size_t>(std::max(converted, 0)) * out.channels);
}

}

// Decodes the best video and the best sound stream completely. A file that cannot be opened gives
// an empty Decoded, and a stream that is absent or has no usable decoder leaves its part empty. In
// the arrays below, index 0 is video and index 1 is sound.
Decoded decode_file(const std::string& path)
{
    Decoded out;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0)
        return out;
    avformat_find_stream_info(input, nullptr);
    const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVCodecContext* decoders[2] = {};
    const int streams[2] = { video, audio };
    for (int i = 0; i < 2; ++i) {
        if (streams[i] < 0)
            continue;
        const AVCodecParameters* parameters = input->streams[streams[i]]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        decoders[i] = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (decoders[i]) {
            avcodec_parameters_to_context(decoders[i], parameters);
            decoders[i]->pkt_timebase = input->streams[streams[i]]->time_base;
            // Freeing also sets the pointer to null, so the later checks pass over this stream.
            if (avcodec_open2(decoders[i], codec, nullptr) < 0)
                avcodec_free_context(&decoders[i]);
        }
    }
    // Times count from the start of the container's time stamps.
    const double origin = input->start_time != AV_NOPTS_VALUE ? double(input->start_time) / AV_TIME_BASE : 0.0;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Takes every frame the decoder has ready. It runs after each packet sent, so the decoder has
    // room for the next one.
    auto receive = [&](int i) {
        while (avcodec_receive_frame(decoders[i], frame) >= 0) {
            if (i == 0) {
                const int64_t stamp = frame->best_effort_timestamp;
                const size_t kept = out.pictures.size();
                keep_picture(frame, scaler, out);
                // A time is added only if the picture was kept, so that pictures and picture_times
                // stay in step. A picture without a time stamp gets -1.
                if (out.pictures.size() > kept)
                    out.picture_times.push_back(stamp == AV_NOPTS_VALUE ? -1.0 : double(stamp) * av_q2d(input->streams[video]->time_base) - origin);
            } else {
                // The resampler is made by the first call of keep_sound, so its absence marks the
                // first sound frame. This check must therefore stay before that call.
                if (!resampler && frame->best_effort_timestamp != AV_NOPTS_VALUE) {
                    out.sound_start = double(frame->best_effort_timestamp) * av_q2d(input->streams[audio]->time_base) - origin;
                }
                keep_sound(frame, resampler, out);
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(input, packet) >= 0) {
        for (int i = 0; i < 2; ++i)
            if (decoders[i] && packet->stream_index == streams[i] && avcodec_send_packet(decoders[i], packet) >= 0)
                receive(i);
        av_packet_unref(packet);
    }
    // A null packet marks the end and releases the frames the decoders were holding back, without
    // which the last pictures could be lost.
    for (int i = 0; i < 2; ++i)
        if (decoders[i] && avcodec_send_packet(decoders[i], nullptr) >= 0)
            receive(i);
    av_frame_free(&frame);
    av_packet_free(&packet);
    sws_freeContext(scaler);
    swr_free(&resampler);
    // Taken by reference so that the array's own pointers are cleared; entries that are already
    // null do no harm.
    for (AVCodecContext*& decoder : decoders)
        avcodec_free_context(&decoder);
    avformat_close_input(&input);
    return out;
}

// A file that cannot be opened gives the same empty vector as an empty file.
std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces what the file held before; a path that cannot be opened gives false.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}
