// A 1024 x 768 frame of 200 textured, alpha-blended quads: through the
// Direct3D stand-in (one vertex buffer per quad, as the engine's facets draw)
// and through raw OpenGL issuing the same draws, each on an off-screen context
// of its own.

#include "bench/d3d8_device.h"
#include "platform/d3d8/d3d8.h"
#include "platform/win32/gl_context.h"

#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Both benchmarks draw one shared scene of vertices and texels, made once on first use, so they
// differ only in the API that carries the draws. Each one makes its context, uploads the textures
// and one vertex buffer per quad, sets state that holds for the whole run, and draws one frame
// before the timed loop. The loop then repeats the same frame lambda, and the wait for the queue
// comes after it. State set on one side has its counterpart on the other, so change blending,
// filtering, clear colour or projection in both.
constexpr UINT k_width = 1024;
constexpr UINT k_height = 768;
constexpr int k_quads = 200;
#ifndef KITERS
// A build may define KITERS itself to lengthen or shorten the run; both benchmarks take their
// iteration count from it.
#define KITERS 150
#endif
constexpr int kIterations = KITERS;
constexpr int k_textures = 4;
// The literal 96 in the Scene constructor's position ranges has to follow this side, or quads
// could reach past the frame's edge.
constexpr float k_side = 96.0f;
constexpr UINT k_texture_side = 64;

// Uploaded byte for byte on both sides. The field order must stay position, colour, texture
// coordinates, because k_fvf describes that layout to Direct3D and raw_gl takes its offsets from
// the fields. One vertex is 12 + 4 + 8 = 24 bytes.
struct Vertex {
    float x, y, z;
    D3DCOLOR color;
    float u, v;
};
constexpr DWORD k_fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// The same scene for both: quads at fixed pseudo-random places, in pixels,
// with a translucent colour each; textures of soft-edged discs.
struct Scene {
    std::vector<std::vector<Vertex>> quads;
    std::vector<std::vector<std::uint32_t>> textures; // A8R8G8B8 texels

    Scene()
    {
        // The fixed seed gives every run the same picture, and unsigned overflow wraps by
        // definition. The first step leaves the seed at 3554416254, next() returns 56342, and the
        // first quad's x is 56342 % 928 = 662.
        unsigned seed = 12345;
        auto next = [&] {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) & 0xFFFF;
        };
        for (int i = 0; i < k_quads; ++i) {
            // x is at most 927 and y at most 671, so the far edges end at 1023 and 767, inside the
            // frame.
            const float x = static_cast<float>(next() % (k_width - 96));
            const float y = static_cast<float>(next() % (k_height - 96));
            // Alpha falls in 160 to 255, red and green in 128 to 255, and blue is fixed at 255.
            const D3DCOLOR color = D3DCOLOR_ARGB(160 + next() % 96, 128 + next() % 128, 128 + next() % 128, 255);
            // Top left, top right, bottom left, bottom right: the order a four-vertex triangle
            // strip needs to cover the square with two triangles.
            quads.push_back({ { x, y, 0, color, 0, 0 },
                              { x + k_side, y, 0, color, 1, 0 },
                              { x, y + k_side, 0, color, 0, 1 },
                              { x + k_side, y + k_side, 0, color, 1, 1 } });
        }
        for (int t = 0; t < k_textures; ++t) {
            std::vector<std::uint32_t> texels(k_texture_side * k_texture_side);
            for (UINT y = 0; y < k_texture_side; ++y)
                for (UINT x = 0; x < k_texture_side; ++x) {
                    const int dx = static_cast<int>(x) - 32, dy = static_cast<int>(y) - 32;
                    // The squared distance from the centre, quartered and capped, is taken off the
                    // alpha. The centre has d = 0 and alpha 255; 16 texels to the side d = 256 / 4
                    // = 64 and alpha 191; a corner reaches 512, capped to 255, so alpha 0.
                    const int d = std::min(255, (dx * dx + dy * dy) / 4);
                    // The masks keep each channel within its byte: in the last texture blue is 270
                    // & 0xFF = 14.
                    texels[y * k_texture_side + x] =
                        D3DCOLOR_ARGB(255 - d, (x * 4 + t * 60) & 0xFF, (y * 4) & 0xFF, (t * 90) & 0xFF);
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

// A projection that turns pixel positions into Direct3D's clip space, with
// the half-pixel offset that puts texel centres on pixel centres.
D3DMATRIX pixel_projection()
{
    // Direct3D multiplies row vectors, so the offsets sit in the fourth row. x = 0 maps to -1 -
    // 1/1024, half a pixel left of the view's edge, and the negative _22 makes y grow downwards.
    D3DMATRIX m = {};
    m._11 = 2.0f / k_width;
    m._22 = -2.0f / k_height;
    m._33 = 1.0f;
    m._41 = -1.0f - 1.0f / k_width;
    m._42 = 1.0f + 1.0f / k_height;
    m._44 = 1.0f;
    return m;
}

// Only the frame lambda runs under the timer; the device, textures, buffers and render state are
// made before it and released after it.
void stand_in(benchmark::State& state)
{
    IDirect3D8* direct3d = Direct3DCreate8(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS p {};
    p.BackBufferWidth = k_width;
    p.BackBufferHeight = k_height;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.SwapEffect = D3DSWAPEFFECT_FLIP;
    p.Windowed = TRUE;
    IDirect3DDevice8* device = nullptr;
    if (!direct3d || FAILED(direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                                   D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &p,
                                                   &device))) {
        state.SkipWithError("no Direct3D device");
        return;
    }
    const Scene& s = scene();
    std::vector<IDirect3DTexture8*> textures;
    for (const auto& texels : s.textures) {
        IDirect3DTexture8* t = nullptr;
        device->CreateTexture(k_texture_side, k_texture_side, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t);
        D3DLOCKED_RECT locked {};
        t->LockRect(0, &locked, nullptr, 0);
        // Copied row by row because the locked pitch may be wider than the 256 bytes of a row of
        // texels.
        for (UINT y = 0; y < k_texture_side; ++y)
            std::memcpy(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch, &texels[y * k_texture_side],
                        k_texture_side * 4);
        t->UnlockRect(0);
        textures.push_back(t);
    }
    std::vector<IDirect3DVertexBuffer8*> buffers;
    for (const auto& quad : s.quads) {
        IDirect3DVertexBuffer8* b = nullptr;
        device->CreateVertexBuffer(4 * sizeof(Vertex), 0, k_fvf, D3DPOOL_MANAGED, &b);
        BYTE* data = nullptr;
        b->Lock(0, 0, &data, 0);
        std::memcpy(data, quad.data(), 4 * sizeof(Vertex));
        b->Unlock();
        buffers.push_back(b);
    }
    const D3DMATRIX projection = pixel_projection();
    device->SetTransform(D3DTS_PROJECTION, &projection);
    // The vertices carry no normals; with lighting off, their diffuse colour is used as it is.
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    // Stage 0 takes alpha from the texture alone by default. Modulating brings in the quad's own
    // translucency, as GL_MODULATE does in raw_gl.
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    auto frame = [&] {
        // The device was asked for no depth buffer, so only the target is cleared, and the quads
        // blend in the order they are drawn.
        device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(32, 32, 64), 1.0f, 0);
        device->BeginScene();
        for (int i = 0; i < k_quads; ++i) {
            // Neighbouring quads use different textures, so each draw comes with a texture change
            // as well as a buffer change.
            device->SetTexture(0, textures[i % k_textures]);
            device->SetStreamSource(0, buffers[i], sizeof(Vertex));
            // For the fixed-function pipeline Direct3D 8 takes the vertex format code in place of
            // a shader handle.
            device->SetVertexShader(k_fvf);
            device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        }
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    };
    frame(); // programs and textures are made on first use
    for (auto _ : state)
        frame();
    wait_for_queue(device); // the last frame is drawn
    // Unbinding drops the device's own references to the last texture and buffer before they are
    // released.
    device->SetTexture(0, nullptr);
    device->SetStreamSource(0, nullptr, 0);
    for (auto* b : buffers)
        b->Release();
    for (auto* t : textures)
        t->Release();
    device->Release();
    direct3d->Release();
}

// Draws what stand_in draws, with fixed-function OpenGL on a context that must stay current until
// the buffers and textures are deleted.
void raw_gl(benchmark::State& state)
{
    auto context = win32::create_offscreen_gl_context(k_width, k_height);
    if (!context || !context->make_current()) {
        state.SkipWithError("no GL context");
        return;
    }
    const Scene& s = scene();
    std::vector<GLuint> textures(k_textures);
    glGenTextures(k_textures, textures.data());
    for (int t = 0; t < k_textures; ++t) {
        glBindTexture(GL_TEXTURE_2D, textures[t]);
        // A D3DCOLOR lies in little-endian memory as blue, green, red, alpha, so GL_BGRA uploads
        // the texels without swizzling them.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, k_texture_side, k_texture_side, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                     s.textures[t].data());
        // The default minifying filter needs mipmaps; with level 0 alone the texture would be
        // incomplete and not be applied.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    std::vector<GLuint> buffers(k_quads);
    glGenBuffers(k_quads, buffers.data());
    for (int i = 0; i < k_quads; ++i) {
        glBindBuffer(GL_ARRAY_BUFFER, buffers[i]);
        glBufferData(GL_ARRAY_BUFFER, 4 * sizeof(Vertex), s.quads[i].data(), GL_STATIC_DRAW);
    }
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Top is 0 and bottom is the height, so y grows downwards as in the scene. OpenGL's pixel
    // centres already lie at half positions, so pixel_projection's offset is not needed here.
    glOrtho(0, k_width, k_height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glViewport(0, 0, k_width, k_height);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glClearColor(32 / 255.0f, 32 / 255.0f, 64 / 255.0f, 1.0f);
    auto frame = [&] {
        glClear(GL_COLOR_BUFFER_BIT);
        for (int i = 0; i < k_quads; ++i) {
            glBindTexture(GL_TEXTURE_2D, textures[i % k_textures]);
            // The pointer calls below record the buffer bound at that moment, so the bind comes
            // first and all three are issued again for each quad.
            glBindBuffer(GL_ARRAY_BUFFER, buffers[i]);
            glVertexPointer(3, GL_FLOAT, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, x)));
            glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, color)));
            glTexCoordPointer(2, GL_FLOAT, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, u)));
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        context->swap_buffers();
        glFlush();
    };
    frame();
    for (auto _ : state)
        frame();
    // Waits for the queued frames outside the timed loop, as wait_for_queue does in stand_in.
    glFinish();
    glDeleteBuffers(k_quads, buffers.data());
    glDeleteTextures(k_textures, textures.data());
    context->release_current();
}

}

// Both sides run the same fixed number of iterations instead of a count the library picks for
// each.
BENCHMARK(stand_in)->Name("TexturedQuads/kavelin")->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(raw_gl)->Name("TexturedQuads/baseline")->Unit(benchmark::kMillisecond)->Iterations(kIterations);
