// Decoders over FFmpeg's codecs: compressed video to bottom-up RGB24 or
// RGB32, turned upright as the container's display matrix says, compressed
// audio to 16-bit PCM with at most two channels. Frames before the start of a
// segment (the preroll after a seek) are decoded and dropped, so the first
// frame delivered is the one on show at the target.

#include "platform/dshow/allocator.h"
#include "platform/dshow/av_filters.h"
#include "platform/dshow/av_support.h"
#include "platform/dshow/pins.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/intreadwrite.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace dshow {

namespace {

/// Audio samples per delivered buffer at most.
constexpr LONG audio_buffer_bytes = 64 << 10;
/// Rows of a width that is a multiple of this many pixels libswscale converts
/// in whole vectors; the rows it writes start on the alignment's boundary.
constexpr int picture_vector = 32;
constexpr LONG picture_align = 64;
/// Rounding of stream times may put a frame's end this many units after the
/// segment start although the frame ends at it.
constexpr REFERENCE_TIME time_slack = 10;

enum class Kind { mpeg_video, mpeg4, mpeg_audio, mp3, any_video, any_audio };

bool kind_takes(Kind kind, AVCodecID codec)
{
    switch (kind) {
    case Kind::mpeg_video:
        return codec == AV_CODEC_ID_MPEG1VIDEO;
    case Kind::mpeg4:
        return codec == AV_CODEC_ID_MPEG4;
    case Kind::mpeg_audio:
        return codec == AV_CODEC_ID_MP1 || codec == AV_CODEC_ID_MP2;
    case Kind::mp3:
        return codec == AV_CODEC_ID_MP3;
    case Kind::any_video:
    case Kind::any_audio:
        return av::find_decoder(codec) != nullptr;
    }
    return false;
}

bool kind_is_video(Kind kind)
{
    return kind == Kind::mpeg_video || kind == Kind::mpeg4 || kind == Kind::any_video;
}

/// What a scaler converts: pictures of a size from one pixel format to another.
struct ScalerKey {
    int width = 0;
    int height = 0;
    int from = AV_PIX_FMT_NONE;
    int to = AV_PIX_FMT_NONE;
    int to_width = 0;
    int to_height = 0;
    bool operator==(const ScalerKey&) const = default;
};

/// Scalers of decoders let go, kept for the next decoder that converts the
/// same: setting one up takes about as long as converting a picture with it,
/// and a movie opened again, or the next of a module's movies of its size,
/// needs the same one. A scaler taken is one decoder's alone; a few are kept,
/// the oldest let go first.
class KeptScalers {
public:
    static KeptScalers& instance()
    {
        // Never destroyed: decoders may go after the static objects at exit.
        static KeptScalers* const kept = new KeptScalers;
        return *kept;
    }

    /// A kept scaler of the key, no longer kept; null when there is none.
    SwsContext* take(const ScalerKey& key)
    {
        std::lock_guard lock(m_lock);
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
            if (it->first == key) {
                SwsContext* scaler = it->second;
                m_kept.erase(it);
                return scaler;
            }
        }
        return nullptr;
    }

    void keep(const ScalerKey& key, SwsContext* scaler)
    {
        if (!scaler)
            return;
        SwsContext* oldest = nullptr;
        {
            std::lock_guard lock(m_lock);
            if (m_kept.size() == max_kept) {
                oldest = m_kept.front().second;
                m_kept.erase(m_kept.begin());
            }
            m_kept.emplace_back(key, scaler);
        }
        sws_freeContext(oldest);
    }

private:
    static constexpr std::size_t max_kept = 4;
    std::mutex m_lock;
    std::vector<std::pair<ScalerKey, SwsContext*>> m_kept;
};

/// Copies the pixels of a picture into another in tiles, a pixel's place in
/// the other at origin + x * x_step + y * y_step: the rows of a tile are read
/// in turn, and what they write lies in a few rows of the other.
template <int Pixel>
void copy_tiles(const uint8_t* picture, int stride, LONG width, LONG height, BYTE* origin, ptrdiff_t x_step, ptrdiff_t y_step)
{
    constexpr LONG tile = 32;
    for (LONG top = 0; top < height; top += tile) {
        for (LONG left = 0; left < width; left += tile) {
            const LONG right = std::min(left + tile, width), bottom = std::min(top + tile, height);
            for (LONG y = top; y < bottom; ++y) {
                const uint8_t* from = picture + static_cast<ptrdiff_t>(y) * stride + static_cast<ptrdiff_t>(left) * Pixel;
                BYTE* to = origin + left * x_step + y * y_step;
                for (LONG x = left; x < right; ++x, from += Pixel, to += x_step)
                    std::memcpy(to, from, Pixel);
            }
        }
    }
}

/// Copies a picture of width x height pixels of pixel bytes (top row first,
/// rows of stride bytes) into bottom-up rows of pitch bytes, turned clockwise
/// by turn degrees (0, 90, 180 or 270); the rows' padding is cleared.
void copy_turned(const uint8_t* picture, int stride, LONG width, LONG height, int pixel, int turn, BYTE* rows, LONG pitch)
{
    const bool quarter = turn % 180 != 0;
    const LONG shown_width = quarter ? height : width, shown_height = quarter ? width : height;
    const size_t row_bytes = static_cast<size_t>(shown_width) * pixel;
    for (LONG y = 0; y < shown_height; ++y)
        std::memset(rows + static_cast<ptrdiff_t>(y) * pitch + row_bytes, 0, static_cast<size_t>(pitch) - row_bytes);
    if (turn == 0) {
        for (LONG y = 0; y < height; ++y)
            std::memcpy(rows + static_cast<ptrdiff_t>(height - 1 - y) * pitch, picture + static_cast<ptrdiff_t>(y) * stride, row_bytes);
        return;
    }
    // Where the picture's pixel (0, 0) goes, and how far its neighbours on
    // the right and below go from it; the shown picture's top row is last.
    BYTE* origin = rows;
    ptrdiff_t x_step = 0, y_step = 0;
    if (turn == 90) {
        origin += static_cast<ptrdiff_t>(width - 1) * pitch + static_cast<ptrdiff_t>(height - 1) * pixel;
        x_step = -pitch;
        y_step = -pixel;
    } else if (turn == 180) {
        origin += static_cast<ptrdiff_t>(width - 1) * pixel;
        x_step = -pixel;
        y_step = pitch;
    } else {
        x_step = pitch;
        y_step = pixel;
    }
    if (pixel == 4)
        copy_tiles<4>(picture, stride, width, height, origin, x_step, y_step);
    else
        copy_tiles<3>(picture, stride, width, height, origin, x_step, y_step);
}

const GUID& kind_major(Kind kind)
{
    return kind_is_video(kind) ? MEDIATYPE_Video : MEDIATYPE_Audio;
}

class Decoder final : public CBaseFilter, public IMediaRoutes {
public:
    Decoder(Kind kind, REFCLSID clsid, LPCWSTR name)
        : CBaseFilter(name, nullptr, &m_lock, clsid)
        , m_kind(kind)
        , m_input(this)
        , m_output(this)
    {
    }
    ~Decoder() override { close(); }

    HRESULT QueryInterface(REFIID riid, void** object) override { return NonDelegatingQueryInterface(riid, object); }
    ULONG AddRef() override { return NonDelegatingAddRef(); }
    ULONG Release() override { return NonDelegatingRelease(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override
    {
        if (riid == IID_IMediaRoutes)
            return GetInterface(static_cast<IMediaRoutes*>(this), object);
        return CBaseFilter::NonDelegatingQueryInterface(riid, object);
    }

    /// Pictures to pictures, sound to sound.
    HRESULT Route(REFGUID major, std::vector<GUID>* gives) override
    {
        if (major != kind_major(m_kind))
            return S_FALSE;
        if (gives)
            gives->assign(1, major);
        return S_OK;
    }

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override
    {
        if (n == 0)
            return &m_input;
        return n == 1 ? &m_output : nullptr;
    }

    HRESULT check_input(const CMediaType* type) const
    {
        if (type->majortype != kind_major(m_kind) || type->subtype == MEDIASUBTYPE_PCM)
            return S_FALSE;
        return kind_takes(m_kind, av::codec_of(*type)) ? S_OK : S_FALSE;
    }

    /// Opens the codec of the type that upstream, the pin the input connected
    /// to, gives.
    HRESULT open(const CMediaType& type, IPin* upstream)
    {
        std::lock_guard lock(m_stream_lock);
        close();
        m_codec = av::open_decoder(type);
        if (!m_codec)
            return VFW_E_TYPE_NOT_ACCEPTED;
        m_turn = 0;
        m_time_unit = 1;
        com::ComPtr<IContainerStream> container;
        if (upstream && SUCCEEDED(upstream->QueryInterface(IID_IContainerStream, container.put_void())) && container) {
            m_turn = kind_is_video(m_kind) ? container->ClockwiseTurn() : 0;
            m_time_unit = std::max<REFERENCE_TIME>(1, container->TimeUnit());
        }
        if (kind_is_video(m_kind)) {
            VIDEOINFOHEADER info;
            std::memcpy(&info, type.pbFormat, sizeof(info));
            m_width = info.bmiHeader.biWidth;
            m_height = std::abs(info.bmiHeader.biHeight);
            m_frame_time = info.AvgTimePerFrame > 0 ? info.AvgTimePerFrame : UNITS / 25;
        } else {
            WAVEFORMATEX wave;
            std::memcpy(&wave, type.pbFormat, sizeof(wave));
            m_rate = static_cast<int>(wave.nSamplesPerSec);
            m_channels = std::min<int>(wave.nChannels, 2);
        }
        m_error_traced = false;
        m_size_traced = false;
        m_fed = false;
        m_renew = false;
        return S_OK;
    }

    void close()
    {
        m_renew = false;
        avcodec_free_context(&m_codec);
        swr_free(&m_resampler);
        KeptScalers::instance().keep(m_scaler_key, m_scaler);
        m_scaler = nullptr;
        av_freep(&m_picture.data[0]);
        m_picture.bits = 0;
        av_frame_free(&m_frame);
        av_frame_free(&m_held);
        av_packet_free(&m_packet);
    }

    HRESULT output_type(int position, CMediaType* type) const
    {
        if (!m_input.IsConnected())
            return VFW_S_NO_MORE_ITEMS;
        *type = CMediaType();
        if (kind_is_video(m_kind)) {
            if (position > 1)
                return VFW_S_NO_MORE_ITEMS;
            const int bits = position == 0 ? 24 : 32;
            const LONG width = shown_width(), height = shown_height();
            VIDEOINFOHEADER info {};
            info.rcSource = { 0, 0, width, height };
            info.rcTarget = info.rcSource;
            info.AvgTimePerFrame = m_frame_time;
            info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            info.bmiHeader.biWidth = width;
            info.bmiHeader.biHeight = height;
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = static_cast<WORD>(bits);
            info.bmiHeader.biSizeImage = static_cast<DWORD>(av::dib_pitch(width, bits) * height);
            info.dwBitRate = static_cast<DWORD>(std::min<int64_t>(int64_t(info.bmiHeader.biSizeImage) * 8 * UNITS / m_frame_time, UINT32_MAX));
            type->SetType(&MEDIATYPE_Video);
            type->SetSubtype(bits == 24 ? &MEDIASUBTYPE_RGB24 : &MEDIASUBTYPE_RGB32);
            type->SetFormatType(&FORMAT_VideoInfo);
            type->bFixedSizeSamples = TRUE;
            type->lSampleSize = info.bmiHeader.biSizeImage;
            type->SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof(info));
            return S_OK;
        }
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        const WORD block = static_cast<WORD>(m_channels * 2);
        WAVEFORMATEX wave { WAVE_FORMAT_PCM, static_cast<WORD>(m_channels), static_cast<DWORD>(m_rate),
            static_cast<DWORD>(m_rate) * block, block, 16, 0 };
        type->SetType(&MEDIATYPE_Audio);
        type->SetSubtype(&MEDIASUBTYPE_PCM);
        type->SetFormatType(&FORMAT_WaveFormatEx);
        type->bFixedSizeSamples = TRUE;
        type->lSampleSize = block;
        type->SetFormat(reinterpret_cast<const BYTE*>(&wave), sizeof(wave));
        return S_OK;
    }

    HRESULT check_output(const CMediaType* type) const
    {
        for (int i = 0;; ++i) {
            CMediaType own;
            if (output_type(i, &own) != S_OK)
                return S_FALSE;
            if (type->majortype == own.majortype && type->subtype == own.subtype && type->formattype == own.formattype
                && type->cbFormat >= own.cbFormat)
                return S_OK;
        }
    }

    LONG output_buffer_size() const
    {
        if (!kind_is_video(m_kind))
            return audio_buffer_bytes;
        const CMediaType& type = m_output.CurrentMediaType();
        VIDEOINFOHEADER info;
        std::memcpy(&info, type.pbFormat, sizeof(info));
        return static_cast<LONG>(info.bmiHeader.biSizeImage);
    }

    HRESULT receive(IMediaSample* sample)
    {
        std::lock_guard lock(m_stream_lock);
        renew();
        if (!m_codec)
            return VFW_E_NOT_CONNECTED;
        if (!m_packet && !(m_packet = av_packet_alloc()))
            return E_OUTOFMEMORY;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        const LONG length = sample->GetActualDataLength();
        if (!data || length <= 0)
            return S_OK;
        if (av_new_packet(m_packet, length) < 0)
            return E_OUTOFMEMORY;
        std::memcpy(m_packet->data, data, static_cast<size_t>(length));
        REFERENCE_TIME start = 0, stop = 0;
        if (SUCCEEDED(sample->GetTime(&start, &stop))) {
            m_packet->pts = start;
            m_packet->duration = stop > start ? stop - start : 0;
        }
        if (const auto* own = dynamic_cast<MediaSample*>(sample); own && own->discard_end() > 0 && !kind_is_video(m_kind)) {
            if (uint8_t* skip = av_packet_new_side_data(m_packet, AV_PKT_DATA_SKIP_SAMPLES, 10))
                AV_WL32(skip + 4, own->discard_end());
        }
        m_fed = true;
        const int sent = avcodec_send_packet(m_codec, m_packet);
        av_packet_unref(m_packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            trace_error(sent);
            return S_OK;
        }
        return drain();
    }

    HRESULT end_of_stream()
    {
        {
            std::lock_guard lock(m_stream_lock);
            renew();
            m_fed = m_fed || m_codec != nullptr;
            if (m_codec && avcodec_send_packet(m_codec, nullptr) >= 0)
                drain();
            // The last picture is on show from its start to the end, also at
            // a target past its start.
            if (m_holding)
                deliver_held(m_held_stop);
        }
        return m_output.IsConnected() ? m_output.DeliverEndOfStream() : S_OK;
    }

    HRESULT new_segment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
    {
        {
            std::lock_guard lock(m_stream_lock);
            reset();
            m_segment_start = start;
        }
        return m_output.IsConnected() ? m_output.DeliverNewSegment(start, stop, rate) : S_OK;
    }

    HRESULT end_flush()
    {
        {
            std::lock_guard lock(m_stream_lock);
            reset();
        }
        return m_output.IsConnected() ? m_output.DeliverEndFlush() : S_OK;
    }

    HRESULT begin_flush() { return m_output.IsConnected() ? m_output.DeliverBeginFlush() : S_OK; }

private:
    class InputPin final : public CBaseInputPin {
    public:
        explicit InputPin(Decoder* decoder)
            : CBaseInputPin(L"decoder input", decoder, decoder->filter_lock(), nullptr, L"In")
            , m_decoder(decoder)
        {
        }
        HRESULT CheckMediaType(const CMediaType* type) override { return m_decoder->check_input(type); }
        HRESULT CompleteConnect(IPin* pin) override { return m_decoder->open(m_mt, pin); }
        HRESULT BreakConnect() override
        {
            {
                std::lock_guard lock(m_decoder->m_stream_lock);
                m_decoder->close();
            }
            return CBaseInputPin::BreakConnect();
        }
        HRESULT Receive(IMediaSample* sample) override
        {
            if (HRESULT checked = CBaseInputPin::Receive(sample); checked != S_OK)
                return checked;
            return m_decoder->receive(sample);
        }
        HRESULT EndOfStream() override { return m_decoder->end_of_stream(); }
        HRESULT BeginFlush() override
        {
            CBaseInputPin::BeginFlush();
            return m_decoder->begin_flush();
        }
        HRESULT EndFlush() override
        {
            HRESULT result = m_decoder->end_flush();
            CBaseInputPin::EndFlush();
            return result;
        }
        HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override
        {
            return m_decoder->new_segment(start, stop, rate);
        }

    private:
        Decoder* m_decoder;
    };

    class OutputPin final : public CBaseOutputPin, public IShownSize {
    public:
        explicit OutputPin(Decoder* decoder)
            : CBaseOutputPin(L"decoder output", decoder, decoder->filter_lock(), nullptr, L"Out")
            , m_decoder(decoder)
        {
        }
        HRESULT QueryInterface(REFIID riid, void** object) override { return NonDelegatingQueryInterface(riid, object); }
        ULONG AddRef() override { return CBaseOutputPin::AddRef(); }
        ULONG Release() override { return CBaseOutputPin::Release(); }
        HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override
        {
            if (riid == IID_IShownSize && kind_is_video(m_decoder->m_kind))
                return GetInterface(static_cast<IShownSize*>(this), object);
            return CBaseOutputPin::NonDelegatingQueryInterface(riid, object);
        }
        HRESULT SetShownSize(LONG width, LONG height) override
        {
            if (width < 0 || height < 0)
                return E_INVALIDARG;
            m_decoder->m_shown.store(static_cast<std::uint64_t>(width) << 32 | static_cast<std::uint32_t>(height));
            return S_OK;
        }
        HRESULT CheckMediaType(const CMediaType* type) override { return m_decoder->check_output(type); }
        HRESULT GetMediaType(int position, CMediaType* type) override { return m_decoder->output_type(position, type); }
        HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
        {
            // Downstream hands every picture back before Deliver returns: one
            // buffer, written again while it is still in the cache, will do.
            request->cBuffers = kind_is_video(m_decoder->m_kind) ? 1 : 2;
            request->cbBuffer = m_decoder->output_buffer_size();
            // Rows libswscale writes straight into the buffer start on its vector boundary.
            request->cbAlign = kind_is_video(m_decoder->m_kind) ? picture_align : 1;
            ALLOCATOR_PROPERTIES actual {};
            return allocator->SetProperties(request, &actual);
        }

    private:
        Decoder* m_decoder;
    };

    void reset()
    {
        // A flushed AAC decoder gives its first frame as silence where a new
        // one decodes it: a sound decoder starts again as a new one, so that
        // the sound from the start or from a seek is the file's. A decoder
        // that has had no packet since it was opened is as good as new (the
        // start after a connection, or after a stop's flush).
        // It is made new where it next takes a packet or the end (renew): a
        // stop's flush that the graph's release follows opens none.
        if (m_codec && m_fed) {
            if (!kind_is_video(m_kind) && m_input.IsConnected())
                m_renew = true;
            else
                avcodec_flush_buffers(m_codec);
        }
        m_fed = false;
        swr_free(&m_resampler);
        m_next_time = 0;
        m_timed = false;
        drop_held();
    }

    /// Opens the sound decoder anew where a reset asked for it; one that
    /// cannot be opened again goes on flushed.
    void renew()
    {
        if (!m_renew)
            return;
        m_renew = false;
        if (AVCodecContext* fresh = m_input.IsConnected() ? av::open_decoder(m_input.CurrentMediaType()) : nullptr) {
            avcodec_free_context(&m_codec);
            m_codec = fresh;
        } else if (m_codec) {
            avcodec_flush_buffers(m_codec);
        }
    }

    void trace_error(int error)
    {
        if (!m_error_traced)
            av::trace("dshow: %s: damaged data skipped: %s\n", avcodec_get_name(m_codec->codec_id), av::error_text(error).c_str());
        m_error_traced = true;
    }

    /// Delivers every frame the decoder has ready.
    HRESULT drain()
    {
        if (!m_frame && !(m_frame = av_frame_alloc()))
            return E_OUTOFMEMORY;
        for (;;) {
            const int got = avcodec_receive_frame(m_codec, m_frame);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return S_OK;
            if (got < 0) {
                trace_error(got);
                return S_OK;
            }
            const HRESULT delivered = kind_is_video(m_kind) ? deliver_picture() : deliver_sound();
            av_frame_unref(m_frame);
            if (FAILED(delivered))
                return delivered;
        }
    }

    HRESULT deliver_picture()
    {
        if (!m_output.IsConnected())
            return S_OK;
        if (m_frame->width != m_width || m_frame->height != m_height) {
            if (!m_size_traced)
                av::trace("dshow: a %dx%d frame in a %dx%d stream dropped\n", m_frame->width, m_frame->height, int(m_width), int(m_height));
            m_size_traced = true;
            return S_OK;
        }
        const int64_t best = m_frame->best_effort_timestamp;
        // Pictures come in the order they are shown: a time not after the
        // last picture's is a guess of the demuxer's (an MPEG program stream
        // read from the middle dates pictures without a time stamp so).
        const bool behind = m_timed && best != AV_NOPTS_VALUE && best < m_next_time - time_slack;
        const REFERENCE_TIME start = best != AV_NOPTS_VALUE && !behind ? best : m_next_time;
        const REFERENCE_TIME stop = start + (m_frame->pkt_duration > 0 ? m_frame->pkt_duration : m_frame_time);
        m_next_time = stop;
        m_timed = true;
        // A picture is on show from its start until the next one starts (its
        // packet's duration is not its display time: a picture held in a clip
        // of a variable rate). One that starts before the segment's start
        // waits for the next: it is the one on show there unless that one
        // starts at or before the start too (preroll after a seek), and the
        // stream's last picture is on show at its end. One that starts at the
        // segment's start is on show there: it goes at once (the first
        // picture of a cue costs one decode, not two), and one held before it
        // is not shown.
        if (start < -time_slack) {
            if (!m_held && !(m_held = av_frame_alloc()))
                return E_OUTOFMEMORY;
            av_frame_unref(m_held);
            av_frame_move_ref(m_held, m_frame);
            m_held_start = start;
            m_held_stop = stop;
            m_holding = true;
            return S_OK;
        }
        if (start <= time_slack) {
            drop_held();
        } else if (m_holding) {
            if (HRESULT held = deliver_held(start); FAILED(held))
                return held;
        }
        return send_picture(m_frame, start, stop);
    }

    /// Hands on the picture held at the segment's start, on show until stop.
    HRESULT deliver_held(REFERENCE_TIME stop)
    {
        m_holding = false;
        const HRESULT delivered = send_picture(m_held, m_held_start, std::max<REFERENCE_TIME>(stop, 0));
        av_frame_unref(m_held);
        return delivered;
    }

    void drop_held()
    {
        m_holding = false;
        if (m_held)
            av_frame_unref(m_held);
    }

    /// The picture's size as it is shown: turned a quarter, its sides swap.
    LONG shown_width() const { return m_turn % 180 ? m_height : m_width; }
    LONG shown_height() const { return m_turn % 180 ? m_width : m_height; }

    /// Converts the decoded picture into a sample of bottom-up rows, turned
    /// upright, and delivers it.
    HRESULT send_picture(const AVFrame* frame, REFERENCE_TIME start, REFERENCE_TIME stop)
    {
        const bool rgb32 = m_output.CurrentMediaType().subtype == MEDIASUBTYPE_RGB32;
        const int bits = rgb32 ? 32 : 24;
        com::ComPtr<IMediaSample> sample;
        if (HRESULT got = m_output.GetDeliveryBuffer(sample.put()); FAILED(got))
            return got;
        // Shown smaller than it is, a picture that is not turned is scaled in
        // its conversion, into a sample that tells its size.
        auto* own = dynamic_cast<MediaSample*>(sample.get());
        const std::uint64_t placed = m_shown.load();
        const auto placed_width = static_cast<LONG>(placed >> 32), placed_height = static_cast<LONG>(placed & 0xFFFFFFFFu);
        const bool scaled = own && m_turn == 0 && placed_width > 0 && placed_height > 0 && placed_width <= m_width
            && placed_height <= m_height && (placed_width < m_width || placed_height < m_height);
        const LONG width = scaled ? placed_width : m_width;
        const LONG height = scaled ? placed_height : m_height;
        const LONG pitch = av::dib_pitch(scaled ? width : shown_width(), bits);
        const LONG rows_out = scaled ? height : shown_height();
        if (sample->GetSize() < pitch * rows_out)
            return E_UNEXPECTED;
        BYTE* buffer = nullptr;
        sample->GetPointer(&buffer);
        const ScalerKey key { m_width, m_height, frame->format, rgb32 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGR24, width, height };
        if (!m_scaler || !(key == m_scaler_key)) {
            KeptScalers::instance().keep(m_scaler_key, m_scaler);
            m_scaler = KeptScalers::instance().take(key);
        }
        m_scaler = sws_getCachedContext(m_scaler, m_width, m_height, static_cast<AVPixelFormat>(frame->format), width,
            height, static_cast<AVPixelFormat>(key.to), SWS_BILINEAR, nullptr, nullptr, nullptr);
        m_scaler_key = key;
        if (!m_scaler)
            return S_OK;
        if (own)
            own->set_picture_size(scaled ? width : 0, scaled ? height : 0);
        // libswscale writes whole vectors per row: into a sample's rows, of a
        // width not a multiple of its vector, the last columns stay unwritten
        // or run into the next row. Such a picture, and one to be turned, is
        // converted into one of aligned rows and copied bottom-up (the top row
        // of the picture goes last in memory); rows of whole vectors, without
        // padding, are written bottom-up straight into the sample.
        const LONG row_bytes = width * bits / 8;
        if (m_turn == 0 && width % picture_vector == 0 && row_bytes == pitch && reinterpret_cast<uintptr_t>(buffer) % picture_align == 0) {
            uint8_t* rows[4] = { buffer + static_cast<ptrdiff_t>(height - 1) * pitch };
            const int strides[4] = { -pitch };
            sws_scale(m_scaler, frame->data, frame->linesize, 0, m_height, rows, strides);
        } else if (HRESULT copied = convert_through_picture(frame, buffer, pitch, width, height, bits, rgb32); FAILED(copied)) {
            return copied;
        }
        sample->SetActualDataLength(pitch * rows_out);
        REFERENCE_TIME sample_start = start, sample_stop = stop;
        sample->SetTime(&sample_start, &sample_stop);
        return m_output.Deliver(sample.get());
    }

    HRESULT convert_through_picture(const AVFrame* frame, BYTE* buffer, LONG pitch, LONG width, LONG height, int bits, bool rgb32)
    {
        if (!m_picture.data[0] || m_picture.bits != bits || m_picture.width != width || m_picture.height != height) {
            av_freep(&m_picture.data[0]);
            m_picture.bits = 0;
            if (av_image_alloc(m_picture.data, m_picture.linesize, width, height, rgb32 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGR24, 64) < 0)
                return E_OUTOFMEMORY;
            m_picture.bits = bits;
            m_picture.width = width;
            m_picture.height = height;
        }
        sws_scale(m_scaler, frame->data, frame->linesize, 0, m_height, m_picture.data, m_picture.linesize);
        copy_turned(m_picture.data[0], m_picture.linesize[0], width, height, bits / 8, m_turn, buffer, pitch);
        return S_OK;
    }

    HRESULT deliver_sound()
    {
        if (!m_output.IsConnected() || m_frame->nb_samples <= 0)
            return S_OK;
        if (!m_resampler) {
            AVChannelLayout in_layout {};
            if (m_frame->ch_layout.nb_channels > 0 && m_frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
                av_channel_layout_copy(&in_layout, &m_frame->ch_layout);
            else
                av_channel_layout_default(&in_layout, std::max(1, m_frame->ch_layout.nb_channels));
            AVChannelLayout out_layout {};
            av_channel_layout_default(&out_layout, m_channels);
            const int made = swr_alloc_set_opts2(&m_resampler, &out_layout, AV_SAMPLE_FMT_S16, m_rate, &in_layout,
                static_cast<AVSampleFormat>(m_frame->format), m_frame->sample_rate > 0 ? m_frame->sample_rate : m_rate, 0, nullptr);
            av_channel_layout_uninit(&in_layout);
            av_channel_layout_uninit(&out_layout);
            if (made < 0 || swr_init(m_resampler) < 0) {
                swr_free(&m_resampler);
                trace_error(made < 0 ? made : AVERROR(EINVAL));
                return S_OK;
            }
            m_resampler_format = m_frame->format;
            m_resampler_rate = m_frame->sample_rate;
            m_resampler_channels = m_frame->ch_layout.nb_channels;
        } else if (m_frame->format != m_resampler_format || m_frame->sample_rate != m_resampler_rate
            || m_frame->ch_layout.nb_channels != m_resampler_channels) {
            swr_free(&m_resampler);
            return deliver_sound();
        }
        const int64_t best = m_frame->best_effort_timestamp;
        REFERENCE_TIME start = best != AV_NOPTS_VALUE ? best : m_next_time;
        // The medium's first sound, the codec's priming already removed by the
        // decoder, may be dated a little before 0 by a container that dates
        // its packets coarser than its samples (Opus in WebM): it is the
        // sound at 0, not preroll.
        if (m_segment_start == 0 && start < 0 && -start < m_time_unit)
            start = 0;
        const int capacity = swr_get_out_samples(m_resampler, m_frame->nb_samples);
        if (capacity <= 0)
            return S_OK;
        const int block = m_channels * 2;
        m_pcm.resize(static_cast<size_t>(capacity) * block);
        uint8_t* out[1] = { m_pcm.data() };
        const int converted = swr_convert(m_resampler, out, capacity, const_cast<const uint8_t**>(m_frame->extended_data), m_frame->nb_samples);
        if (converted <= 0)
            return S_OK;
        int first = 0;
        if (start < 0) // before the segment: preroll after a seek
            first = static_cast<int>(std::min<int64_t>(converted, av_rescale(-start, m_rate, UNITS)));
        m_next_time = start + av_rescale(converted, UNITS, m_rate);
        start += av_rescale(first, UNITS, m_rate);
        const int per_buffer = audio_buffer_bytes / block;
        for (int at = first; at < converted;) {
            const int count = std::min(per_buffer, converted - at);
            com::ComPtr<IMediaSample> sample;
            if (HRESULT got = m_output.GetDeliveryBuffer(sample.put()); FAILED(got))
                return got;
            BYTE* buffer = nullptr;
            sample->GetPointer(&buffer);
            std::memcpy(buffer, m_pcm.data() + static_cast<size_t>(at) * block, static_cast<size_t>(count) * block);
            sample->SetActualDataLength(count * block);
            REFERENCE_TIME sample_start = start, sample_stop = start + av_rescale(count, UNITS, m_rate);
            sample->SetTime(&sample_start, &sample_stop);
            start = sample_stop;
            at += count;
            if (HRESULT delivered = m_output.Deliver(sample.get()); delivered != S_OK)
                return delivered;
        }
        return S_OK;
    }

    std::recursive_mutex m_lock;
    const Kind m_kind;
    InputPin m_input;
    OutputPin m_output;
    /// Held while a sample is decoded, and by everything that changes the codec.
    std::recursive_mutex m_stream_lock;
    AVCodecContext* m_codec = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    SwsContext* m_scaler = nullptr;
    /// What the scaler was made for.
    ScalerKey m_scaler_key;
    /// The converted picture, rows aligned for libswscale, before it is copied into a sample.
    struct {
        uint8_t* data[4] = {};
        int linesize[4] = {};
        int bits = 0;
        LONG width = 0;
        LONG height = 0;
    } m_picture;
    SwrContext* m_resampler = nullptr;
    int m_resampler_format = -1;
    int m_resampler_rate = 0;
    int m_resampler_channels = 0;
    std::vector<uint8_t> m_pcm;
    LONG m_width = 0;
    LONG m_height = 0;
    /// The size the pictures are shown at (IShownSize), width in the high
    /// half and height in the low; 0 for their own.
    std::atomic<std::uint64_t> m_shown { 0 };
    REFERENCE_TIME m_frame_time = UNITS / 25;
    int m_rate = 0;
    int m_channels = 0;
    /// Degrees the pictures are turned clockwise to be shown.
    int m_turn = 0;
    /// The unit in which the container dates the samples.
    REFERENCE_TIME m_time_unit = 1;
    /// Where the segment starts on the media's time line.
    REFERENCE_TIME m_segment_start = 0;
    /// The picture that started at or before the segment's start, until the
    /// next one tells whether it is on show there; its times.
    AVFrame* m_held = nullptr;
    bool m_holding = false;
    REFERENCE_TIME m_held_start = 0;
    REFERENCE_TIME m_held_stop = 0;
    REFERENCE_TIME m_next_time = 0;
    /// Whether a picture was delivered since the last flush or segment.
    bool m_timed = false;
    /// Whether the decoder has had a packet (or the end) since it was opened.
    bool m_fed = false;
    /// Whether the sound decoder is to be opened anew before its next packet.
    bool m_renew = false;
    bool m_error_traced = false;
    bool m_size_traced = false;
};

template <Kind kind>
HRESULT create_decoder(REFIID riid, void** object)
{
    static constexpr const CLSID* clsids[] = { &CLSID_CMpegVideoCodec, &CLSID_XvidDecoder, &CLSID_CMpegAudioCodec,
        &CLSID_MPEGLayer3Decoder, &CLSID_GenericVideoDecoder, &CLSID_GenericAudioDecoder };
    static constexpr const wchar_t* names[] = { L"MPEG Video Decoder", L"XviD MPEG-4 Video Decoder", L"MPEG Audio Decoder",
        L"MPEG Layer-3 Decoder", L"Video Decoder", L"Audio Decoder" };
    return create_instance<Decoder>(riid, object, kind, *clsids[int(kind)], names[int(kind)]);
}

MediaTypes video_fourccs(std::initializer_list<const char*> codes)
{
    MediaTypes types;
    for (const char* code : codes)
        types.push_back({ MEDIATYPE_Video, fourcc_subtype(MKTAG(code[0], code[1], code[2], code[3])) });
    return types;
}

/// What the decoders give, as their routes say.
const MajorTypes pictures = std::vector<GUID> { MEDIATYPE_Video };
const MajorTypes sound = std::vector<GUID> { MEDIATYPE_Audio };

const FilterRegistration g_mpeg_video(CLSID_CMpegVideoCodec, create_decoder<Kind::mpeg_video>, L"MPEG Video Decoder",
    0x00600000, { { MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Payload }, { MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Packet } }, pictures);
const FilterRegistration g_xvid(CLSID_XvidDecoder, create_decoder<Kind::mpeg4>, L"XviD MPEG-4 Video Decoder", 0x00600000,
    video_fourccs({ "XVID", "xvid", "DIVX", "divx", "DX50", "dx50", "FMP4", "fmp4", "MP4V", "mp4v" }), pictures);
const FilterRegistration g_mpeg_audio(CLSID_CMpegAudioCodec, create_decoder<Kind::mpeg_audio>, L"MPEG Audio Decoder",
    0x00600000, { { MEDIATYPE_Audio, fourcc_subtype(WAVE_FORMAT_MPEG) }, { MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Payload } }, sound);
const FilterRegistration g_mp3(CLSID_MPEGLayer3Decoder, create_decoder<Kind::mp3>, L"MPEG Layer-3 Decoder", 0x00600000,
    { { MEDIATYPE_Audio, fourcc_subtype(WAVE_FORMAT_MPEGLAYER3) } }, sound);
const FilterRegistration g_any_video(CLSID_GenericVideoDecoder, create_decoder<Kind::any_video>, L"Video Decoder",
    0x00200000, { { MEDIATYPE_Video, GUID_NULL } }, pictures);
const FilterRegistration g_any_audio(CLSID_GenericAudioDecoder, create_decoder<Kind::any_audio>, L"Audio Decoder",
    0x00200000, { { MEDIATYPE_Audio, GUID_NULL } }, sound);

}

}
