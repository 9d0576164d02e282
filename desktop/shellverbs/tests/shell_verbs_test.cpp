// The verbs object on a temporary installation, driven as a file manager
// drives it.

#include "desktop/shellverbs/shell_verbs.h"
#include "desktop/shellverbs/tests/installation.h"
#include "platform/win32/winuser.h"

namespace {

using namespace shellverbs_test;
using kav::desktop::CKavShellVerbs;
using kav::desktop::CMF_DEFAULTONLY;
using kav::desktop::ContextMenu;
using kav::desktop::MenuItem;

const std::string k_play = "Воспроизвести плеером КАВ";
const std::string k_push = "Поместить модуль в локальное хранилище";

class ShellVerbsTest : public InstallationTest {
protected:
    CKavShellVerbs make_verbs()
    {
        return CKavShellVerbs(install().string(), [this](const std::string& text, const std::string& caption) {
            m_messages.push_back(caption + ": " + text);
        });
    }

    std::vector<std::string> m_messages;
};

std::vector<std::string> texts(const ContextMenu& menu)
{
    std::vector<std::string> result;
    for (const MenuItem& item : menu)
        result.push_back(std::to_string(item.id) + " " + item.text);
    return result;
}

TEST_F(ShellVerbsTest, ItemsFollowTheSelection)
{
    const std::string package_path = package("main.kav", "main").string();
    const std::string folder_path = folder_module("unpacked", "loose").string();
    kav::testing::write_file(m_folder / "notes.txt", "plain");
    fs::create_directories(m_folder / "empty");
    struct Case {
        const char* name;
        std::vector<std::string> selection;
        HRESULT initialized;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        { "package file", { package_path }, S_OK, { "40 " + k_play, "41 " + k_push } },
        { "folder module", { folder_path }, S_OK, { "40 " + k_play } },
        { "mixed", { (m_folder / "notes.txt").string(), folder_path, package_path }, S_OK,
            { "40 " + k_play, "41 " + k_push } },
        { "no module", { (m_folder / "notes.txt").string(), (m_folder / "empty").string() }, E_INVALIDARG, {} },
        { "nothing", {}, E_INVALIDARG, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKavShellVerbs verbs = make_verbs();
        EXPECT_EQ(verbs.Initialize(c.selection), c.initialized);
        EXPECT_FALSE(verbs.workspace_loaded());
        ContextMenu menu { { 1, "before" }, { 2, "after" } };
        const HRESULT added = verbs.QueryContextMenu(menu, 1, 40, 100, 0);
        EXPECT_EQ(added, static_cast<HRESULT>(c.items.size()));
        std::vector<std::string> expected { "1 before" };
        expected.insert(expected.end(), c.items.begin(), c.items.end());
        expected.push_back("2 after");
        EXPECT_EQ(texts(menu), expected);
        ContextMenu default_only;
        EXPECT_EQ(verbs.QueryContextMenu(default_only, 0, 40, 100, CMF_DEFAULTONLY), 0);
        EXPECT_TRUE(default_only.empty());
    }
}

TEST_F(ShellVerbsTest, BothSeparatorsMakeTheSameAddress)
{
    EXPECT_EQ(CKavShellVerbs::ModuleUrl(L"/tmp/a b/m.kav"), L"kav-module://file:|tmp|a b|m.kav/");
    EXPECT_EQ(CKavShellVerbs::ModuleUrl(L"\\tmp\\a b\\m.kav"), CKavShellVerbs::ModuleUrl(L"/tmp/a b/m.kav"));
    EXPECT_EQ(CKavShellVerbs::ModuleUrl(L"C:\\mods/m.kav"), L"kav-module://file:C:|mods|m.kav/");
}

TEST_F(ShellVerbsTest, CommandsThatDoNotRun)
{
    // This folder holds no player: a command that got as far as looking for
    // it fails with E_FAIL, a text verb stops before.
    CKavShellVerbs elsewhere((m_folder / "nowhere").string(), nullptr);
    EXPECT_EQ(elsewhere.InvokeCommand("play"), E_INVALIDARG);
    EXPECT_EQ(elsewhere.InvokeCommand(MAKEINTRESOURCEA(0)), E_FAIL);
    package("main.kav", "main");
    char name[16] = {};
    EXPECT_EQ(elsewhere.GetCommandString(0, 0, nullptr, name, sizeof(name)), E_NOTIMPL);

    CKavShellVerbs verbs = make_verbs();
    ASSERT_EQ(verbs.Initialize({ (m_folder / "main.kav").string() }), S_OK);
    EXPECT_EQ(verbs.InvokeCommand(MAKEINTRESOURCEA(2)), E_INVALIDARG);
    EXPECT_FALSE(verbs.workspace_loaded());
    EXPECT_TRUE(players(0).empty());
}

TEST_F(ShellVerbsTest, EachPlayedModuleStartsAPlayerOfItsOwn)
{
    const std::string first = package("first one.kav", "first").string();
    const std::string second = folder_module("second", "second").string();
    CKavShellVerbs verbs = make_verbs();
    ASSERT_EQ(verbs.Initialize({ first, second }), S_OK);
    EXPECT_EQ(verbs.InvokeCommand(MAKEINTRESOURCEA(0)), S_OK);
    EXPECT_FALSE(verbs.workspace_loaded());
    const std::vector<std::vector<std::string>> expected {
        { install().string(), "1", "-open=" + first },
        { install().string(), "1", "-open=" + second },
    };
    EXPECT_EQ(players(2), expected);
    EXPECT_FALSE(stored("first"));
}

TEST_F(ShellVerbsTest, EachFailedPushShowsItsOwnMessage)
{
    const std::string good = package("good.kav", "good").string();
    const std::string needy = package("needy.kav", "needy", { "x:absent" }).string();
    CKavShellVerbs verbs = make_verbs();
    ASSERT_EQ(verbs.Initialize({ needy, good }), S_OK);
    EXPECT_EQ(verbs.InvokeCommand(MAKEINTRESOURCEA(1)), E_FAIL);
    EXPECT_TRUE(stored("good"));
    // The package whose dependency is missing stays stored.
    EXPECT_TRUE(stored("needy"));
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0],
        "Ошибка: Ошибка при помещении модуля x:absent в локальное хранилище (не найден ни файл "
            + (m_folder / "absent.kav").string() + ", ни файл " + (m_folder / "absent.zip").string() + ")\n");
    EXPECT_TRUE(players(0).empty());
}

TEST_F(ShellVerbsTest, WithoutPlayerOrPluginTheCommandFailsSilently)
{
    const std::string main = package("main.kav", "main").string();
    CKavShellVerbs verbs = make_verbs();
    ASSERT_EQ(verbs.Initialize({ main }), S_OK);
    fs::remove(install() / "kavplayer");
    fs::remove(install() / "Plugins" / "depot.plg");
    EXPECT_EQ(verbs.InvokeCommand(MAKEINTRESOURCEA(0)), E_FAIL);
    EXPECT_EQ(verbs.InvokeCommand(MAKEINTRESOURCEA(1)), E_FAIL);
    EXPECT_TRUE(m_messages.empty());
    EXPECT_FALSE(stored("main"));
}

TEST_F(ShellVerbsTest, InstallPathIsTheFallback)
{
    // The player and plug-in below "InstallPath" serve an installation
    // folder that has neither.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Halvik\\KAV", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                  &key, nullptr),
        ERROR_SUCCESS);
    const std::wstring elsewhere = (m_folder / "elsewhere").wstring();
    RegSetValueExW(key, L"InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(elsewhere.c_str()),
        static_cast<DWORD>((elsewhere.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    fs::create_directories(m_folder / "elsewhere" / "Plugins");
    fs::rename(install() / "kavplayer", m_folder / "elsewhere" / "kavplayer");
    fs::copy_symlink(install() / "Plugins" / "depot.plg", m_folder / "elsewhere" / "Plugins" / "depot.plg");

    const std::string main = package("main.kav", "main").string();
    CKavShellVerbs verbs = make_verbs();
    ASSERT_EQ(verbs.Initialize({ main }), S_OK);
    fs::remove(install() / "Plugins" / "depot.plg");
    EXPECT_EQ(verbs.InvokeCommand(MAKEINTRESOURCEA(1)), S_OK);
    EXPECT_TRUE(stored("main"));
    EXPECT_EQ(verbs.InvokeCommand(MAKEINTRESOURCEA(0)), S_OK);
    EXPECT_EQ(players(1), (std::vector<std::vector<std::string>> { { install().string(), "1", "-open=" + main } }));
}

}
