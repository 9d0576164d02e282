/*
 * Runs a filter graph end to end: a test source of numbered frames goes through a decoder into a
 * sample grabber and on to a null renderer, and the tests judge the graph by what the grabber
 * hands to its callback. The Graph fixture creates the filters, build() joins them, and the tests
 * drive them through the control and seeking interfaces. Callback keeps its record under a lock,
 * so a test can wait on it while frames arrive. The number in the first four bytes of a picture
 * shows order and leftovers after a seek. The last test leaves the graph out and connects two pins
 * directly, to see which lock is held meanwhile.
 */
#include "platform/dshow/tests/test_filters.h"
#include "src/tests/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// Notes the frames a grabber shows it, with the time each arrived.
class Callback final : public ISampleGrabberCB {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        *object = riid == IID_IUnknown || riid == IID_ISampleGrabberCB ? this : nullptr;
        // No reference is added here, because AddRef and Release do not count for this object.
        return *object ? S_OK : E_NOINTERFACE;
    }
    // The counts are fixed because the object is a member of the fixture or a local of a test, so
    // no Release may destroy it. Whoever passes it to a grabber must keep it alive until the
    // grabber is detached or gone.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT SampleCB(double time, IMediaSample* sample) override
    {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // The last argument matches the method number given to SetCallback: 0 here, 1 in BufferCB.
        // Tests read it back to see which of the two calls the grabber made.
        note(time, data, sample->GetActualDataLength(), 0);
        return S_OK;
    }
    HRESULT BufferCB(double time, BYTE* buffer, LONG length) override
    {
        note(time, buffer, length, 1);
        return S_OK;
    }

    struct Seen {
        // The number read from the first four bytes, or -1 if the buffer was shorter than that.
        int frame;
        // In seconds: with frames 0.04 s apart, frame 3 carries 0.12.
        double time;
        LONG length;
        int method;
        Clock::time_point at;
    };
    // Returns a copy, so a test can walk through it while further frames are being noted.
    std::vector<Seen> seen()
    {
        std::lock_guard lock(m_lock);
        return m_seen;
    }
    // Forgets only what has been noted so far; a frame delivered later is recorded as usual. The
    // tests therefore clear while the graph is stopped or paused.
    void clear()
    {
        std::lock_guard lock(m_lock);
        m_seen.clear();
    }
    // Waits for at least this many frames; more may have arrived by the time it returns, so an
    // exact count needs a check of its own.
    bool wait_for_count(size_t count, std::chrono::milliseconds timeout = 10s)
    {
        return kav::testing::wait_until([&] { return seen().size() >= count; }, timeout);
    }

private:
    void note(double time, const BYTE* data, LONG length, int method)
    {
        int32_t frame = -1;
        if (length >= 4)
            std::memcpy(&frame, data, 4);
        // The frame number is read before the lock is taken, so only the append holds up a test
        // that is reading.
        std::lock_guard lock(m_lock);
        m_seen.push_back({ frame, time, length, method, Clock::now() });
    }
    std::mutex m_lock;
    std::vector<Seen> m_seen;
};

// Fills in the three GUIDs and no format block, so a grabber given this type is not told any
// picture size or sample rate.
CMediaType grab_type(const GUID& major, const GUID& subtype, const GUID& format)
{
    CMediaType type;
    type.SetType(&major);
    type.SetSubtype(&subtype);
    type.SetFormatType(&format);
    return type;
}

/// A graph with the test source, a video grabber wanting RGB24 and a null renderer.
class Graph : public ::testing::Test {
protected:
    void SetUp() override
    {
        // S_OK, not S_FALSE, is demanded: S_FALSE would mean COM was already initialised on this
        // thread, for instance by a test that did not balance its call.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        // Counted before this test makes its own source, so TearDown can compare against whatever
        // was alive already.
        m_sources = TestSource::live();
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IFilterGraph2, graph.put_void()), S_OK);
        control = graph.query<IMediaControl>(IID_IMediaControl);
        seeking = graph.query<IMediaSeeking>(IID_IMediaSeeking);
        ASSERT_TRUE(control && seeking);
        // 25 frames of 0.04 s make one second of video. The query on the next line gives the new
        // object its owning reference, while source_object stays a plain pointer for calls that
        // IBaseFilter does not have.
        source_object = new TestSource(25);
        source_object->NonDelegatingQueryInterface(IID_IBaseFilter, source.put_void());
        ASSERT_EQ(graph->AddFilter(source.get(), L"Source Filter"), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_ALL, IID_IBaseFilter, grabber.put_void()), S_OK);
        sample_grabber = grabber.query<ISampleGrabber>(IID_ISampleGrabber);
        ASSERT_TRUE(sample_grabber);
        const CMediaType wanted = grab_type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo);
        // The type has to be set before the grabber is connected, since it decides which
        // connections the grabber takes.
        ASSERT_EQ(sample_grabber->SetMediaType(&wanted), S_OK);
        ASSERT_EQ(graph->AddFilter(grabber.get(), L"Video Grabber"), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_ALL, IID_IBaseFilter, renderer.put_void()), S_OK);
        // Added but left unconnected: RenderEx is expected to find it when build() renders the
        // grabber's output.
        ASSERT_EQ(graph->AddFilter(renderer.get(), L"Null Render 1"), S_OK);
    }

    void TearDown() override
    {
        // TearDown also runs after a SetUp that failed early, and after a test that released the
        // graph itself, so control may be empty.
        if (control)
            control->Stop();
        // Every reference is dropped by hand, because the members are destroyed only after
        // TearDown, which would be too late both for the count of live sources and for
        // CoUninitialize. After this source_object must not be used.
        sample_grabber.reset();
        grabber.reset();
        renderer.reset();
        source.reset();
        seeking.reset();
        control.reset();
        graph.reset();
        EXPECT_EQ(TestSource::live(), m_sources) << "the graph let go of every filter";
        CoUninitialize();
    }

    // Looks a pin up by name and returns an empty pointer, with a failed expectation, if it is not
    // there. Callers use get() on the temporary, which holds its reference until the end of the
    // full expression, so the raw pointer must not be kept longer.
    com::ComPtr<IPin> pin(IBaseFilter* filter, const wchar_t* name)
    {
        com::ComPtr<IPin> found;
        EXPECT_EQ(filter->FindPin(name, found.put()), S_OK) << std::string(name, name + wcslen(name));
        return found;
    }

    /// Source video -> (decoder) -> grabber -> null renderer.
    void build(LONG method = 0)
    {
        // Connect, not ConnectDirect, because the source's frames are not RGB24 and a decoder has
        // to be put between. A failed ASSERT here ends build() only, and the calling test carries
        // on.
        ASSERT_EQ(graph->Connect(pin(source.get(), L"Video").get(), pin(grabber.get(), L"In").get()), S_OK);
        ASSERT_EQ(graph->RenderEx(pin(grabber.get(), L"Out").get(), 0, nullptr), S_OK);
        ASSERT_EQ(sample_grabber->SetCallback(&callback, method), S_OK);
    }

    com::ComPtr<IFilterGraph2> graph;
    com::ComPtr<IMediaControl> control;
    com::ComPtr<IMediaSeeking> seeking;
    // Does not own the source; it is valid only while the source pointer or the graph holds the
    // filter.
    TestSource* source_object = nullptr;
    com::ComPtr<IBaseFilter> source, grabber, renderer;
    com::ComPtr<ISampleGrabber> sample_grabber;
    Callback callback;
    // A member, so it is constructed before SetUp runs and the test decoder is available to every
    // graph a test makes.
    TestDecoderRegistration decoder;
    int m_sources = 0;
};

// Goes from no decoder (ConnectDirect), through a chain that fails halfway, to one that succeeds.
// The order matters: the final Connect uses the same source pin, so it works only if the failed
// attempt left that pin free.
TEST_F(Graph, ConnectInsertsTheDecoderAndUndoesAChainThatFails)
{
    EXPECT_EQ(graph->ConnectDirect(pin(source.get(), L"Video").get(), pin(grabber.get(), L"In").get(), nullptr),
        VFW_E_NO_ACCEPTABLE_TYPES) << "numbered frames are not RGB24";

    // A grabber that wants RGB32: the decoder fits the source but not the grabber.
    com::ComPtr<IBaseFilter> other;
    ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_ALL, IID_IBaseFilter, other.put_void()), S_OK);
    const CMediaType rgb32 = grab_type(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo);
    ASSERT_EQ(other.query<ISampleGrabber>(IID_ISampleGrabber)->SetMediaType(&rgb32), S_OK);
    ASSERT_EQ(graph->AddFilter(other.get(), L"RGB32 Grabber"), S_OK);
    EXPECT_TRUE(FAILED(graph->Connect(pin(source.get(), L"Video").get(), pin(other.get(), L"In").get())));
    com::ComPtr<IBaseFilter> left;
    EXPECT_EQ(graph->FindFilterByName(L"Test Decoder", left.put()), VFW_E_NOT_FOUND) << "the partial chain is undone";
    com::ComPtr<IPin> peer;
    EXPECT_EQ(pin(source.get(), L"Video")->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);

    ASSERT_EQ(graph->Connect(pin(source.get(), L"Video").get(), pin(grabber.get(), L"In").get()), S_OK);
    ASSERT_EQ(graph->FindFilterByName(L"Test Decoder", left.put()), S_OK);
    AM_MEDIA_TYPE connected {};
    ASSERT_EQ(sample_grabber->GetConnectedMediaType(&connected), S_OK);
    EXPECT_EQ(connected.subtype, MEDIASUBTYPE_RGB24);
    ASSERT_EQ(connected.cbFormat, sizeof(VIDEOINFOHEADER));
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(connected.pbFormat)->bmiHeader.biWidth, frame_width);
    // The caller owns the format block that GetConnectedMediaType hands out, so it is freed here,
    // after the last look at pbFormat.
    FreeMediaType(connected);

    // The grabber's output ends in the null renderer already in the graph.
    ASSERT_EQ(graph->RenderEx(pin(grabber.get(), L"Out").get(), 0, nullptr), S_OK);
    ASSERT_EQ(pin(grabber.get(), L"Out")->ConnectedTo(peer.put()), S_OK);
    EXPECT_EQ(peer.get(), pin(renderer.get(), L"In").get());
    ASSERT_EQ(other->Stop(), S_OK);
}

// ConnectDirect puts nothing between the pins, so a refusal or a success here is the grabber's own
// answer to the source's type. The second half checks that the pins are listed input first, then
// output.
TEST_F(Graph, TheGrabberTakesOnlyTheTypeThatWasSet)
{
    com::ComPtr<IBaseFilter> audio;
    ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_ALL, IID_IBaseFilter, audio.put_void()), S_OK);
    const CMediaType pcm = grab_type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
    ASSERT_EQ(audio.query<ISampleGrabber>(IID_ISampleGrabber)->SetMediaType(&pcm), S_OK);
    ASSERT_EQ(graph->AddFilter(audio.get(), L"Audio Grabber"), S_OK);
    EXPECT_TRUE(FAILED(graph->ConnectDirect(pin(source.get(), L"Audio").get(), pin(grabber.get(), L"In").get(), nullptr)));
    EXPECT_EQ(graph->ConnectDirect(pin(source.get(), L"Audio").get(), pin(audio.get(), L"In").get(), nullptr), S_OK);

    struct Expected {
        const wchar_t* name;
        PIN_DIRECTION direction;
    };
    const Expected pins[] = { { L"In", PINDIR_INPUT }, { L"Out", PINDIR_OUTPUT } };
    com::ComPtr<IEnumPins> all;
    ASSERT_EQ(audio->EnumPins(all.put()), S_OK);
    for (const Expected& expected : pins) {
        IPin* next = nullptr;
        ASSERT_EQ(all->Next(1, &next, nullptr), S_OK);
        // Next returns a pin that already carries a reference; adopt takes that one over instead
        // of adding another.
        auto held = com::ComPtr<IPin>::adopt(next);
        PIN_INFO info {};
        ASSERT_EQ(held->QueryPinInfo(&info), S_OK);
        // QueryPinInfo returns the filter with a reference that the caller must give back.
        info.pFilter->Release();
        EXPECT_EQ(std::wstring(info.achName), expected.name);
        EXPECT_EQ(info.dir, expected.direction);
    }
}

TEST_F(Graph, ConnectLeavesOutTheFiltersBetweenOnlyWhenNoneCouldLeadThere)
{
    // Pictures to a grabber of sound: only a filter that turns pictures into
    // sound leads there, whether it (or its class) says so or not. Without
    // one, no filter's routes lead from pictures to sound, and the search
    // gives up before it puts a single decoder in.
    struct Case {
        const char* what;
        // Chooses how the filter is offered: true registers its class, for the graph to create,
        // and false puts an instance into the graph beforehand.
        bool in_table;
        bool answers_routes;
        // The major types the registered class claims to give; nullopt means it makes no claim.
        // Used only when in_table is true.
        dshow::MajorTypes gives;
        // False offers no filter from pictures to sound at all, so Connect must fail.
        bool leads;
    };
    const Case cases[] = {
        { "a class of the table that says it gives sound", true, true, std::vector<GUID> { MEDIATYPE_Audio }, true },
        { "a class of the table that says nothing", true, false, std::nullopt, true },
        { "a filter of the graph whose routes say it gives sound", false, true, std::nullopt, true },
        { "a filter of the graph that says nothing", false, false, std::nullopt, true },
        { "nothing from pictures to sound", false, false, std::nullopt, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Optional, so that only the table cases register a class and each registration ends with
        // its pass. Declared before the graph, it is destroyed after it.
        std::optional<PictureSoundRegistration> registered;
        if (c.leads && c.in_table)
            registered.emplace(c.answers_routes, c.gives);
        // Each case gets a graph of its own, so that a filter left by one case cannot help the
        // next.
        com::ComPtr<IFilterGraph2> own;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IFilterGraph2, own.put_void()), S_OK);
        com::ComPtr<IBaseFilter> pictures;
        (new TestSource(1))->NonDelegatingQueryInterface(IID_IBaseFilter, pictures.put_void());
        ASSERT_EQ(own->AddFilter(pictures.get(), L"Source Filter"), S_OK);
        com::ComPtr<IBaseFilter> sound;
        ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_ALL, IID_IBaseFilter, sound.put_void()), S_OK);
        const CMediaType pcm = grab_type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
        ASSERT_EQ(sound.query<ISampleGrabber>(IID_ISampleGrabber)->SetMediaType(&pcm), S_OK);
        ASSERT_EQ(own->AddFilter(sound.get(), L"Audio Grabber"), S_OK);
        com::ComPtr<IBaseFilter> null_renderer;
        ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_ALL, IID_IBaseFilter, null_renderer.put_void()), S_OK);
        ASSERT_EQ(own->AddFilter(null_renderer.get(), L"Null Renderer"), S_OK);
        if (c.leads && !c.in_table) {
            ASSERT_EQ(own->AddFilter(make_picture_sound(c.answers_routes).get(), L"Picture Sound"), S_OK);
        }

        // Read just before Connect, so any difference afterwards comes from this search. The
        // fixture's decoder is registered throughout and could be tried.
        const int decoders = TestDecoderRegistration::made();
        const HRESULT connected = own->Connect(pin(pictures.get(), L"Video").get(), pin(sound.get(), L"In").get());
        if (c.leads) {
            ASSERT_EQ(connected, S_OK);
            com::ComPtr<IPin> feeding;
            ASSERT_EQ(pin(sound.get(), L"In")->ConnectedTo(feeding.put()), S_OK);
            PIN_INFO info {};
            ASSERT_EQ(feeding->QueryPinInfo(&info), S_OK);
            FILTER_INFO filter {};
            // Both queries return referenced pointers, the filter in PIN_INFO and the graph in
            // FILTER_INFO, and both are released. The filter goes only after it has been asked for
            // its name.
            ASSERT_EQ(info.pFilter->QueryFilterInfo(&filter), S_OK);
            info.pFilter->Release();
            if (filter.pGraph)
                filter.pGraph->Release();
            // The filter feeding the grabber must be the converter itself, whether the graph
            // created it or the test added it.
            EXPECT_EQ(std::wstring(filter.achName), L"Picture Sound");
        } else {
            EXPECT_TRUE(FAILED(connected));
            EXPECT_EQ(TestDecoderRegistration::made(), decoders) << "a decoder of pictures was put in on the way to sound";
        }
    }
}

TEST_F(Graph, PauseCuesTheFirstFrameAndGetStateFollowsEveryTransition)
{
    build();
    // -1 is none of the filter states, so the check below also shows that GetState wrote a value.
    OAFilterState state = -1;
    ASSERT_EQ(control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);

    // The closed gate holds the source's frames back, so cueing cannot finish and the intermediate
    // state can be observed without a race.
    source_object->set_gate(false);
    EXPECT_EQ(control->Pause(), S_FALSE) << "cueing goes on after Pause returns";
    // Waits 50 ms in vain: the return code says the change is unfinished, while the state already
    // names the one being entered.
    EXPECT_EQ(control->GetState(50, &state), VFW_S_STATE_INTERMEDIATE);
    EXPECT_EQ(state, State_Paused);
    source_object->set_gate(true);
    ASSERT_EQ(control->GetState(10000, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    ASSERT_TRUE(callback.wait_for_count(1));
    EXPECT_EQ(callback.seen()[0].frame, 0) << "the first frame reached the grabber before Run";

    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_EQ(control->GetState(10000, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    ASSERT_TRUE(callback.wait_for_count(3));
    // Coming from running, Pause is expected to complete at once with S_OK, unlike the S_FALSE of
    // the first Pause from stopped.
    ASSERT_EQ(control->Pause(), S_OK);
    ASSERT_EQ(control->GetState(10000, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    ASSERT_EQ(control->Stop(), S_OK);
    ASSERT_EQ(control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
}

/// A reference clock that stands still until the test steps it.
class SteppedClock final : public com::UnknownImpl<IReferenceClock, IID_IReferenceClock> {
public:
    HRESULT GetTime(REFERENCE_TIME* time) override
    {
        if (!time)
            return E_POINTER;
        *time = m_now.load();
        return S_OK;
    }
    void step(REFERENCE_TIME by) { m_now += by; }

private:
    // Atomic because the test steps the clock while the graph may be reading it from another
    // thread.
    std::atomic<REFERENCE_TIME> m_now { 0 };
};

TEST_F(Graph, RunPacesFramesByTheClock)
{
    build();
    // adopt takes over the reference the new clock starts with, so the clock is not leaked.
    auto clock = com::ComPtr<SteppedClock>::adopt(new SteppedClock);
    // Set before Run, so that the graph is paced by the stepped clock from its first frame.
    ASSERT_EQ(graph.query<IMediaFilter>(IID_IMediaFilter)->SetSyncSource(clock.get()), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    // Frame k + 1 reaches the grabber as frame k is shown, and frame k is shown
    // once the clock has passed its time: with the clock standing, the grabber
    // has frame 0 only. Running starts a little after the clock's time, so after
    // each step of a frame's time one more frame is due and the next is not.
    ASSERT_TRUE(callback.wait_for_count(1));
    // After the first step the clock is at 0.04 s, frame 0 is shown and frame 1 arrives, which
    // makes 2 noted. After the eleventh, frames 0 to 11 make 12.
    for (size_t shown = 1; shown <= 11; ++shown) {
        SCOPED_TRACE(shown);
        clock->step(frame_time);
        ASSERT_TRUE(callback.wait_for_count(shown + 1));
        EXPECT_EQ(callback.seen().size(), shown + 1) << "a frame came before its time";
    }
    const std::vector<Callback::Seen> seen = callback.seen();
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].frame, static_cast<int>(i));
}

TEST_F(Graph, CallbacksGetTheFramesAndARemovedOneGetsNothing)
{
    const CMediaType wanted = grab_type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo);
    for (LONG method : { 0, 1 }) {
        SCOPED_TRACE(method);
        callback.clear();
        // The filters are connected on the first pass only; the second keeps the connections and
        // just swaps the callback method.
        if (method == 0)
            build(0);
        else
            ASSERT_EQ(sample_grabber->SetCallback(&callback, 1), S_OK);
        // Without a clock, frames are not held until their time, so a run need not last the full
        // second.
        ASSERT_EQ(graph.query<IMediaFilter>(IID_IMediaFilter)->SetSyncSource(nullptr), S_OK);
        LONGLONG start = 0;
        // Stop keeps the position, so without this seek the second pass would not start again from
        // frame 0.
        ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
        ASSERT_EQ(control->Run(), S_OK);
        ASSERT_TRUE(callback.wait_for_count(25));
        const std::vector<Callback::Seen> seen = callback.seen();
        for (size_t i = 0; i < 25; ++i) {
            EXPECT_EQ(seen[i].frame, static_cast<int>(i));
            EXPECT_EQ(seen[i].method, method);
            // RGB24 takes three bytes a pixel.
            EXPECT_EQ(seen[i].length, frame_width * frame_height * 3);
            EXPECT_DOUBLE_EQ(seen[i].time, i * 0.04);
        }
        ASSERT_EQ(control->Stop(), S_OK);
    }
    // A third run over the same connections with the callback removed: the position has to reach
    // the end while nothing is noted.
    ASSERT_EQ(sample_grabber->SetCallback(nullptr, 0), S_OK);
    callback.clear();
    LONGLONG start = 0;
    ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    OAFilterState state;
    ASSERT_EQ(control->GetState(10000, &state), S_OK);
    // The starting values differ on purpose: if neither call wrote anything, position would stay
    // below duration and the wait would not end early.
    LONGLONG position = 0, duration = 1;
    kav::testing::wait_until(
        [&] {
            seeking->GetCurrentPosition(&position);
            seeking->GetDuration(&duration);
            return position >= duration;
        },
        2s);
    EXPECT_EQ(position, duration);
    EXPECT_TRUE(callback.seen().empty());
}

TEST_F(Graph, StopKeepsThePositionAndSeekingLeavesNoOldFrames)
{
    build();
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(callback.wait_for_count(6));
    ASSERT_EQ(control->Stop(), S_OK);
    LONGLONG kept = 0;
    ASSERT_EQ(seeking->GetCurrentPosition(&kept), S_OK);
    // Six noted frames are 0 to 5, and frame 5 arrives as frame 4 is shown, so a position of about
    // 4 or 5 frames is expected. The bounds leave room for the time until Stop takes effect.
    EXPECT_GE(kept, 3 * frame_time);
    EXPECT_LE(kept, 8 * frame_time);
    // The kept position falls on a frame boundary, so the division below gives an exact frame
    // number: 5 * frame_time means frame 5.
    EXPECT_EQ(kept % frame_time, 0);
    callback.clear();
    ASSERT_TRUE(SUCCEEDED(control->Pause())) << "S_OK, or S_FALSE while it cues";
    ASSERT_TRUE(callback.wait_for_count(1));
    EXPECT_EQ(callback.seen()[0].frame, kept / frame_time) << "Pause goes on from the kept position";

    // A seek while paused flushes: the next frame is the new one.
    ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), VFW_E_WRONG_STATE);
    // Cleared before the seek, so that whatever is noted from here on must be frame 20 or later.
    callback.clear();
    LONGLONG target = 20 * frame_time;
    ASSERT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    ASSERT_TRUE(callback.wait_for_count(1));
    EXPECT_EQ(callback.seen()[0].frame, 20);
    ASSERT_EQ(control->Run(), S_OK);
    LONGLONG position = 0;
    kav::testing::wait_until(
        [&] {
            seeking->GetCurrentPosition(&position);
            return position >= 25 * frame_time;
        },
        5s);
    // The result of the wait is not looked at; this check decides, and it also fails if the
    // position ran past the end.
    EXPECT_EQ(position, 25 * frame_time) << "at the end the position is the duration";
    for (const Callback::Seen& seen : callback.seen())
        EXPECT_GE(seen.frame, 20) << "no frame from before the seek";

    ASSERT_EQ(control->Stop(), S_OK);
    ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    LONGLONG frames = 0;
    ASSERT_EQ(seeking->GetDuration(&frames), S_OK);
    // The duration is now counted in frames, not in units of time.
    EXPECT_EQ(frames, 25);
}

TEST_F(Graph, TwoBranchesPlaySideBySide)
{
    build();
    com::ComPtr<IBaseFilter> audio, second_renderer;
    ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_ALL, IID_IBaseFilter, audio.put_void()), S_OK);
    com::ComPtr<ISampleGrabber> audio_grabber = audio.query<ISampleGrabber>(IID_ISampleGrabber);
    const CMediaType pcm = grab_type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
    ASSERT_EQ(audio_grabber->SetMediaType(&pcm), S_OK);
    ASSERT_EQ(graph->AddFilter(audio.get(), L"Audio Grabber"), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_ALL, IID_IBaseFilter, second_renderer.put_void()), S_OK);
    ASSERT_EQ(graph->AddFilter(second_renderer.get(), L"Null Render 2"), S_OK);
    ASSERT_EQ(graph->Connect(pin(source.get(), L"Audio").get(), pin(audio.get(), L"In").get()), S_OK);
    // The first null renderer is already taken by the video branch, so this must pick the second.
    ASSERT_EQ(graph->RenderEx(pin(audio.get(), L"Out").get(), 0, nullptr), S_OK);
    com::ComPtr<IPin> peer;
    ASSERT_EQ(pin(audio.get(), L"Out")->ConnectedTo(peer.put()), S_OK);
    EXPECT_EQ(peer.get(), pin(second_renderer.get(), L"In").get()) << "the free renderer";
    // A local, so the audio grabber is told to drop it before the test returns.
    Callback heard;
    ASSERT_EQ(audio_grabber->SetCallback(&heard, 1), S_OK);

    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(callback.wait_for_count(10));
    ASSERT_TRUE(heard.wait_for_count(8)) << "the audio branch keeps up while video waits for the clock";
    const std::vector<Callback::Seen> sound = heard.seen();
    for (size_t i = 0; i < sound.size(); ++i) {
        // 640 bytes for every 0.04 s is 16000 bytes a second.
        EXPECT_EQ(sound[i].length, 640);
        EXPECT_DOUBLE_EQ(sound[i].time, i * 0.04);
    }
    ASSERT_EQ(control->Stop(), S_OK);
    ASSERT_EQ(audio_grabber->SetCallback(nullptr, 0), S_OK);
}

TEST_F(Graph, ReleasingARunningGraphEndsItsThreads)
{
    build();
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(callback.wait_for_count(2));
    // The graph is not stopped first: the last release has to end the streaming by itself.
    // TearDown then finds the pointers empty and skips its Stop.
    sample_grabber.reset();
    grabber.reset();
    renderer.reset();
    source.reset();
    seeking.reset();
    control.reset();
    graph.reset();
    // If a thread or a pin still held the source, the count would stay above the one taken in
    // SetUp.
    EXPECT_EQ(TestSource::live(), m_sources);
}

/// A filter with one input that notes, at each call a connecting pin makes
/// into it, whether that pin's filter lock is free for another thread.
class LockProbe final : public CBaseFilter {
public:
    LockProbe()
        : CBaseFilter(L"lock probe", nullptr, &m_lock, GUID_NULL)
        , m_input(this)
    {
    }
    DECLARE_IUNKNOWN
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_input : nullptr; }

    /// Each call, with whether the connector's lock was free during it.
    std::vector<std::pair<std::string, bool>> calls;
    // When false, the input pin turns down every media type.
    bool accept = true;
    // When false, the pin accepts the connection but fails NotifyAllocator, so the connector has
    // to undo a connection that is half made.
    bool take_allocator = true;

private:
    class Input final : public CBaseInputPin {
    public:
        explicit Input(LockProbe* probe)
            : CBaseInputPin(L"probe input", probe, probe->filter_lock(), nullptr, L"In")
            , m_probe(probe)
        {
        }
        HRESULT CheckMediaType(const CMediaType*) override { return m_probe->accept ? S_OK : S_FALSE; }
        HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override
        {
            PIN_INFO info {};
            if (connector && SUCCEEDED(connector->QueryPinInfo(&info)) && info.pFilter) {
                // Found before the first note() and kept from then on, so later calls, which do
                // not name the connector, can be probed too, even after Disconnect. The reference
                // cast throws if the peer is not a CBaseFilter.
                m_peer_lock = dynamic_cast<CBaseFilter&>(*info.pFilter).filter_lock();
                info.pFilter->Release();
            }
            note("ReceiveConnection");
            return CBaseInputPin::ReceiveConnection(connector, type);
        }
        HRESULT EnumMediaTypes(IEnumMediaTypes** types) override
        {
            note("EnumMediaTypes");
            return CBaseInputPin::EnumMediaTypes(types);
        }
        HRESULT GetAllocator(IMemAllocator** allocator) override
        {
            note("GetAllocator");
            return CBaseInputPin::GetAllocator(allocator);
        }
        HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL read_only) override
        {
            note("NotifyAllocator");
            return m_probe->take_allocator ? CBaseInputPin::NotifyAllocator(allocator, read_only) : E_FAIL;
        }
        HRESULT Disconnect() override
        {
            note("Disconnect");
            return CBaseInputPin::Disconnect();
        }

    private:
        void note(const char* call)
        {
            std::recursive_mutex* lock = m_peer_lock;
            // The attempt needs another thread: the mutex is recursive, so the connecting thread
            // would get it even while holding it. get() waits for the answer, so the probe happens
            // while the connector is still inside its call. With no peer lock known, the result is
            // false.
            const bool free = lock && std::async(std::launch::async, [lock] {
                if (!lock->try_lock())
                    return false;
                lock->unlock();
                return true;
            }).get();
            m_probe->calls.emplace_back(call, free);
        }
        LockProbe* m_probe;
        std::recursive_mutex* m_peer_lock = nullptr;
    };

    std::recursive_mutex m_lock;
    // Declared after m_lock, so the lock already exists when the pin is constructed with it.
    Input m_input;
};

// A connecting pin holds its filter's lock only for its own state: the
// receiver takes its own filter's lock, and a filter connecting the other way
// round takes the two in the opposite order.
TEST(Pins, AConnectingPinCallsTheReceiverWithoutItsFiltersLock)
{
    struct Case {
        const char* name;
        bool accept;
        bool take_allocator;
        HRESULT expected;
        // The calls expected on the receiver, in order. When the allocator is refused, the
        // connection is taken back with Disconnect before the receiver's own types are asked for;
        // when every type is refused, nothing was connected and Disconnect is absent.
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        { "connected", true, true, S_OK, { "ReceiveConnection", "GetAllocator", "NotifyAllocator" } },
        { "the allocator refused", true, false, VFW_E_NO_ACCEPTABLE_TYPES,
            { "ReceiveConnection", "GetAllocator", "NotifyAllocator", "Disconnect", "EnumMediaTypes" } },
        { "every type refused", false, true, VFW_E_NO_ACCEPTABLE_TYPES, { "ReceiveConnection", "EnumMediaTypes" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* source_object = new TestSource(1);
        com::ComPtr<IBaseFilter> source;
        ASSERT_EQ(source_object->NonDelegatingQueryInterface(IID_IBaseFilter, source.put_void()), S_OK);
        // A plain pointer for the switches and the record of calls; sink owns the probe.
        auto* probe = new LockProbe;
        com::ComPtr<IBaseFilter> sink;
        ASSERT_EQ(probe->NonDelegatingQueryInterface(IID_IBaseFilter, sink.put_void()), S_OK);
        probe->accept = c.accept;
        probe->take_allocator = c.take_allocator;
        com::ComPtr<IPin> output, input;
        ASSERT_EQ(source->FindPin(L"Video", output.put()), S_OK);
        ASSERT_EQ(sink->FindPin(L"In", input.put()), S_OK);

        EXPECT_EQ(output->Connect(input.get(), nullptr), c.expected);
        std::vector<std::string> names;
        for (const auto& [call, free] : probe->calls) {
            names.push_back(call);
            EXPECT_TRUE(free) << call << " was called with the connector's lock held";
        }
        // Compared before the second Connect below, which would add calls of its own.
        EXPECT_EQ(names, c.calls);
        com::ComPtr<IPin> peer;
        EXPECT_EQ(output->ConnectedTo(peer.put()), c.expected == S_OK ? S_OK : VFW_E_NOT_CONNECTED);
        // A second try shows what the first left behind: a connected pin refuses it, and after a
        // failure the pin is free to go through the same attempt with the same result.
        EXPECT_EQ(output->Connect(input.get(), nullptr), c.expected == S_OK ? VFW_E_ALREADY_CONNECTED : c.expected);
        // Each pin holds its own reference to its peer, and Disconnect releases only one side, so
        // both are called to let the two filters go.
        output->Disconnect();
        input->Disconnect();
    }
}

}
