#include "res_fixture.h"

#include "platform/com/oleauto.h"
#include "src/module.h"

namespace res_test {
namespace {

using Resolution = ResTest;

TEST_F(Resolution, ReferencesNormaliseToAbsoluteUrls)
{
    const std::wstring abs = wide(folder());
    manager().set_ui_base(L"kav-module://ui-module:ui.default");
    manager().set_module_base(L"kav-module://cat:mod");
    ASSERT_EQ(manager().register_alias(L"lib", L"cat:mod", L"cat:libmod"), S_OK);
    ASSERT_EQ(manager().register_alias(L"bare", L"cat:mod", L"libmod"), S_OK);
    struct Case {
        std::wstring reference;
        std::wstring url;
    };
    const Case cases[] = {
        { L"ui:ui.xml", L"kav-module://ui-module:ui.default/ui.xml" },
        { L"images/a.png", L"kav-module://cat:mod/images/a.png" },
        { L":images/a.png", L"kav-module://cat:mod/images/a.png" },
        { L"images\\a.png", L"kav-module://cat:mod/images/a.png" },
        { L"kav-module://cat2:mod2/b.png", L"kav-module://cat2:mod2/b.png" },
        { L":kav-module://cat2:mod2/b.png", L"kav-module://cat2:mod2/b.png" },
        { L"lib:img/x.png", L"kav-module://cat:libmod/img/x.png" },
        { L"bare:img/x.png", L"kav-module://x-kav-module:libmod/img/x.png" },
        { L"org.example:entry/f.xml", L"kav-module://x-kav-module:org.example/entry/f.xml" },
        { L"a.b:c:d/e", L"kav-module://a.b:c/d/e" },
        { L"a.b:/e", L"kav-module://x-kav-module:a.b/e" },
        { L"file://" + abs + L"/plain.txt", L"file://" + abs + L"/plain.txt" },
        { L"file://localhost/x.png", L"file://localhost/x.png" },
        { L"http://example.org/x", L"http://example.org/x" },
        { L"", L"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kav::to_utf8(c.reference));
        EXPECT_EQ(resolved(c.reference), c.url);
        BSTR text = manager().resolve_bstr(c.reference.c_str());
        EXPECT_EQ(std::wstring(text, SysStringLen(text)), c.url);
        SysFreeString(text);
    }
}

TEST_F(Resolution, ResolveAlwaysTerminatesItsBuffer)
{
    manager().set_module_base(L"kav-module://cat:mod");
    const std::wstring url = L"kav-module://cat:mod/images/a.png";
    for (int length : { 1, 5, static_cast<int>(url.size()), static_cast<int>(url.size()) + 1, 60 }) {
        SCOPED_TRACE(length);
        std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'#');
        manager().resolve(L"images/a.png", buffer.data(), length);
        const std::size_t copied = std::min<std::size_t>(url.size(), static_cast<std::size_t>(length) - 1);
        EXPECT_EQ(std::wstring(buffer.data()), url.substr(0, copied));
        for (int i = static_cast<int>(copied); i < length; ++i)
            EXPECT_EQ(buffer[static_cast<std::size_t>(i)], L'\0');
        EXPECT_EQ(buffer[static_cast<std::size_t>(length)], L'#') << "nothing is written past the length";
    }
}

TEST_F(Resolution, ResourcesOfRealPackagesAndFiles)
{
    const std::wstring abs = wide(folder());
    const std::wstring package_url = L"kav-module://file:" + [&] {
        std::wstring path = wide(folder() / "mod2.kav");
        std::replace(path.begin(), path.end(), L'/', L'|');
        return path;
    }();
    manager().set_ui_base(L"kav-module://cat:ui/");
    ASSERT_EQ(manager().register_alias(L"lib", L"cat:mod", L"cat:mod"), S_OK);
    struct Case {
        std::wstring reference;
        std::string bytes;
        // exists() of a file URL only looks at the file system.
        bool file_exists = false;
    };
    const Case cases[] = {
        { L"kav-module://cat:mod/scene.xml", "<scene><image src=\"images/a.png\"/></scene>" },
        { L"kav-module://alt:mod/scene.xml", "<scene><image src=\"images/a.png\"/></scene>" },
        { L"kav-module://cat:mod/my page.html", "<html>spaced</html>" },
        { L"kav-module://cat2:mod2/b.png", "bee" },
        { L":kav-module://cat2:mod2/b.png", "bee" },
        // One ':' is skipped before the text is normalised, which skips one more.
        { L"::kav-module://cat2:mod2/b.png", "bee" },
        { L"lib:ten.bin", "0123456789" },
        { L"ui:ui.xml", "<ui/>" },
        { package_url + L"/b.png", "bee" },
        { L"file://" + abs + L"/plain.txt", "plain text" },
        { abs + L"/plain.txt", "plain text" },
        { L"kav-module://cat:mod/missing.png", "<miss>" },
        { L"kav-module://cat:nomod/scene.xml", "<miss>" },
        { L"kav-module://cat:mod/empty.bin", "" },
        { L"file://" + abs + L"/empty.txt", "<miss>", true },
        { L"file://" + abs + L"/none.txt", "<miss>" },
        { abs + L"/empty.txt", "<miss>" },
        { abs + L"/none.txt", "<miss>" },
        { L"http://example.org/plain.txt", "<miss>" },
        { L"", "<miss>" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kav::to_utf8(c.reference));
        EXPECT_EQ(fetch(c.reference), c.bytes);
        EXPECT_EQ(manager().exists(c.reference.c_str()), c.bytes != "<miss>" || c.file_exists);
    }
}

TEST_F(Resolution, RelativeNamesReadTheCurrentModuleAndNestedModulesAreTriedQuietlyFirst)
{
    manager().set_module_base(L"kav-module://cat:mod");
    EXPECT_EQ(fetch(L"scene.xml"), "<scene><image src=\"images/a.png\"/></scene>");
    m_scene.clear();
    m_log.get_text(false);

    EXPECT_EQ(fetch(L"kav-module://cat2:mod2/b.png"), "bee");
    // The nested candidate missed quietly: reported, not logged.
    const std::vector<std::vector<std::wstring>> nested { { L"no_found_resource", L"kav-module://cat:mod/cat2/mod2/b.png" } };
    EXPECT_EQ(m_scene.events(), nested);
    EXPECT_EQ(m_log.get_text(false), "");

    m_scene.clear();
    EXPECT_EQ(fetch(L"kav-module://cat2:mod2/none.png"), "<miss>");
    const std::vector<std::vector<std::wstring>> both {
        { L"no_found_resource", L"kav-module://cat:mod/cat2/mod2/none.png" },
        { L"no_found_resource", L"kav-module://cat2:mod2/none.png" },
    };
    EXPECT_EQ(m_scene.events(), both);
    EXPECT_EQ(m_log.get_text(false), "ResM:E Resource 'kav-module://cat2:mod2/none.png' not found.\n");

    // Files of the UI module are never looked for inside the current module.
    m_scene.clear();
    EXPECT_EQ(fetch(L"kav-module://ui-module:ui.default/none.png"), "<miss>");
    const std::vector<std::vector<std::wstring>> ui { { L"no_found_resource", L"kav-module://ui-module:ui.default/none.png" } };
    EXPECT_EQ(m_scene.events(), ui);
}

TEST_F(Resolution, ABaseWithBackslashesTriesOneNestedCandidate)
{
    // The candidate's normal form has slashes where the base has backslashes,
    // so it never contains the base; it is still tried only once.
    manager().set_module_base(L"kav-module://cat:mod\\sub\\");
    m_scene.clear();
    EXPECT_EQ(fetch(L"kav-module://cat2:mod2/b.png"), "bee");
    const std::vector<std::vector<std::wstring>> nested {
        { L"no_found_resource", L"kav-module://cat:mod\\sub\\cat2/mod2/b.png" },
    };
    EXPECT_EQ(m_scene.events(), nested);
}

TEST_F(Resolution, QuietMissesAreReportedButNotLogged)
{
    res::resIResource* resource = reinterpret_cast<res::resIResource*>(1);
    EXPECT_EQ(manager().get_resource(L"kav-module://cat:mod/none", &resource, res::res_quiet), res::RES_E_NOT_FOUND);
    EXPECT_EQ(resource, nullptr);
    EXPECT_EQ(m_log.get_text(true), "");
    const std::vector<std::vector<std::wstring>> one { { L"no_found_resource", L"kav-module://cat:mod/none" } };
    EXPECT_EQ(m_scene.events(), one);
}

TEST_F(Resolution, ModuleFoldersReadTheirOwnFilesUnderTheirIdentifier)
{
    // A module kept as a plain folder, opened through the depot's "file"
    // catalog as a package; its own kav-module URLs read from the package.
    std::wstring path = wide(folder() / "mod2.kav");
    std::replace(path.begin(), path.end(), L'/', L'|');
    manager().set_module_base((L"kav-module://file:" + path).c_str());
    EXPECT_EQ(fetch(L"b.png"), "bee");
    m_scene.clear();
    EXPECT_EQ(fetch(L"kav-module://cat2:mod2/b.png"), "bee");
    EXPECT_TRUE(m_scene.events().empty()) << "no nested attempt for the module's own identifier";
}

TEST_F(Resolution, ModuleFoldersOfTheFileStorage)
{
    const std::wstring my = folder_url(folder() / "outside mods" / "my mod");
    struct Case {
        std::wstring reference;
        std::string bytes;
    };
    const Case cases[] = {
        { L"kav-module://fcat:fmod/page.html", "folder page" },
        { L"kav-module://fcat:fmod/img/f.png", "f png" },
        { L"kav-module://fcat:fmod/../../fmod/page.html", "<miss>" },
        { my + L"/page.html", "my page" },
        { my + L"/img/f.png", "f png" },
        { L"kav-module://fo:my/page.html", "<miss>" },
        { L"kav-module://fcat:fmod/none.html", "<miss>" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kav::to_utf8(c.reference));
        EXPECT_EQ(fetch(c.reference), c.bytes);
    }

    // A folder module as the base reads its own files under its identifier.
    EXPECT_TRUE(manager().set_module_base(my.c_str()));
    EXPECT_EQ(fetch(L"page.html"), "my page");
    m_scene.clear();
    EXPECT_EQ(fetch(L"kav-module://fo:my/img/f.png"), "f png");
    EXPECT_TRUE(m_scene.events().empty());
    EXPECT_TRUE(manager().is_module(my.c_str()));
    res::resIResource* resource = nullptr;
    ASSERT_EQ(manager().open_tech_data(&resource, nullptr), S_OK);
    EXPECT_EQ(read_all(*resource), "<tech-data/>");
    resource->release();
}

TEST_F(Resolution, ManifestAndTechDataOfModules)
{
    manager().set_module_base(L"kav-module://cat:mod");
    struct Case {
        const wchar_t* url;
        bool manifest;
        HRESULT result;
        std::string start;
    };
    const Case cases[] = {
        { nullptr, true, S_OK, "<?xml" },
        { nullptr, false, S_OK, "<tech-data>" },
        { L"kav-module://cat2:mod2/", false, S_OK, "<tech-data>" },
        { L"kav-module://cat:none/", true, res::RES_E_NOT_FOUND, "" },
        { L"kav-module://cat:none/", false, res::RES_E_NOT_FOUND, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url ? kav::to_utf8(c.url) : "null") + (c.manifest ? " manifest" : " tech data"));
        res::resIResource* resource = nullptr;
        EXPECT_EQ(c.manifest ? manager().open_manifest(&resource, c.url) : manager().open_tech_data(&resource, c.url),
            c.result);
        ASSERT_EQ(resource != nullptr, c.result == S_OK);
        if (resource) {
            EXPECT_TRUE(read_all(*resource).starts_with(c.start));
            resource->release();
        }
    }
}

TEST_F(Resolution, ManifestAndTechDataOfAPlainFolderAreItsOwn)
{
    const fs::path my = folder() / "outside mods" / "my mod";
    const std::wstring bases[] = { L"file://" + my.wstring() + L"/", my.wstring() + L"/", L"file://" + my.wstring() };
    for (const std::wstring& base : bases) {
        SCOPED_TRACE(kav::to_utf8(base));
        res::resIResource* resource = nullptr;
        ASSERT_EQ(manager().open_manifest(&resource, base.c_str()), S_OK);
        EXPECT_EQ(read_all(*resource), simple_lom("fo", "my").xml());
        resource->release();
        ASSERT_EQ(manager().open_tech_data(&resource, base.c_str()), S_OK);
        EXPECT_EQ(read_all(*resource), "<tech-data/>");
        resource->release();

        manager().set_module_base(base.c_str());
        ASSERT_EQ(manager().open_tech_data(&resource, nullptr), S_OK);
        EXPECT_EQ(read_all(*resource), "<tech-data/>");
        resource->release();
    }
}

}
}
