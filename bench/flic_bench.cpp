// Playing a 640 x 480, 32-bit FLIC animation of 100 frames of LZO sparse-block
// chunks: through the engine's FLIC player (decoding into its image surface)
// with the changed rectangles copied into a texture, against
// lzo1x_decompress_safe of the same chunk payloads, a plain loop writing their
// pixels into an image surface and the same rectangle copies on the same
// Direct3D stand-in. One iteration plays all 100 frames.

#include "platform/d3d8/d3d8.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/render/flic_player.h"
#include "yarro3d/render/renderer.h"
#include "yarro3d/tests/flic_writer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

using namespace flic_files;

// Builds one synthetic animation in memory and times two ways of playing it into a texture.
// animation() keeps each frame both as part of a complete file, which FlicPlay_kavelin gives to
// the player, and as a compressed payload with its rectangles, which FlicPlay_baseline unpacks by
// hand. Both fetch it before their timed loops, so making it is not measured. Each benchmark has
// its own Engine, whose device must outlive the surfaces and the player used with it.
constexpr int k_width = 640;
constexpr int k_height = 480;
constexpr int k_frames = 100;

struct Frame {
    Bytes packed;
    // The exact size before compression, which the baseline passes to the decompressor as the room
    // available.
    size_t unpacked = 0;
    std::vector<RECT> rects;
};

struct Animation {
    Bytes file;
    std::vector<Frame> frames;
};

// The first frame is one block over the whole picture; each later frame
// changes two blocks of 192 x 144 that move across it.
const Animation& animation()
{
    // Made on the first call and shared afterwards, so both benchmarks play identical data.
    static const Animation made = [] {
        Animation a;
        Image image(static_cast<size_t>(k_width) * k_height);
        uint32_t noise = 1;
        const auto paint = [&](const Block& b, uint32_t base) {
            for (int y = b.y; y < b.y + b.height; ++y)
                for (int x = b.x; x < b.x + b.width; ++x) {
                    // The top three bits add 0 to 7 to the gradient, and the mask then keeps only
                    // the bits R5G6B5 can hold, so the 16-bit form loses nothing. With base 0 at x
                    // = 40, y = 0, the blue part is 5: noise 3 makes 8, which stays, while noise 2
                    // makes 7, which is masked to 0.
                    noise = noise * 1103515245u + 12345u;
                    // Smooth fields with a little noise, as in filmed or rendered pictures.
                    image[static_cast<size_t>(y) * k_width + x]
                        = 0xFF000000u | ((base + static_cast<uint32_t>(x / 8 + (y / 8) * 256 + (x / 16) * 65536)
                                          + (noise >> 29)) & 0xF8FCF8u);
                }
        };
        std::vector<Bytes> frames;
        for (int f = 0; f < k_frames; ++f) {
            std::vector<Block> blocks;
            if (f == 0) {
                blocks.push_back({ 0, 0, k_width, k_height });
            } else {
                // Both blocks stay inside the picture. The first reaches x = 396, y = 297 in frame
                // 99, without wrapping. The second starts at x = 443 in frame 1 and moves left to
                // 3 in frame 89, then jumps back to 446.
                blocks.push_back({ (f * 4) % (k_width - 192), (f * 3) % (k_height - 144), 192, 144 });
                blocks.push_back({ (k_width - 192) - (f * 5) % (k_width - 192), (f * 2) % (k_height - 144), 192, 144 });
            }
            for (const Block& b : blocks)
                paint(b, static_cast<uint32_t>(f) * 0x030201u);
            // Encoded only after all blocks are painted, so where the two overlap both describe
            // the same final pixels. The image is kept between frames.
            const Bytes data = sparse_data(image, k_width, blocks, 4);
            Frame frame;
            frame.unpacked = data.size();
            frame.packed = lzo_bytes(data);
            // Right and bottom are exclusive, as in any RECT: the first block of frame 1 becomes
            // 4, 3, 196, 147.
            for (const Block& b : blocks)
                frame.rects.push_back(RECT { b.x, b.y, b.x + b.width, b.y + b.height });
            a.frames.push_back(frame);
            frames.push_back(frame_bytes({ sparse_chunk(data, true) }));
        }
        a.file = file_bytes({ 0xAF89, k_width, k_height, 32, 40 }, frames);
        return a;
    }();
    return made;
}

struct Engine {
    IDirect3D8* direct3d = nullptr;
    IDirect3DDevice8* device = nullptr;
    IDirect3DTexture8* texture = nullptr;
    IDirect3DSurface8* level = nullptr;

    Engine()
    {
        // Set before Direct3D is created, and without replacing values already in the environment.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("EGL_PLATFORM", "surfaceless", 0);
        direct3d = Direct3DCreate8(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS p {};
        // The back buffer can be tiny because the frames are copied into the texture and nothing
        // is presented.
        p.BackBufferWidth = 64;
        p.BackBufferHeight = 64;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.BackBufferCount = 1;
        p.SwapEffect = D3DSWAPEFFECT_FLIP;
        p.Windowed = TRUE;
        // Each step needs the one before it, and any failure aborts, so the destructor can release
        // all four pointers untested. The 1024 x 512 texture is the smallest with power-of-two
        // sides that holds 640 x 480.
        if (!direct3d
            || FAILED(direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &p, &device))
            || FAILED(device->CreateTexture(1024, 512, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture))
            || FAILED(texture->GetSurfaceLevel(0, &level)))
            std::abort();
    }
    ~Engine()
    {
        level->Release();
        texture->Release();
        device->Release();
        direct3d->Release();
    }
};

void FlicPlay_kavelin(benchmark::State& state)
{
    Engine engine;
    if (!get_iyarro3d()->create_engine(engine.device, 0)) {
        state.SkipWithError("no engine");
        return;
    }
    yarro3d::engine* e = yarro3d::root::instance().get_current_engine();
    BufferFile file(animation().file);
    yarro3d::flic_player player;
    if (player.open(&file, yarro3d::current_surface_library(), e->get_renderer(), 0, 0) != 0) {
        state.SkipWithError("the animation did not open");
        return;
    }
    // The timed loop asks for 100 more frames in each iteration without reopening or rewinding, so
    // the player has to go round by itself.
    player.decoder()->set_loop(1);
    for (auto _ : state) {
        for (int f = 0; f < k_frames; ++f) {
            player.decode_next_frame();
            // These belong to the frame just decoded, so they are read after decode_next_frame()
            // and used up before the next call.
            const std::vector<RECT>& rects = player.decoder()->changed_rects();
            e->get_renderer()->copy_rects(player.surface(), rects.data(), static_cast<UINT>(rects.size()),
                                          engine.level, nullptr);
            // Shown, as a sprite's draw does: the next frame uploads only what it changes.
            player.set_new_frame(false);
        }
    }
    // The player was opened with this engine's surface library and renderer, so it is closed
    // before the engine is destroyed.
    player.close();
    get_iyarro3d()->destroy_engine_by_key(reinterpret_cast<uintptr_t>(engine.device));
}

void FlicPlay_baseline(benchmark::State& state)
{
    Engine engine;
    IDirect3DSurface8* surface = nullptr;
    if (FAILED(engine.device->CreateImageSurface(k_width, k_height, D3DFMT_A8R8G8B8, &surface))) {
        state.SkipWithError("no surface");
        return;
    }
    const Animation& a = animation();
    // Sized once from the first frame, which has to be the largest: it covers 307,200 pixels,
    // while the two later blocks have 55,296 together.
    Bytes unpacked(a.frames[0].unpacked);
    const auto u32 = [](const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24); };
    for (auto _ : state) {
        for (const Frame& frame : a.frames) {
            // In and out: the room in the buffer before the call, the bytes written after it.
            // Hence it is set again for each frame.
            lzo_uint size = frame.unpacked;
            lzo1x_decompress_safe(frame.packed.data(), frame.packed.size(), unpacked.data(), &size, nullptr);
            // The blocks' rows of runs: a skip (negative count) or count
            // pixels of R5G6B5 and alpha, written as A8R8G8B8.
            D3DLOCKED_RECT locked {};
            if (FAILED(surface->LockRect(&locked, nullptr, 0)))
                std::abort();
            const uint8_t* in = unpacked.data();
            const uint32_t blocks = u32(in);
            in += 4;
            for (uint32_t b = 0; b < blocks; ++b) {
                // The block header is 12 bytes, of which the first four are not used here. Each
                // word packs two halves, the low one horizontal: position 196612 is 3 * 65536 + 4,
                // so x = 4 and y = 3.
                const uint32_t position = u32(in + 4), extent = u32(in + 8);
                in += 12;
                const uint32_t x = position & 0xFFFF, y = position >> 16;
                const uint32_t width = extent & 0xFFFF, height = extent >> 16;
                for (uint32_t row = 0; row < height; ++row) {
                    // Pitch counts bytes, so the row is found on a byte pointer, and x is added
                    // only after the cast to pixels.
                    auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits)
                                                            + static_cast<size_t>(y + row) * locked.Pitch)
                        + x;
                    for (uint32_t column = 0; column < width;) {
                        // The count is a signed byte: 0xFE is -2 and skips two pixels, while 2 is
                        // followed by two pixels of three bytes each. Runs fill a row until its
                        // width is reached, and the next row follows at once.
                        const int n = static_cast<int8_t>(*in++);
                        if (n < 0) {
                            // Skipped pixels keep what earlier frames wrote, which is why one
                            // surface serves the whole animation.
                            column += static_cast<uint32_t>(-n);
                            continue;
                        }
                        for (int i = 0; i < n; ++i, in += 3) {
                            // Each field moves to the top of its byte with zeros below: 0xFFFF
                            // with alpha 255 becomes 0xFFF8FCF8.
                            const uint32_t w = static_cast<uint32_t>(in[0] | in[1] << 8);
                            out[column++] = static_cast<uint32_t>(in[2]) << 24 | (w >> 11 & 31u) << 19
                                | (w >> 5 & 63u) << 10 | (w & 31u) << 3;
                        }
                    }
                }
            }
            // Unlocked first, since CopyRects does not work on a locked surface. The null point
            // list there puts each rectangle at its own position in the texture.
            surface->UnlockRect();
            engine.device->CopyRects(surface, frame.rects.data(), static_cast<UINT>(frame.rects.size()), engine.level,
                                     nullptr);
        }
    }
    surface->Release();
}

} // namespace

// An iteration is a whole play, so the time shown is for 100 frames.
BENCHMARK(FlicPlay_kavelin)->Name("FlicPlay/kavelin")->Unit(benchmark::kMillisecond);
BENCHMARK(FlicPlay_baseline)->Name("FlicPlay/baseline")->Unit(benchmark::kMillisecond);
