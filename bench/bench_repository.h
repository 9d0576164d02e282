#pragma once

// What the benchmarks over a repository share: a work folder of their own, a
// depot repository in it made the current folder, and a module package
// written with minizip and imported through the real depot plug-in.

#include "bench/work_folder.h"
#include "platform/win32/library.h"
#include "src/module_manager.h"
#include "src/xml_namespaces.h"

#include <minizip/zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>

namespace bench {

namespace fs = std::filesystem;

/// count search records, modules bench:module-0 ... titled "Lesson <n>" in
/// English and German, as the depot writes them, into folder.
inline void write_search_records(const fs::path& folder, int count)
{
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        std::ofstream(folder / ("bench-module-" + n + ".xml"), std::ios::binary)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lom xmlns=\"" << kav::lom_namespace
            << "\">\n  <general>\n    <identifier>\n      <catalog>bench</catalog>\n      <entry>module-" << n
            << "</entry>\n    </identifier>\n    <title>\n      <string language=\"en\">Lesson " << n
            << "</string>\n      <string language=\"de\">Lektion " << n
            << "</string>\n    </title>\n    <language>en</language>\n  </general>\n</lom>\n";
    }
}

inline void add_zip_entry(zipFile zip, const std::string& name, const std::string& data)
{
    zip_fileinfo info {};
    if (zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
            Z_DEFAULT_COMPRESSION)
            != ZIP_OK
        || zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) != ZIP_OK
        || zipCloseFileInZip(zip) != ZIP_OK)
        std::abort();
}

/// Writes the package of module "bench:<entry>": its manifest and metadata,
/// then whatever add_resources puts in.
inline void write_module_package(const fs::path& package, const std::string& entry,
    const std::function<void(zipFile)>& add_resources)
{
    const std::string lom = std::string("<lom xmlns=\"") + kav::lom_namespace
        + "\"><general><identifier><catalog>bench</catalog><entry>" + entry
        + "</entry></identifier></general></lom>";
    zipFile zip = zipOpen(package.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        std::abort();
    add_zip_entry(zip, "imsmanifest.xml",
        std::string("<?xml version=\"1.0\"?><manifest identifier=\"m\" xmlns=\"") + kav::imscp_namespace
            + "\"><metadata>" + lom + "</metadata><organizations/><resources/></manifest>");
    add_zip_entry(zip, "META-INF/manifest.xml", lom);
    add_resources(zip);
    if (zipClose(zip, nullptr) != ZIP_OK)
        std::abort();
}

/// A depot repository in folder ("repo", named by its depot.ini), with folder
/// made the current folder; the depot plug-in is loaded while it lives.
class Repository {
public:
    explicit Repository(fs::path folder)
        : m_folder(std::move(folder))
    {
        fs::create_directories(m_folder / "repo" / "db");
        std::ofstream(m_folder / "depot.ini") << "[common]\nroot=" << (m_folder / "repo").string() << "\n";
        fs::current_path(m_folder);
        m_depot = LoadLibraryA(KAV_DEPOT_PLUGIN);
        auto open = reinterpret_cast<kav::KAVModuleManager* (*)(void*, void*)>(GetProcAddress(m_depot, "open_storage"));
        if (!open)
            std::abort();
        m_storage.reset(open(nullptr, nullptr));
    }
    ~Repository()
    {
        m_storage.reset();
        FreeLibrary(m_depot);
        std::error_code error;
        fs::remove_all(m_folder, error);
    }
    Repository(const Repository&) = delete;
    Repository& operator=(const Repository&) = delete;

    /// Imports the package; aborts unless it is stored as module "bench:<entry>".
    void put(const fs::path& package, const std::string& entry)
    {
        char id[260] = {};
        if (m_storage->put_module(package.c_str(), id, sizeof(id)) != 0 || std::string(id) != "bench:" + entry)
            std::abort();
    }

    const fs::path& folder() const { return m_folder; }
    kav::KAVModuleManager& storage() { return *m_storage; }

private:
    fs::path m_folder;
    HMODULE m_depot = nullptr;
    std::unique_ptr<kav::KAVModuleManager> m_storage;
};

}
