// Loading 100 PNG pictures of a module through image render objects (resource
// manager, decoder, a facet each, sizes reported to the media), against
// fetching the same resources through the resource manager and decoding them
// with the engine's image decoder directly. No render device: the facets
// upload no textures, so both sides do the same decoding work.
#include "outside/plix/testing/recording_media_object.h"
#include "bench/bench_repository.h"
#include "resmgr/kav_res.h"
#include "src/interfaces/res_interfaces.h"
#include "src/context.h"
#include "src/module_manager.h"
#include "src/rm/image.h"
#include "src/xml_namespaces.h"
#include "src/zel/il/image.h"
#include "src/zel/il/image_decoder.h"

#include <benchmark/benchmark.h>
#include <minizip/zip.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int k_pictures = 100;
constexpr int k_side = 128;

std::string picture_name(int index)
{
    char name[32];
    std::snprintf(name, sizeof(name), "p/%03d.png", index);
    return name;
}

std::string png_picture(int seed)
{
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(k_side) * k_side * 3);
    unsigned noise = static_cast<unsigned>(seed) * 7919u + 1u;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        rgb[i] = static_cast<std::uint8_t>(i / 97 + (noise >> 28));
    }
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = k_side;
    image.height = k_side;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr))
        std::abort();
    std::string file(size, '\0');
    if (!png_image_write_to_memory(&image, file.data(), &size, 0, rgb.data(), 0, nullptr))
        std::abort();
    file.resize(size);
    return file;
}

/// A repository in a folder of its own, made the current folder, holding the
/// module bench:pictures, and the resource manager over it.
class Repository {
public:
    Repository()
        : m_repository(bench::make_work_folder("kav-image-bench"))
    {
        const fs::path package = m_repository.folder() / "pictures.kav";
        bench::write_module_package(package, "pictures", [](zipFile zip) {
            for (int i = 0; i < k_pictures; ++i)
                bench::add_zip_entry(zip, picture_name(i), png_picture(i));
        });
        m_repository.put(package, "pictures");

        kav::kavContext& context = kav::kavContext::instance();
        if (CreateResourceManager(&context) != 0 || !context.resource_manager)
            std::abort();
        context.resource_manager->set_module_base(L"kav-module://bench:pictures");
        for (int i = 0; i < k_pictures; ++i) {
            const std::string name = picture_name(i);
            names.emplace_back(name.begin(), name.end());
        }
    }
    ~Repository() { DestroyResourceManager(); }

    std::vector<std::wstring> names;

private:
    bench::Repository m_repository;
};

Repository& repository()
{
    static Repository made;
    return made;
}

void ImageObjectLoad_kavelin(benchmark::State& state)
{
    Repository& pictures = repository();
    struct Shown {
        plix_test::TestSource source;
        plix_test::TestPlacement placement;
        plix_test::RecordingMediaObject media { 0x1301 };
        std::unique_ptr<rm::rmImage> image;
    };
    std::vector<std::unique_ptr<Shown>> shown;
    for (const std::wstring& name : pictures.names) {
        auto one = std::make_unique<Shown>();
        one->source.text = name;
        one->media.source_object = &one->source;
        one->media.placement_object = &one->placement;
        one->image = std::make_unique<rm::rmImage>(&one->media);
        shown.push_back(std::move(one));
    }
    for (auto _ : state) {
        for (auto& one : shown) {
            one->placement.width = one->placement.height = 0;
            if (!one->image->load() || one->image->get_native_size().first != k_side)
                std::abort();
        }
        for (auto& one : shown) {
            one->placement.reported.clear();
            one->source.loaded_calls.clear();
        }
    }
}

void ImageObjectLoad_baseline(benchmark::State& state)
{
    Repository& pictures = repository();
    res::resIResourceManager& manager = *kav::kavContext::instance().resource_manager;
    for (auto _ : state) {
        for (const std::wstring& name : pictures.names) {
            res::resIResource* resource = nullptr;
            if (manager.get_resource(name.c_str(), &resource, 0) != S_OK)
                std::abort();
            std::shared_ptr<zel::ImageDecoder> decoder = zel::ImageDecoder::create(resource->get_shared_stream(), nullptr);
            std::shared_ptr<zel::Image> image = decoder ? decoder->decode_frame() : nullptr;
            if (!image || image->width() != k_side)
                std::abort();
            benchmark::DoNotOptimize(image.get());
            resource->release();
        }
    }
}

}

BENCHMARK(ImageObjectLoad_kavelin)->Name("ImageObjectLoad/kavelin")->Unit(benchmark::kMillisecond);
BENCHMARK(ImageObjectLoad_baseline)->Name("ImageObjectLoad/baseline")->Unit(benchmark::kMillisecond);
