// Copying 1,000 small resources of one module into the shared temporary
// storage, one extract_to_temp each, against minizip writing the same entries
// to files under the same names (one handle, an index of entry names). The
// resource manager has the module open as its current one; each iteration
// starts from an empty storage, and the clearing is not timed on either side.
#include "bench/bench_repository.h"
#include "resmgr/kav_res.h"
#include "src/interfaces/res_interfaces.h"
#include "src/context.h"
#include "src/identifier.h"
#include "src/module_manager.h"
#include "src/xml_namespaces.h"

#include <benchmark/benchmark.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int k_resources = 1000;

std::string entry_name(int index)
{
    char name[32];
    std::snprintf(name, sizeof(name), "r/%04d.txt", index);
    return name;
}

/// A folder of its own, made the temporary folder and the current folder,
/// holding a repository with the module bench:extract and a copy of its
/// package for the floor.
class ExtractModule {
public:
    ExtractModule()
        : m_repository(temp_folder_in(bench::make_work_folder("kav-extract-bench")))
    {
        bench::write_module_package(package(), "extract", [](zipFile zip) {
            for (int i = 0; i < k_resources; ++i)
                bench::add_zip_entry(zip, entry_name(i), "resource " + std::to_string(i) + std::string(80, 'x'));
        });
        m_repository.put(package(), "extract");
    }

    fs::path package() const { return m_repository.folder() / "extract.kav"; }
    fs::path floor_folder() const { return m_repository.folder() / "floor"; }

private:
    /// Makes the folder's "temp" the temporary folder; answers the folder.
    static fs::path temp_folder_in(const fs::path& folder)
    {
        fs::create_directories(folder / "temp");
        setenv("TMPDIR", (folder / "temp").c_str(), 1);
        return folder;
    }

    bench::Repository m_repository;
};

ExtractModule& repository()
{
    static ExtractModule made;
    return made;
}

void TempExtract_kavelin(benchmark::State& state)
{
    repository();
    kav::kavContext& context = kav::kavContext::instance();
    if (CreateResourceManager(&context) != 0 || !context.resource_manager)
        std::abort();
    res::resIResourceManager& manager = *context.resource_manager;
    manager.set_module_base(L"kav-module://bench:extract/");
    std::vector<std::wstring> urls;
    for (int i = 0; i < k_resources; ++i) {
        const std::string name = entry_name(i);
        urls.push_back(L"kav-module://bench:extract/" + std::wstring(name.begin(), name.end()));
    }
    for (auto _ : state) {
        for (const std::wstring& url : urls) {
            if (manager.extract_to_temp(url.c_str(), nullptr) < 28)
                std::abort();
        }
        state.PauseTiming();
        manager.clear_temp();
        state.ResumeTiming();
    }
    DestroyResourceManager();
}

void TempExtract_baseline(benchmark::State& state)
{
    unzFile archive = unzOpen64(repository().package().c_str());
    if (!archive)
        std::abort();
    std::map<std::string, unz64_file_pos> index;
    char name[256];
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK; status = unzGoToNextFile(archive)) {
        unz_file_info64 info {};
        unz64_file_pos position {};
        if (unzGetCurrentFileInfo64(archive, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK
            || unzGetFilePos64(archive, &position) != UNZ_OK)
            std::abort();
        index.emplace(name, position);
    }
    std::vector<std::string> names;
    for (int i = 0; i < k_resources; ++i)
        names.push_back(entry_name(i));
    const fs::path folder = repository().floor_folder();
    char block[4096];
    for (auto _ : state) {
        fs::create_directories(folder / "r");
        for (const std::string& entry : names) {
            auto found = index.find(entry);
            if (found == index.end() || unzGoToFilePos64(archive, &found->second) != UNZ_OK
                || unzOpenCurrentFile(archive) != UNZ_OK)
                std::abort();
            const int fd = ::open((folder / entry).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0)
                std::abort();
            for (int count; (count = unzReadCurrentFile(archive, block, sizeof(block))) > 0;) {
                if (::write(fd, block, static_cast<std::size_t>(count)) != count)
                    std::abort();
            }
            ::close(fd);
            unzCloseCurrentFile(archive);
        }
        state.PauseTiming();
        fs::remove_all(folder);
        state.ResumeTiming();
    }
    unzClose(archive);
}

}

BENCHMARK(TempExtract_kavelin)->Name("TempExtract/kavelin")->Unit(benchmark::kMillisecond);
BENCHMARK(TempExtract_baseline)->Name("TempExtract/baseline")->Unit(benchmark::kMillisecond);
