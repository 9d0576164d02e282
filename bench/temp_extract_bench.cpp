// Copying 1,000 small resources of one module into the shared temporary
// storage, one extract_to_temp each, against minizip writing the same entries
// to files under the same names (one handle, an index of entry names). The
// resource manager has the module open as its current one; each iteration
// starts from an empty storage, and the clearing is not timed on either side.
#include "platform/win32/library.h"
#include "resmgr/kav_res.h"
#include "resmgr/res_interfaces.h"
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

void add_entry(zipFile zip, const std::string& name, const std::string& data)
{
    zip_fileinfo info {};
    if (zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
            Z_DEFAULT_COMPRESSION)
            != ZIP_OK
        || zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) != ZIP_OK
        || zipCloseFileInZip(zip) != ZIP_OK)
        std::abort();
}

/// A folder of its own, made the temporary folder and the current folder,
/// holding a repository with the module bench:extract and a copy of its
/// package for the floor; removed at exit.
class Repository {
public:
    Repository()
    {
        const char* temp = std::getenv("TMPDIR");
        std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/kav-extract-bench-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        m_folder = pattern;
        fs::create_directories(m_folder / "repo" / "db");
        fs::create_directories(m_folder / "temp");
        setenv("TMPDIR", (m_folder / "temp").c_str(), 1);
        std::ofstream(m_folder / "depot.ini") << "[common]\nroot=" << (m_folder / "repo").string() << "\n";
        fs::current_path(m_folder);

        const std::string lom = std::string("<lom xmlns=\"") + kav::lom_namespace
            + "\"><general><identifier><catalog>bench</catalog><entry>extract</entry></identifier></general></lom>";
        zipFile zip = zipOpen(package().c_str(), APPEND_STATUS_CREATE);
        if (!zip)
            std::abort();
        add_entry(zip, "imsmanifest.xml",
            std::string("<?xml version=\"1.0\"?><manifest identifier=\"m\" xmlns=\"") + kav::imscp_namespace
                + "\"><metadata>" + lom + "</metadata><organizations/><resources/></manifest>");
        add_entry(zip, "META-INF/manifest.xml", lom);
        for (int i = 0; i < k_resources; ++i)
            add_entry(zip, entry_name(i), "resource " + std::to_string(i) + std::string(80, 'x'));
        if (zipClose(zip, nullptr) != ZIP_OK)
            std::abort();

        m_depot = LoadLibraryA(KAV_DEPOT_PLUGIN);
        auto open = reinterpret_cast<kav::KAVModuleManager* (*)(void*, void*)>(GetProcAddress(m_depot, "open_storage"));
        if (!open)
            std::abort();
        std::unique_ptr<kav::KAVModuleManager> storage(open(nullptr, nullptr));
        char id[260] = {};
        if (storage->put_module(package().c_str(), id, sizeof(id)) != 0 || std::string(id) != "bench:extract")
            std::abort();
    }
    ~Repository()
    {
        FreeLibrary(m_depot);
        std::error_code error;
        fs::remove_all(m_folder, error);
    }

    fs::path package() const { return m_folder / "extract.kav"; }
    fs::path floor_folder() const { return m_folder / "floor"; }

private:
    fs::path m_folder;
    HMODULE m_depot = nullptr;
};

Repository& repository()
{
    static Repository made;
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
