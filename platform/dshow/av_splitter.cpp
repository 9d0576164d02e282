// Splitters over FFmpeg's demuxers. A reader thread demuxes packets into a
// queue per output pin; each connected pin delivers its queue on a thread of
// its own, so one branch held by a paused renderer never starves another.

#include "platform/com/class_table.h"
#include "platform/dshow/allocator.h"
#include "platform/dshow/av_filters.h"
#include "platform/dshow/av_support.h"
#include "platform/dshow/av_timeline.h"
#include "platform/dshow/filters.h"
#include "platform/dshow/pins.h"
#include "platform/dshow/worker_thread.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace dshow {

namespace {

/// How much a pin's queue holds before the reader waits for it.
constexpr size_t queue_packets = 256;
// Checked together with queue_packets, and the limit reached first counts. Both are tested before
// a packet is added, so the last one may go over: a queue of 16,700,000 bytes still takes a packet
// of 500,000, and the next one waits.
constexpr size_t queue_bytes = 16 << 20;
/// The reader never queues more than this, whatever a starving pin needs.
constexpr size_t total_bytes = 64 << 20;
/// Packets read at most when the streaming starts, before the reader's
/// thread runs, to give each pin its first: interleaved streams have their
/// first packets within a few; streams laid out apart are left to the reader.
constexpr int max_primed_packets = 32;
// The order matters: create_splitter uses the value as an index into its tables of class
// identifiers and names.
enum class Kind { avi, wave, mpeg1, generic };

class Splitter;

// The connection of this pin decides what the filter holds: CompleteConnect opens the container
// and makes the output pins, and BreakConnect closes it and retires them.
class SplitterInput final : public CBasePin {
public:
    explicit SplitterInput(Splitter* splitter);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* pin) override;
    HRESULT BreakConnect() override;

private:
    Splitter* m_splitter;
};

// Each pin is a queue between two threads. The reader fills it through push, and the pin's own
// thread empties it in deliver_all. The queue, its byte count and the two flags are shared and are
// used under m_queue_lock.
class SplitterOutput final : public CBaseOutputPin, public IContainerStream {
public:
    SplitterOutput(Splitter* splitter, const AVStream* stream, const CMediaType& type, const std::wstring& name);
    ~SplitterOutput() override { stop(); }

    // IContainerStream brings a second IUnknown into the class. These overrides serve both bases,
    // so a reference taken through either one counts on the same object.
    HRESULT QueryInterface(REFIID riid, void** object) override { return NonDelegatingQueryInterface(riid, object); }
    ULONG AddRef() override { return CBaseOutputPin::AddRef(); }
    ULONG Release() override { return CBaseOutputPin::Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override
    {
        if (riid == IID_IContainerStream)
            return GetInterface(static_cast<IContainerStream*>(this), object);
        return CBaseOutputPin::NonDelegatingQueryInterface(riid, object);
    }
    REFERENCE_TIME TimeUnit() override { return m_time_unit; }
    int ClockwiseTurn() override { return m_turn; }

    // One type is offered, at position 0; every other position, negative ones included, ends the
    // enumeration.
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position != 0)
            return VFW_S_NO_MORE_ITEMS;
        *type = m_type;
        return S_OK;
    }
    // The format block is not compared, so a type that differs from the offered one only there is
    // accepted.
    HRESULT CheckMediaType(const CMediaType* type) override
    {
        return type->majortype == m_type.majortype && type->subtype == m_type.subtype ? S_OK : S_FALSE;
    }
    // Count, size and alignment asked for by the other side are overwritten. The size is the one
    // worked out in the constructor, and deliver skips any packet that does not fit in the buffer
    // it gets.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        request->cBuffers = m_type.majortype == MEDIATYPE_Video ? 2 : 4;
        request->cbBuffer = m_buffer_size;
        request->cbAlign = 1;
        ALLOCATOR_PROPERTIES actual {};
        return allocator->SetProperties(request, &actual);
    }

    int stream() const { return m_stream; }
    /// Empties the queue for a segment from start: the reader may fill it
    /// before the delivery starts.
    void prepare(REFERENCE_TIME start);
    /// Starts the delivery thread with the new segment, up to stop; false
    /// when no thread could be started.
    bool start(REFERENCE_TIME stop);
    /// Flushes downstream and ends the thread: begin_stop, then end_stop.
    void stop();
    /// Tells the thread to end and lets go of what holds it downstream.
    void begin_stop();
    /// Waits for the thread's end, ends the flush and empties the queue.
    void end_stop();
    /// Takes the packet unless stopping; waits while the queue is full and
    /// the reader may wait.
    void push(AVPacket* packet);
    // Marks the queue as complete. What is still queued is delivered first, then the pin's thread
    // sends the end of stream.
    void end_of_stream();
    bool starving();
    /// Whether a packet can be queued without waiting.
    bool has_room();

private:
    void deliver_all();
    HRESULT deliver(AVPacket* packet);

    // Not counted: the splitter owns its pins, current and retired, so it outlives them.
    Splitter* m_splitter;
    const int m_stream;
    const CMediaType m_type;
    const REFERENCE_TIME m_time_unit;
    const int m_turn;
    LONG m_buffer_size;
    bool m_pcm;
    // Kept at 1 or more, since deliver divides by it.
    DWORD m_block_align = 1;
    // Stays 0 for streams that are not PCM; deliver then neither cuts a packet nor works out its
    // end from its size.
    DWORD m_bytes_per_second = 0;
    std::mutex m_queue_lock;
    std::condition_variable m_queue_changed;
    std::condition_variable m_room;
    std::deque<AVPacket*> m_queue;
    // The sum of the sizes of the packets in m_queue; push, deliver_all and end_stop must change
    // the two together.
    size_t m_bytes = 0;
    bool m_ended = false;
    bool m_stopping = false;
    WorkerThread m_thread;
    // The media time at which the segment begins. Sample times are relative to it, so it must be
    // the same value that DeliverNewSegment announces.
    REFERENCE_TIME m_segment_start = 0;
    bool m_oversize_traced = false;
};

// Opens the container when its input connects, then runs one reader thread for the whole file and
// one delivery thread per connected output. Starting, stopping and seeking all go through
// start_streaming and stop_streaming, so the demuxer is moved only while no thread reads from it.
class Splitter final : public CBaseFilter, public IMediaSeeking, public IMediaRoutes {
public:
    explicit Splitter(Kind kind, REFCLSID clsid, LPCWSTR name)
        : CBaseFilter(name, nullptr, &m_lock, clsid)
        , m_kind(kind)
        , m_input(this)
    {
    }
    // The threads use the members, so they must have ended before any member is destroyed.
    ~Splitter() override { stop_streaming(); }

    HRESULT QueryInterface(REFIID riid, void** object) override { return NonDelegatingQueryInterface(riid, object); }
    ULONG AddRef() override { return NonDelegatingAddRef(); }
    ULONG Release() override { return NonDelegatingRelease(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override
    {
        if (riid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking*>(this), object);
        if (riid == IID_IMediaRoutes)
            return GetInterface(static_cast<IMediaRoutes*>(this), object);
        return CBaseFilter::NonDelegatingQueryInterface(riid, object);
    }

    /// Takes a byte stream and gives whatever the container holds.
    HRESULT Route(REFGUID major, std::vector<GUID>* gives) override
    {
        if (major != MEDIATYPE_Stream)
            return S_FALSE;
        if (gives)
            gives->assign(1, GUID_NULL);
        return S_OK;
    }

    // Before the input is connected there is just the input pin; the outputs appear when open
    // succeeds and go again in close.
    int GetPinCount() override { return 1 + static_cast<int>(m_outputs.size()); }
    // Pin 0 is the input and pin n is m_outputs[n - 1]. With two outputs, 2 gives the second of
    // them and 3 gives null.
    CBasePin* GetPin(int n) override
    {
        if (n == 0)
            return &m_input;
        return n > 0 && n <= static_cast<int>(m_outputs.size()) ? m_outputs[n - 1].get() : nullptr;
    }

    HRESULT Stop() override
    {
        std::lock_guard lock(m_lock);
        // The threads end before the base class changes the filter's state.
        stop_streaming();
        return CBaseFilter::Stop();
    }
    HRESULT Pause() override
    {
        std::lock_guard lock(m_lock);
        // Taken before the base class changes m_State. Going from running to paused must not start
        // anything: the threads are already there and simply get held up downstream.
        const bool from_stopped = m_State == State_Stopped;
        if (HRESULT paused = CBaseFilter::Pause(); FAILED(paused))
            return paused;
        if (from_stopped && !start_streaming())
            return E_OUTOFMEMORY;
        return S_OK;
    }

    // AVI and WAVE need their exact subtype. The MPEG-1 kind also takes a stream whose subtype is
    // unknown, and the generic kind takes everything but AVI and WAVE, which includes the unknown
    // and the MPEG-1 subtypes.
    bool accepts_subtype(const GUID& subtype) const
    {
        switch (m_kind) {
        case Kind::avi:
            return subtype == MEDIASUBTYPE_Avi;
        case Kind::wave:
            return subtype == MEDIASUBTYPE_WAVE;
        case Kind::mpeg1:
            return subtype == GUID_NULL || subtype == MEDIASUBTYPE_MPEG1System || subtype == MEDIASUBTYPE_MPEG1VideoCD
                || subtype == MEDIASUBTYPE_MPEG1Video || subtype == MEDIASUBTYPE_MPEG1Audio;
        case Kind::generic:
            return subtype != MEDIASUBTYPE_Avi && subtype != MEDIASUBTYPE_WAVE;
        }
        return false;
    }

    /// Opens the container the reader's bytes hold; recognised is the
    /// subtype its source gave them (GUID_NULL when it did not tell).
    HRESULT open(IAsyncReader* reader, const GUID& recognised)
    {
        switch (m_kind) {
        case Kind::avi:
            m_input_media = av::Input::open(reader, { "avi" }, recognised == MEDIASUBTYPE_Avi ? "avi" : nullptr);
            break;
        case Kind::wave:
            m_input_media = av::Input::open(reader, { "wav" }, recognised == MEDIASUBTYPE_WAVE ? "wav" : nullptr);
            break;
        case Kind::mpeg1:
            m_input_media = av::Input::open(reader, { "mpeg", "mpegvideo", "mp3" });
            break;
        case Kind::generic:
            m_input_media = av::Input::open(reader, { "matroska,webm", "mov,mp4,m4a,3gp,3g2,mj2", "ogg", "flac", "flv", "asf", "aiff", "au" });
            break;
        }
        // This result goes back through CompleteConnect, so the connection fails when the bytes
        // hold none of the formats listed for the kind.
        if (!m_input_media)
            return VFW_E_TYPE_NOT_ACCEPTED;
        AVFormatContext* context = m_input_media->context();
        // Must come before the loop below, which takes the duration from the timeline to estimate
        // the number of frames.
        m_timeline.open(m_input_media.get());
        AVRational frame_rate {};
        int64_t frames = 0;
        // One slot per stream, null where the stream gets no pin; read_packet drops the packets of
        // such streams.
        m_pin_of_stream.assign(context->nb_streams, nullptr);
        int video = 0, audio = 0;
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            CMediaType type;
            if (!m_input_media->usable(static_cast<int>(i)) || !av::stream_type(context->streams[i], type))
                continue;
            const bool is_video = type.majortype == MEDIATYPE_Video;
            std::wstring name = is_video ? L"Video" : L"Audio";
            // The number is the count before this stream, so the first video pin is called "Video"
            // and the second, with number 1, "Video 2".
            if (const int number = is_video ? video++ : audio++; number > 0)
                name += L" " + std::to_wstring(number + 1);
            const AVStream* stream = context->streams[i];
            // The first video stream with a plausible rate sets the frame rate for seeking by
            // frames. The average rate is preferred, and rates of 1000 or more are passed over.
            if (is_video && frame_rate.num == 0) {
                const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
                if (rate.num > 0 && rate.den > 0 && av_q2d(rate) < 1000) {
                    frame_rate = rate;
                    // Without a count in the container the frames are estimated from the duration:
                    // 10 s at 25/1 is 100,000,000 * 25 / 10,000,000 = 250.
                    frames = stream->nb_frames > 0 ? stream->nb_frames : av_rescale(m_timeline.duration(), rate.num, int64_t(rate.den) * UNITS);
                }
            }
            m_outputs.push_back(std::make_unique<SplitterOutput>(this, stream, type, name));
            // The plain pointer stays valid when m_outputs grows: the vector moves its
            // unique_ptrs, not the pins they own.
            m_pin_of_stream[i] = m_outputs.back().get();
        }
        // The first video stream that has a pin. It need not be the stream that gave the frame
        // rate, as that one may have been skipped for its rate.
        int video_stream = -1;
        for (unsigned i = 0; i < context->nb_streams && video_stream < 0; ++i)
            if (m_pin_of_stream[i] && context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                video_stream = static_cast<int>(i);
        m_timeline.set_pictures(frame_rate, frames, video_stream);
        m_position = 0;
        m_format = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }

    void close()
    {
        // First of all, because the threads use the pins, the stream table and the input that are
        // taken away below.
        stop_streaming();
        // Pins stay with the filter: the graph may still hold them.
        for (auto& pin : m_outputs) {
            if (pin->IsConnected()) {
                com::ComPtr<IPin> other(pin->GetConnected());
                other->Disconnect();
                pin->Disconnect();
            }
            // A retired pin no longer shows in GetPin and gets no packets. It lives until the
            // filter is destroyed, and connecting the input again makes new pins.
            m_retired.push_back(std::move(pin));
        }
        m_outputs.clear();
        m_pin_of_stream.clear();
        m_input_media.reset();
    }

    AVRational stream_time_base(int stream) const { return m_input_media->context()->streams[stream]->time_base; }
    REFERENCE_TIME origin() const { return m_timeline.origin(); }
    bool has_pending_packets(const SplitterOutput* except);

    // IMediaSeeking
    HRESULT GetCapabilities(DWORD* capabilities) override
    {
        if (!capabilities)
            return E_POINTER;
        if (!m_input_media)
            return VFW_E_NOT_CONNECTED;
        *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards
            | AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
        return S_OK;
    }
    HRESULT IsFormatSupported(const GUID* format) override
    {
        if (!format)
            return E_POINTER;
        if (*format == TIME_FORMAT_MEDIA_TIME)
            return S_OK;
        // Frames can be used as a unit only when open found a frame rate.
        return *format == TIME_FORMAT_FRAME && m_timeline.frame_rate().num > 0 ? S_OK : S_FALSE;
    }
    HRESULT GetTimeFormat(GUID* format) override
    {
        if (!format)
            return E_POINTER;
        *format = m_format;
        return S_OK;
    }
    HRESULT SetTimeFormat(const GUID* format) override
    {
        if (!format)
            return E_POINTER;
        if (IsFormatSupported(format) != S_OK)
            return E_INVALIDARG;
        m_format = *format;
        return S_OK;
    }
    HRESULT GetDuration(LONGLONG* duration) override
    {
        if (!duration)
            return E_POINTER;
        if (!m_input_media)
            return VFW_E_NOT_CONNECTED;
        *duration = m_format == TIME_FORMAT_FRAME ? m_timeline.frames() : m_timeline.duration();
        return S_OK;
    }
    // The stop position is always the end of the file; SetPositions ignores the one it is given.
    HRESULT GetStopPosition(LONGLONG* stop) override { return GetDuration(stop); }
    // This is where the last seek went, or 0 after opening. It does not advance while packets are
    // delivered.
    HRESULT GetCurrentPosition(LONGLONG* current) override
    {
        if (!current)
            return E_POINTER;
        *current = m_format == TIME_FORMAT_FRAME ? m_timeline.to_frame(m_position) : m_position;
        return S_OK;
    }
    HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* target_format, LONGLONG source, const GUID* source_format) override
    {
        if (!target)
            return E_POINTER;
        // A null format stands for the current one. The conversion always goes through media time:
        // a frame number becomes a time first, and the time becomes a frame number again if that
        // is the target.
        const GUID from = source_format ? *source_format : m_format, to = target_format ? *target_format : m_format;
        if (IsFormatSupported(&from) != S_OK || IsFormatSupported(&to) != S_OK)
            return E_INVALIDARG;
        const LONGLONG media = from == TIME_FORMAT_FRAME ? m_timeline.to_time(source) : source;
        *target = to == TIME_FORMAT_FRAME ? m_timeline.to_frame(media) : media;
        return S_OK;
    }
    HRESULT SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG*, DWORD) override
    {
        const DWORD how = current_flags & AM_SEEKING_PositioningBitsMask;
        if (how == AM_SEEKING_NoPositioning)
            return S_OK;
        if (!current)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        if (!m_input_media)
            return VFW_E_NOT_CONNECTED;
        // The value is turned into media time before m_position, which is always media time, is
        // added. From 5 s (50,000,000) a relative move of -80,000,000 gives -30,000,000, which is
        // clamped to 0.
        LONGLONG target = m_format == TIME_FORMAT_FRAME ? m_timeline.to_time(*current) : *current;
        if (how == AM_SEEKING_RelativePositioning || how == AM_SEEKING_IncrementalPositioning)
            target += m_position;
        target = std::clamp<LONGLONG>(target, 0, m_timeline.duration());
        // Remembered because stop_streaming clears it. A filter that was not streaming is only
        // repositioned, and its next start begins at the new place.
        const bool streaming = m_streaming;
        // The reader thread uses the demuxer without a lock, so it must have ended before the
        // timeline seeks. This also empties the queues, so no packet from the old position is
        // delivered after the seek.
        stop_streaming();
        m_timeline.seek_to(target, connected_stream(AVMEDIA_TYPE_AUDIO), connected_stream(AVMEDIA_TYPE_VIDEO));
        m_position = target;
        if (streaming)
            start_streaming();
        return S_OK;
    }
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override
    {
        if (current)
            GetCurrentPosition(current);
        if (stop)
            GetStopPosition(stop);
        return S_OK;
    }

    // Read by the reader thread without a lock, hence atomic. It is cleared before that thread
    // starts and set before anything waits for its end.
    std::atomic<bool> m_stopping { false };

private:
    /// The first connected stream of the kind; -1 when there is none.
    int connected_stream(AVMediaType kind) const
    {
        const AVFormatContext* context = m_input_media->context();
        for (unsigned i = 0; i < context->nb_streams; ++i)
            if (m_pin_of_stream[i] && m_pin_of_stream[i]->IsConnected() && context->streams[i]->codecpar->codec_type == kind)
                return static_cast<int>(i);
        return -1;
    }

    /// False, with nothing left running, when a thread could not be started.
    bool start_streaming()
    {
        // Having nothing to start counts as success, so Pause also works on a filter without an
        // open file.
        if (m_streaming || !m_input_media)
            return true;
        m_stopping = false;
        // Set before any thread starts: stop_streaming returns at once while it is false, and the
        // failure path below needs it to clean up a partial start.
        m_streaming = true;
        // The first packets are read here and the reader starts first: they
        // are on their way while the decoders take the new segment and the
        // pins' threads start.
        for (auto& pin : m_outputs)
            if (pin->IsConnected())
                pin->prepare(m_position);
        // Comes after prepare, since push frees packets while a pin is still marked as stopping,
        // and before the reader thread, since both read from the same demuxer context.
        prime_queues();
        bool started = start_worker(m_reader, "splitter's reader", [this] { read_packets(); });
        // After the first failure no further pin is started; stop_streaming then ends those that
        // were.
        for (auto& pin : m_outputs)
            if (started && pin->IsConnected())
                started = pin->start(m_timeline.duration());
        if (started)
            return true;
        stop_streaming();
        return false;
    }

    void stop_streaming()
    {
        // Makes repeated calls harmless: the destructor, Stop, close and a seek can each call it
        // without knowing whether anything runs.
        if (!m_streaming)
            return;
        m_stopping = true;
        // Every thread is told first, so they end together rather than one
        // after the other.
        for (auto& pin : m_outputs)
            pin->begin_stop();
        for (auto& pin : m_outputs)
            pin->end_stop();
        // Joined after the pins were told to stop, because the reader may be waiting in push for
        // room. Until it ends it may still bring packets; push frees them, as each pin stays
        // marked as stopping until its next prepare. The thread may be missing if its start
        // failed.
        if (m_reader.joinable())
            m_reader.join();
        m_streaming = false;
        // The next start goes on from where the packets stood; a seek moves it.
    }

    /// Reads a packet into its pin's queue; result is av_read_frame's.
    /// False when no packet could be made.
    bool read_packet(int& result)
    {
        // Two outcomes are kept apart: the return value says whether a packet could be allocated,
        // and result says how the reading went. A dropped packet counts as a successful read.
        AVFormatContext* context = m_input_media->context();
        AVPacket* packet = av_packet_alloc();
        if (!packet)
            return false;
        result = av_read_frame(context, packet);
        if (result < 0) {
            av_packet_free(&packet);
            return true;
        }
        // The index is checked against the table because some demuxers add streams while they
        // read, after open sized the table.
        SplitterOutput* pin = packet->stream_index >= 0 && packet->stream_index < static_cast<int>(m_pin_of_stream.size())
            ? m_pin_of_stream[packet->stream_index] : nullptr;
        // Done before the check for a connection, so the timeline sees the pictures of a program
        // stream even when the video pin is not connected.
        if (m_timeline.program_stream() && pin && context->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            m_timeline.date_picture(packet);
        if (!pin || !pin->IsConnected()) {
            av_packet_free(&packet);
            return true;
        }
        // From here the packet belongs to the pin, which queues it or frees it.
        pin->push(packet);
        return true;
    }

    /// Reads on the thread that starts the streaming until each connected
    /// pin has a packet: the pins' threads find their first packet as they
    /// start, however late the reader's thread gets to run. Only while every
    /// queue has room (no one takes from them yet), and at most
    /// max_primed_packets; the reader's thread goes on from there.
    void prime_queues()
    {
        for (int read = 0; read < max_primed_packets && has_pending_packets(nullptr); ++read) {
            for (auto& pin : m_outputs)
                if (!pin->has_room())
                    return;
            int result = 0;
            // An error or the end of the file is not handled here; the reader thread reads again
            // and decides what it means.
            if (!read_packet(result) || result < 0)
                return;
        }
    }

    void read_packets()
    {
        AVFormatContext* context = m_input_media->context();
        // Counts errors in a row: each successful read sets it back to 0, so scattered damage does
        // not end the stream. EAGAIN is not counted.
        int errors = 0;
        while (!m_stopping) {
            int result = 0;
            if (!read_packet(result))
                break;
            if (result < 0) {
                if (result == AVERROR(EAGAIN))
                    continue;
                if (result == AVERROR_EOF || avio_feof(context->pb) || ++errors > av::max_read_errors)
                    break;
                continue;
            }
            errors = 0;
        }
        // Every way out of the loop gets here, so no delivery thread is left waiting for packets
        // that will not come. During a stop the pins see m_stopping first and send no end of
        // stream.
        for (auto& pin : m_outputs)
            pin->end_of_stream();
    }

    // Stop, Pause and SetPositions hold it while they join the threads, so code that runs on the
    // reader's or a pin's thread must not wait for it.
    std::recursive_mutex m_lock;
    const Kind m_kind;
    SplitterInput m_input;
    std::vector<std::unique_ptr<SplitterOutput>> m_outputs;
    std::vector<std::unique_ptr<SplitterOutput>> m_retired;
    // Indexed by FFmpeg's stream index, unlike m_outputs, which holds just the streams that have a
    // pin. It does not own the pins.
    std::vector<SplitterOutput*> m_pin_of_stream;
    std::unique_ptr<av::Input> m_input_media;
    WorkerThread m_reader;
    bool m_streaming = false;
    av::Timeline m_timeline;
    // Always media time, whatever m_format says. It is also the start of the segment that
    // start_streaming gives each pin.
    REFERENCE_TIME m_position = 0;
    GUID m_format = TIME_FORMAT_MEDIA_TIME;

    friend class SplitterOutput;
};

SplitterInput::SplitterInput(Splitter* splitter)
    : CBasePin(L"splitter input", splitter, splitter->filter_lock(), nullptr, L"Input", PINDIR_INPUT)
    , m_splitter(splitter)
{
}

HRESULT SplitterInput::CheckMediaType(const CMediaType* type)
{
    return type->majortype == MEDIATYPE_Stream && m_splitter->accepts_subtype(type->subtype) ? S_OK : S_FALSE;
}

// The upstream pin must offer IAsyncReader, since the demuxer reads through it; a pin that only
// pushes samples is refused here, before the connection is made.
HRESULT SplitterInput::CheckConnect(IPin* pin)
{
    if (HRESULT checked = CBasePin::CheckConnect(pin); FAILED(checked))
        return checked;
    com::ComPtr<IAsyncReader> reader;
    return SUCCEEDED(pin->QueryInterface(IID_IAsyncReader, reader.put_void())) && reader ? S_OK : E_NOINTERFACE;
}

HRESULT SplitterInput::CompleteConnect(IPin* pin)
{
    com::ComPtr<IAsyncReader> reader;
    if (FAILED(pin->QueryInterface(IID_IAsyncReader, reader.put_void())) || !reader)
        return E_NOINTERFACE;
    // The source's subtype names the container it recognised in the bytes.
    return m_splitter->open(reader.get(), CurrentMediaType().subtype);
}

// Also harmless when open failed or never ran, as close then finds no threads, pins or input to
// release.
HRESULT SplitterInput::BreakConnect()
{
    m_splitter->close();
    return S_OK;
}

SplitterOutput::SplitterOutput(Splitter* splitter, const AVStream* stream, const CMediaType& type, const std::wstring& name)
    : CBaseOutputPin(L"splitter output", splitter, splitter->filter_lock(), nullptr, name.c_str())
    , m_splitter(splitter)
    , m_stream(stream->index)
    , m_type(type)
    , m_time_unit(av::time_unit(stream))
    , m_turn(type.majortype == MEDIATYPE_Video ? av::clockwise_turn(stream) : 0)
    , m_pcm(type.subtype == MEDIASUBTYPE_PCM)
{
    // 256 KiB, used for PCM and compressed audio alike; video replaces it below.
    LONG size = 256 << 10;
    if (type.majortype == MEDIATYPE_Video) {
        VIDEOINFOHEADER info;
        std::memcpy(&info, type.pbFormat, sizeof(info));
        // Four bytes per pixel, held between 1 MiB and 64 MiB: 320x240 gives 307,200 and is raised
        // to 1,048,576, while 640x480 keeps its 1,228,800. The product is taken in 64 bits so that
        // large pictures do not overflow, and the height may be negative for top-down pictures.
        size = static_cast<LONG>(std::clamp<int64_t>(int64_t(info.bmiHeader.biWidth) * std::abs(info.bmiHeader.biHeight) * 4, 1 << 20, 64 << 20));
    } else if (m_pcm) {
        WAVEFORMATEX wave;
        std::memcpy(&wave, type.pbFormat, sizeof(wave));
        m_block_align = std::max<DWORD>(1, wave.nBlockAlign);
        m_bytes_per_second = wave.nAvgBytesPerSec;
    }
    m_buffer_size = size;
}

void SplitterOutput::prepare(REFERENCE_TIME start)
{
    // Clearing m_stopping is what lets push accept packets again, so this must run before the
    // first read. The queue needs no work here, as end_stop left it empty.
    std::lock_guard lock(m_queue_lock);
    m_stopping = false;
    m_ended = false;
    m_segment_start = start;
}

bool SplitterOutput::start(REFERENCE_TIME stop)
{
    // Sent before the thread exists, so that downstream knows the segment before its first sample
    // arrives.
    DeliverNewSegment(m_segment_start, stop, 1.0);
    return start_worker(m_thread, "splitter's output", [this] { deliver_all(); });
}

void SplitterOutput::stop()
{
    begin_stop();
    end_stop();
}

void SplitterOutput::begin_stop()
{
    {
        // The flag is set under the lock so that a thread between testing its condition and going
        // to sleep cannot miss the notification.
        std::lock_guard lock(m_queue_lock);
        m_stopping = true;
    }
    m_queue_changed.notify_all();
    m_room.notify_all();
    // Without a thread nothing was delivered, so there is nothing to flush. Otherwise the thread
    // may be held in two places: the flush releases a blocked delivery, and decommitting the
    // allocator makes a wait for a free buffer fail.
    if (m_thread.joinable()) {
        DeliverBeginFlush();
        if (m_pAllocator)
            m_pAllocator->Decommit();
    }
}

void SplitterOutput::end_stop()
{
    if (m_thread.joinable()) {
        // The order counts: once the thread has ended, the allocator can be committed for the next
        // start, and the flush ends last, so no old sample can reach downstream after it.
        m_thread.join();
        if (m_pAllocator)
            m_pAllocator->Commit();
        DeliverEndFlush();
    }
    // Frees what was never delivered. The reader may still be running, but push adds nothing while
    // m_stopping is set.
    std::lock_guard lock(m_queue_lock);
    for (AVPacket* packet : m_queue)
        av_packet_free(&packet);
    m_queue.clear();
    m_bytes = 0;
}

// Uses the same limits as push, so a true result means that a push from the same thread does not
// wait.
bool SplitterOutput::has_room()
{
    std::lock_guard lock(m_queue_lock);
    return m_queue.size() < queue_packets && m_bytes < queue_bytes;
}

// A pin that has ended or is stopping does not count: no packet would help it, and the reader must
// not overfill other queues for its sake.
bool SplitterOutput::starving()
{
    std::lock_guard lock(m_queue_lock);
    return IsConnected() && m_queue.empty() && !m_ended && !m_stopping;
}

void SplitterOutput::push(AVPacket* packet)
{
    std::unique_lock lock(m_queue_lock);
    for (;;) {
        // Tested again in every round, because the lock is released during the waits and a stop
        // may have come in between.
        if (m_stopping) {
            av_packet_free(&packet);
            return;
        }
        const bool full = m_queue.size() >= queue_packets || m_bytes >= queue_bytes;
        if (!full)
            break;
        // A pin whose queue ran dry would wait for ever behind a full one
        // that a paused renderer holds: read on for it, up to a hard limit.
        lock.unlock();
        // Called without this pin's lock: it takes the locks of the other pins one at a time, so
        // two queue locks are never held together, and this pin's thread can go on taking packets.
        const bool keep_reading = m_splitter->has_pending_packets(this);
        lock.lock();
        // While another pin starves, the limits of 256 packets and 16 MiB are both passed over and
        // only the 64 MiB of this queue hold the reader back.
        if (keep_reading && m_bytes < total_bytes)
            break;
        // The wait is timed because another pin running dry does not notify this one; every 20 ms
        // the loop looks again whether it must read on.
        m_room.wait_for(lock, std::chrono::milliseconds(20));
    }
    m_bytes += static_cast<size_t>(packet->size);
    m_queue.push_back(packet);
    // The delivery thread sleeps only on an empty queue, so the change from none to one packet is
    // the only one it has to be told of.
    if (m_queue.size() == 1)
        m_queue_changed.notify_all();
}

void SplitterOutput::end_of_stream()
{
    {
        std::lock_guard lock(m_queue_lock);
        m_ended = true;
    }
    m_queue_changed.notify_all();
}

void SplitterOutput::deliver_all()
{
    for (;;) {
        AVPacket* packet = nullptr;
        {
            std::unique_lock lock(m_queue_lock);
            m_queue_changed.wait(lock, [this] { return m_stopping || m_ended || !m_queue.empty(); });
            // Comes before the other cases, so a stopped pin sends neither its remaining packets
            // nor an end of stream.
            if (m_stopping)
                return;
            // Awake, not stopping and with an empty queue, the pin must have ended. The lock is
            // released first, since the call downstream may block while push or begin_stop need
            // it.
            if (m_queue.empty()) {
                lock.unlock();
                DeliverEndOfStream();
                return;
            }
            packet = m_queue.front();
            m_queue.pop_front();
            m_bytes -= static_cast<size_t>(packet->size);
            // The reader waits for room: wake it when half the queue is free,
            // not for every packet.
            if (m_queue.size() == queue_packets / 2 || m_queue.empty())
                m_room.notify_all();
        }
        // Delivered without the lock, so a renderer that holds the sample does not keep the reader
        // from filling the queue.
        const HRESULT delivered = deliver(packet);
        av_packet_free(&packet);
        // A failure, such as no buffer after begin_stop decommitted the allocator, ends the thread
        // without an end of stream. A packet that deliver skips returns S_OK and the loop goes on.
        if (FAILED(delivered))
            return;
    }
}

HRESULT SplitterOutput::deliver(AVPacket* packet)
{
    const uint8_t* data = packet->data;
    LONG size = packet->size;
    REFERENCE_TIME start = 0, stop = 0;
    // The presentation time is preferred; the decoding time stands in where the container gives no
    // other. With neither, the sample goes out without a time.
    const int64_t timestamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    const bool timed = timestamp != AV_NOPTS_VALUE;
    if (timed) {
        const AVRational base = m_splitter->stream_time_base(m_stream);
        // Time within the segment. In a base of 1/90000 a timestamp of 180,000 is 20,000,000; with
        // an origin of 5,000,000 and a segment start of 10,000,000 the sample starts at 5,000,000.
        start = av_rescale_q(timestamp, base, av::reference_time_base) - m_splitter->origin() - m_segment_start;
        // Without a duration the stop is one unit after the start, so the interval is never empty.
        stop = start + (packet->duration > 0 ? av_rescale_q(packet->duration, base, av::reference_time_base) : 1);
        // PCM reaches the renderer as it is: cut what lies before the segment.
        if (m_pcm && start < 0 && m_bytes_per_second) {
            // Rounded down to whole blocks so that the channels stay in step, and never more than
            // the packet. At 176,400 bytes per second and 4 bytes per block, a start of -1,000,000
            // skips 17,640 bytes; of a packet of 20,000 bytes 2,360 are left, and the start moves
            // to 0.
            const int64_t skip = std::min<int64_t>(size, av_rescale(-start, m_bytes_per_second, UNITS) / m_block_align * m_block_align);
            data += skip;
            size -= static_cast<LONG>(skip);
            start += av_rescale(skip, UNITS, m_bytes_per_second);
            if (size <= 0)
                return S_OK;
        }
        // The end follows from the bytes that are left, not from the packet's duration, which
        // would still include the part cut off: 2,360 bytes at 176,400 per second last 133,787
        // units.
        if (m_pcm && m_bytes_per_second)
            stop = start + av_rescale(size, UNITS, m_bytes_per_second);
    }
    com::ComPtr<IMediaSample> sample;
    if (HRESULT got = GetDeliveryBuffer(sample.put()); FAILED(got))
        return got;
    // The packet is dropped and the stream goes on. The trace is written once per pin, so a stream
    // with many such packets does not flood the log.
    if (size > sample->GetSize()) {
        if (!m_oversize_traced)
            av::trace("dshow: a packet of %d bytes on stream %d is larger than the buffers; skipped\n", size, m_stream);
        m_oversize_traced = true;
        return S_OK;
    }
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    std::memcpy(buffer, data, static_cast<size_t>(size));
    sample->SetActualDataLength(size);
    if (timed)
        sample->SetTime(&start, &stop);
    // The padding of a stream's last block (Ogg's end trimming) goes with the
    // packet to the decoder, which discards it as FFmpeg's decode does.
    size_t skip_size = 0;
    // The side data holds two 32-bit little-endian counts, samples to skip at the start and to
    // discard at the end; the second is read at offset 4, hence the 8 bytes required. The sample
    // may come from another filter's allocator and be of another class, in which case the count is
    // not passed on.
    if (const uint8_t* skip = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &skip_size); skip && skip_size >= 8)
        if (auto* own = dynamic_cast<MediaSample*>(sample.get()))
            own->set_discard_end(AV_RL32(skip + 4));
    return Deliver(sample.get());
}

// True when a connected pin other than except has run dry and still expects packets. With null it
// covers every pin, which is how prime_queues knows when to stop.
bool Splitter::has_pending_packets(const SplitterOutput* except)
{
    for (auto& pin : m_outputs)
        if (pin.get() != except && pin->starving())
            return true;
    return false;
}

template <Kind kind>
HRESULT create_splitter(REFIID riid, void** object)
{
    // Both tables are in the order of Kind and must grow with it.
    static constexpr const CLSID* clsids[] = { &CLSID_AviSplitter, &CLSID_WAVEParser, &CLSID_MPEG1Splitter, &CLSID_GenericSplitter };
    static constexpr const wchar_t* names[] = { L"AVI Splitter", L"Wave Parser", L"MPEG-I Stream Splitter", L"Media Splitter" };
    return create_instance<Splitter>(riid, object, kind, *clsids[int(kind)], names[int(kind)]);
}

// These objects register the splitters when they are constructed, at program start. The generic
// splitter has the lowest merit, so intelligent connection prefers one of the specific splitters
// where both fit.
const FilterRegistration g_avi(CLSID_AviSplitter, create_splitter<Kind::avi>, L"AVI Splitter", 0x00600000,
    { { MEDIATYPE_Stream, MEDIASUBTYPE_Avi } });
const FilterRegistration g_wave(CLSID_WAVEParser, create_splitter<Kind::wave>, L"Wave Parser", 0x00400000,
    { { MEDIATYPE_Stream, MEDIASUBTYPE_WAVE } });
const FilterRegistration g_mpeg1(CLSID_MPEG1Splitter, create_splitter<Kind::mpeg1>, L"MPEG-I Stream Splitter", 0x00600000,
    { { MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System }, { MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1VideoCD },
        { MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Video }, { MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Audio } });
// Registered without a subtype to match any byte stream; accepts_subtype then turns AVI and WAVE
// away when the input pin is offered them.
const FilterRegistration g_generic(CLSID_GenericSplitter, create_splitter<Kind::generic>, L"Media Splitter", 0x00100000,
    { { MEDIATYPE_Stream, GUID_NULL } });

}

}
