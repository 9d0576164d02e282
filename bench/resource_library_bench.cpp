// Reading every file of a 3D model (skeleton, meshes, materials, animations,
// textures and the object's definition file) the way the 3D engine does it
// through the render manager's file library: each opened as a memory file,
// its whole content taken, closed. The floor fetches the same resources from
// the resource manager directly and reads each whole into a buffer.
#include "bench/bench_repository.h"
#include "resmgr/kav_res.h"
#include "src/interfaces/res_interfaces.h"
#include "src/context.h"
#include "src/rm/resource_library.h"
#include "yarro3d/render/file.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct ModelFile {
    const char* name;
    std::size_t size;
    bool text;
};

// Sizes of a modest character model.
const ModelFile model_files[] = {
    { "hero/hero.cfg", 2'000, true },
    { "hero/hero.xsf", 40'000, true },
    { "hero/body.xmf", 600'000, true },
    { "hero/head.xmf", 250'000, true },
    { "hero/body.xrf", 1'500, true },
    { "hero/head.xrf", 1'500, true },
    { "hero/walk.xaf", 180'000, true },
    { "hero/run.xaf", 160'000, true },
    { "hero/idle.xaf", 90'000, true },
    { "hero/wave.xaf", 120'000, true },
    { "hero/body.png", 400'000, false },
    { "hero/head.png", 200'000, false },
};

/// Text that compresses like the models' XML, or noise like a picture's pixels.
std::string content(const ModelFile& file, unsigned seed)
{
    std::string bytes;
    bytes.reserve(file.size);
    unsigned noise = seed * 2654435761u + 1u;
    while (bytes.size() < file.size) {
        noise = noise * 1103515245u + 12345u;
        if (file.text) {
            bytes += "<KEYFRAME TIME=\"" + std::to_string(noise % 10000) + "\"><TRANSLATION>"
                + std::to_string((noise >> 8) % 1000) + " 0.5 " + std::to_string(noise % 97) + "</TRANSLATION>\n";
        } else {
            bytes += static_cast<char>(noise >> 24);
        }
    }
    bytes.resize(file.size);
    return bytes;
}

/// A repository holding the module bench:model, the resource manager over it
/// with that module as the base, and the model's file names.
class Model {
public:
    Model()
        : m_repository(bench::make_work_folder("kav-model-bench"))
    {
        const bench::fs::path package = m_repository.folder() / "model.kav";
        bench::write_module_package(package, "model", [](zipFile zip) {
            unsigned seed = 0;
            for (const ModelFile& file : model_files)
                bench::add_zip_entry(zip, file.name, content(file, ++seed));
        });
        m_repository.put(package, "model");
        kav::kavContext& context = kav::kavContext::instance();
        if (CreateResourceManager(&context) != 0 || !context.resource_manager)
            std::abort();
        context.resource_manager->set_module_base(L"kav-module://bench:model");
        for (const ModelFile& file : model_files) {
            names.emplace_back(file.name);
            wide_names.emplace_back(names.back().begin(), names.back().end());
        }
    }
    ~Model() { DestroyResourceManager(); }

    std::vector<std::string> names;
    std::vector<std::wstring> wide_names;

private:
    bench::Repository m_repository;
};

Model& model()
{
    static Model made;
    return made;
}

void ResourceLibraryRead_kavelin(benchmark::State& state)
{
    Model& files = model();
    rm::rmResourceLibrary library;
    for (auto _ : state) {
        for (std::size_t i = 0; i < files.names.size(); ++i) {
            yarro3d::ifile* file = library.open_in_memory(files.names[i].c_str());
            if (!file)
                std::abort();
            const int length = file->get_length();
            const void* data = file->detach_buffer();
            if (length != static_cast<int>(model_files[i].size) || !data)
                std::abort();
            benchmark::DoNotOptimize(data);
            library.close(file);
        }
    }
}

void ResourceLibraryRead_baseline(benchmark::State& state)
{
    Model& files = model();
    res::resIResourceManager& manager = *kav::kavContext::instance().resource_manager;
    for (auto _ : state) {
        for (std::size_t i = 0; i < files.wide_names.size(); ++i) {
            res::resIResource* resource = nullptr;
            if (manager.get_resource(files.wide_names[i].c_str(), &resource, 0) != S_OK || !resource)
                std::abort();
            const LONG length = resource->size();
            std::unique_ptr<char[]> buffer(new char[static_cast<std::size_t>(length)]);
            LONG done = 0;
            while (done < length) {
                const LONG got = resource->read(buffer.get() + done, length - done);
                if (got <= 0)
                    break;
                done += got;
            }
            if (done != static_cast<LONG>(model_files[i].size))
                std::abort();
            benchmark::DoNotOptimize(buffer.get());
            resource->release();
        }
    }
}

}

BENCHMARK(ResourceLibraryRead_kavelin)->Name("ResourceLibraryRead/kavelin")->Unit(benchmark::kMillisecond);
BENCHMARK(ResourceLibraryRead_baseline)->Name("ResourceLibraryRead/baseline")->Unit(benchmark::kMillisecond);
