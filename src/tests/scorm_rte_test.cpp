#include "platform/win32/registry.h"
#include "src/context.h"
#include "src/rtl/unicode.h"
#include "src/scorm_rte_impl.h"
#include "src/tests/test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <libxml/parser.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kav::testing::CurrentFolder;
using kav::testing::fresh_folder;
using kav::testing::read_lines;

namespace {

constexpr wchar_t player_key[] = L"Software\\Halvik\\KAV\\KavPlayer";

enum class Plugin { scorm_a, scorm_b, scorm_empty, storage };

std::wstring text(const wchar_t* value)
{
    return value ? value : L"(null)";
}

bool key_exists(const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

/// Each test runs in a folder of its own whose "Plugins" holds what it asks
/// for and is the plug-in folder (KAV_PLUGIN_FOLDER), with an empty player key and the plug-ins' events in events.txt.
class ScormRte : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        m_events = m_folder / "events.txt";
        setenv("KAV_TEST_EVENTS", m_events.c_str(), 1);
        m_current.emplace(m_folder);
        setenv("KAV_PLUGIN_FOLDER", (m_folder / "Plugins").c_str(), 1);
        RegDeleteTreeW(HKEY_CURRENT_USER, player_key);
        RegDeleteKeyW(HKEY_CURRENT_USER, player_key);
    }

    void TearDown() override
    {
        m_current.reset();
        unsetenv("KAV_PLUGIN_FOLDER");
        unsetenv("KAV_TEST_EVENTS");
    }

    void add_plugin(const std::string& name, Plugin plugin)
    {
        fs::create_directories(m_folder / "Plugins");
        const char* source = plugin == Plugin::scorm_a ? KAV_TEST_SCORM_A_PLUGIN
            : plugin == Plugin::scorm_b                ? KAV_TEST_SCORM_B_PLUGIN
            : plugin == Plugin::scorm_empty            ? KAV_TEST_SCORM_EMPTY_PLUGIN
                                                       : KAV_TEST_RECORD_PLUGIN;
        fs::copy_file(source, m_folder / "Plugins" / name);
    }

    std::vector<std::string> events() const { return read_lines(m_events); }

    fs::path m_folder;
    fs::path m_events;
    std::optional<CurrentFolder> m_current;
};

using Call = std::function<std::wstring(SCORM::SCORM_RTE1p3_Impl&)>;

struct CallCase {
    const char* name;
    Call call;
    std::wstring without_plugin;
    std::wstring with_plugin;
};

const std::vector<CallCase>& call_cases()
{
    static const std::vector<CallCase> cases = {
        { "Initialize", [](auto& api) { return text(api.Initialize(L"")); }, L"false", L"A:Initialize()" },
        { "Terminate", [](auto& api) { return text(api.Terminate(L"")); }, L"false", L"A:Terminate()" },
        { "GetValue", [](auto& api) { return text(api.GetValue(L"cmi.location")); }, L"",
            L"A:GetValue(cmi.location)" },
        { "GetValue with the prefix in capitals", [](auto& api) { return text(api.GetValue(L"X-UUI.score")); }, L"",
            L"A:GetValue(X-UUI.score)" },
        { "SetValue", [](auto& api) { return text(api.SetValue(L"cmi.location", L"p2")); }, L"false",
            L"A:SetValue(cmi.location,p2)" },
        { "Commit", [](auto& api) { return text(api.Commit(L"")); }, L"false", L"A:Commit()" },
        { "GetLastError", [](auto& api) { return text(api.GetLastError()); }, L"", L"A:GetLastError()" },
        { "GetErrorString", [](auto& api) { return text(api.GetErrorString(301)); }, L"",
            L"A:GetErrorString(301)" },
        { "GetDiagnostic", [](auto& api) { return text(api.GetDiagnostic(-7)); }, L"(null)",
            L"A:GetDiagnostic(-7)" },
        { "extra_b", [](auto& api) { return std::wstring(api.extra_b(1, 2) ? L"yes" : L"no"); }, L"no", L"yes" },
        { "void operations",
            [](auto& api) {
                api.extra_a(5);
                api.extra_c();
                api.SetModuleInfo(L"cat:mod", L"title");
                return std::wstring(L"done");
            },
            L"done", L"done" },
        { "organizations", [](auto& api) { return std::wstring(api.organizations() ? L"set" : L"null"); }, L"null",
            L"null" },
    };
    return cases;
}

}

TEST_F(ScormRte, WithoutAPluginGivesFixedAnswers)
{
    add_plugin("storage.plg", Plugin::storage);
    SCORM::SCORM_RTE1p3_Impl api;
    EXPECT_TRUE(api.plugins().empty());
    for (const CallCase& c : call_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(api), c.without_plugin);
    }
}

TEST_F(ScormRte, ForwardsEveryOperationToThePlugin)
{
    add_plugin("a.plg", Plugin::scorm_a);
    SCORM::SCORM_RTE1p3_Impl api;
    for (const CallCase& c : call_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(api), c.with_plugin);
    }
    // Player values stay with the object; the plug-in never sees them.
    EXPECT_EQ(text(api.SetValue(L"x-uui.score", L"7")), L"true");
    EXPECT_EQ(text(api.GetValue(L"x-uui.score")), L"7");
    EXPECT_EQ(text(api.GetValue(L"calls")),
        L"A:Initialize();A:Terminate();A:GetValue(cmi.location);A:GetValue(X-UUI.score);"
        L"A:SetValue(cmi.location,p2);A:Commit();A:GetLastError();A:GetErrorString(301);A:GetDiagnostic(-7);"
        L"A:extra_b(1,2);A:extra_a(5);A:extra_c();A:SetModuleInfo(cat:mod,title);");
}

TEST_F(ScormRte, OnlyTheFirstPluginInScanOrderIsUsed)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Plugin>> plugins;
        std::vector<std::wstring> found;
        std::wstring answer;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        { "two run-time plug-ins", { { "b.plg", Plugin::scorm_b }, { "a.plg", Plugin::scorm_a } },
            { L"scorm test A", L"scorm test B" }, L"A:Initialize()",
            { "load A", "unload A", "load B", "unload B", "load A", "create A", "delete A", "unload A" } },
        { "a storage plug-in is passed over", { { "a.plg", Plugin::storage }, { "b.plg", Plugin::scorm_b } },
            { L"scorm test B" }, L"B:Initialize()",
            { "load a.plg", "unload a.plg", "load B", "unload B", "load B", "create B", "delete B", "unload B" } },
        { "the first gives no object: none is used",
            { { "a.plg", Plugin::scorm_empty }, { "b.plg", Plugin::scorm_a } }, { L"scorm test E", L"scorm test A" },
            L"false", { "load E", "unload E", "load A", "unload A", "load E", "create-empty E", "unload E" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        for (const auto& [file, plugin] : c.plugins)
            add_plugin(file, plugin);
        {
            SCORM::SCORM_RTE1p3_Impl api;
            std::vector<std::wstring> found;
            for (const auto& [name, path] : api.plugins())
                found.push_back(name);
            EXPECT_EQ(found, c.found);
            EXPECT_EQ(text(api.Initialize(L"")), c.answer);
        }
        EXPECT_EQ(events(), c.events);
    }
}

TEST_F(ScormRte, ContextSlotsHoldTheObjectFromInitToUninit)
{
    add_plugin("a.plg", Plugin::scorm_a);
    SCORM::scorm_init();
    std::shared_ptr<SCORM::KAV_SCORM_RTE_API> first = kav::kavContext::instance().scorm;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(text(first->Initialize(L"")), L"A:Initialize()");
    first.reset();

    SCORM::scorm_init();
    ASSERT_NE(kav::kavContext::instance().scorm, nullptr);
    std::vector<std::string> seen = events();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "create A"), 2);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "delete A"), 1);

    SCORM::scorm_uninit();
    EXPECT_EQ(kav::kavContext::instance().scorm, nullptr);
    seen = events();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()), (std::vector<std::string> { "delete A", "unload A" }));
}

TEST_F(ScormRte, PlayerValuesRoundTripThroughTheRegistry)
{
    add_plugin("storage.plg", Plugin::storage);
    std::wstring deepest = L"x-uui";
    for (int i = 1; i < 32; ++i)
        deepest += L".k" + std::to_wstring(i);
    struct Case {
        std::wstring name;
        std::wstring value;
        std::wstring read_back;
    };
    const Case cases[] = {
        { L"x-uui.score", L"42", L"42" },
        { L"x-uui.a.b.c", L"deep", L"deep" },
        { L"x-uui.name", L"Привет, мир", L"Привет, мир" },
        { L"x-uui.empty", L"", L"" },
        { L"x-uui.full", std::wstring(64, L'x'), std::wstring(64, L'x') },
        { L"x-uui.long-part-" + std::wstring(245, L'p'), L"v", L"v" },
        { deepest, L"bottom", L"bottom" },
    };
    SCORM::SCORM_RTE1p3_Impl api;
    for (const Case& c : cases) {
        SCOPED_TRACE(kav::to_utf8(c.name));
        EXPECT_EQ(text(api.SetValue(c.name.c_str(), c.value.c_str())), L"true");
        EXPECT_EQ(text(api.GetValue(c.name.c_str())), c.read_back);
    }
    EXPECT_EQ(text(api.SetValue(L"x-uui.score", L"43")), L"true");
    EXPECT_EQ(text(api.GetValue(L"x-uui.score")), L"43");
    EXPECT_EQ(text(api.GetValue(L"x-uui.never-set")), L"");
    EXPECT_EQ(text(api.GetValue(L"x-uui.nowhere.value")), L"");

    // Nested keys below the player's key; the data are the text without a NUL.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (std::wstring(player_key) + L"\\x-uui\\a\\b").c_str(), 0, KEY_READ, &key),
        ERROR_SUCCESS);
    wchar_t data[16] = {};
    DWORD type = 0;
    DWORD size = sizeof data;
    EXPECT_EQ(RegQueryValueExW(key, L"c", nullptr, &type, reinterpret_cast<BYTE*>(data), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 4 * sizeof(wchar_t));
    EXPECT_EQ(std::wstring(data, 4), L"deep");
}

TEST_F(ScormRte, PlayerValuesThatCouldNotBeReadBackOrPastTheirNumberAreRefused)
{
    add_plugin("a.plg", Plugin::scorm_a);
    SCORM::SCORM_RTE1p3_Impl api;
    // Longer than the 64 characters a read gives back: refused with the set failure until the next call.
    EXPECT_EQ(text(api.SetValue(L"x-uui.long", std::wstring(65, L'y').c_str())), L"false");
    EXPECT_EQ(text(api.GetLastError()), L"351");
    EXPECT_NE(text(api.GetDiagnostic(351)).find(L"64 characters"), std::wstring::npos);
    EXPECT_EQ(text(api.GetValue(L"x-uui.long")), L"");
    EXPECT_EQ(text(api.GetLastError()), L"0");
    EXPECT_EQ(text(api.GetValue(L"cmi.location")), L"A:GetValue(cmi.location)");
    EXPECT_EQ(text(api.GetLastError()), L"A:GetLastError()") << "the run time's own again";

    // The player keeps a bounded number of values: they may be replaced, but no more are made.
    for (int i = 0; i < 256; ++i) {
        const std::wstring name = (i % 2 ? L"x-uui.odd.v" : L"x-uui.v") + std::to_wstring(i);
        ASSERT_EQ(text(api.SetValue(name.c_str(), L"x")), L"true") << i;
    }
    EXPECT_EQ(text(api.SetValue(L"x-uui.v256", L"x")), L"false");
    EXPECT_EQ(text(api.GetLastError()), L"351");
    EXPECT_EQ(text(api.SetValue(L"x-uui.elsewhere.v", L"x")), L"false");
    EXPECT_EQ(text(api.SetValue(L"x-uui.v0", L"again")), L"true");
    EXPECT_EQ(text(api.GetLastError()), L"0");
    EXPECT_EQ(text(api.GetValue(L"x-uui.v0")), L"again");
}

TEST_F(ScormRte, UnsafePlayerValueNamesAreRefused)
{
    add_plugin("storage.plg", Plugin::storage);
    std::wstring too_deep = L"x-uui";
    for (int i = 1; i < 33; ++i)
        too_deep += L".k" + std::to_wstring(i);
    const std::wstring names[] = {
        L"x-uui.",
        L"x-uui..a",
        L"x-uui.a.",
        L"x-uui.a..b",
        L"x-uui.a\\b",
        L"x-uui.a\\..\\..\\..\\Organizer.c",
        L"x-uui.\\",
        L"x-uui.long-part-" + std::wstring(246, L'p'),
        too_deep,
    };
    SCORM::SCORM_RTE1p3_Impl api;
    for (const std::wstring& name : names) {
        SCOPED_TRACE(kav::to_utf8(name));
        EXPECT_EQ(text(api.SetValue(name.c_str(), L"v")), L"false");
        EXPECT_EQ(text(api.GetValue(name.c_str())), L"");
    }
    EXPECT_FALSE(key_exists(player_key));
    EXPECT_FALSE(key_exists(L"Software\\Halvik\\KAV\\Organizer"));
}

TEST(ScormOrganizations, KeepsACopyOfTheOrganizationsElement)
{
    const std::string manifest = R"(<manifest xmlns="http://www.imsglobal.org/xsd/imscp_v1p1" identifier="m">
  <organizations default="org1"><organization identifier="org1"><title>One</title></organization></organizations>
  <resources><resource identifier="r1" href="a.html"/></resources>
</manifest>)";

    struct Probe : SCORM::KAV_SCORM_RTE_API {
        const wchar_t* Initialize(const wchar_t*) override { return L""; }
        const wchar_t* Terminate(const wchar_t*) override { return L""; }
        const wchar_t* GetValue(const wchar_t*) override { return L""; }
        const wchar_t* SetValue(const wchar_t*, const wchar_t*) override { return L""; }
        const wchar_t* Commit(const wchar_t*) override { return L""; }
        const wchar_t* GetLastError() override { return L""; }
        const wchar_t* GetErrorString(std::int32_t) override { return L""; }
        const wchar_t* GetDiagnostic(std::int32_t) override { return L""; }
        void extra_a(std::int32_t) override { }
        bool extra_b(std::int32_t, std::int32_t) override { return false; }
        void extra_c() override { }
        using KAV_SCORM_RTE_API::organizations_copy;
    } api;

    xmlDoc* source = xmlReadMemory(manifest.data(), static_cast<int>(manifest.size()), nullptr, nullptr, 0);
    ASSERT_NE(source, nullptr);
    xmlNode* organizations = xmlDocGetRootElement(source)->children;
    while (organizations && organizations->type != XML_ELEMENT_NODE)
        organizations = organizations->next;
    ASSERT_NE(organizations, nullptr);
    xmlNode* resources = organizations->next;
    while (resources && resources->type != XML_ELEMENT_NODE)
        resources = resources->next;
    ASSERT_NE(resources, nullptr);

    api.organizations(organizations);
    Probe copy(api);

    api.organizations(resources);
    ASSERT_NE(api.organizations_copy(), nullptr);
    EXPECT_EQ(api.organizations_copy()->sequence_model()->document(), nullptr);
    xmlFreeDoc(source);

    // The copy outlives the manifest it came from and holds only that element.
    ASSERT_NE(copy.organizations_copy(), nullptr);
    const std::shared_ptr<xmlDoc>& document = copy.organizations_copy()->sequence_model()->document();
    ASSERT_NE(document, nullptr);
    xmlNode* root = xmlDocGetRootElement(document.get());
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "organizations");
    ASSERT_NE(root->ns, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(root->ns->href), "http://www.imsglobal.org/xsd/imscp_v1p1");
    EXPECT_EQ(root->next, nullptr);
    xmlChar* content = xmlNodeGetContent(root);
    EXPECT_STREQ(reinterpret_cast<const char*>(content), "One");
    xmlFree(content);
    EXPECT_EQ(copy.organizations(), nullptr);

    api.organizations(nullptr);
    EXPECT_EQ(api.organizations_copy(), nullptr);
}
