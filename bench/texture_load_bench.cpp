// Loading 50 PNG pictures of 512 x 512 from disk into textures: through the
// 3D engine's texture library (resource library, picture decoding, image
// surface, texture), against libpng decoding the same files straight into a
// buffer followed by CreateTexture, LockRect and a row copy on the same
// Direct3D stand-in. Each loaded texture is released again, so every
// iteration decodes all 50 files.

#include "bench/work_folder.h"
#include "platform/d3d8/d3d8.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/render/texture_library.h"

#include <benchmark/benchmark.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int k_side = 512;
constexpr int k_files = 50;
using bytes = std::vector<std::uint8_t>;

void append(png_structp png, png_bytep data, size_t length)
{
    auto* file = static_cast<bytes*>(png_get_io_ptr(png));
    file->insert(file->end(), data, data + length);
}

/// A photo-like picture: smooth colour fields with a little noise.
bytes png_picture(unsigned seed)
{
    bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
        std::abort();
    png_set_write_fn(png, &out, append, nullptr);
    png_set_IHDR(png, info, k_side, k_side, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    bytes row(k_side * 3);
    unsigned noise = seed;
    for (int y = 0; y < k_side; ++y) {
        for (int x = 0; x < k_side; ++x) {
            noise = noise * 1103515245 + 12345;
            row[x * 3] = static_cast<std::uint8_t>(x / 4 + (noise >> 28));
            row[x * 3 + 1] = static_cast<std::uint8_t>(y / 4 + (noise >> 29));
            row[x * 3 + 2] = static_cast<std::uint8_t>((x + y) / 8 + seed);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

/// The 50 files, written once into a folder of their own.
const std::vector<std::string>& files()
{
    static const std::vector<std::string> names = [] {
        static const std::filesystem::path folder = bench::make_work_folder("kav-texture-load-bench");
        std::vector<std::string> list;
        for (int i = 0; i < k_files; ++i) {
            const auto path = folder / ("picture" + std::to_string(i) + ".png");
            const bytes content = png_picture(static_cast<unsigned>(i * 7 + 1));
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                static_cast<std::streamsize>(content.size()));
            list.push_back(path.string());
        }
        std::atexit([] { std::filesystem::remove_all(folder); });
        return list;
    }();
    return names;
}

IDirect3DDevice8* make_device(IDirect3D8* direct3d)
{
    D3DPRESENT_PARAMETERS p {};
    p.BackBufferWidth = 64;
    p.BackBufferHeight = 64;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_FLIP;
    p.Windowed = TRUE;
    p.EnableAutoDepthStencil = TRUE;
    p.AutoDepthStencilFormat = D3DFMT_D24S8;
    IDirect3DDevice8* device = nullptr;
    if (!direct3d
        || FAILED(direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
            D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &p, &device)))
        return nullptr;
    return device;
}

void engine_load(benchmark::State& state)
{
    IDirect3D8* direct3d = Direct3DCreate8(D3D_SDK_VERSION);
    IDirect3DDevice8* device = make_device(direct3d);
    if (!device || !get_iyarro3d()->create_engine(device, 0)) {
        state.SkipWithError("no engine");
        return;
    }
    yarro3d::itexturelibrary* library = get_itextlib();
    std::vector<CComString> names;
    for (const std::string& f : files())
        names.emplace_back(f.c_str());
    for (auto _ : state) {
        for (const CComString& name : names) {
            const int id = library->load_texture(name);
            if (library->is_kind_2(id)) {
                state.SkipWithError("a picture did not load");
                break;
            }
            library->release_texture(id);
        }
    }
    get_iyarro3d()->destroy_engine_by_key(reinterpret_cast<uintptr_t>(device));
    device->Release();
    direct3d->Release();
}

void libpng_load(benchmark::State& state)
{
    IDirect3D8* direct3d = Direct3DCreate8(D3D_SDK_VERSION);
    IDirect3DDevice8* device = make_device(direct3d);
    if (!device) {
        state.SkipWithError("no device");
        return;
    }
    // The files are written before the timing starts, as for the engine.
    const std::vector<std::string>& names = files();
    bytes pixels(static_cast<size_t>(k_side) * k_side * 4);
    std::vector<png_bytep> rows(k_side);
    for (int y = 0; y < k_side; ++y)
        rows[y] = pixels.data() + static_cast<size_t>(y) * k_side * 4;
    for (auto _ : state) {
        for (const std::string& name : names) {
            std::FILE* file = std::fopen(name.c_str(), "rb");
            png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
            png_infop info = png_create_info_struct(png);
            if (setjmp(png_jmpbuf(png)))
                std::abort();
            png_init_io(png, file);
            png_read_info(png, info);
            png_set_bgr(png);
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
            png_read_update_info(png, info);
            png_read_image(png, rows.data());
            png_read_end(png, nullptr);
            png_destroy_read_struct(&png, &info, nullptr);
            std::fclose(file);
            IDirect3DTexture8* texture = nullptr;
            device->CreateTexture(k_side, k_side, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture);
            D3DLOCKED_RECT locked {};
            texture->LockRect(0, &locked, nullptr, 0);
            for (int y = 0; y < k_side; ++y)
                std::memcpy(static_cast<BYTE*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch, rows[y],
                    static_cast<size_t>(k_side) * 4);
            texture->UnlockRect(0);
            texture->Release();
        }
    }
    device->Release();
    direct3d->Release();
}

}

BENCHMARK(engine_load)->Name("TextureLoad/kavelin")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(libpng_load)->Name("TextureLoad/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
