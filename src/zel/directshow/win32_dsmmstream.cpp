#include "src/zel/directshow/win32_dsmmstream.h"

#include "platform/dshow/mtype.h"
#include "src/rtl/boundary.h"
#include "src/rtl/stream.h"
#include "src/rtl/trace.h"
#include "src/zel/audio_driver.h"
#include "src/zel/audio_source.h"
#include "src/zel/directshow/win32_dsstreams.h"
#include "src/zel/directshow/win32_streamreader.h"
#include "src/zel/render_device.h"
#include "src/zel/video_source.h"
#include "src/zel/zel_context.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace DirectShow {

namespace {

struct PreferredFilter {
    const wchar_t* clsid;
    const wchar_t* name;
};

constexpr PreferredFilter preferred_filters[] = {
    { L"{1B544C20-FD0B-11CE-8C63-00AA0044B51E}", L"zel desires this AVI Splitter" },
    { L"{D51BD5A1-7548-11CF-A520-0080C77EF58A}", L"zel desires this Wave Parser" },
    { L"{336475D0-942A-11CE-A870-00AA002FEAB5}", L"zel desires this MPEG-I Stream Splitter" },
    { L"{FEB50740-7BEF-11CE-9BD9-0000E202599C}", L"zel desires this MPEG Video Decoder" },
    { L"{38BE3000-DBF4-11D0-860E-00A024CFEF6D}", L"zel desires this MPEG Layer-3 Decoder" },
    { L"{CC785860-B2CA-11CE-8D2B-0000E202599C}", L"zel desires this MPEG Audio Decoder" },
    { L"{64697678-0000-0010-8000-00AA00389B71}", L"zel desires this XviD Video Decoder" },
};
constexpr PreferredFilter divx_filter = { L"{82CCD3E0-F71A-11D0-9FE5-00609778AAAA}", L"zel desires this DivX Video Decoder" };

/// How long stop waits for the graph before it goes on.
constexpr auto stop_limit = std::chrono::seconds(5);

bool add_preferred(IFilterGraph2* graph, const PreferredFilter& row)
{
    CLSID clsid;
    if (FAILED(CLSIDFromString(row.clsid, &clsid)))
        return false;
    com::ComPtr<IBaseFilter> filter;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.put_void())) || !filter)
        return false;
    return SUCCEEDED(graph->AddFilter(filter.get(), row.name));
}

/// The n-th pin (from 1) of the direction, counted in the filter's order.
com::ComPtr<IPin> nth_pin(IBaseFilter* filter, PIN_DIRECTION direction, int n)
{
    com::ComPtr<IEnumPins> pins;
    if (!filter || FAILED(filter->EnumPins(pins.put())) || !pins)
        return {};
    pins->Reset();
    IPin* pin = nullptr;
    int count = 0;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        auto held = com::ComPtr<IPin>::adopt(pin);
        PIN_INFO info {};
        if (FAILED(held->QueryPinInfo(&info)))
            continue;
        if (info.pFilter)
            info.pFilter->Release();
        if (info.dir == direction && ++count == n)
            return held;
    }
    return {};
}

com::ComPtr<IPin> named_pin(IBaseFilter* filter, const wchar_t* name)
{
    com::ComPtr<IPin> pin;
    if (filter)
        filter->FindPin(name, pin.put());
    return pin;
}

/// A sample grabber and its control, or the runtime error.
void make_grabber(com::ComPtr<IBaseFilter>& filter, com::ComPtr<ISampleGrabber>& control)
{
    if (FAILED(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_ALL, IID_IBaseFilter, filter.put_void())) || !filter
        || FAILED(filter->QueryInterface(IID_ISampleGrabber, control.put_void())) || !control)
        KAV_THROW(std::runtime_error("It is not created SimpleGrabber"));
}

AM_MEDIA_TYPE grabber_type(const GUID& major, const GUID& subtype, const GUID& format)
{
    AM_MEDIA_TYPE type {};
    type.majortype = major;
    type.subtype = subtype;
    type.formattype = format;
    return type;
}

}

DSMultiMediaStream::DSMultiMediaStream()
{
    m_paused.store(true);
}

DSMultiMediaStream::~DSMultiMediaStream()
{
    if (!m_paused.load())
        stop();
    kav::contained([&] { release_all(); });
}

void DSMultiMediaStream::release_all()
{
    m_control.reset();
    m_events.reset();
    m_video_grabber.reset();
    m_video_control.reset();
    m_audio_grabber.reset();
    m_audio_control.reset();
    m_seeking.reset();
    m_source_filter.reset();
    m_graph.reset();
}

bool DSMultiMediaStream::initialize(std::shared_ptr<zel::MultiMediaStream> self, std::shared_ptr<kav::Stream> source)
{
    // Start afresh: the last graph's grabbers stop calling back before it goes.
    if (m_video_control)
        m_video_control->SetCallback(nullptr, 0);
    if (m_audio_control)
        m_audio_control->SetCallback(nullptr, 0);
    release_all();
    m_videos.clear();
    m_audios.clear();

    // The outputs, either of which may be missing.
    zel::zelContext& context = zel::zelContext::instance();
    std::shared_ptr<zel::RenderDevice> device = context.device;
    std::shared_ptr<zel::AudioDriver> driver = context.audio_driver;

    // The graph.
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IFilterGraph2, m_graph.put_void())) || !m_graph)
        KAV_THROW(std::runtime_error("It is not created FilterGraph"));

    // The preferred splitters and decoders; DivX only without XviD.
    bool xvid = false;
    for (const PreferredFilter& row : preferred_filters) {
        const bool added = add_preferred(m_graph.get(), row);
        if (&row == &preferred_filters[std::size(preferred_filters) - 1])
            xvid = added;
    }
    if (!xvid)
        add_preferred(m_graph.get(), divx_filter);

    // Control, events and seeking.
    m_graph->QueryInterface(IID_IMediaControl, m_control.put_void());
    m_graph->QueryInterface(IID_IMediaEventEx, m_events.put_void());
    m_graph->QueryInterface(IID_IMediaSeeking, m_seeking.put_void());

    // The grabbers: RGB24 video (else RGB32) and PCM audio.
    make_grabber(m_video_grabber, m_video_control);
    m_graph->AddFilter(m_video_grabber.get(), L"Video Grabber");
    AM_MEDIA_TYPE video_type = grabber_type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo);
    if (FAILED(m_video_control->SetMediaType(&video_type))) {
        video_type.subtype = MEDIASUBTYPE_RGB32;
        m_video_control->SetMediaType(&video_type);
    }
    make_grabber(m_audio_grabber, m_audio_control);
    m_graph->AddFilter(m_audio_grabber.get(), L"Audio Grabber");
    const AM_MEDIA_TYPE audio_type = grabber_type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
    m_audio_control->SetMediaType(&audio_type);

    // The source over the stream.
    {
        com::ComPtr<IStreamSource> opener;
        com::ComPtr<IBaseFilter> filter;
        if (SUCCEEDED(StreamReader::CreateInstance(nullptr, IID_IStreamSource, opener.put_void())) && opener
            && SUCCEEDED(opener->open(source, 0)) && SUCCEEDED(opener->QueryInterface(IID_IBaseFilter, filter.put_void())))
            m_source_filter = filter;
        if (!m_source_filter || FAILED(m_graph->AddFilter(m_source_filter.get(), L"Source Filter"))) {
            m_source_filter.reset();
            KAV_THROW(std::runtime_error("Don't create source filter"));
        }
    }

    // What the source recognised.
    GUID subtype = GUID_NULL;
    {
        com::ComPtr<IFileSourceFilter> file_source;
        AM_MEDIA_TYPE recognised {};
        if (SUCCEEDED(m_source_filter->QueryInterface(IID_IFileSourceFilter, file_source.put_void())) && file_source
            && SUCCEEDED(file_source->GetCurFile(nullptr, &recognised))) {
            subtype = recognised.subtype;
            FreeMediaType(recognised);
        }
    }

    // The terminators, added once their branch is connected.
    com::ComPtr<IBaseFilter> video_renderer, audio_renderer;
    CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_ALL, IID_IBaseFilter, video_renderer.put_void());
    CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_ALL, IID_IBaseFilter, audio_renderer.put_void());

    // The splitter the subtype names, connected directly; its pins classified.
    const com::ComPtr<IPin> source_output = nth_pin(m_source_filter.get(), PINDIR_OUTPUT, 1);
    const wchar_t* splitter_name = subtype == MEDIASUBTYPE_Avi ? L"zel desires this AVI Splitter"
        : subtype == MEDIASUBTYPE_WAVE                          ? L"zel desires this Wave Parser"
                                                                : L"zel desires this MPEG-I Stream Splitter";
    com::ComPtr<IPin> video_pin, audio_pin;
    com::ComPtr<IBaseFilter> splitter;
    if (SUCCEEDED(m_graph->FindFilterByName(splitter_name, splitter.put())) && splitter && source_output
        && SUCCEEDED(m_graph->ConnectDirect(source_output.get(), nth_pin(splitter.get(), PINDIR_INPUT, 1).get(), nullptr))) {
        for (int n = 1;; ++n) {
            com::ComPtr<IPin> pin = nth_pin(splitter.get(), PINDIR_OUTPUT, n);
            if (!pin)
                break;
            com::ComPtr<IEnumMediaTypes> types;
            AM_MEDIA_TYPE* first = nullptr;
            if (FAILED(pin->EnumMediaTypes(types.put())) || !types || types->Next(1, &first, nullptr) != S_OK || !first)
                continue;
            if (first->majortype == MEDIATYPE_Video)
                video_pin = pin;
            else if (first->majortype == MEDIATYPE_Audio)
                audio_pin = pin;
            DeleteMediaType(first);
        }
    }

    // Each kind of pin to its grabber, decoders inserted as needed.
    bool video = false, audio = false;
    const com::ComPtr<IPin> video_in = named_pin(m_video_grabber.get(), L"In");
    const com::ComPtr<IPin> audio_in = named_pin(m_audio_grabber.get(), L"In");
    if (video_pin || audio_pin) {
        if (video_pin)
            video = SUCCEEDED(m_graph->Connect(video_pin.get(), video_in.get()));
        if (audio_pin)
            audio = SUCCEEDED(m_graph->Connect(audio_pin.get(), audio_in.get()));
    } else {
        // Without the splitter's pins: whatever the intelligent connection
        // finds from the source, audio first.
        if (source_output && SUCCEEDED(m_graph->Connect(source_output.get(), audio_in.get()))) {
            audio = true;
            com::ComPtr<IPin> receiver;
            PIN_INFO info {};
            if (SUCCEEDED(source_output->ConnectedTo(receiver.put())) && receiver && SUCCEEDED(receiver->QueryPinInfo(&info))) {
                auto next = com::ComPtr<IBaseFilter>::adopt(info.pFilter);
                for (int n = 1;; ++n) {
                    com::ComPtr<IPin> pin = nth_pin(next.get(), PINDIR_OUTPUT, n);
                    if (!pin)
                        break;
                    com::ComPtr<IPin> other;
                    if (SUCCEEDED(pin->ConnectedTo(other.put())) && other)
                        continue;
                    video = SUCCEEDED(m_graph->Connect(pin.get(), video_in.get()));
                    break;
                }
            }
        } else if (source_output && SUCCEEDED(m_graph->Connect(source_output.get(), video_in.get()))) {
            video = true;
        } else {
            KAV_THROW(std::logic_error("This video format not support DirectShow"));
        }
    }

    // Each connected branch ends in a null renderer.
    if (video && video_renderer) {
        m_graph->AddFilter(video_renderer.get(), L"Null Render 1");
        m_graph->RenderEx(named_pin(m_video_grabber.get(), L"Out").get(), 0, nullptr);
    }
    if (audio && audio_renderer) {
        m_graph->AddFilter(audio_renderer.get(), L"Null Render 2");
        m_graph->RenderEx(named_pin(m_audio_grabber.get(), L"Out").get(), 0, nullptr);
    }

    // The video track.
    if (device && video) {
        auto stream = std::shared_ptr<DSVideoStream>(new DSVideoStream(self, m_video_grabber.get()));
        const zel::video_format* format = stream->get_format();
        std::shared_ptr<zel::VideoSource> sink = format->width && format->height ? device->create_video_source(L"") : nullptr;
        if (sink) {
            sink->connect(stream.get());
            m_videos.emplace_back(stream, sink);
        } else {
            m_video_control->SetCallback(nullptr, 0);
        }
    }

    // The audio track.
    if (driver && audio) {
        // The graph is cued at load only to show a first frame (below).
        auto stream = std::shared_ptr<DSAudioStream>(new DSAudioStream(self, m_audio_grabber.get(), !m_videos.empty()));
        const zel::audio_format* format = stream->get_format();
        std::shared_ptr<zel::AudioSource> voice;
        if (format->format_tag) {
            zel::source_params params;
            params.channels = static_cast<std::int32_t>(format->channels);
            params.samples_per_sec = static_cast<std::int32_t>(format->samples_per_sec);
            params.bits_per_sample = static_cast<std::int32_t>(format->bits_per_sample);
            voice = driver->create_source(&params);
        }
        if (voice) {
            stream->connect(voice.get());
            m_audios.emplace_back(stream, voice);
        } else {
            m_audio_control->SetCallback(nullptr, 0);
        }
    }

    // Durations in frames and in 100 ns.
    if (m_seeking) {
        m_size_frames = -1;
        if (SUCCEEDED(m_seeking->SetTimeFormat(&TIME_FORMAT_FRAME))) {
            LONGLONG frames = 0;
            m_size_frames = SUCCEEDED(m_seeking->GetDuration(&frames)) ? frames : 0;
        }
        m_seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
        LONGLONG duration = 0;
        m_size = SUCCEEDED(m_seeking->GetDuration(&duration)) ? duration : 0;
        m_frame_duration = m_size_frames > 0 ? double(m_size) / double(m_size_frames) : -1.0;
    }

    // The first frame in the texture (a graph without a video track has
    // nothing to show before it runs), and ready.
    if (!m_videos.empty())
        cue();
    m_source = std::move(source);
    m_mode = mode_enabled;
    return true;
}

void DSMultiMediaStream::cue()
{
    if (!m_control)
        return;
    OAFilterState state = State_Running;
    m_control->GetState(100, &state);
    if (state != State_Stopped)
        return;
    m_control->Pause();
    m_control->GetState(INFINITE, &state);
    m_control->Stop();
}

bool DSMultiMediaStream::play()
{
    if (m_control && SUCCEEDED(m_control->Run())) {
        m_paused.store(false);
        for (zel::Audio& track : m_audios)
            track.play();
    }
    return !m_paused.load();
}

void DSMultiMediaStream::pause()
{
    if (!m_control)
        return;
    m_control->Pause();
    m_paused.store(true);
    for (zel::Audio& track : m_audios)
        track.pause();
}

void DSMultiMediaStream::stop()
{
    if (!m_control)
        return;
    m_control->Stop();
    const auto deadline = std::chrono::steady_clock::now() + stop_limit;
    for (;;) {
        OAFilterState state = State_Running;
        m_control->GetState(100, &state);
        if (state == State_Stopped)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kav::trace("DSMultiMediaStream: the graph did not stop within 5 s\n", __FILE__, __LINE__);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (zel::Audio& track : m_audios)
        track.pause();
    m_paused.store(true);
}

std::int64_t DSMultiMediaStream::tell() const
{
    if (!m_seeking)
        return 0;
    LONGLONG current = 0, stop = 0;
    if (FAILED(m_seeking->GetPositions(&current, &stop)))
        return 0;
    return current;
}

std::int64_t DSMultiMediaStream::seek(std::int64_t position, int origin)
{
    if (!m_seeking)
        return tell();
    LONGLONG target = position;
    DWORD flags = AM_SEEKING_AbsolutePositioning;
    switch (origin) {
    case 0:
        if (target == tell())
            return tell();
        break;
    case 1:
        if (position == 0)
            return tell();
        flags = AM_SEEKING_RelativePositioning;
        break;
    case 2: {
        // Back from the end, clamped to the medium.
        target = std::clamp<std::int64_t>(m_size - position, 0, std::max<std::int64_t>(0, m_size));
        if (target == tell())
            return tell();
        break;
    }
    default:
        return tell();
    }
    OAFilterState state = State_Stopped;
    if (m_control) {
        m_control->GetState(100, &state);
        // A playing or paused graph seeks stopped. Once Stop returns, every
        // block of the old position has been delivered, and none of the new
        // one: the audio queued between is dropped. A graph that kept
        // delivering while it seeks handed over the first block at the new
        // position before this thread could drop the old ones, and lost it
        // with them whenever this thread was the slower.
        if (state != State_Stopped)
            m_control->Stop();
    }
    for (zel::Audio& track : m_audios)
        track.clear_data();
    m_seeking->SetPositions(&target, flags, nullptr, AM_SEEKING_NoPositioning);
    // The answer is the position landed on, read while the graph stands: once
    // a playing graph runs again, its position moves on with the first block
    // it renders, as soon as the thread that reads it is the slower.
    std::int64_t landed = 0;
    if (state == State_Running) {
        landed = tell();
        m_control->Run();
    } else if (state == State_Paused) {
        landed = tell();
        m_control->Pause();
    } else {
        // A stopped graph delivers nothing until the cue, which delivers the
        // first block at the new position; the next run delivers that block again.
        cue();
        for (zel::Audio& track : m_audios)
            track.clear_data();
        landed = tell();
    }
    return landed;
}

std::int64_t DSMultiMediaStream::tell_frames() const
{
    if (!m_seeking || m_frame_duration == -1.0)
        return -1;
    return static_cast<std::int64_t>(double(tell()) / m_frame_duration);
}

std::int64_t DSMultiMediaStream::seek_frames(std::int64_t frame, int origin)
{
    if (!m_seeking || m_frame_duration == -1.0)
        return -1;
    const std::int64_t landed = seek(static_cast<std::int64_t>(double(frame) * m_frame_duration), origin);
    return static_cast<std::int64_t>(double(landed) / m_frame_duration);
}

std::shared_ptr<zel::MultiMediaStream> CreateMMStream(std::shared_ptr<kav::Stream> source)
{
    try {
        auto stream = std::shared_ptr<DSMultiMediaStream>(new DSMultiMediaStream);
        if (stream->initialize(stream, std::move(source)))
            return stream;
        return nullptr;
    } catch (const std::bad_alloc&) {
        KAV_RETHROW();
    } catch (...) {
        // Any other failure makes no stream; traced here.
        kav::contained([] { throw; });
        return nullptr;
    }
}

}
