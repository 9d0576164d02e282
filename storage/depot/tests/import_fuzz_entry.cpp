// Imports one input into a repository of its own as the depot imports a
// module package, then opens the module, reads its record, technical data and
// manifest, searches the repository and removes the module again. The first
// byte chooses what the rest is: even, the package file itself; odd, the texts
// read from a package (manifest, record, technical data, a search record of
// the repository and a query, in that order, each ended by the bytes 01 02),
// packed into a well-formed package first. Built as a libFuzzer target with
// clang, and called by the ordinary tests over the saved malformed inputs
// (fuzz/import).

#include "src/module.h"
#include "src/metadata.h"
#include "src/rtl/stream.h"
#include "storage/depot/depot_storage.h"

#include <minizip/zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

/// The process's own folder, removed at exit.
const fs::path& work_folder()
{
    static const fs::path folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/kav-import-fuzz-XXXXXX";
        if (!mkdtemp(name.data()))
            std::abort();
        return fs::path(name);
    }();
    static const struct Remove {
        ~Remove()
        {
            std::error_code error;
            fs::remove_all(folder, error);
        }
    } remove;
    return folder;
}

void write_file(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// The texts of an input in odd mode; missing ones are empty.
std::vector<std::string> texts_of(std::string_view rest)
{
    std::vector<std::string> texts;
    while (texts.size() < 4) {
        const std::size_t end = rest.find("\x01\x02");
        if (end == std::string_view::npos)
            break;
        texts.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end + 2);
    }
    texts.emplace_back(rest);
    texts.resize(5);
    return texts;
}

/// A package of stored entries; false when minizip could not write it.
bool write_package(const fs::path& path, const std::vector<std::pair<const char*, std::string>>& entries)
{
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool written = true;
    for (const auto& [name, data] : entries) {
        zip_fileinfo info {};
        written = written && zipOpenNewFileInZip64(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0) == ZIP_OK
            && zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK
            && zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && written;
}

std::size_t read_all(const std::shared_ptr<kav::Stream>& stream)
{
    if (!stream)
        return 0;
    char buffer[4096];
    std::size_t total = 0;
    for (std::uint64_t got; (got = stream->read(buffer, sizeof buffer)) > 0;)
        total += got;
    return total;
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const fs::path& folder = work_folder();
    const fs::path repository = folder / "repository";
    std::error_code error;
    fs::remove_all(repository, error);
    fs::create_directories(repository / "db");
    fs::create_directories(repository / "search");
    const fs::path package = folder / "module.kav";
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::wstring query = L"<search><simple><string>a</string></simple></search>";
    if (data[0] % 2 == 0) {
        write_file(package, rest);
    } else {
        const std::vector<std::string> texts = texts_of(rest);
        if (!write_package(package,
                { { "imsmanifest.xml", texts[0] }, { "META-INF/manifest.xml", texts[1] },
                    { "META-INF/tech-data.xml", texts[2] }, { "scene.xml", "<scene/>" } }))
            return 0;
        write_file(repository / "search" / "saved-record.xml", texts[3]);
        if (!texts[4].empty())
            query.assign(texts[4].begin(), texts[4].end());
    }

    depotStorage storage;
    storage.set_repository_base(repository.wstring().c_str());
    char id[260] = {};
    if (storage.put_module(package.c_str(), id, sizeof id) == 0) {
        const std::string text = id;
        const std::size_t colon = text.find(':');
        if (colon == std::string::npos)
            __builtin_trap(); // an imported module is named catalog:entry
        const std::string catalog = text.substr(0, colon);
        const std::string entry = text.substr(colon + 1);
        const kav::Identifier identifier { std::wstring(catalog.begin(), catalog.end()),
            std::wstring(entry.begin(), entry.end()) };
        if (const std::shared_ptr<kav::KAVModule> module = storage.open_module(&identifier)) {
            if (const std::shared_ptr<kav::KAVMetaData> metadata = module->metadata()) {
                metadata->get_all_id();
                metadata->get_relations(0);
            }
            read_all(module->open_metadata());
            read_all(module->open_tech_data());
            read_all(module->open_stream(L"scene.xml"));
            module->get_organizations();
            module->get_relations(0);
        }
    }
    if (void* search = storage.open_find(query.c_str(), 0)) {
        int hits = 0;
        for (const kav::find_result* hit = storage.first_find(search); hit && hits < 100; hit = storage.next_find(search))
            ++hits;
        storage.close_find(search);
    }
    if (id[0])
        storage.del_module(id);
    return 0;
}
