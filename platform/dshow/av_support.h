#pragma once

// What the FFmpeg filters share: demuxing over an upstream IAsyncReader with
// a fixed list of demuxers and no way to open anything else, the mapping
// between FFmpeg's codecs and media types, and the limits on outside input.

#include "platform/com/class_table.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/filters.h"
#include "platform/dshow/mtype.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <initializer_list>
#include <memory>
#include <string>

namespace dshow::av {

/// The largest picture a stream may have, and its largest side.
inline constexpr int max_side = 8192;
inline constexpr int64_t max_pixels = 4096 * 4096;
inline constexpr int max_channels = 16;
inline constexpr int max_sample_rate = 768000;
/// Streams of one container: a module's media have an audio and a video
/// stream, perhaps a few more.
inline constexpr int max_streams = 32;
/// How many bytes and how much media time probing may read.
inline constexpr int64_t probe_bytes = 2 << 20;
inline constexpr int64_t probe_duration = 5 * AV_TIME_BASE;
/// FFmpeg times in 100 ns units.
inline constexpr AVRational reference_time_base { 1, 10000000 };

/// An opened container over a reader: only the named demuxers are taken,
/// and FFmpeg opens nothing but the reader's bytes.
class Input {
public:
    /// Null when the bytes are not one of the demuxers' formats, or hold no
    /// audio or video stream within the limits. recognised names the demuxer
    /// of the container the source recognised, one of demuxers: the bytes are
    /// opened as that container without probing them again. Null probes.
    static std::unique_ptr<Input> open(IAsyncReader* reader, std::initializer_list<const char*> demuxers,
        const char* recognised = nullptr);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    AVFormatContext* context() const { return m_context; }
    /// The reader's length in bytes.
    LONGLONG length() const { return m_length; }
    /// Whether a stream is one the filters hand on (audio or video within the limits).
    bool usable(int index) const;

private:
    Input() = default;
    static int read(void* opaque, uint8_t* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    com::ComPtr<IAsyncReader> m_reader;
    LONGLONG m_length = 0;
    LONGLONG m_position = 0;
    /// The end of the furthest read.
    LONGLONG m_furthest = 0;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_context = nullptr;
};

/// The media type of a stream: its major type, the codec as subtype, and a
/// VIDEOINFOHEADER or WAVEFORMATEX followed by the codec's extra data. PCM
/// that players take as it is gets MEDIASUBTYPE_PCM.
bool stream_type(const AVStream* stream, CMediaType& type);
/// The unit of the stream's time stamps in 100 ns units, at least 1.
REFERENCE_TIME time_unit(const AVStream* stream);
/// Degrees (0, 90, 180 or 270) a video stream's pictures are turned
/// clockwise to be shown, as its display matrix says; 0 without one, and
/// for a matrix that mirrors them or turns them by no quarter turn.
int clockwise_turn(const AVStream* stream);
/// The codec a media type names; AV_CODEC_ID_NONE for one FFmpeg does not know.
AVCodecID codec_of(const CMediaType& type);
/// FFmpeg's decoder of the codec; null for none.
const AVCodec* find_decoder(AVCodecID codec);
/// A decoder context set up from the media type, opened; null on failure.
AVCodecContext* open_decoder(const CMediaType& type);

/// Bytes per row of a bottom-up picture with rows padded to 4 bytes.
inline LONG dib_pitch(LONG width, int bits) { return ((width * bits + 31) & ~31) / 8; }

/// Writes one line to the debugger output.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string error_text(int error);

}
