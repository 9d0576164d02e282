#pragma once

// What the resource manager's tests share: a depot repository in the test's
// own folder holding real packages, the process context with a message log
// and a recording scene manager, and a manager made through the export.

#include "outside/plix/testing/recording_scene_manager.h"
#include "resmgr/kav_res.h"
#include "src/interfaces/res_interfaces.h"
#include "src/context.h"
#include "src/message_log.h"
#include "src/rtl/unicode.h"
#include "storage/depot/tests/depot_fixture.h"

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

namespace res_test {

using namespace depot_test;

using plix_test::RecordingSceneManager;

/// The text of a resource read through its read operation.
inline std::string read_all(res::resIResource& resource)
{
    std::string bytes;
    char block[333];
    while (LONG count = resource.read(block, sizeof(block)))
        bytes.append(block, static_cast<std::size_t>(count));
    return bytes;
}

/// A manager over a repository holding the packages cat:mod (identifiers
/// cat:mod and alt:mod), cat:ui and cat2:mod2 for the depot, the module
/// folder fcat:fmod for the file storage, a module folder fo:my outside the
/// repository ("outside mods/my mod") and two plain files; the context has a
/// message log and a recording scene manager.
class ResTest : public DepotTest {
protected:
    ResTest()
    {
        Lom lom = simple_lom("cat", "mod");
        lom.identifiers.push_back({ "alt", "mod" });
        std::vector<ZipEntry> mod = package_entries(lom);
        mod.push_back({ "my page.html", "<html>spaced</html>" });
        mod.push_back({ "ten.bin", "0123456789" });
        mod.push_back({ "empty.bin", "" });
        mod.push_back({ "img/a-b.png", "a-b image" });
        EXPECT_EQ(import(make_package("mod.kav", mod)), 0);
        std::vector<ZipEntry> ui = package_entries(simple_lom("cat", "ui"));
        ui.push_back({ "ui.xml", "<ui/>" });
        EXPECT_EQ(import(make_package("ui.kav", ui)), 0);
        std::vector<ZipEntry> mod2 = package_entries(simple_lom("cat2", "mod2"));
        mod2.push_back({ "b.png", "bee" });
        EXPECT_EQ(import(make_package("mod2.kav", mod2)), 0);
        make_module_folder(repo() / "db" / "fcat" / "fmod", "fcat", "fmod", "folder page");
        make_module_folder(folder() / "outside mods" / "my mod", "fo", "my", "my page");
        kav::testing::write_file(folder() / "plain.txt", "plain text");
        kav::testing::write_file(folder() / "empty.txt", "");

        m_context.message_log = &m_log;
        m_context.scene_manager = &m_scene;
        EXPECT_EQ(CreateResourceManager(&m_context), 0);
    }
    ~ResTest() override
    {
        DestroyResourceManager();
        m_context.message_log = nullptr;
        m_context.scene_manager = nullptr;
        m_context.resource_provider = nullptr;
    }

    res::resIResourceManager& manager() { return *m_context.resource_manager; }

    /// A module kept as a plain folder, as the file storage serves it.
    static void make_module_folder(const fs::path& path, const std::string& catalog, const std::string& entry,
        const std::string& page)
    {
        fs::create_directories(path / "META-INF");
        fs::create_directories(path / "img");
        const Lom lom = simple_lom(catalog, entry);
        kav::testing::write_file(path / "imsmanifest.xml", manifest_with(lom));
        kav::testing::write_file(path / "META-INF" / "manifest.xml", lom.xml());
        kav::testing::write_file(path / "META-INF" / "tech-data.xml", "<tech-data/>");
        kav::testing::write_file(path / "page.html", page);
        kav::testing::write_file(path / "img" / "f.png", "f png");
    }

    /// "kav-module://file:" and the folder's path with '|' for each '/'.
    static std::wstring folder_url(const fs::path& path)
    {
        std::wstring text = path.wstring();
        std::replace(text.begin(), text.end(), L'/', L'|');
        return L"kav-module://file:" + text;
    }

    /// The bytes behind a reference; "<miss>" when get_resource misses.
    std::string fetch(const std::wstring& reference)
    {
        res::resIResource* resource = nullptr;
        if (manager().get_resource(reference.c_str(), &resource, 0) != S_OK)
            return resource ? "<miss with resource>" : "<miss>";
        std::string bytes = read_all(*resource);
        resource->release();
        return bytes;
    }

    std::wstring resolved(const std::wstring& reference)
    {
        wchar_t buffer[1024];
        manager().resolve(reference.c_str(), buffer, 1024);
        return buffer;
    }

    kav::kavContext& m_context = kav::kavContext::instance();
    kav::MessageLog m_log;
    RecordingSceneManager m_scene;
};

}
