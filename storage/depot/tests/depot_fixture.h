#pragma once

// What the depot tests share: the plug-in loaded through the real loader, a
// repository in the test's own folder, and packages written with minizip.

#include "platform/win32/library.h"
#include "src/identifier.h"
#include "src/module.h"
#include "src/module_manager.h"
#include "src/plugin_info.h"
#include "src/rtl/stream.h"
#include "src/tests/test_folder.h"
#include "src/xml_namespaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <minizip/zip.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace depot_test {

namespace fs = std::filesystem;

/// depot.plg, loaded as its users load it. Keep it alive longer than
/// everything it made.
class DepotPlugin {
public:
    using open_storage_fn = kav::KAVModuleManager* (*)(void*, void*);

    DepotPlugin()
        : m_library(LoadLibraryA(KAV_DEPOT_PLUGIN))
    {
        if (!m_library)
            throw std::runtime_error("depot.plg does not load: " + win32::last_library_error());
        auto info = reinterpret_cast<get_kav_plugin_info_fn>(GetProcAddress(m_library, "get_kav_plugin_info"));
        m_open = reinterpret_cast<open_storage_fn>(GetProcAddress(m_library, "open_storage"));
        if (!info || !m_open || !info() || !(info()->kind & kav_plugin_kind_storage))
            throw std::runtime_error("depot.plg is no storage plug-in");
        m_info = info();
    }
    ~DepotPlugin() { FreeLibrary(m_library); }
    DepotPlugin(const DepotPlugin&) = delete;
    DepotPlugin& operator=(const DepotPlugin&) = delete;

    const kav_plugin_info& info() const { return *m_info; }
    std::unique_ptr<kav::KAVModuleManager> open_storage() const
    {
        return std::unique_ptr<kav::KAVModuleManager>(m_open(nullptr, nullptr));
    }

private:
    HMODULE m_library;
    open_storage_fn m_open = nullptr;
    const kav_plugin_info* m_info = nullptr;
};

struct ZipEntry {
    std::string name; // as stored: code page 866 bytes, any separator
    std::string data;
    bool deflate = true;
};

inline void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries)
{
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        throw std::runtime_error("cannot make " + path.string());
    for (const ZipEntry& entry : entries) {
        zip_fileinfo info {};
        const int method = entry.deflate ? Z_DEFLATED : 0;
        if (zipOpenNewFileInZip64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                entry.deflate ? Z_DEFAULT_COMPRESSION : 0, 0)
                != ZIP_OK
            || zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size())) != ZIP_OK
            || zipCloseFileInZip(zip) != ZIP_OK)
            throw std::runtime_error("cannot write " + entry.name);
    }
    if (zipClose(zip, nullptr) != ZIP_OK)
        throw std::runtime_error("cannot close " + path.string());
}

inline std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

/// Every file and folder below folder, relative to it, sorted.
inline std::vector<std::string> files_below(const fs::path& folder)
{
    std::vector<std::string> names;
    if (!fs::exists(folder))
        return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string read_stream(kav::Stream& stream)
{
    std::string bytes;
    char block[1000];
    while (std::uint64_t count = stream.read(block, sizeof(block)))
        bytes.append(block, count);
    return bytes;
}

/// A LOM record in the standard namespace.
struct Lom {
    std::vector<std::pair<std::string, std::string>> identifiers; // catalog, entry
    std::vector<std::pair<std::string, std::string>> titles;      // language (may be empty), text
    std::vector<std::string> requires_;                           // catalog:entry
    std::string extra;                                            // more of lom:general, as XML

    std::string general() const
    {
        std::string xml = "<general>";
        for (const auto& [catalog, entry] : identifiers)
            xml += "<identifier><catalog>" + catalog + "</catalog><entry>" + entry + "</entry></identifier>";
        if (!titles.empty()) {
            xml += "<title>";
            for (const auto& [language, text] : titles)
                xml += (language.empty() ? std::string("<string>") : "<string language=\"" + language + "\">")
                    + text + "</string>";
            xml += "</title>";
        }
        return xml + extra + "</general>";
    }

    std::string relations() const
    {
        std::string xml;
        for (const std::string& text : requires_) {
            std::size_t colon = text.find(':');
            xml += "<relation><kind><source>LOMv1.0</source><value>requires</value></kind><resource><identifier>"
                   "<catalog>"
                + text.substr(0, colon) + "</catalog><entry>" + text.substr(colon + 1)
                + "</entry></identifier></resource></relation>";
        }
        return xml;
    }

    /// The record as a document of its own.
    std::string xml() const
    {
        return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lom xmlns=\"") + kav::lom_namespace
            + "\">" + general() + relations() + "</lom>\n";
    }
};

/// An IMS manifest; metadata is what goes inside imscp:metadata.
inline std::string manifest(const std::string& metadata)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest identifier=\"m\" xmlns=\"")
        + kav::imscp_namespace + "\" xmlns:adlcp=\"" + kav::adlcp_namespace + "\" xmlns:lom=\"" + kav::lom_namespace
        + "\"><metadata>" + metadata
        + "</metadata><organizations default=\"o\"><organization identifier=\"o\"><title>t</title>"
          "</organization></organizations><resources/></manifest>\n";
}

/// A manifest carrying the record inline, written with the lom prefix that the
/// manifest declares.
inline std::string manifest_with(const Lom& lom)
{
    std::string general = lom.general() + lom.relations();
    // Prefix every element of the record.
    std::string prefixed;
    for (std::size_t i = 0; i < general.size(); ++i) {
        prefixed += general[i];
        if (general[i] == '<')
            prefixed += general[i + 1] == '/' ? (++i, "/lom:") : "lom:";
    }
    return manifest("<lom:lom>" + prefixed + "</lom:lom>");
}

/// A complete package: inline record, the record in META-INF, technical data
/// and a few files.
inline std::vector<ZipEntry> package_entries(const Lom& lom)
{
    return {
        { "imsmanifest.xml", manifest_with(lom) },
        { "META-INF/manifest.xml", lom.xml() },
        { "META-INF/tech-data.xml", "<tech-data><size>3</size></tech-data>" },
        { "images/", "" },
        { "images/a.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, 'a') },
        { "scene.xml", "<scene><image src=\"images/a.png\"/></scene>" },
    };
}

inline Lom simple_lom(const std::string& catalog, const std::string& entry)
{
    return Lom { { { catalog, entry } }, { { "en", "Module " + entry } }, {}, {} };
}

inline std::wstring wide(const fs::path& path)
{
    return path.wstring();
}

/// The "file" identifier of a path.
inline kav::Identifier file_id(const fs::path& path)
{
    return { L"file", path.wstring() };
}

/// A test with a repository "repo" (with its "db" folder) in a fresh folder
/// that is the current one, named there by ".\depot.ini".
class DepotTest : public ::testing::Test {
protected:
    DepotTest()
        : m_folder(kav::testing::fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name()))
        , m_current(m_folder)
    {
        fs::create_directories(repo() / "db");
        kav::testing::write_file(m_folder / "depot.ini", "[common]\nroot=" + repo().string() + "\n");
        m_storage = m_plugin.open_storage();
    }

    fs::path folder() const { return m_folder; }
    fs::path repo() const { return m_folder / "repo"; }
    kav::KAVModuleManager& storage() { return *m_storage; }

    /// Writes a package into the test's folder and returns its path.
    fs::path make_package(const std::string& name, const std::vector<ZipEntry>& entries)
    {
        fs::path path = m_folder / name;
        write_zip(path, entries);
        return path;
    }

    long import(const fs::path& package, std::string* id_text = nullptr)
    {
        char out[260] = {};
        long result = storage().put_module(package.c_str(), out, sizeof(out));
        if (id_text)
            *id_text = out;
        return result;
    }

    std::shared_ptr<kav::KAVModule> open(const kav::Identifier& id) { return storage().open_module(&id); }

    DepotPlugin m_plugin;
    fs::path m_folder;
    kav::testing::CurrentFolder m_current;
    std::unique_ptr<kav::KAVModuleManager> m_storage;
};

}
