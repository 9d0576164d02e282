#pragma once

// What the depot tests share: the plug-in and a repository in the test's own
// folder (storage/common/tests/storage_fixture.h), and packages written with
// minizip.

#include "storage/common/tests/storage_fixture.h"

#include <minizip/zip.h>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace depot_test {

using namespace storage_test;

/// depot.plg, loaded as its users load it.
class DepotPlugin : public StoragePlugin {
public:
    DepotPlugin()
        : StoragePlugin(KAV_DEPOT_PLUGIN)
    {
    }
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
class DepotTest : public RepositoryTest {
protected:
    DepotTest()
        : RepositoryTest(KAV_DEPOT_PLUGIN)
    {
    }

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
};

}
