#include "platform/dshow/av_timeline.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace dshow::av {

namespace {

/// An MPEG-1 video elementary stream is read through at opening to find its
/// length; past this many bytes the header's estimate stands (a second's read).
constexpr int64_t max_measured_bytes = 256 << 20;
/// Packets read after a seek in a program stream while looking for the
/// picture the decoder can start from; a group of pictures is far shorter.
constexpr int max_packets_to_key = 4096;
/// The tail of a program stream read at opening to find where its last
/// picture ends: far more than the packets of the last few pictures.
constexpr int64_t program_tail_bytes = 1 << 20;
constexpr int max_tail_packets = 4096;
/// Pictures after a key picture in a program stream read to date it, and
/// the packets of all streams read for them at most.
constexpr int pictures_to_date_key = 8;
constexpr int max_packets_to_date_key = 256;
/// Rounding of stream times may put a picture this many units after the
/// time it starts at.
constexpr REFERENCE_TIME time_slack = 10;
/// Sound read before the target after a seek: a decoder gives no sound or
/// the wrong samples for its first packet (Vorbis, AAC, MP2), an MP3 frame
/// draws on the bytes of frames before it, and all of these are far shorter.
constexpr REFERENCE_TIME sound_lead_in = UNITS / 5;

}

void Timeline::open(Input* input)
{
    m_input_media = input;
    AVFormatContext* context = m_input_media->context();
    // Media time 0 is where the container's timestamps start; an
    // encoder's lead-in before 0 (audio priming) does not move it.
    const REFERENCE_TIME first = context->start_time != AV_NOPTS_VALUE ? av_rescale_q(context->start_time, AV_TIME_BASE_Q, av::reference_time_base) : 0;
    m_origin = std::max<REFERENCE_TIME>(0, first);
    m_duration = context->duration > 0
        ? std::max<REFERENCE_TIME>(0, first + av_rescale_q(context->duration, AV_TIME_BASE_Q, av::reference_time_base) - m_origin) : 0;
    // A container opened without a look into its packets (PCM WAVE) has only
    // its streams' lengths, which its header gives.
    if (context->duration <= 0)
        for (unsigned i = 0; i < context->nb_streams; ++i)
            if (const AVStream* stream = context->streams[i]; stream->duration > 0 && stream->time_base.num > 0 && stream->time_base.den > 0)
                m_duration = std::max(m_duration, av_rescale_q(stream->duration, stream->time_base, av::reference_time_base));
    m_program_stream = std::strcmp(context->iformat->name, "mpeg") == 0;
    m_matroska = std::strcmp(context->iformat->name, "matroska,webm") == 0;
    m_indexed_streams = std::strcmp(context->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") == 0;
    if (std::strcmp(context->iformat->name, "mpegvideo") == 0)
        measure_elementary_stream();
    m_frame_rate = {};
    m_frames = 0;
}

void Timeline::set_pictures(AVRational frame_rate, int64_t frames, int video)
{
    m_frame_rate = frame_rate;
    m_frames = frames;
    if (m_program_stream)
        measure_program_stream_tail(video);
}

bool Timeline::seek_packets(REFERENCE_TIME time)
{
    AVFormatContext* context = m_input_media->context();
    const int64_t timestamp = av_rescale_q(time + m_origin, av::reference_time_base, AV_TIME_BASE_Q);
    return avformat_seek_file(context, -1, INT64_MIN, timestamp, timestamp, 0) >= 0
        || av_seek_frame(context, -1, timestamp, AVSEEK_FLAG_BACKWARD) >= 0;
}

void Timeline::seek_to(REFERENCE_TIME target, int audio, int video)
{
    m_key_stamp = AV_NOPTS_VALUE;
    m_dating = {};
    // A sound decoder needs the packets before the target's: its first
    // packet after a seek lacks the previous one's overlap (and an MP3
    // frame its bit reservoir), so it gives the wrong samples or none.
    // The packets start a lead-in before the target; the decoders drop
    // what comes before it.
    const REFERENCE_TIME from = audio >= 0 ? std::max<REFERENCE_TIME>(0, target - sound_lead_in) : target;
    // A lead-in reaching before the start takes the sound's packets dated
    // before 0 too: an encoder's priming (AAC in QuickTime and MP4) is
    // what the decoder needs for the sound at 0, and a seek of all streams
    // to 0 lands after it. With pictures, only where each stream is read
    // by its own index: elsewhere the pictures are read on from where the
    // sound's packet lies, past the key picture of the start.
    const bool before_start = audio >= 0 && target < sound_lead_in && !m_program_stream && !m_matroska
        && (m_indexed_streams || video < 0) && seek_sound_before_start(audio);
    if (!before_start && !seek_packets(from))
        av::trace("dshow: seeking to %lld failed\n", static_cast<long long>(target));
    else if (m_program_stream)
        seek_to_key_picture(from, video);
    else if (m_matroska)
        seek_sound_with_pictures(target, audio, video);
}

/// Seeks to the sound stream's first packet where the container's index
/// dates it before media time 0; false, with nothing moved, where it
/// does not, and false after a seek that failed.
bool Timeline::seek_sound_before_start(int audio)
{
    AVFormatContext* context = m_input_media->context();
    AVStream* sound = context->streams[audio];
    const AVIndexEntry* first = avformat_index_get_entry(sound, 0);
    if (!first || first->timestamp == AV_NOPTS_VALUE || first->timestamp >= av_rescale_q(m_origin, av::reference_time_base, sound->time_base))
        return false;
    return avformat_seek_file(context, audio, INT64_MIN, first->timestamp, first->timestamp, 0) >= 0;
}

/// Matroska seeks by the video's key pictures to the key picture's own
/// block: the sound blocks before it in its cluster, at the target or
/// before it, are never read. The seek goes by the sound instead, to the
/// cluster of a time before both the target and the key picture (the
/// decoders drop what comes before the target), with a lead-in for the
/// sound decoder, whose first packet after a seek gives no sound.
void Timeline::seek_sound_with_pictures(REFERENCE_TIME target, int audio, int video)
{
    AVFormatContext* context = m_input_media->context();
    if (video < 0 || audio < 0)
        return;
    AVStream* pictures = context->streams[video];
    REFERENCE_TIME from = target;
    const int64_t wanted = av_rescale_q(target + m_origin, av::reference_time_base, pictures->time_base);
    const int index = av_index_search_timestamp(pictures, wanted, AVSEEK_FLAG_BACKWARD);
    if (const AVIndexEntry* key = index >= 0 ? avformat_index_get_entry(pictures, index) : nullptr)
        from = std::min(from, av_rescale_q(key->timestamp, pictures->time_base, av::reference_time_base) - m_origin);
    from = std::max<REFERENCE_TIME>(0, from - sound_lead_in);
    const AVRational base = context->streams[audio]->time_base;
    const int64_t timestamp = av_rescale_q(from + m_origin, av::reference_time_base, base);
    if (avformat_seek_file(context, audio, INT64_MIN, timestamp, timestamp, 0) < 0 && !seek_packets(target))
        av::trace("dshow: seeking to %lld failed\n", static_cast<long long>(target));
}

/// A program stream seeks to the packets of a time, often within a group
/// of pictures, whose pictures the decoder cannot show before the next
/// key picture: the seek goes back to the key picture at or before the
/// target (the decoder drops the pictures before the target).
void Timeline::seek_to_key_picture(REFERENCE_TIME target, int video)
{
    AVFormatContext* context = m_input_media->context();
    if (video < 0)
        return;
    const AVRational base = context->streams[video]->time_base;
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return;
    int64_t key_position = -1;
    for (REFERENCE_TIME back = 0, step = UNITS / 2;; back += step, step *= 2) {
        const REFERENCE_TIME from = std::max<REFERENCE_TIME>(0, target - back);
        if (back > 0 && !seek_packets(from))
            break;
        // Pictures the parser cut from one packet carry no position: the
        // key picture starts at or after the last picture's position
        // (sound packets read meanwhile may lie after it).
        int64_t last_position = -1;
        for (int read = 0; read < max_packets_to_key && av_read_frame(context, packet) >= 0; ++read) {
            const bool key = packet->stream_index == video && (packet->flags & AV_PKT_FLAG_KEY);
            const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (packet->stream_index == video && packet->pos >= 0)
                last_position = packet->pos;
            av_packet_unref(packet);
            if (!key || stamp == AV_NOPTS_VALUE)
                continue;
            if (av_rescale_q(stamp, base, av::reference_time_base) - m_origin <= target + time_slack) {
                key_position = last_position;
                m_key_stamp = key_picture_time(video, stamp, packet);
            }
            break;
        }
        if (key_position >= 0 || from == 0)
            break;
    }
    av_packet_free(&packet);
    // Without a key picture before the target: from the first byte, as
    // a seek to time 0 lands after the first picture's packets.
    if (av_seek_frame(context, -1, std::max<int64_t>(key_position, 0), AVSEEK_FLAG_BYTE) < 0)
        av::trace("dshow: seeking to byte %lld failed\n", static_cast<long long>(std::max<int64_t>(key_position, 0)));
}

/// The time of a key picture whose packet the demuxer dated stamp, from
/// the pictures after it. A key picture's sequence header may start in
/// the packet before the one its picture starts in, and the time stamp
/// of that one is the next picture's: the parser dates the key picture
/// a picture late. Each picture after it, in a stream shown in the order
/// it is coded, names the key picture's time as its own stamp less the
/// pictures between; a stream that reorders its pictures keeps stamp.
int64_t Timeline::key_picture_time(int video, int64_t stamp, AVPacket* packet)
{
    AVFormatContext* context = m_input_media->context();
    const AVRational base = context->streams[video]->time_base;
    if (m_frame_rate.num <= 0)
        return stamp;
    const int64_t picture = av_rescale_q(1, av_inv_q(m_frame_rate), base);
    int64_t earliest = stamp, last = stamp;
    int pictures = 0;
    for (int read = 0; read < max_packets_to_date_key && pictures < pictures_to_date_key && av_read_frame(context, packet) >= 0; ++read) {
        const bool picture_packet = packet->stream_index == video;
        const int64_t pts = packet->pts;
        av_packet_unref(packet);
        if (!picture_packet)
            continue;
        ++pictures;
        if (pts == AV_NOPTS_VALUE)
            continue;
        if (pts < last)
            return stamp;
        last = pts;
        earliest = std::min(earliest, pts - pictures * picture);
    }
    return earliest;
}

/// The end of a program stream's pictures. FFmpeg's length ends with the
/// last time stamp, but the pictures that start in a packet after another
/// picture carry none: a clip of small pictures lost its last one. The
/// tail is read once at opening to count the pictures after the last
/// stamp (in a stream shown in the order it is coded).
void Timeline::measure_program_stream_tail(int video)
{
    AVFormatContext* context = m_input_media->context();
    if (video < 0 || m_frame_rate.num <= 0)
        return;
    const AVRational base = context->streams[video]->time_base;
    const int64_t picture = av_rescale_q(1, av_inv_q(m_frame_rate), base);
    if (av_seek_frame(context, -1, std::max<int64_t>(0, m_input_media->length() - program_tail_bytes), AVSEEK_FLAG_BYTE) < 0)
        return;
    AVPacket* packet = av_packet_alloc();
    int64_t last = AV_NOPTS_VALUE;
    int since = 0;
    bool reordered = false;
    for (int read = 0; packet && read < max_tail_packets && av_read_frame(context, packet) >= 0; ++read) {
        if (packet->stream_index == video) {
            if (packet->pts == AV_NOPTS_VALUE) {
                ++since;
            } else {
                reordered = reordered || (last != AV_NOPTS_VALUE && packet->pts < last);
                last = packet->pts;
                since = 0;
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (last != AV_NOPTS_VALUE && !reordered) {
        const REFERENCE_TIME end = av_rescale_q(last + (since + 1) * picture, base, av::reference_time_base) - m_origin;
        if (end > m_duration) {
            m_duration = end;
            if (context->streams[video]->nb_frames <= 0)
                m_frames = av_rescale(m_duration, m_frame_rate.num, int64_t(m_frame_rate.den) * UNITS);
        }
    }
    if (av_seek_frame(context, -1, 0, AVSEEK_FLAG_BYTE) < 0)
        av::trace("dshow: seeking to the start failed\n");
}

/// The length of an MPEG-1 video elementary stream: where its last frame
/// ends. Its header gives only a bit rate (often the largest allowed),
/// from which FFmpeg's estimate can be a single frame for a whole clip.
void Timeline::measure_elementary_stream()
{
    AVFormatContext* context = m_input_media->context();
    if (m_input_media->length() > max_measured_bytes) {
        av::trace("dshow: an elementary stream of %lld bytes is not measured; its length is estimated\n",
            static_cast<long long>(m_input_media->length()));
        return;
    }
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return;
    REFERENCE_TIME end = -1;
    int errors = 0;
    for (;;) {
        const int result = av_read_frame(context, packet);
        if (result < 0) {
            if (result == AVERROR_EOF || avio_feof(context->pb) || ++errors > max_read_errors)
                break;
            continue;
        }
        errors = 0;
        const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (stamp != AV_NOPTS_VALUE) {
            const AVRational base = context->streams[packet->stream_index]->time_base;
            end = std::max(end, av_rescale_q(stamp + std::max<int64_t>(packet->duration, 0), base, av::reference_time_base));
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (end > m_origin)
        m_duration = end - m_origin;
    if (!seek_packets(0))
        av::trace("dshow: seeking to the start failed\n");
}

/// A program stream's key picture whose sequence header starts in the
/// packet before its picture's carries the next picture's time stamp
/// (see key_picture_time): its time is the one the pictures before it
/// name, or after a seek the one found for it there.
void Timeline::date_picture(AVPacket* packet)
{
    const bool key = packet->flags & AV_PKT_FLAG_KEY;
    if (key && m_key_stamp != AV_NOPTS_VALUE) {
        packet->pts = m_key_stamp;
        m_key_stamp = AV_NOPTS_VALUE;
    }
    PictureDating& d = m_dating;
    if (packet->pts == AV_NOPTS_VALUE || m_frame_rate.num <= 0) {
        ++d.since;
        return;
    }
    const int64_t picture = av_rescale_q(1, av_inv_q(m_frame_rate), m_input_media->context()->streams[packet->stream_index]->time_base);
    if (d.last != AV_NOPTS_VALUE) {
        if (packet->pts < d.last)
            d.reordered = true;
        const int64_t named = d.last + (d.since + 1) * picture;
        if (key && !d.reordered && std::llabs(packet->pts - named - picture) <= 1)
            packet->pts = named;
    }
    d.last = packet->pts;
    d.since = 0;
}

}
