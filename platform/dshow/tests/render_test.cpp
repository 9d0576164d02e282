// Rendering a source's stream to the end: intelligent rendering into the
// video and audio renderers, the video window, graph events and completion,
// the grabber's current buffer and seeking by frame.

#include "platform/audio_endpoint/audio_endpoint.h"
#include "platform/dshow/audio_renderer.h"
#include "platform/dshow/mtype.h"
#include "platform/dshow/tests/media_fixtures.h"
#include "platform/win32/windows.h"
#include "src/tests/test_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace fx = dshow::fixtures;

namespace {

// The clips are kept small: one RGB32 picture is 64 * 48 * 4 = 12288 bytes, the size the grabber
// test expects.
constexpr int clip_width = 64;
constexpr int clip_height = 48;
// Counted from WM_APP, so it cannot collide with a system message such as the mouse and key
// messages that owner_proc records beside it.
constexpr UINT WM_GRAPH_EVENT = WM_APP + 5;

/// A file of that name in a scratch folder of the test process, made afresh
/// with the first.
std::string temp_path(const std::string& name)
{
    static const std::filesystem::path folder = kav::testing::fresh_folder("render_files");
    return (folder / name).string();
}

// Writes the clip and reads it back as bytes for a memory source. A null spec leaves that stream
// out. A failed write is recorded as a test failure, but the file is still read afterwards.
std::vector<uint8_t> clip(const std::string& name, const char* container, const fx::VideoSpec* video, const fx::AudioSpec* audio)
{
    const std::string path = temp_path(name);
    EXPECT_TRUE(fx::write_media(path, container, video, audio)) << name;
    return fx::read_file(path);
}

// Sets the size and length only; the other fields keep their defaults. The tests count on 25
// frames a second, so 20 frames last 800 ms.
fx::VideoSpec small_video(int frames)
{
    fx::VideoSpec video;
    video.width = clip_width;
    video.height = clip_height;
    video.frames = frames;
    return video;
}

// The result of FindPin is dropped, so an unknown name shows itself as an empty pointer.
com::ComPtr<IPin> find_pin(IBaseFilter* filter, const wchar_t* name)
{
    com::ComPtr<IPin> pin;
    filter->FindPin(name, pin.put());
    return pin;
}

// Empty for a null pin or a failed query, so callers can chain it and check only the end.
com::ComPtr<IBaseFilter> owner_of(IPin* pin)
{
    PIN_INFO info {};
    if (!pin || FAILED(pin->QueryPinInfo(&info)))
        return {};
    // QueryPinInfo hands out the filter with a reference added. Adopting takes that reference
    // over; a plain copy would add a second one and leak the filter.
    return com::ComPtr<IBaseFilter>::adopt(info.pFilter);
}

// Follows the connection from the named pin to the filter at its other end. A missing pin and an
// unconnected one both give an empty pointer.
com::ComPtr<IBaseFilter> downstream_of(IBaseFilter* filter, const wchar_t* pin_name)
{
    com::ComPtr<IPin> other;
    if (auto pin = find_pin(filter, pin_name); !pin || FAILED(pin->ConnectedTo(other.put())))
        return {};
    return owner_of(other.get());
}

using fx::pump_until;

/// Messages the owner window received.
std::vector<MSG> g_received;

// Keeps just the messages the tests count, so painting and activation do not disturb the counts.
// Every message still goes on to the default handling.
LRESULT owner_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_LBUTTONDOWN || message == WM_KEYDOWN || message == WM_GRAPH_EVENT)
        g_received.push_back({ window, message, wparam, lparam, 0, {} });
    return DefWindowProcW(window, message, wparam, lparam);
}

HWND owner_window(int width, int height)
{
    // A window class can be registered once per process under a name, so the static keeps the
    // result of the first call for later tests.
    static const bool registered = [] {
        WNDCLASSW wc {};
        wc.lpfnWndProc = owner_proc;
        wc.lpszClassName = L"RenderTestOwner";
        return RegisterClassW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    // Messages left by an earlier window would otherwise be counted for the new one.
    g_received.clear();
    return CreateWindowExW(0, L"RenderTestOwner", L"", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
        nullptr, nullptr);
}

/// The frame number a picture shown at (left, top) with the size shows, from its grey bands.
int frame_shown(HWND window, int left, int top, int width, int height)
{
    // Paints the window and its children before returning, so the pixels read next belong to the
    // current picture and not to an older one.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    // The two rows lie in the middle of the second and third quarters of the height, away from the
    // band edges. For a picture 96 high at top 10 they are 46 and 70. The shift is done before the
    // mask and leaves the green byte, which stands for the whole pixel because the bands are grey.
    const int first = fx::window_pixel(window, left + width / 2, top + 3 * height / 8) >> 8 & 0xFF;
    const int second = fx::window_pixel(window, left + width / 2, top + 5 * height / 8) >> 8 & 0xFF;
    return fx::frame_number(first, second);
}

/// The frame number of a bottom-up RGB32 picture.
int frame_in_buffer(const std::vector<BYTE>& frame, int width, int height)
{
    // Row y from the top is stored as row height - 1 - y, with four bytes a pixel and green
    // second. For a 64 by 48 picture, y = 18 is stored row 29, so the byte read is (29 * 64 + 32)
    // * 4 + 1 = 7553.
    const auto green_at = [&](int y) { return frame[(size_t(height - 1 - y) * width + width / 2) * 4 + 1]; };
    return fx::frame_number(green_at(3 * height / 8), green_at(5 * height / 8));
}

// Describes the type by its GUIDs alone, without a format block, so that it fits pictures of any
// size. The grabber uses it to choose what it will connect to.
CMediaType video_rgb32()
{
    CMediaType type;
    type.SetType(&MEDIATYPE_Video);
    type.SetSubtype(&MEDIASUBTYPE_RGB32);
    type.SetFormatType(&FORMAT_VideoInfo);
    return type;
}

// Gives each test a fresh filter graph. A test usually calls add_source, then render, and then
// drives the graph through the interfaces queried in SetUp.
class Rendering : public ::testing::Test {
protected:
    void SetUp() override
    {
        // S_OK, and not S_FALSE, means that COM was not yet initialised on this thread. TearDown
        // undoes this one call.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder, graph.put_void()), S_OK);
        // These are further interfaces of the same graph object, each holding its own reference to
        // it.
        control = graph.query<IMediaControl>(IID_IMediaControl);
        events = graph.query<IMediaEventEx>(IID_IMediaEventEx);
        seeking = graph.query<IMediaSeeking>(IID_IMediaSeeking);
        window = graph.query<IVideoWindow>(IID_IVideoWindow);
        video = graph.query<IBasicVideo>(IID_IBasicVideo);
        audio = graph.query<IBasicAudio>(IID_IBasicAudio);
        ASSERT_TRUE(control && events && seeking && window && video && audio);
    }

    void TearDown() override
    {
        // TearDown also runs after a SetUp that failed half way, so the control may be empty.
        // Stopping comes first, so that no filter is still streaming when the pointers are
        // released.
        if (control)
            control->Stop();
        grabber.reset();
        source.reset();
        audio.reset();
        video.reset();
        window.reset();
        seeking.reset();
        events.reset();
        control.reset();
        graph.reset();
        // The owner goes after the graph because the video window is its child, and DestroyWindow
        // destroys children too.
        if (owner)
            DestroyWindow(owner);
        CoUninitialize();
    }

    /// The bytes as the graph's source, with a video grabber named "Grabber" when asked.
    void add_source(std::vector<uint8_t> bytes, const GUID& subtype, bool with_grabber)
    {
        source = fx::memory_source(std::move(bytes), subtype);
        ASSERT_EQ(graph->AddFilter(source.get(), L"Source"), S_OK);
        if (!with_grabber)
            return;
        ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_ALL, IID_IBaseFilter, grabber.put_void()), S_OK);
        sample_grabber = grabber.query<ISampleGrabber>(IID_ISampleGrabber);
        // With the type set before rendering, the grabber refuses compressed video and sound, so a
        // decoder has to end up in front of it.
        const CMediaType wanted = video_rgb32();
        ASSERT_EQ(sample_grabber->SetMediaType(&wanted), S_OK);
        // The grabber must be in the graph before render is called, since intelligent connection
        // tries the filters already there before it adds others.
        ASSERT_EQ(graph->AddFilter(grabber.get(), L"Grabber"), S_OK);
    }

    HRESULT render() { return graph->Render(find_pin(source.get(), L"Output").get()); }

    // The pointer stays empty when the graph has no filter of that name.
    com::ComPtr<IBaseFilter> named(const wchar_t* name)
    {
        com::ComPtr<IBaseFilter> found;
        graph->FindFilterByName(name, found.put());
        return found;
    }

    std::vector<com::ComPtr<IBaseFilter>> filters()
    {
        std::vector<com::ComPtr<IBaseFilter>> all;
        com::ComPtr<IEnumFilters> listed;
        EXPECT_EQ(graph->EnumFilters(listed.put()), S_OK);
        IBaseFilter* filter = nullptr;
        // Next returns each filter with a reference, which the vector's entry takes over. The loop
        // ends at the first result other than S_OK, which is S_FALSE at the end of the list.
        while (listed && listed->Next(1, &filter, nullptr) == S_OK)
            all.push_back(com::ComPtr<IBaseFilter>::adopt(filter));
        return all;
    }

    // Waits up to five seconds for a pending state change. The result is compared with S_OK
    // because an unfinished change is also reported by a success code, which SUCCEEDED would let
    // through.
    bool cued()
    {
        OAFilterState state = 0;
        return control->GetState(5000, &state) == S_OK;
    }

    com::ComPtr<IGraphBuilder> graph;
    com::ComPtr<IMediaControl> control;
    com::ComPtr<IMediaEventEx> events;
    com::ComPtr<IMediaSeeking> seeking;
    com::ComPtr<IVideoWindow> window;
    com::ComPtr<IBasicVideo> video;
    com::ComPtr<IBasicAudio> audio;
    // The grabber stays empty unless add_source was asked for one.
    com::ComPtr<IBaseFilter> source, grabber;
    com::ComPtr<ISampleGrabber> sample_grabber;
    // Set only by a test that needs a window; TearDown destroys it.
    HWND owner = nullptr;
};

TEST_F(Rendering, EveryStreamEndsInARendererThroughTheGrabberAlreadyInTheGraph)
{
    const fx::VideoSpec spec = small_video(10);
    fx::AudioSpec sound;
    // As long as the picture: 10 frames at 25 a second also last 0.4 seconds.
    sound.seconds = 0.4;
    add_source(clip("render_both.avi", "avi", &spec, &sound), MEDIASUBTYPE_Avi, true);
    // S_OK means that both streams were rendered. A graph that could render only one would return
    // a different success code and fail here.
    ASSERT_EQ(render(), S_OK);

    AM_MEDIA_TYPE grabbed {};
    ASSERT_EQ(sample_grabber->GetConnectedMediaType(&grabbed), S_OK);
    EXPECT_EQ(grabbed.subtype, MEDIASUBTYPE_RGB32);
    // The grabber filled in a type whose format block belongs to the caller.
    FreeMediaType(grabbed);
    const auto shown_by = downstream_of(grabber.get(), L"Out");
    ASSERT_TRUE(shown_by);
    // Both pointers are the IBaseFilter of a filter, so comparing them tells whether it is the
    // same object.
    EXPECT_EQ(shown_by.get(), named(L"Video Renderer").get());
    const auto heard_by = named(L"Audio Renderer");
    ASSERT_TRUE(heard_by);
    com::ComPtr<IPin> feeding;
    EXPECT_EQ(find_pin(heard_by.get(), L"In")->ConnectedTo(feeding.put()), S_OK);
    // The first rendering used up the source's only output pin.
    EXPECT_EQ(render(), VFW_E_ALREADY_CONNECTED);
    const auto rendered = filters();
    ASSERT_EQ(rendered.size(), 7u) << "source, grabber, splitter, two decoders, two renderers";
    EXPECT_EQ(rendered[0].get(), source.get()) << "in the order they were added";
    EXPECT_EQ(rendered[1].get(), grabber.get());

    LONG width = 0, height = 0;
    EXPECT_EQ(video->GetVideoSize(&width, &height), S_OK);
    EXPECT_EQ(width, clip_width);
    EXPECT_EQ(height, clip_height);

    // Removing the grabber leaves its neighbours unconnected.
    ASSERT_EQ(graph->RemoveFilter(grabber.get()), S_OK);
    com::ComPtr<IPin> none;
    // The fixture still holds the grabber, so its pins can be asked after the graph has let it go.
    EXPECT_EQ(find_pin(grabber.get(), L"In")->ConnectedTo(none.put()), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(find_pin(shown_by.get(), L"In")->ConnectedTo(none.put()), VFW_E_NOT_CONNECTED);
    EXPECT_FALSE(named(L"Grabber"));
    EXPECT_EQ(filters().size(), 6u);
    // The first removal took it out of the graph's list, so the second finds nothing to remove.
    EXPECT_EQ(graph->RemoveFilter(grabber.get()), VFW_E_NOT_FOUND);
}

TEST_F(Rendering, AStreamNoFilterTakesFailsAndLeavesNothingBehind)
{
    fx::AudioSpec pcm;
    pcm.codec = "pcm_s16le";
    pcm.seconds = 0.2;
    const std::vector<uint8_t> wave = clip("render_label.wav", "wav", nullptr, &pcm);
    // The first two inputs have no RIFF signature at all. The third is a sound file that renders
    // under its own label, so only the subtype is wrong.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        GUID subtype;
    } cases[] = {
        { "noise as AVI", std::vector<uint8_t>(4096, 0x5A), MEDIASUBTYPE_Avi },
        { "noise as WAVE", std::vector<uint8_t>(4096, 0x5A), MEDIASUBTYPE_WAVE },
        { "a wave file labelled AVI", wave, MEDIASUBTYPE_Avi },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own graph, so a filter left by one case cannot be found in the next.
        com::ComPtr<IGraphBuilder> own;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder, own.put_void()), S_OK);
        auto bytes_source = fx::memory_source(c.bytes, c.subtype);
        ASSERT_EQ(own->AddFilter(bytes_source.get(), L"Source"), S_OK);
        EXPECT_TRUE(FAILED(own->Render(find_pin(bytes_source.get(), L"Output").get())));
        // These are filters that rendering could have added on its way to the failure. Each must
        // be gone from the graph again.
        for (const wchar_t* left : { L"AVI Splitter", L"Wave Parser", L"Media Splitter", L"Audio Renderer" }) {
            com::ComPtr<IBaseFilter> found;
            EXPECT_EQ(own->FindFilterByName(left, found.put()), VFW_E_NOT_FOUND);
        }
    }
}

TEST_F(Rendering, AudioPlaysThroughOpenAlWithItsVolumeAndAnAudioOnlyGraphHasNoVideoWindow)
{
    fx::AudioSpec pcm;
    pcm.codec = "pcm_s16le";
    pcm.seconds = 0.4;
    // A grabber is asked for although there is no picture. It accepts only RGB32 video, so
    // rendering must pass it by, which the check of its input pin shows.
    add_source(clip("render_audio.wav", "wav", nullptr, &pcm), MEDIASUBTYPE_WAVE, true);
    ASSERT_EQ(render(), S_OK);
    com::ComPtr<IPin> none;
    EXPECT_EQ(find_pin(grabber.get(), L"In")->ConnectedTo(none.put()), VFW_E_NOT_CONNECTED);

    LONG visible = 0, width = 0, height = 0;
    // The graph object offers the video interfaces at all times, but without a video renderer to
    // forward to, their methods answer E_NOINTERFACE.
    EXPECT_EQ(window->get_Visible(&visible), E_NOINTERFACE);
    EXPECT_EQ(video->GetVideoSize(&width, &height), E_NOINTERFACE);

    LONG volume = 0;
    // Volume is in hundredths of a decibel, so -2000 is -20 dB. As a factor that is 10^(-2000 /
    // 2000) = 0.1, the gain expected from the renderer below.
    EXPECT_EQ(audio->put_Volume(-2000), S_OK);
    EXPECT_EQ(audio->get_Volume(&volume), S_OK);
    EXPECT_EQ(volume, -2000);
    // Zero is full volume and the top of the range. Balance ends at 10000 on either side, so 10001
    // is just outside.
    EXPECT_EQ(audio->put_Volume(1), E_INVALIDARG);
    EXPECT_EQ(audio->put_Balance(10001), E_INVALIDARG);

    // The shared output sleeps until the graph runs (the renderer's device is the process's one).
    const std::shared_ptr<ALCdevice_struct> output = audio_endpoint::default_device();
    EXPECT_TRUE(audio_endpoint::testing::paused(output.get()));
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);

    const auto status = named(L"Audio Renderer").query<IAudioRendererStatus>(IID_IAudioRendererStatus);
    ASSERT_TRUE(status);
    // The clip is 16-bit PCM, two bytes for each sample of the tone.
    const LONGLONG pcm_bytes = LONGLONG(fx::tone(pcm).size()) * 2;
    LONGLONG queued = 0, played = 0;
    float gain = 0;
    // The played count is polled, and half the clip is enough, so the check does not hang on the
    // moment the device reports its last buffer. The queued count must be exact.
    ASSERT_TRUE(pump_until([&] {
        status->GetPlayed(&queued, &played, &gain);
        return played >= pcm_bytes / 2;
    })) << "OpenAL played " << played << " of " << queued;
    EXPECT_EQ(queued, pcm_bytes);
    EXPECT_NEAR(gain, 0.1f, 0.001f);
    EXPECT_FALSE(audio_endpoint::testing::paused(output.get()));
    // Stopped, the graph lets the output sleep again.
    ASSERT_EQ(control->Stop(), S_OK);
    // Polled because the output may fall asleep a little after Stop has returned.
    EXPECT_TRUE(pump_until([&] { return audio_endpoint::testing::paused(output.get()); }));
}

TEST_F(Rendering, MonoPlaysAtItsLevelOnBothSidesAndTheBalanceLowersOneSide)
{
    // Balance is in hundredths of a decibel: a negative value lowers the right side and a positive
    // one the left. Both sample widths are tried level and lowered.
    struct Case {
        const char* codec;
        LONG balance;
    } cases[] = { { "pcm_s16le", 0 }, { "pcm_u8", 0 }, { "pcm_s16le", -600 }, { "pcm_u8", 900 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.codec << " balance " << c.balance);
        // Each case needs a new graph, so the fixture is taken down and set up by hand. The calls
        // still pair up: the first TearDown undoes the framework's SetUp, and the framework's
        // TearDown undoes the last SetUp.
        TearDown();
        SetUp();
        // Must be on while render creates the audio renderer, and is switched off again right
        // after. The rate equals the clip's, so each output frame can be compared with one source
        // sample.
        dshow::use_loopback_audio(true, 22050);
        fx::AudioSpec mono;
        mono.codec = c.codec;
        mono.channels = 1;
        mono.rate = 22050;
        mono.seconds = 0.1;
        const std::string path = temp_path("render_mono.wav");
        ASSERT_TRUE(fx::write_media(path, "wav", nullptr, &mono));
        const fx::Decoded reference = fx::decode_file(path);
        ASSERT_EQ(reference.channels, 1);
        add_source(fx::read_file(path), MEDIASUBTYPE_WAVE, false);
        ASSERT_EQ(render(), S_OK);
        dshow::use_loopback_audio(false);
        ASSERT_EQ(audio->put_Balance(c.balance), S_OK);
        const auto renderer = named(L"Audio Renderer");
        ASSERT_TRUE(renderer);
        const auto status = renderer.query<IAudioRendererStatus>(IID_IAudioRendererStatus);
        // One byte a sample for 8-bit sound and two for 16-bit: 2205 samples make 2205 or 4410
        // bytes.
        const LONGLONG bytes = LONGLONG(reference.sound.size()) * (std::string(c.codec) == "pcm_u8" ? 1 : 2);
        LONGLONG queued = 0, played = 0;
        ASSERT_EQ(control->Run(), S_OK);
        // All the sound has to be queued before samples are pulled, or the end of the output could
        // be silence.
        ASSERT_TRUE(pump_until([&] {
            status->GetPlayed(&queued, &played, nullptr);
            return queued == bytes;
        })) << queued << " of " << bytes << " bytes queued";
        const size_t frames = reference.sound.size();
        std::vector<float> out(2 * frames);
        ASSERT_EQ(dshow::render_loopback_audio(renderer.get(), out.data(), static_cast<DWORD>(frames)), S_OK);
        // Turns the balance into a factor for each side. At -600 the left stays 1 and the right is
        // 10^(-0.3), about 0.501; at 900 the left is 10^(-0.45), about 0.355, and the right stays
        // 1.
        const double left = std::pow(10.0, std::min<LONG>(0, -c.balance) / 2000.0), right = std::pow(10.0, std::min<LONG>(0, c.balance) / 2000.0);
        // A lowered side is rounded to the sample's own steps.
        const double step = std::string(c.codec) == "pcm_u8" ? 1 / 128.0 : 1 / 32768.0;
        // The lowered side may be off by a further half step. For 8-bit sound that is 1/256,
        // giving about 0.0059 in all; for 16-bit sound it hardly counts.
        const double left_near = 2e-3 + (left < 1 ? step / 2 : 0), right_near = 2e-3 + (right < 1 ? step / 2 : 0);
        for (size_t i = 0; i < frames; ++i) {
            // The reference is 16-bit, so dividing by 32768 brings it to the output's float range.
            // The output alternates left and right.
            const double level = reference.sound[i] / 32768.0;
            ASSERT_NEAR(out[2 * i], level * left, left_near) << "left, frame " << i;
            ASSERT_NEAR(out[2 * i + 1], level * right, right_near) << "right, frame " << i;
        }
        // Pulls 1000 frames past the end of the sound, so that the played count can reach the full
        // length before it is compared.
        std::vector<float> after(2 * 1000);
        ASSERT_EQ(dshow::render_loopback_audio(renderer.get(), after.data(), 1000), S_OK);
        ASSERT_EQ(status->GetPlayed(&queued, &played, nullptr), S_OK);
        EXPECT_EQ(played, bytes) << "the renderer counts the stream's own bytes";
        control->Stop();
    }
}

TEST_F(Rendering, TheVideoWindowShowsFramesInItsOwnerAndPassesInputToTheDrain)
{
    const fx::VideoSpec spec = small_video(10);
    add_source(clip("render_window.avi", "avi", &spec, nullptr), MEDIASUBTYPE_Avi, false);
    ASSERT_EQ(render(), S_OK);
    // Starts with the opposite of the expected value, so the check also proves that the call wrote
    // it.
    LONG visible = OATRUE;
    EXPECT_EQ(window->get_Visible(&visible), S_OK) << "no owner yet: no window, but video";
    EXPECT_EQ(visible, OAFALSE);

    owner = owner_window(200, 150);
    ASSERT_EQ(window->put_Owner(reinterpret_cast<OAHWND>(owner)), S_OK);
    // As a child window its position counts from the owner's client area, which frame_shown relies
    // on when it reads the owner's pixels.
    ASSERT_EQ(window->put_WindowStyle(static_cast<LONG>(WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN)), S_OK);
    ASSERT_EQ(window->put_MessageDrain(reinterpret_cast<OAHWND>(owner)), S_OK);
    // Twice the clip's size, so the picture is scaled up and its bands are looked for in the
    // scaled rectangle.
    ASSERT_EQ(window->SetWindowPosition(20, 10, 128, 96), S_OK);
    HWND shown = GetWindow(owner, GW_CHILD);
    ASSERT_TRUE(shown);
    RECT place {};
    GetWindowRect(shown, &place);
    EXPECT_EQ(place.right - place.left, 128);
    EXPECT_EQ(place.bottom - place.top, 96);
    LONG style = 0;
    window->get_WindowStyle(&style);
    // WS_VISIBLE is masked out because visibility is changed through put_Visible and by pausing,
    // not by the style set above.
    EXPECT_EQ(static_cast<DWORD>(style) & ~WS_VISIBLE, WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);

    // Paused: the window comes up with the first frame.
    control->Pause();
    ASSERT_TRUE(cued());
    ASSERT_TRUE(pump_until([&] { return window->get_Visible(&visible) == S_OK && visible == OATRUE; }));
    ASSERT_TRUE(pump_until([&] { return frame_shown(owner, 20, 10, 128, 96) == 0; }));

    // The graph posts the message with 77 as its lParam, which tells this registration's notices
    // apart from others.
    ASSERT_EQ(events->SetNotifyWindow(reinterpret_cast<OAHWND>(owner), WM_GRAPH_EVENT, 77), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    // The last frame, number 9, has to stay on show after the stream has ended.
    ASSERT_TRUE(pump_until([&] { return frame_shown(owner, 20, 10, 128, 96) == spec.frames - 1; }));
    ASSERT_TRUE(pump_until([&] {
        for (const MSG& msg : g_received)
            if (msg.message == WM_GRAPH_EVENT && msg.lParam == 77)
                return true;
        return false;
    }));

    // Input in the video window reaches the drain as it was.
    SendMessageW(shown, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 6));
    SendMessageW(shown, WM_KEYDOWN, 'A', 0);
    // At least three messages: one or more graph notices and the two inputs.
    ASSERT_TRUE(pump_until([&] { return g_received.size() >= 3; }));
    int clicks = 0, keys = 0;
    for (const MSG& msg : g_received) {
        if (msg.message == WM_LBUTTONDOWN && msg.wParam == MK_LBUTTON && msg.lParam == MAKELPARAM(5, 6))
            ++clicks;
        if (msg.message == WM_KEYDOWN && msg.wParam == 'A')
            ++keys;
    }
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(keys, 1);

    EXPECT_EQ(window->put_Visible(OAFALSE), S_OK);
    EXPECT_EQ(window->get_Visible(&visible), S_OK);
    EXPECT_EQ(visible, OAFALSE);
    EXPECT_FALSE(IsWindowVisible(shown));
    // Only OATRUE and OAFALSE are accepted, not just any nonzero value.
    EXPECT_EQ(window->put_Visible(5), E_INVALIDARG);
}

TEST_F(Rendering, EventsAreReadOnceAndCompletionIsWaitedForOnlyWhileRunning)
{
    const fx::VideoSpec spec = small_video(20);
    add_source(clip("render_events.avi", "avi", &spec, nullptr), MEDIASUBTYPE_Avi, false);
    ASSERT_EQ(render(), S_OK);

    LONG code = -1;
    LONG_PTR first = 0, second = 0;
    // The wait below has no time limit, so the elapsed time shows that the stopped graph did not
    // make it block.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(events->WaitForCompletion(-1, &code), VFW_E_WRONG_STATE) << "a stopped graph returns at once";
    EXPECT_EQ(events->GetEvent(&code, &first, &second, 0), E_ABORT);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    OAEVENT handle = 0;
    // The handle belongs to the graph and is not closed here. It is signalled while events are
    // queued, so a wait of zero milliseconds reads its state without blocking.
    ASSERT_EQ(events->GetEventHandle(&handle), S_OK);
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), WAIT_TIMEOUT);

    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(events->WaitForCompletion(10, &code), E_ABORT) << "the clip lasts 800 ms";
    // Waiting for completion leaves the event in the queue: the handle is still signalled
    // afterwards, and GetEvent then takes the event out.
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), WAIT_OBJECT_0);
    ASSERT_EQ(events->GetEvent(&code, &first, &second, 1000), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // Some events carry strings or interfaces in their parameters, so each event read is given
    // back this way.
    EXPECT_EQ(events->FreeEventParams(code, first, second), S_OK);
    EXPECT_EQ(events->GetEvent(&code, &first, &second, 0), E_ABORT) << "one EC_COMPLETE for all renderers";
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), WAIT_TIMEOUT);

    // Rewound and run again, the graph waits for a new end.
    control->Stop();
    EXPECT_EQ(events->WaitForCompletion(-1, &code), VFW_E_WRONG_STATE);
    LONGLONG start = 0;
    // Stopping does not rewind, so the start is set by hand. The stop position is left as it was.
    ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(events->WaitForCompletion(10, &code), E_ABORT);
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
}

TEST_F(Rendering, TheGrabbersBufferAndSeekingByFrame)
{
    const fx::VideoSpec spec = small_video(25);
    add_source(clip("render_seek.avi", "avi", &spec, nullptr), MEDIASUBTYPE_Avi, true);
    // The grabber keeps a copy of a sample only with buffering on. One-shot is off so that it does
    // not end the stream after the first picture.
    ASSERT_EQ(sample_grabber->SetBufferSamples(TRUE), S_OK);
    ASSERT_EQ(sample_grabber->SetOneShot(FALSE), S_OK);
    ASSERT_EQ(render(), S_OK);
    LONG size = 0;
    EXPECT_EQ(sample_grabber->GetCurrentBuffer(&size, nullptr), VFW_E_WRONG_STATE) << "nothing grabbed yet";

    DWORD capabilities = 0;
    ASSERT_EQ(seeking->GetCapabilities(&capabilities), S_OK);
    EXPECT_EQ(capabilities & (AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards),
        AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards);
    EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_OK);
    GUID format {};
    ASSERT_EQ(seeking->GetTimeFormat(&format), S_OK);
    EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);
    LONGLONG converted = 0;
    // The target and its format come first, then the source. Frame 10 at 25 a second is 10 *
    // 10000000 / 25 = 4000000 units, or 400 ms.
    ASSERT_EQ(seeking->ConvertTimeFormat(&converted, &TIME_FORMAT_MEDIA_TIME, 10, &TIME_FORMAT_FRAME), S_OK);
    EXPECT_EQ(converted, 10 * UNITS / 25);
    ASSERT_EQ(seeking->ConvertTimeFormat(&converted, &TIME_FORMAT_FRAME, 10 * UNITS / 25, &TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(converted, 10);

    ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    LONGLONG stop = 0, current = -1;
    ASSERT_EQ(seeking->GetStopPosition(&stop), S_OK);
    // The time format is now frames, so the stop position is the clip's frame count and no longer
    // a time.
    EXPECT_EQ(stop, spec.frames);
    LONGLONG target = 12;
    ASSERT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    // Pausing pushes the first picture after the seek through the grabber, which is what fills its
    // buffer.
    control->Pause();
    ASSERT_TRUE(cued());
    ASSERT_EQ(seeking->GetCurrentPosition(&current), S_OK);
    // The position may be one frame on; the picture itself is checked exactly at the end.
    EXPECT_GE(current, 12);
    EXPECT_LE(current, 13);

    // The size first, then the copy of the latest frame.
    const LONG frame_bytes = clip_width * clip_height * 4;
    ASSERT_EQ(sample_grabber->GetCurrentBuffer(&size, nullptr), S_OK);
    EXPECT_EQ(size, frame_bytes);
    std::vector<BYTE> frame(frame_bytes);
    // One byte too few must be refused, not answered with a cut picture.
    LONG small = frame_bytes - 1;
    EXPECT_EQ(sample_grabber->GetCurrentBuffer(&small, reinterpret_cast<LONG*>(frame.data())), E_OUTOFMEMORY);
    // The size goes in as the room available and comes back as the size used, so it is set anew
    // for each copy.
    size = frame_bytes;
    ASSERT_EQ(sample_grabber->GetCurrentBuffer(&size, reinterpret_cast<LONG*>(frame.data())), S_OK);
    EXPECT_EQ(frame_in_buffer(frame, clip_width, clip_height), 12);
}

}
