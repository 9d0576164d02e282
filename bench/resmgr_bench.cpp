// Resolving and reading 10,000 small resources of one module through the
// resource manager (relative names against the module base), against minizip
// with one handle on the same package and an index of the entry names made
// beforehand. Both read the package that the depot plug-in imported into a
// repository of its own.
#include "bench/bench_repository.h"
#include "resmgr/kav_res.h"
#include "src/interfaces/res_interfaces.h"
#include "src/context.h"
#include "src/identifier.h"
#include "src/module.h"
#include "src/module_manager.h"
#include "src/rtl/stream.h"
#include "src/xml_namespaces.h"

#include <benchmark/benchmark.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int k_resources = 10000;

std::string entry_name(int index)
{
    char name[32];
    std::snprintf(name, sizeof(name), "r/%05d.txt", index);
    return name;
}

std::wstring wide_name(int index)
{
    const std::string name = entry_name(index);
    return std::wstring(name.begin(), name.end());
}

/// The repository holding the module bench:many.
class ManyResources {
public:
    ManyResources()
        : m_repository(bench::make_work_folder("kav-resmgr-bench"))
    {
        const fs::path package = m_repository.folder() / "many.kav";
        bench::write_module_package(package, "many", [](zipFile zip) {
            for (int i = 0; i < k_resources; ++i)
                bench::add_zip_entry(zip, entry_name(i), "resource " + std::to_string(i) + std::string(80, 'x'));
        });
        m_repository.put(package, "many");
    }

    /// The package as the repository stores it.
    fs::path stored_package() const { return m_repository.folder() / "repo" / "db" / "bench" / "many.zip"; }

private:
    bench::Repository m_repository;
};

ManyResources& repository()
{
    static ManyResources made;
    return made;
}

void ModuleResourceRead_kavelin(benchmark::State& state)
{
    repository();
    kav::kavContext& context = kav::kavContext::instance();
    if (CreateResourceManager(&context) != 0 || !context.resource_manager)
        std::abort();
    res::resIResourceManager& manager = *context.resource_manager;
    manager.set_module_base(L"kav-module://bench:many");
    std::vector<std::wstring> names;
    for (int i = 0; i < k_resources; ++i)
        names.push_back(wide_name(i));
    char buffer[256];
    std::int64_t bytes = 0;
    for (auto _ : state) {
        for (const std::wstring& name : names) {
            res::resIResource* resource = nullptr;
            if (manager.get_resource(name.c_str(), &resource, 0) != S_OK)
                std::abort();
            while (LONG count = resource->read(buffer, sizeof(buffer)))
                bytes += count;
            resource->release();
        }
    }
    benchmark::DoNotOptimize(bytes);
    DestroyResourceManager();
}

void ModuleResourceRead_baseline(benchmark::State& state)
{
    unzFile archive = unzOpen64(repository().stored_package().c_str());
    if (!archive)
        std::abort();
    std::unordered_map<std::string, unz64_file_pos> index;
    char name[256];
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK; status = unzGoToNextFile(archive)) {
        unz64_file_pos position {};
        if (unzGetCurrentFileInfo64(archive, nullptr, name, sizeof(name), nullptr, 0, nullptr, 0) == UNZ_OK
            && unzGetFilePos64(archive, &position) == UNZ_OK)
            index.emplace(name, position);
    }
    std::vector<std::string> names;
    for (int i = 0; i < k_resources; ++i)
        names.push_back(entry_name(i));
    char buffer[256];
    std::int64_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& entry : names) {
            auto found = index.find(entry);
            if (found == index.end() || unzGoToFilePos64(archive, &found->second) != UNZ_OK
                || unzOpenCurrentFile(archive) != UNZ_OK)
                std::abort();
            while (int count = unzReadCurrentFile(archive, buffer, sizeof(buffer))) {
                if (count < 0)
                    break;
                bytes += count;
            }
            unzCloseCurrentFile(archive);
        }
    }
    unzClose(archive);
    benchmark::DoNotOptimize(bytes);
}

}

BENCHMARK(ModuleResourceRead_kavelin)->Name("ModuleResourceRead/kavelin")->Unit(benchmark::kMillisecond);
BENCHMARK(ModuleResourceRead_baseline)->Name("ModuleResourceRead/baseline")->Unit(benchmark::kMillisecond);
