/*
 * Supplies filters whose output a test can predict, and registrations that make two of them
 * available to graph building for as long as an object lives. The source streams numbered frames
 * and PCM; its two outputs share the start frame and the frame count, and the video output also
 * waits at a gate that the test opens. The decoder turns each number into an RGB24 picture within
 * the upstream call and passes end of stream, flushes and segments on. The picture sound filter
 * only takes part in connecting: it has a video input and an audio output, and comes from one of
 * two factories that decide whether it answers IMediaRoutes.
 */
#include "platform/dshow/tests/test_filters.h"

#include "platform/com/class_table.h"

#include <atomic>
#include <cstring>

namespace {

// Counts sources that exist now, so a test can see whether one was leaked. It is atomic because
// the last reference may be released on another thread.
std::atomic<int> g_live_sources { 0 };
// Counts decoders ever made and is not lowered again, so tests should compare a value from before
// with one from after.
std::atomic<int> g_made_decoders { 0 };

}

/// One output of the source: numbered frames or PCM, one sample a frame.
class TestSource::Stream final : public CSourceStream {
public:
    Stream(TestSource* source, bool video)
        : CSourceStream(video ? L"video" : L"audio", nullptr, source, video ? L"Video" : L"Audio")
        , m_source(source)
        , m_video(video)
    {
    }

    // One type for each output, at position 0; a higher position ends the enumeration.
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position != 0)
            return VFW_S_NO_MORE_ITEMS;
        *type = CMediaType();
        if (m_video) {
            type->SetType(&MEDIATYPE_Video);
            type->SetSubtype(&MEDIASUBTYPE_NumberedFrames);
            // The sample is just a number, so there is no format block to describe.
            type->SetFormatType(&FORMAT_None);
            return S_OK;
        }
        // Mono at 8000 samples a second, 16 bits each: 2 bytes a block and 16000 bytes a second.
        WAVEFORMATEX wave { WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0 };
        type->SetType(&MEDIATYPE_Audio);
        type->SetSubtype(&MEDIASUBTYPE_PCM);
        type->SetFormatType(&FORMAT_WaveFormatEx);
        type->SetFormat(reinterpret_cast<const BYTE*>(&wave), sizeof(wave));
        return S_OK;
    }
    HRESULT CheckMediaType(const CMediaType* type) override
    {
        CMediaType own;
        GetMediaType(0, &own);
        // Only the major type and subtype are compared; the format block is not looked at.
        return type->majortype == own.majortype && type->subtype == own.subtype ? S_OK : S_FALSE;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        request->cBuffers = 2;
        // A frame is one 32-bit number, and a sound sample holds 320 values of two bytes, which is
        // 640 bytes or 40 ms.
        request->cbBuffer = m_video ? 4 : 640;
        request->cbAlign = 1;
        ALLOCATOR_PROPERTIES actual {};
        return allocator->SetProperties(request, &actual);
    }
    // Takes up the start frame each time the output starts, so a seek has to store the new frame
    // before the output is restarted.
    HRESULT OnThreadStartPlay() override
    {
        m_next = m_source->m_first;
        DeliverNewSegment(m_next * frame_time, m_source->m_frames * frame_time, 1.0);
        return S_OK;
    }
    HRESULT FillBuffer(IMediaSample* sample) override
    {
        // The gate holds back the video output alone, and it comes before the end check, so a
        // closed gate delays the end of the stream as well. A gate that stays closed for ten
        // seconds ends the streaming with an error.
        if (m_video && !m_source->wait_gate())
            return E_ABORT;
        // S_FALSE tells the base class that the stream is over.
        if (m_next >= m_source->m_frames)
            return S_FALSE;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        if (m_video) {
            const int32_t number = m_next;
            std::memcpy(data, &number, 4);
            sample->SetActualDataLength(4);
        } else {
            for (int i = 0; i < 320; ++i) {
                // The hundreds tell the frame and the rest the position: value 105 of frame 3 is
                // 300 + 5 = 305. From frame 327 on, the sum can pass 32767 and wraps.
                const int16_t value = static_cast<int16_t>(m_next * 100 + i % 100);
                std::memcpy(data + 2 * i, &value, 2);
            }
            sample->SetActualDataLength(640);
        }
        // Times count from the start of the segment, not of the clip. After a seek to frame 12,
        // that frame is stamped 0 and frame 13 one frame time.
        REFERENCE_TIME start = (m_next - m_source->m_first) * frame_time, stop = start + frame_time;
        sample->SetTime(&start, &stop);
        ++m_next;
        return S_OK;
    }

private:
    // Not owned: the source owns this output and deletes it in its destructor.
    TestSource* m_source;
    bool m_video;
    // The next frame to send. It is set when the output starts and moved on by FillBuffer.
    int m_next = 0;
};

TestSource::TestSource(int frames)
    : CBaseFilter(L"test source", nullptr, &m_lock, GUID_NULL)
    , m_video(new Stream(this, true))
    , m_audio(new Stream(this, false))
    , m_frames(frames)
{
    ++g_live_sources;
}

// The gate is opened first, so that a video output waiting in FillBuffer wakes at once instead of
// holding up its own deletion for up to ten seconds.
TestSource::~TestSource()
{
    set_gate(true);
    delete m_video;
    delete m_audio;
    --g_live_sources;
}

int TestSource::live()
{
    return g_live_sources;
}

// Adds the seeking and routes interfaces to those of the base filter. Each cast picks the base
// whose method table the caller expects.
HRESULT TestSource::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    if (riid == IID_IMediaSeeking)
        return GetInterface(static_cast<IMediaSeeking*>(this), object);
    if (riid == IID_IMediaRoutes)
        return GetInterface(static_cast<IMediaRoutes*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(riid, object);
}

CBasePin* TestSource::GetPin(int n)
{
    if (n == 0)
        return m_video;
    return n == 1 ? m_audio : nullptr;
}

// The waiting thread is woken after the lock is released, so it does not wake only to wait for the
// lock.
void TestSource::set_gate(bool open)
{
    {
        std::lock_guard lock(m_gate_lock);
        m_open = open;
    }
    m_gate_changed.notify_all();
}

bool TestSource::wait_gate()
{
    std::unique_lock lock(m_gate_lock);
    // The condition is checked again after each wake-up, so a wake-up without a change does no
    // harm. At the time limit the result is the gate's state at that moment.
    return m_gate_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_open; });
}

HRESULT TestSource::GetCapabilities(DWORD* capabilities)
{
    *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards
        | AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetStopPos;
    return S_OK;
}

HRESULT TestSource::IsFormatSupported(const GUID* format)
{
    return *format == TIME_FORMAT_MEDIA_TIME || *format == TIME_FORMAT_FRAME ? S_OK : S_FALSE;
}

HRESULT TestSource::GetTimeFormat(GUID* format)
{
    *format = m_format;
    return S_OK;
}

// The format set here decides how durations and positions are read and reported from then on. An
// unsupported one is refused and the old one stays.
HRESULT TestSource::SetTimeFormat(const GUID* format)
{
    if (IsFormatSupported(format) != S_OK)
        return E_INVALIDARG;
    m_format = *format;
    return S_OK;
}

// The length of the whole clip, whatever frame streaming starts from, in frames or in time
// according to the current format.
HRESULT TestSource::GetDuration(LONGLONG* duration)
{
    *duration = m_format == TIME_FORMAT_FRAME ? m_frames : m_frames * frame_time;
    return S_OK;
}

// The stop is always the end of the clip, since SetPositions ignores the stop it is given.
HRESULT TestSource::GetStopPosition(LONGLONG* stop)
{
    return GetDuration(stop);
}

// Matches GetCapabilities, which does not list the current position.
HRESULT TestSource::GetCurrentPosition(LONGLONG*)
{
    return E_NOTIMPL;
}

// A null format stands for the current one. Turning a time into a frame rounds down, so a time
// anywhere within frame 12 gives 12.
HRESULT TestSource::ConvertTimeFormat(LONGLONG* target, const GUID* target_format, LONGLONG source, const GUID* source_format)
{
    const GUID from = source_format ? *source_format : m_format;
    const GUID to = target_format ? *target_format : m_format;
    if (from == to)
        *target = source;
    else if (from == TIME_FORMAT_FRAME)
        *target = source * frame_time;
    else
        *target = source / frame_time;
    return S_OK;
}

HRESULT TestSource::SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG*, DWORD)
{
    // Only an absolute start position has an effect. Other requests succeed without changing
    // anything, so a caller that sets just the stop is not refused.
    if ((current_flags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_AbsolutePositioning || !current)
        return S_OK;
    const int frame = static_cast<int>(m_format == TIME_FORMAT_FRAME ? *current : *current / frame_time);
    // A start equal to the frame count is allowed and gives a stream that ends without a sample.
    if (frame < 0 || frame > m_frames)
        return E_INVALIDARG;
    // Each output flushes and starts again from the new frame.
    m_video->Restart([&] { m_first = frame; });
    // Comes after the video output's restart, in which the new start frame is stored; the other
    // way round, the sound could start from the old frame.
    m_audio->Restart([] { });
    return S_OK;
}

// Reports the frame last sought to, not how far streaming has come. Either pointer may be null.
HRESULT TestSource::GetPositions(LONGLONG* current, LONGLONG* stop)
{
    if (current)
        *current = m_format == TIME_FORMAT_FRAME ? m_first.load() : m_first * frame_time;
    return stop ? GetStopPosition(stop) : S_OK;
}

namespace {

/// Numbered frames in, RGB24 frames out: the frame number in the first
/// pixel's bytes of the bottom row, which comes first.
class TestDecoder final : public CBaseFilter {
public:
    TestDecoder()
        : CBaseFilter(L"test decoder", nullptr, &m_lock, CLSID_TestDecoder)
        , m_input(this)
        , m_output(this)
    {
        ++g_made_decoders;
    }
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override
    {
        if (n == 0)
            return &m_input;
        return n == 1 ? &m_output : nullptr;
    }
    DECLARE_IUNKNOWN

private:
    class Output final : public CBaseOutputPin {
    public:
        explicit Output(TestDecoder* decoder)
            : CBaseOutputPin(L"decoder output", decoder, decoder->filter_lock(), nullptr, L"Out")
        {
        }
        HRESULT GetMediaType(int position, CMediaType* type) override
        {
            if (position != 0)
                return VFW_S_NO_MORE_ITEMS;
            VIDEOINFOHEADER info {};
            info.AvgTimePerFrame = frame_time;
            info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            info.bmiHeader.biWidth = frame_width;
            // A positive height means that the rows are stored from the bottom up.
            info.bmiHeader.biHeight = frame_height;
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 24;
            *type = CMediaType();
            type->SetType(&MEDIATYPE_Video);
            type->SetSubtype(&MEDIASUBTYPE_RGB24);
            type->SetFormatType(&FORMAT_VideoInfo);
            type->SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof(info));
            return S_OK;
        }
        HRESULT CheckMediaType(const CMediaType* type) override
        {
            return type->majortype == MEDIATYPE_Video && type->subtype == MEDIASUBTYPE_RGB24 ? S_OK : S_FALSE;
        }
        HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
        {
            request->cBuffers = 2;
            request->cbBuffer = frame_width * frame_height * 3;
            request->cbAlign = 1;
            ALLOCATOR_PROPERTIES actual {};
            return allocator->SetProperties(request, &actual);
        }
    };

    class Input final : public CBaseInputPin {
    public:
        explicit Input(TestDecoder* decoder)
            : CBaseInputPin(L"decoder input", decoder, decoder->filter_lock(), nullptr, L"In")
            , m_decoder(decoder)
        {
        }
        HRESULT CheckMediaType(const CMediaType* type) override
        {
            return type->majortype == MEDIATYPE_Video && type->subtype == MEDIASUBTYPE_NumberedFrames ? S_OK : S_FALSE;
        }
        HRESULT Receive(IMediaSample* sample) override
        {
            // A sample refused by the base class, for instance during a flush, must not go on.
            // S_FALSE is a success code, so the test is against S_OK and not for failure.
            if (HRESULT checked = CBaseInputPin::Receive(sample); checked != S_OK)
                return checked;
            com::ComPtr<IMediaSample> out;
            // Can block until the downstream filter gives back one of the two buffers.
            if (HRESULT got = m_decoder->m_output.GetDeliveryBuffer(out.put()); FAILED(got))
                return got;
            BYTE *from = nullptr, *to = nullptr;
            sample->GetPointer(&from);
            out->GetPointer(&to);
            // Buffers are used again, so the old picture is cleared before the number is written.
            std::memset(to, 0, frame_width * frame_height * 3);
            // Frame 258 becomes the bytes 2, 1, 0, 0: three fill the first pixel and the fourth is
            // the start of the second.
            std::memcpy(to, from, 4);
            out->SetActualDataLength(frame_width * frame_height * 3);
            REFERENCE_TIME start = 0, stop = 0;
            if (SUCCEEDED(sample->GetTime(&start, &stop)))
                out->SetTime(&start, &stop);
            return m_decoder->m_output.Deliver(out.get());
        }
        HRESULT EndOfStream() override { return m_decoder->m_output.DeliverEndOfStream(); }
        // This pin starts refusing samples before the flush is passed on, so no new picture
        // follows it downstream.
        HRESULT BeginFlush() override
        {
            CBaseInputPin::BeginFlush();
            return m_decoder->m_output.DeliverBeginFlush();
        }
        HRESULT EndFlush() override
        {
            CBaseInputPin::EndFlush();
            return m_decoder->m_output.DeliverEndFlush();
        }
        HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override
        {
            return m_decoder->m_output.DeliverNewSegment(start, stop, rate);
        }

    private:
        TestDecoder* m_decoder;
    };

    // Declared before the pins, so that it is made before them and destroyed after them.
    std::recursive_mutex m_lock;
    Input m_input;
    Output m_output;
};


class DecoderFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        *object = riid == IID_IUnknown || riid == IID_IClassFactory ? this : nullptr;
        return *object ? S_OK : E_NOINTERFACE;
    }
    // The factory is a static object that no reference count destroys, so the counts are fixed,
    // and QueryInterface adds no reference.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    // The result is cleared before anything can fail, and creation as part of an outer object is
    // refused.
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        *object = nullptr;
        return outer ? CLASS_E_NOAGGREGATION : dshow::create_instance<TestDecoder>(riid, object);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

DecoderFactory g_decoder_factory;

}

TestDecoderRegistration::TestDecoderRegistration()
    : m_class(com::register_class(CLSID_TestDecoder, &g_decoder_factory))
    , m_filter(dshow::register_filter(CLSID_TestDecoder, L"Test Decoder", 0x00600000,
          { { MEDIATYPE_Video, MEDIASUBTYPE_NumberedFrames } }, std::vector<GUID> { MEDIATYPE_Video }))
{
}

// The count runs over the whole process and is not reset by a new registration.
int TestDecoderRegistration::made()
{
    return g_made_decoders;
}

// The filter entry goes first, so that it never names a class that can no longer be created.
TestDecoderRegistration::~TestDecoderRegistration()
{
    dshow::unregister_filter(m_filter);
    com::unregister_class(m_class);
}

namespace {

class PictureSound final : public CBaseFilter, public IMediaRoutes {
public:
    explicit PictureSound(bool answers_routes)
        : CBaseFilter(L"picture sound", nullptr, &m_lock, CLSID_PictureSound)
        , m_answers(answers_routes)
        , m_input(this)
        , m_output(this)
    {
    }
    // Both bases bring the IUnknown methods, so they are defined once here and forwarded to the
    // filter's own reference count.
    HRESULT QueryInterface(REFIID riid, void** object) override { return NonDelegatingQueryInterface(riid, object); }
    ULONG AddRef() override { return NonDelegatingAddRef(); }
    ULONG Release() override { return NonDelegatingRelease(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override
    {
        // A filter made not to answer hides the interface, although the class implements it, and
        // so looks like a filter without routes.
        if (riid == IID_IMediaRoutes && m_answers)
            return GetInterface(static_cast<IMediaRoutes*>(this), object);
        return CBaseFilter::NonDelegatingQueryInterface(riid, object);
    }
    // Says that video in gives audio out. For any other input it returns S_FALSE and leaves the
    // list untouched; the list may be null when only the answer matters.
    HRESULT Route(REFGUID major, std::vector<GUID>* gives) override
    {
        if (major != MEDIATYPE_Video)
            return S_FALSE;
        if (gives)
            gives->assign(1, MEDIATYPE_Audio);
        return S_OK;
    }
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override
    {
        if (n == 0)
            return &m_input;
        return n == 1 ? &m_output : nullptr;
    }

private:
    class Input final : public CBaseInputPin {
    public:
        explicit Input(PictureSound* filter)
            : CBaseInputPin(L"picture sound input", filter, filter->filter_lock(), nullptr, L"In")
        {
        }
        // Takes video of any subtype, in keeping with the registration, which leaves the subtype
        // as GUID_NULL.
        HRESULT CheckMediaType(const CMediaType* type) override { return type->majortype == MEDIATYPE_Video ? S_OK : S_FALSE; }
    };

    class Output final : public CBaseOutputPin {
    public:
        explicit Output(PictureSound* filter)
            : CBaseOutputPin(L"picture sound output", filter, filter->filter_lock(), nullptr, L"Out")
        {
        }
        HRESULT GetMediaType(int position, CMediaType* type) override
        {
            if (position != 0)
                return VFW_S_NO_MORE_ITEMS;
            const WAVEFORMATEX wave { WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0 };
            *type = CMediaType();
            type->SetType(&MEDIATYPE_Audio);
            type->SetSubtype(&MEDIASUBTYPE_PCM);
            type->SetFormatType(&FORMAT_WaveFormatEx);
            type->SetFormat(reinterpret_cast<const BYTE*>(&wave), sizeof(wave));
            return S_OK;
        }
        HRESULT CheckMediaType(const CMediaType* type) override
        {
            return type->majortype == MEDIATYPE_Audio && type->subtype == MEDIASUBTYPE_PCM ? S_OK : S_FALSE;
        }
        HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
        {
            request->cBuffers = 1;
            request->cbBuffer = 640;
            request->cbAlign = 1;
            ALLOCATOR_PROPERTIES actual {};
            return allocator->SetProperties(request, &actual);
        }
    };

    std::recursive_mutex m_lock;
    const bool m_answers;
    Input m_input;
    Output m_output;
};

// CreateInstance has no parameter for the choice, so each factory carries it and hands it to the
// filters it makes.
class PictureSoundFactory final : public IClassFactory {
public:
    explicit PictureSoundFactory(bool answers_routes)
        : m_answers(answers_routes)
    {
    }
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        *object = riid == IID_IUnknown || riid == IID_IClassFactory ? this : nullptr;
        return *object ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        *object = nullptr;
        return outer ? CLASS_E_NOAGGREGATION : dshow::create_instance<PictureSound>(riid, object, m_answers);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    const bool m_answers;
};

// One factory for each behaviour, both static, so a registration can hold a plain pointer to one.
PictureSoundFactory g_answering_picture_sound(true);
PictureSoundFactory g_silent_picture_sound(false);

}

// Goes straight to the factory, so it works without a registration. If creation fails, the pointer
// stays empty.
com::ComPtr<IBaseFilter> make_picture_sound(bool answers_routes)
{
    com::ComPtr<IBaseFilter> filter;
    (answers_routes ? g_answering_picture_sound : g_silent_picture_sound).CreateInstance(nullptr, IID_IBaseFilter, filter.put_void());
    return filter;
}

// Both behaviours are registered under the same class id. The types it is listed as giving are
// passed separately from what Route answers, so a test can make the two differ.
PictureSoundRegistration::PictureSoundRegistration(bool answers_routes, dshow::MajorTypes gives)
    : m_class(com::register_class(CLSID_PictureSound, answers_routes ? &g_answering_picture_sound : &g_silent_picture_sound))
    , m_filter(dshow::register_filter(CLSID_PictureSound, L"Picture Sound", 0x00600000, { { MEDIATYPE_Video, GUID_NULL } }, std::move(gives)))
{
}

PictureSoundRegistration::~PictureSoundRegistration()
{
    dshow::unregister_filter(m_filter);
    com::unregister_class(m_class);
}
