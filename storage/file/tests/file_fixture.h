#pragma once

// What the file-storage tests share: the plug-in and a repository in the
// test's own folder (storage/common/tests/storage_fixture.h), and module
// folders written by the test.

#include "storage/common/tests/storage_fixture.h"

#include <string>
#include <vector>

namespace file_test {

using namespace storage_test;

/// file.plg, loaded as its users load it.
class FilePlugin : public StoragePlugin {
public:
    FilePlugin()
        : StoragePlugin(KAV_FILE_PLUGIN)
    {
    }
};

/// Writes a file, making its folders.
inline void put_file(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    kav::testing::write_file(path, content);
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
class FileTest : public RepositoryTest {
protected:
    FileTest()
        : RepositoryTest(KAV_FILE_PLUGIN)
    {
    }

    fs::path module_folder(const std::string& catalog, const std::string& entry) const
    {
        return repo() / "db" / catalog / entry;
    }
    /// A complete module stored as cat:mod.
    std::shared_ptr<kav::KAVModule> stored_module()
    {
        make_module(module_folder("cat", "mod"), "cat", "mod");
        return open({ L"cat", L"mod" });
    }
};

}
