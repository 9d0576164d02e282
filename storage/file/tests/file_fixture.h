#pragma once

// What the file-storage tests share: the plug-in loaded through the real
// loader, a repository in the test's own folder, and module folders written
// by the test.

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
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace file_test {

namespace fs = std::filesystem;

/// file.plg, loaded as its users load it. Keep it alive longer than
/// everything it made.
class FilePlugin {
public:
    using open_storage_fn = kav::KAVModuleManager* (*)(void*, void*);

    FilePlugin()
        : m_library(LoadLibraryA(KAV_FILE_PLUGIN))
    {
        if (!m_library)
            throw std::runtime_error("file.plg does not load: " + win32::last_library_error());
        auto info = reinterpret_cast<get_kav_plugin_info_fn>(GetProcAddress(m_library, "get_kav_plugin_info"));
        m_open = reinterpret_cast<open_storage_fn>(GetProcAddress(m_library, "open_storage"));
        if (!info || !m_open || !info() || !(info()->kind & kav_plugin_kind_storage))
            throw std::runtime_error("file.plg is no storage plug-in");
        m_info = info();
    }
    ~FilePlugin() { FreeLibrary(m_library); }
    FilePlugin(const FilePlugin&) = delete;
    FilePlugin& operator=(const FilePlugin&) = delete;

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

inline std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

/// Writes a file, making its folders.
inline void put_file(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    kav::testing::write_file(path, content);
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

/// The lom:general element of a record with one identifier, its relations
/// (catalog:entry texts) after it; prefix is put before every element name.
inline std::string lom_content(const std::string& catalog, const std::string& entry,
    const std::vector<std::string>& requires_, const std::string& prefix)
{
    const std::string p = prefix;
    std::string xml = "<" + p + "general><" + p + "identifier><" + p + "catalog>" + catalog + "</" + p + "catalog><"
        + p + "entry>" + entry + "</" + p + "entry></" + p + "identifier></" + p + "general>";
    for (const std::string& text : requires_) {
        std::size_t colon = text.find(':');
        xml += "<" + p + "relation><" + p + "kind><" + p + "source>LOMv1.0</" + p + "source><" + p
            + "value>requires</" + p + "value></" + p + "kind><" + p + "resource><" + p + "identifier><" + p
            + "catalog>" + text.substr(0, colon) + "</" + p + "catalog><" + p + "entry>" + text.substr(colon + 1)
            + "</" + p + "entry></" + p + "identifier></" + p + "resource></" + p + "relation>";
    }
    return xml;
}

/// A LOM record as a document of its own.
inline std::string lom_document(const std::string& catalog, const std::string& entry,
    const std::vector<std::string>& requires_ = {})
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lom xmlns=\"") + kav::lom_namespace + "\">"
        + lom_content(catalog, entry, requires_, "") + "</lom>\n";
}

/// An IMS manifest; metadata is what goes inside imscp:metadata.
inline std::string manifest(const std::string& metadata)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest identifier=\"m\" xmlns=\"")
        + kav::imscp_namespace + "\" xmlns:adlcp=\"" + kav::adlcp_namespace + "\" xmlns:lom=\"" + kav::lom_namespace
        + "\"><metadata>" + metadata
        + "</metadata><organizations default=\"o\"><organization identifier=\"o\"><title>t</title>"
          "</organization></organizations><resources/></manifest>\n";
}

/// A manifest carrying the record inline.
inline std::string manifest_with(const std::string& catalog, const std::string& entry,
    const std::vector<std::string>& requires_ = {})
{
    return manifest("<lom:lom>" + lom_content(catalog, entry, requires_, "lom:") + "</lom:lom>");
}

inline const std::string png_bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, 'a');

/// A complete module folder: inline record, technical data, a scene and
/// images/a.png, images/sub/b.png.
inline void make_module(const fs::path& folder, const std::string& catalog, const std::string& entry)
{
    put_file(folder / "imsmanifest.xml", manifest_with(catalog, entry));
    put_file(folder / "META-INF" / "tech-data.xml", "<tech-data><size>3</size></tech-data>");
    put_file(folder / "scene.xml", "<scene><image src=\"images/a.png\"/></scene>");
    put_file(folder / "images" / "a.png", png_bytes);
    put_file(folder / "images" / "sub" / "b.png", "b-bytes");
}

/// A test with a repository "repo" (with its "db" folder) in a fresh folder
/// that is the current one, named there by ".\depot.ini".
class FileTest : public ::testing::Test {
protected:
    FileTest()
        : m_folder(kav::testing::fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name()))
        , m_current(m_folder)
    {
        fs::create_directories(repo() / "db");
        kav::testing::write_file(m_folder / "depot.ini", "[common]\nroot=" + repo().string() + "\n");
        m_storage = m_plugin.open_storage();
    }

    fs::path folder() const { return m_folder; }
    fs::path repo() const { return m_folder / "repo"; }
    fs::path module_folder(const std::string& catalog, const std::string& entry) const
    {
        return repo() / "db" / catalog / entry;
    }
    kav::KAVModuleManager& storage() { return *m_storage; }

    std::shared_ptr<kav::KAVModule> open(const kav::Identifier& id) { return storage().open_module(&id); }

    /// A complete module stored as cat:mod.
    std::shared_ptr<kav::KAVModule> stored_module()
    {
        make_module(module_folder("cat", "mod"), "cat", "mod");
        return open({ L"cat", L"mod" });
    }

    FilePlugin m_plugin;
    fs::path m_folder;
    kav::testing::CurrentFolder m_current;
    std::unique_ptr<kav::KAVModuleManager> m_storage;
};

}
