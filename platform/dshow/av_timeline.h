#pragma once

// The times of a container a splitter opened, and how the splitter seeks in
// it: where media time 0 lies, its length and pictures, measured where
// FFmpeg's estimate falls short (MPEG-1 elementary and program streams), and
// the seeks that reach what the decoders need before a target (the sound's
// lead-in, a program stream's key picture, Matroska's sound before a key
// picture). Used on the thread that holds the splitter's lock, or by the
// reader while no seek can run (date_picture).

#include "platform/dshow/av_support.h"

namespace dshow::av {

/// Consecutive read errors after which the stream counts as ended.
inline constexpr int max_read_errors = 32;

class Timeline {
public:
    /// Takes the times of a container just opened, measuring an MPEG-1 video
    /// elementary stream through. The input outlives the timeline's use.
    void open(Input* input);
    /// Sets the pictures' rate and count from the first video stream, then
    /// measures a program stream's tail for its last pictures: video is that
    /// stream's index, -1 when none is handed on.
    void set_pictures(AVRational frame_rate, int64_t frames, int video);

    REFERENCE_TIME origin() const { return m_origin; }
    REFERENCE_TIME duration() const { return m_duration; }
    AVRational frame_rate() const { return m_frame_rate; }
    int64_t frames() const { return m_frames; }
    bool program_stream() const { return m_program_stream; }

    LONGLONG to_time(LONGLONG frame) const { return m_frame_rate.num ? av_rescale(frame, int64_t(m_frame_rate.den) * UNITS, m_frame_rate.num) : 0; }
    /// Frames from a time; a time a few units short of a frame's start, as
    /// rounding gives, still names that frame.
    LONGLONG to_frame(LONGLONG time) const
    {
        return m_frame_rate.num ? av_rescale_rnd(time + 10, m_frame_rate.num, int64_t(m_frame_rate.den) * UNITS, AV_ROUND_DOWN) : 0;
    }

    /// Seeks the demuxer for a target media time; audio and video are the
    /// connected streams of each kind, -1 for none. Failures are traced.
    void seek_to(REFERENCE_TIME target, int audio, int video);
    /// Dates a program stream's video packet as the reader reads it (see
    /// key_picture_time).
    void date_picture(AVPacket* packet);

private:
    /// Seeks the demuxer to the packets of a media time.
    bool seek_packets(REFERENCE_TIME time);
    bool seek_sound_before_start(int audio);
    void seek_sound_with_pictures(REFERENCE_TIME target, int audio, int video);
    void seek_to_key_picture(REFERENCE_TIME target, int video);
    int64_t key_picture_time(int video, int64_t stamp, AVPacket* packet);
    void measure_program_stream_tail(int video);
    void measure_elementary_stream();

    struct PictureDating {
        /// The last picture's time stamp, and the pictures since it without one.
        int64_t last = AV_NOPTS_VALUE;
        int since = 0;
        /// Whether the stamps ran backwards: pictures coded out of the order they are shown.
        bool reordered = false;
    };

    Input* m_input_media = nullptr;
    /// An MPEG program stream, whose seeks land between key pictures.
    bool m_program_stream = false;
    /// The time of the key picture a program stream's seek went to, for its
    /// packet when it is read again; AV_NOPTS_VALUE when there is none.
    int64_t m_key_stamp = AV_NOPTS_VALUE;
    /// How the reader dates the pictures of a program stream.
    PictureDating m_dating;
    /// Matroska or WebM, whose seeks by the pictures skip sound.
    bool m_matroska = false;
    /// QuickTime or MP4, whose streams each seek on their own index.
    bool m_indexed_streams = false;
    REFERENCE_TIME m_origin = 0;
    REFERENCE_TIME m_duration = 0;
    AVRational m_frame_rate {};
    int64_t m_frames = 0;
};

}
