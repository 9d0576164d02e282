// A 1024 x 768 frame of 500 textured, alpha-blended facets drawn through zel
// (each facet its own quad, drawn by the layer that holds them) against the Direct3D stand-in
// drawing the same quads directly on the same device. FacetFrame times the
// frames in real time, which on a software rasteriser mostly measures the
// rasteriser; FacetFrameCpu times the same frames by the CPU time of the
// thread that submits them, which is what the layer above the device costs.

#include "platform/d3d8/d3d8.h"
#include "platform/win32/windows.h"
#include "src/zel/facet.h"
#include "src/zel/layer.h"
#include "src/zel/render_device.h"
#include "src/zel/texture.h"
#include "src/zel/zel_api.h"
#include "src/zel/zel_context.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

namespace {

// Times the same scene of alpha-blended quads drawn two ways on one device: facets() through zel's
// layer, and direct() with plain Direct3D 8 calls. scene() and stage() are each built once on
// first use and then shared, so both sides get equal places, texels and device. Each benchmark
// builds its own resources, draws one untimed frame, hands its frame lambda to run_frames() for
// timing and ends with finish(), so that queued drawing does not run into the next benchmark.
// Clear colour, projection, texture order and opacities must stay the same on both sides, or the
// comparison means nothing.
constexpr long k_width = 1024;
constexpr long k_height = 768;
constexpr int k_facets = 500;
constexpr int k_textures = 4;
constexpr long k_side = 64;
#ifndef KITERS
// Used only when the build has not defined KITERS itself.
#define KITERS 150
#endif
constexpr int kIterations = KITERS;

// Off screen, whatever the session offers.
const bool headless = [] {
    // The final 0 leaves a variable that is already set as it is, so the caller's environment can
    // still pick another driver. Being a namespace-scope initialiser, this runs before the first
    // call to stage() makes a window.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("EGL_PLATFORM", "surfaceless", 0);
    return true;
}();

struct Vertex {
    float x, y, z;
    D3DCOLOR color;
    float u, v;
};
// Must describe Vertex field for field: three floats of position, the diffuse colour, one pair of
// texture coordinates, 24 bytes in all.
constexpr DWORD k_fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct Placement {
    long x, y;
    int alpha_percent;
};

/// The same scene for both: places and alphas at fixed pseudo-random values, textures of soft-edged discs.
struct Scene {
    std::vector<Placement> places;
    std::vector<std::vector<std::uint32_t>> textures;

    Scene()
    {
        // The fixed seed makes every run draw the same scene. The generator relies on unsigned
        // wrap-around and drops its low eight bits, which repeat soonest in this kind of
        // generator; next() gives 0 to 65535.
        unsigned seed = 4242;
        auto next = [&] {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) & 0xFFFF;
        };
        // The braces evaluate x, y and alpha in that order, so the sequence is used the same way
        // each time. x stays within 0 to 959 and y within 0 to 703, which keeps the whole 64-pixel
        // quad inside the frame; alpha is 60 to 100 percent.
        for (int i = 0; i < k_facets; ++i)
            places.push_back({ static_cast<long>(next() % (k_width - k_side)),
                static_cast<long>(next() % (k_height - k_side)), static_cast<int>(60 + next() % 41) });
        for (int t = 0; t < k_textures; ++t) {
            std::vector<std::uint32_t> texels(k_side * k_side);
            for (long y = 0; y < k_side; ++y)
                for (long x = 0; x < k_side; ++x) {
                    const long dx = x - 32, dy = y - 32;
                    // A quarter of the squared distance from the centre, capped so that alpha
                    // cannot go below 0. At the centre alpha is 255, 16 pixels to the side it is
                    // 255 - 64 = 191, and in the corner 2048 / 4 = 512 is capped to 255, giving 0.
                    const long d = std::min(255L, (dx * dx + dy * dy) / 4);
                    texels[static_cast<std::size_t>(y * k_side + x)] = D3DCOLOR_ARGB(255 - d, (x * 4 + t * 60) & 0xFF,
                        (y * 4) & 0xFF, (t * 90) & 0xFF);
                }
            textures.push_back(std::move(texels));
        }
    }
};

const Scene& scene()
{
    static const Scene s;
    return s;
}

LRESULT window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcW(window, message, wparam, lparam);
}

/// zel's Direct3D 8 device on a window whose client area is the frame.
struct Stage {
    HWND window = nullptr;
    std::shared_ptr<zel::RenderDevice> device;
    IDirect3DDevice8* d3d = nullptr;

    Stage()
    {
        WNDCLASSEXW wc {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = window_proc;
        wc.lpszClassName = L"facetBench";
        RegisterClassExW(&wc);
        // AdjustWindowRectEx grows the rectangle by borders and caption, and left and top may
        // become negative; the window size is therefore taken from the differences, and the client
        // area comes out at 1024 x 768.
        RECT frame { 0, 0, k_width, k_height };
        AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
        window = CreateWindowExW(0, wc.lpszClassName, L"facets", WS_OVERLAPPEDWINDOW, 0, 0, frame.right - frame.left,
            frame.bottom - frame.top, nullptr, nullptr, nullptr, nullptr);
        device = ZEL_createDevice(L"Direct3D8", &zel::zelContext::instance());
        zel::DeviceMode mode {};
        mode.width = k_width;
        mode.height = k_height;
        mode.bits_per_pixel = 32;
        mode.frequency = 60;
        mode.windowed = 1;
        std::wcscpy(mode.driver, L"Direct3D8");
        mode.window = window;
        // The tests run in order, so init() is reached only with a device and set_display() only
        // after init(). On failure the device is reset to null, which is what facets() and
        // direct() test before touching d3d.
        if (!window || !device || !device->init() || !device->set_display(window, mode)) {
            device.reset();
            return;
        }
        d3d = static_cast<IDirect3DDevice8*>(device->get_device());
        zel::mat4 projection;
        // Maps pixels, y downwards, to clip space: x = 0 gives -1 and x = 1024 gives 1, while y =
        // 0 gives 1 and y = 768 gives -1. direct() sets the same four values as _11, _22, _41 and
        // _42.
        projection.m[0] = 2.0f / k_width;
        projection.m[5] = -2.0f / k_height;
        projection.m[12] = -1.0f;
        projection.m[13] = 1.0f;
        device->set_projection_mat(projection);
    }

    /// Waits until every frame drawn so far is done: a read-back goes through the whole queue.
    void finish()
    {
        IDirect3DSurface8* back = nullptr;
        d3d->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
        D3DLOCKED_RECT locked {};
        // One pixel is enough, since the wait matters and not the data.
        const RECT one { 0, 0, 1, 1 };
        back->LockRect(&locked, &one, D3DLOCK_READONLY);
        back->UnlockRect();
        back->Release();
    }
};

// One device serves all the benchmarks here. If its setup failed, the failure is kept too, and
// each of them skips.
Stage& stage()
{
    static Stage s;
    return s;
}

double thread_seconds()
{
    timespec now {};
    // Counts only the calling thread's processor time, so time spent blocked or used by other
    // threads is left out.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/// Runs one frame per iteration; with cpu, the iteration's time is the
/// submitting thread's CPU time for the frame.
template <typename Frame>
void run_frames(benchmark::State& state, bool cpu, Frame& frame)
{
    for (auto _ : state) {
        const double start = cpu ? thread_seconds() : 0.0;
        frame();
        // A time set here is only used by benchmarks registered with UseManualTime(), so the cpu
        // argument and the registration at the end must agree.
        if (cpu)
            state.SetIterationTime(thread_seconds() - start);
    }
}

void facets(benchmark::State& state, bool cpu)
{
    Stage& s = stage();
    if (!s.device) {
        state.SkipWithError("no Direct3D 8 device");
        return;
    }
    std::vector<std::shared_ptr<zel::Texture>> textures;
    for (const auto& texels : scene().textures) {
        std::shared_ptr<zel::Texture> texture = zel::zelContext::instance().texture_manager->create(L"facet_texture",
            k_side, k_side, zel::pixel_a8r8g8b8, zel::texture_2d, 0, 1, 1.0f, 1);
        texture->load_pixels(texels.data(), zel::pixel_a8r8g8b8, k_side, k_side, k_side * 4, 0, 0, -1, -1);
        textures.push_back(texture);
    }
    std::vector<std::shared_ptr<zel::Facet>> list;
    zel::Layer layer(0);
    for (int i = 0; i < k_facets; ++i) {
        auto facet = std::make_shared<zel::Facet>();
        // The textures take turns, so neighbouring facets never share one and every draw needs a
        // texture change; direct() picks by the same index.
        facet->put_texture(textures[static_cast<std::size_t>(i % k_textures)], true);
        facet->set_topleft(scene().places[static_cast<std::size_t>(i)].x, scene().places[static_cast<std::size_t>(i)].y);
        facet->set_alpha(scene().places[static_cast<std::size_t>(i)].alpha_percent);
        layer.put_facet(facet);
        // Keeps an owner of each facet for the whole run, however the layer holds them.
        list.push_back(facet);
    }
    auto frame = [&] {
        // The same clear colour as in direct(): alpha 255, red 32, green 32, blue 64.
        s.device->begin_frame(true, 255, 32, 32, 64);
        // end_scene() is paired with a successful begin_scene(), while end_frame() always closes
        // begin_frame().
        if (s.device->begin_scene()) {
            s.device->begin_2D_mode();
            layer.render(*s.device);
            s.device->end_scene();
        }
        s.device->end_frame();
    };
    frame(); // programs and textures are made on first use
    run_frames(state, cpu, frame);
    s.finish();
}

void direct(benchmark::State& state, bool cpu)
{
    Stage& s = stage();
    if (!s.device) {
        state.SkipWithError("no Direct3D 8 device");
        return;
    }
    IDirect3DDevice8* device = s.d3d;
    std::vector<IDirect3DTexture8*> textures;
    for (const auto& texels : scene().textures) {
        IDirect3DTexture8* t = nullptr;
        device->CreateTexture(k_side, k_side, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t);
        D3DLOCKED_RECT locked {};
        t->LockRect(0, &locked, nullptr, 0);
        // Copied row by row because the locked pitch may be larger than the 256 bytes of a texel
        // row.
        for (long y = 0; y < k_side; ++y)
            std::memcpy(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch, &texels[static_cast<std::size_t>(y * k_side)],
                k_side * 4);
        t->UnlockRect(0);
        textures.push_back(t);
    }
    std::vector<IDirect3DVertexBuffer8*> buffers;
    for (const Placement& place : scene().places) {
        // Direct3D 8 puts pixel centres at whole coordinates, so the quad is moved by half a pixel
        // to lay each texel on exactly one pixel. A place at x = 100 spans 99.5 to 163.5.
        const float l = static_cast<float>(place.x) - 0.5f, t = static_cast<float>(place.y) - 0.5f;
        const float r = l + k_side, b = t + k_side;
        // Percent to a byte, cut off rather than rounded: 60 gives 153, and 61 gives 155.55, so
        // 155.
        const D3DCOLOR colour = D3DCOLOR_ARGB(static_cast<int>(place.alpha_percent * 255.0 / 100.0), 255, 255, 255);
        // Triangle strip order: top left, top right, bottom left, bottom right, so that two
        // triangles cover the quad.
        const Vertex quad[4] = { { l, t, 0, colour, 0, 0 }, { r, t, 0, colour, 1, 0 }, { l, b, 0, colour, 0, 1 },
            { r, b, 0, colour, 1, 1 } };
        IDirect3DVertexBuffer8* buffer = nullptr;
        // One buffer per quad, so that this side also makes 500 separate draws and gains nothing
        // from batching.
        device->CreateVertexBuffer(sizeof quad, 0, k_fvf, D3DPOOL_MANAGED, &buffer);
        BYTE* data = nullptr;
        buffer->Lock(0, 0, &data, 0);
        std::memcpy(data, quad, sizeof quad);
        buffer->Unlock();
        buffers.push_back(buffer);
    }
    D3DMATRIX identity {};
    identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
    D3DMATRIX projection {};
    projection._11 = 2.0f / k_width;
    projection._22 = -2.0f / k_height;
    projection._33 = 1.0f;
    projection._41 = -1.0f;
    projection._42 = 1.0f;
    projection._44 = 1.0f;
    auto frame = [&] {
        // The colour buffer only, as zel's frame start clears it.
        device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 32, 32, 64), 1.0f, 0);
        device->BeginScene();
        // Render state persists on the device, and zel draws on the same one, so everything the
        // quads depend on is set again in each frame.
        device->SetTransform(D3DTS_WORLD, &identity);
        device->SetTransform(D3DTS_VIEW, &identity);
        device->SetTransform(D3DTS_PROJECTION, &projection);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        // Without a depth test the later quad lies over the earlier one, which blending needs, and
        // the depth buffer may stay uncleared.
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        // Colour comes from the texture alone, and alpha is texture alpha times vertex alpha: 191
        // under a 60 percent quad gives about 191 * 153 / 255 = 115.
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
        // In Direct3D 8 a vertex format code passed here selects the fixed-function pipeline,
        // which the transforms above feed.
        device->SetVertexShader(k_fvf);
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            device->SetTexture(0, textures[i % k_textures]);
            device->SetStreamSource(0, buffers[i], sizeof(Vertex));
            device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        }
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    };
    frame();
    run_frames(state, cpu, frame);
    s.finish();
    // The device holds references to what is bound, so the last texture and buffer would outlive
    // the releases below if they stayed set.
    device->SetTexture(0, nullptr);
    device->SetStreamSource(0, nullptr, 0);
    for (auto* b : buffers)
        b->Release();
    for (auto* t : textures)
        t->Release();
}

}

// The rasteriser's time per frame, and the submitting thread's CPU time, which
// depends on how it meets the GL and rasteriser threads, change from one run of
// frames to the next by more than the difference measured: many interleaved
// runs, and their median.
constexpr int k_repetitions = 9;
// The last argument is passed on as cpu. The fixed iteration count makes both sides draw the same
// number of frames.
BENCHMARK_CAPTURE(facets, real, false)
    ->Name("FacetFrame/kavelin")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations)
    ->Repetitions(k_repetitions);
BENCHMARK_CAPTURE(direct, real, false)
    ->Name("FacetFrame/baseline")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations)
    ->Repetitions(k_repetitions);
// Needs UseManualTime(), because run_frames() reports the thread's CPU time itself.
BENCHMARK_CAPTURE(facets, cpu, true)
    ->Name("FacetFrameCpu/kavelin")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations)
    ->Repetitions(k_repetitions)
    ->UseManualTime();
BENCHMARK_CAPTURE(direct, cpu, true)
    ->Name("FacetFrameCpu/baseline")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations)
    ->Repetitions(k_repetitions)
    ->UseManualTime();
