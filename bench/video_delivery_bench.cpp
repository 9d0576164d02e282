// 300 frames of 640 x 480 RGB24 delivered through the DirectShow stream's
// video callback (loaded into its frame texture from the bottom row up) and
// read into a sink of the same size by the stretch copy, against loading the
// same frames straight into a texture of that size through the device.

#include "bench/work_folder.h"
#include "platform/dshow/av_filters.h"
#include "platform/dshow/tests/media_fixtures.h"
#include "platform/win32/windows.h"
#include "src/zel/directshow/win32_dsstreams.h"
#include "src/zel/il/bimage_type.h"
#include "src/zel/render_device.h"
#include "src/zel/texture.h"
#include "src/zel/video_source.h"
#include "src/zel/zel_api.h"
#include "src/zel/zel_context.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A row is 640 * 3 = 1920 bytes, already a multiple of four, so RGB24 rows follow each other
// without padding and a frame is 1920 * 480 = 921,600 bytes. A width that breaks this would also
// need a padded pitch.
constexpr long k_width = 640;
constexpr long k_height = 480;
constexpr long k_pitch = k_width * 3;
constexpr int k_frames = 300;

// Set while the statics are initialised, so both variables stand before main() runs and before a
// window or device is made. The last argument 0 keeps a value the environment already has.
const bool headless = [] {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("EGL_PLATFORM", "surfaceless", 0);
    return true;
}();

LRESULT window_proc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    return DefWindowProcW(window, message, w, l);
}

/// The device on a window, COM, and four distinct frames of bottom-up rows.
struct Stage {
    HWND window = nullptr;
    std::shared_ptr<zel::RenderDevice> device;
    std::vector<std::vector<BYTE>> frames;

    Stage()
    {
        // COM is started on the thread that first calls stage(); a Grabber creates its filters
        // with CoCreateInstance on that thread, so stage() has to come before it.
        CoInitialize(nullptr);
        WNDCLASSEXW wc {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = window_proc;
        wc.lpszClassName = L"videoBench";
        RegisterClassExW(&wc);
        window = CreateWindowExW(0, wc.lpszClassName, L"video", WS_OVERLAPPEDWINDOW, 0, 0, k_width, k_height, nullptr,
            nullptr, nullptr, nullptr);
        device = ZEL_createDevice(L"Direct3D8", &zel::zelContext::instance());
        zel::DeviceMode mode {};
        mode.width = k_width;
        mode.height = k_height;
        mode.bits_per_pixel = 32;
        mode.frequency = 60;
        mode.windowed = 1;
        std::wcscpy(mode.driver, L"Direct3D8");
        mode.window = window;
        // The tests run from left to right: init() is reached only with a window and a device,
        // set_display() only after init() has succeeded. Without a display there is nothing to
        // measure, so the run ends.
        if (!window || !device || !device->init() || !device->set_display(window, mode))
            std::abort();
        for (int f = 0; f < 4; ++f) {
            std::vector<BYTE> frame(static_cast<size_t>(k_pitch * k_height));
            dshow::fixtures::frame_picture(f, k_width, k_height, frame.data(), k_pitch);
            frames.push_back(std::move(frame));
        }
    }
};

// Made on the first call and shared by both benchmarks, so its set-up falls outside their timed
// loops. It is never deleted, which keeps the device out of the destruction of statics at exit.
Stage& stage()
{
    static Stage* made = new Stage;
    return *made;
}

/// A grabber connected to a 640 x 480 RGB24 video, the format the stream takes over.
struct Grabber {
    com::ComPtr<IFilterGraph2> graph;
    com::ComPtr<IBaseFilter> grabber;

    Grabber()
    {
        const std::string path = bench::make_work_file("kav-video-bench").string();
        dshow::fixtures::VideoSpec video;
        video.codec = "ffv1";
        video.width = k_width;
        video.height = k_height;
        // One frame is enough: the clip only serves to agree on a format when the pins connect.
        // The benchmark hands its own pictures to the callback and does not run the graph.
        video.frames = 1;
        if (!dshow::fixtures::write_media(path, "avi", &video, nullptr))
            std::abort();
        auto source = dshow::fixtures::memory_source(dshow::fixtures::read_file(path), MEDIASUBTYPE_Avi);
        // The source works on the bytes read into memory, so the file can go at once.
        unlink(path.c_str());
        com::ComPtr<IBaseFilter> splitter;
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IFilterGraph2, graph.put_void());
        CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_ALL, IID_IBaseFilter, splitter.put_void());
        CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_ALL, IID_IBaseFilter, grabber.put_void());
        AM_MEDIA_TYPE rgb {};
        rgb.majortype = MEDIATYPE_Video;
        rgb.subtype = MEDIASUBTYPE_RGB24;
        // Set before the pins connect, since it limits what the grabber's input accepts: RGB24
        // video and nothing else.
        grabber.query<ISampleGrabber>(IID_ISampleGrabber)->SetMediaType(&rgb);
        graph->AddFilter(source.get(), L"Source");
        graph->AddFilter(splitter.get(), L"Splitter");
        graph->AddFilter(grabber.get(), L"Grabber");
        com::ComPtr<IPin> output, input, video_pin, grab_in;
        source->FindPin(L"Output", output.put());
        splitter->FindPin(L"Input", input.put());
        splitter->FindPin(L"Video", video_pin.put());
        if (FAILED(graph->ConnectDirect(output.get(), input.get(), nullptr)))
            std::abort();
        // Looked up again now that the splitter has its input: an AVI splitter knows its streams
        // only after reading the file's header.
        splitter->FindPin(L"Video", video_pin.put());
        grabber->FindPin(L"In", grab_in.put());
        // Unlike ConnectDirect, Connect may put further filters between the two pins, which the
        // FFV1 video needs to arrive as RGB24.
        if (FAILED(graph->Connect(video_pin.get(), grab_in.get())))
            std::abort();
    }
};

void VideoFrameDelivery_kavelin(benchmark::State& state)
{
    Stage& s = stage();
    Grabber connected;
    // Declared after the Grabber, so the stream is destroyed before the graph and the filter it
    // was given.
    auto stream = std::shared_ptr<DirectShow::DSVideoStream>(new DirectShow::DSVideoStream({}, connected.grabber.get()));
    std::shared_ptr<zel::VideoSource> sink = s.device->create_video_source(L"");
    sink->connect(stream.get());
    for (auto _ : state) {
        for (int i = 0; i < k_frames; ++i) {
            std::vector<BYTE>& frame = s.frames[static_cast<size_t>(i % 4)];
            // Called directly on the benchmark's thread in place of the grabber. The four pictures
            // take turns, 75 deliveries each per iteration, so neighbouring frames always differ.
            stream->callback()->BufferCB(0.0, frame.data(), static_cast<LONG>(frame.size()));
        }
        benchmark::DoNotOptimize(sink->get_texture());
    }
    // The sink was given a plain pointer, so it lets go of the stream while that still exists.
    sink->connect(nullptr);
    state.SetItemsProcessed(state.iterations() * k_frames);
}

void VideoFrameDelivery_baseline(benchmark::State& state)
{
    Stage& s = stage();
    // The texture has four bytes a pixel and the frames three, so each load also widens the
    // pixels.
    std::shared_ptr<zel::Texture> texture = zel::zelContext::instance().texture_manager->create(L"", k_width, k_height,
        zel::bimage_x8r8g8b8, zel::texture_2d, 0, 0, 1.0f, 1);
    if (!texture)
        std::abort();
    for (auto _ : state) {
        for (int i = 0; i < k_frames; ++i) {
            // Top-down rows: the plainest load of the same picture.
            const std::vector<BYTE>& frame = s.frames[static_cast<size_t>(i % 4)];
            texture->load_pixels(frame.data(), zel::bimage_r8g8b8, k_width, k_height, k_pitch, 0, 0, k_width, -1);
        }
        benchmark::DoNotOptimize(texture);
    }
    state.SetItemsProcessed(state.iterations() * k_frames);
}

}

// Timed by the wall clock, so that work done or waited for outside the calling thread counts too.
BENCHMARK(VideoFrameDelivery_kavelin)->Name("VideoFrameDelivery/kavelin")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(VideoFrameDelivery_baseline)->Name("VideoFrameDelivery/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
