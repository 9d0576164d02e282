// KavOrgStub run as a process, with a recording program standing in for the
// player beside it and depot.plg in its Plugins folder.

#include "desktop/orgstub/choice_dialog.h"
#include "desktop/orgstub/org_stub_module.h"
#include "platform/win32/registry.h"
#include "src/tests/child_process.h"
#include "src/tests/desktop_window.h"
#include "src/tests/wait_until.h"
#include "storage/depot/tests/depot_fixture.h"

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace depot_test;
using kav::desktop::CChoiceDialog;
using kav::desktop::CKavOrgStubModule;

/// An X display that no server serves: no socket of that number is open.
std::string unanswered_display()
{
    for (int number = 4000;; ++number)
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(number)))
            return ":" + std::to_string(number);
}

class OrgStubTest : public ::testing::Test {
protected:
    OrgStubTest()
        : m_folder(kav::testing::fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        fs::create_directories(bin() / "Plugins");
        fs::create_directories(m_folder / "repo" / "db");
        fs::copy_file(KAV_ORGSTUB_PROGRAM, bin() / "KavOrgStub");
        fs::create_symlink(KAV_DEPOT_PLUGIN, bin() / "Plugins" / "depot.plg");
        // The player records its folder and its arguments, one a line.
        kav::testing::write_file(bin() / "kavplayer",
            "#!/bin/sh\n{ pwd; echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"" + record().string()
                + ".new\" && mv \"" + record().string() + ".new\" \"" + record().string() + "\"\n");
        ::chmod((bin() / "kavplayer").c_str(), 0755);
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Halvik\\Vu3\\LocalStorage", 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr),
            ERROR_SUCCESS);
        const std::string root = (m_folder / "repo").string();
        RegSetValueExA(key, "root", 0, REG_SZ, reinterpret_cast<const BYTE*>(root.c_str()),
            static_cast<DWORD>(root.size() + 1));
        RegCloseKey(key);
    }

    fs::path bin() const { return m_folder / "bin"; }
    fs::path errors() const { return m_folder / "stderr"; }
    fs::path record() const { return m_folder / "record"; }

    fs::path package(const std::string& file, const std::string& entry, std::vector<std::string> requires_ = {})
    {
        Lom lom = simple_lom("x", entry);
        lom.requires_ = std::move(requires_);
        write_zip(m_folder / file, package_entries(lom));
        return m_folder / file;
    }

    /// Runs the program; without_display, with no display to open.
    int run(const std::vector<std::string>& arguments, bool without_display = false)
    {
        const pid_t pid = start(arguments, without_display);
        return pid > 0 ? kav::testing::wait_for_exit(pid, std::chrono::seconds(60)) : -1;
    }

    /// Runs the program with a display named that no server answers.
    int run_on_a_dead_display(const std::vector<std::string>& arguments)
    {
        const pid_t pid = start(arguments, true, {}, { "DISPLAY=" + unanswered_display() });
        return pid > 0 ? kav::testing::wait_for_exit(pid, std::chrono::seconds(60)) : -1;
    }

    /// Starts the program in folder (this process's when empty), its
    /// standard error going to errors().
    pid_t start(const std::vector<std::string>& arguments, bool without_display, const fs::path& folder = {},
        std::vector<std::string> environment = {})
    {
        kav::testing::Program program {
            .path = (bin() / "KavOrgStub").string(),
            .arguments = arguments,
            .environment = std::move(environment),
            .folder = folder,
            .errors = errors(),
        };
        if (without_display)
            program.removed = { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" };
        return kav::testing::spawn(program);
    }

    /// What the last run wrote to its standard error.
    std::string error_output() const
    {
        std::ifstream in(errors());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    /// What the player was started with: its folder, then its arguments.
    std::vector<std::string> player_record()
    {
        kav::testing::wait_until([&] { return fs::exists(record()); }, std::chrono::seconds(30));
        std::vector<std::string> lines;
        std::ifstream in(record());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        fs::remove(record());
        return lines;
    }

    bool stored(const std::string& entry) const
    {
        return fs::exists(m_folder / "repo" / "db" / "x" / (entry + ".zip"));
    }

    fs::path m_folder;
};

TEST_F(OrgStubTest, PushAndPlaySwitchTakesAQuotedPath)
{
    fs::create_directories(m_folder / "a b");
    const fs::path main = package("a b/main.kav", "main", { "x:dep" });
    package("a b/dep.kav", "dep");
    EXPECT_EQ(run({ "-s", main.string() }), 0);
    EXPECT_EQ(player_record(), (std::vector<std::string> { bin().string(), "1", "-open=kav-module://x:main" }));
    EXPECT_TRUE(stored("main"));
    EXPECT_TRUE(stored("dep"));
}

TEST_F(OrgStubTest, PlayVerbPlaysAPackageWithoutDependenciesFromItsFile)
{
    const fs::path main = package("main.kav", "main");
    EXPECT_EQ(run({ "/Play", main.string() }), 0);
    EXPECT_EQ(player_record(),
        (std::vector<std::string> { bin().string(), "1", "-open=kav-module://file:" + main.string() }));
    EXPECT_FALSE(stored("main"));
}

TEST_F(OrgStubTest, PushVerbInAnyCase)
{
    for (const char* verb : { "-push", "/PUSH" }) {
        SCOPED_TRACE(verb);
        fs::remove_all(m_folder / "repo" / "db" / "x");
        const fs::path main = package("main.kav", "main");
        EXPECT_EQ(run({ verb, main.string() }), 0);
        EXPECT_TRUE(stored("main"));
    }
}

TEST_F(OrgStubTest, AFailedPushSaysWhyStartsNoPlayerAndFails)
{
    package("needy.kav", "needy", { "x:absent" });
    kav::testing::write_file(m_folder / "broken.kav", "not a zip");
    const std::string folder = m_folder.string() + "/";
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        { { "-s", folder + "missing.kav" }, folder + "missing.kav в локальное хранилище (файл не найден)" },
        { { "/Push", folder + "broken.kav" }, folder + "broken.kav в локальное хранилище (ошибка распаковки)" },
        { { "-s", folder + "needy.kav" },
            "x:absent в локальное хранилище (не найден ни файл " + folder + "absent.kav, ни файл " + folder
                + "absent.zip)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        EXPECT_EQ(run(c.arguments, true), 1);
        EXPECT_EQ(error_output(), "Ошибка: Ошибка при помещении модуля " + c.message + "\n\n");
        EXPECT_FALSE(stored("needy"));
    }
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(OrgStubTest, ADisplayThatDoesNotAnswerIsAsNone)
{
    // Qt would end the program on such a display: the messages go to stderr instead.
    const fs::path main = package("main.kav", "main");
    const std::string missing = (m_folder / "missing.kav").string();
    EXPECT_EQ(run_on_a_dead_display({ "/Push", missing }), 1);
    EXPECT_EQ(error_output(), "Ошибка: Ошибка при помещении модуля " + missing + " в локальное хранилище (файл не найден)\n\n");
    EXPECT_EQ(run_on_a_dead_display({ main.string() }), 1);
    EXPECT_NE(error_output().find("no display"), std::string::npos) << error_output();
    EXPECT_EQ(run_on_a_dead_display({ "/Push", main.string() }), 0) << error_output();
    EXPECT_TRUE(stored("main"));
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(OrgStubTest, ADialogPushThatFailsLeavesItsButtonAndTellsOfTheFailure)
{
    // The module in this process finds the plug-in through InstallPath.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Halvik\\KAV", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr),
        ERROR_SUCCESS);
    const std::string install = bin().string();
    RegSetValueExA(key, "InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(install.c_str()),
        static_cast<DWORD>(install.size() + 1));
    RegCloseKey(key);

    int argc = 1;
    char name[] = "test";
    char* argv[] = { name, nullptr };
    QApplication application(argc, argv);
    std::vector<std::string> messages;
    CKavOrgStubModule module([&](const std::string& text, const std::string&, bool) {
        messages.push_back(text);
        return false;
    });
    const fs::path missing = m_folder / "missing.kav";
    CChoiceDialog dialog(module, missing.string());
    dialog.show();
    dialog.button(202)->click();
    EXPECT_TRUE(dialog.button(202)->isEnabled());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.failed());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(missing.string() + " в локальное хранилище (файл не найден)"), std::string::npos)
        << messages[0];

    // Tried again once the package is there: the push is done, the button greyed, and nothing failed.
    fs::copy_file(package("main.kav", "main"), missing);
    dialog.button(202)->click();
    EXPECT_FALSE(dialog.button(202)->isEnabled());
    EXPECT_FALSE(dialog.failed());
    EXPECT_TRUE(stored("main"));

    // Push and play of a package that cannot be pushed closes the dialog as failed.
    CChoiceDialog again(module, (m_folder / "absent.kav").string());
    again.show();
    again.button(203)->click();
    EXPECT_FALSE(again.isVisible());
    EXPECT_TRUE(again.failed());
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(OrgStubTest, ANewUserPushesIntoTheStorageOfTheirSetUp)
{
    // Only what set-up leaves: no "root" value; the user's own folders.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Halvik\\Vu3\\LocalStorage", 0, KEY_ALL_ACCESS, &key),
        ERROR_SUCCESS);
    RegDeleteValueA(key, "root");
    RegCloseKey(key);
    ::setenv("XDG_DATA_HOME", (m_folder / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_folder / "config").c_str(), 1);
    const fs::path main = package("main.kav", "main");

    // Registered from a folder whose depot.ini names a repository: that one.
    fs::create_directories(m_folder / "mine");
    kav::testing::write_file(m_folder / "mine" / "depot.ini", "[common]\nroot=" + (m_folder / "own").string() + "\n");
    ASSERT_EQ(kav::testing::wait_for_exit(start({ "/Register" }, true, m_folder / "mine")), 0) << error_output();
    EXPECT_EQ(run({ "-s", main.string() }, true), 0) << error_output();
    EXPECT_TRUE(fs::exists(m_folder / "own" / "db" / "x" / "main.zip"));
    EXPECT_EQ(player_record(), (std::vector<std::string> { bin().string(), "1", "-open=kav-module://x:main" }));

    // Never registered: a repository of the user's own below their data folder.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Halvik\\Vu3\\LocalStorage", 0, KEY_ALL_ACCESS, &key),
        ERROR_SUCCESS);
    RegDeleteValueA(key, "root");
    RegCloseKey(key);
    EXPECT_EQ(run({ "-s", main.string() }, true), 0) << error_output();
    EXPECT_TRUE(fs::exists(m_folder / "data" / "kavelin" / "repository" / "db" / "x" / "main.zip"));
    EXPECT_EQ(player_record(), (std::vector<std::string> { bin().string(), "1", "-open=kav-module://x:main" }));
}

TEST_F(OrgStubTest, ItsWindowsCloseAndTheProgramEndsCleanly)
{
    if (!kav::testing::on_x_server())
        GTEST_SKIP() << "runs on an X server (kav_orgstub_tests_x11)";
    const fs::path main = package("main.kav", "main");
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    const Case cases[] = {
        { { main.string() }, 0 }, // the choice dialog
        { { "/Push", (m_folder / "missing.kav").string() }, 1 }, // the error box
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const pid_t pid = start(c.arguments, false);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(kav::testing::press_escape_in_window_of(pid));
        EXPECT_EQ(kav::testing::wait_for_exit(pid, std::chrono::seconds(30)), c.status) << error_output();
    }
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(OrgStubTest, WithoutAVerbTheDialogIsShown)
{
    // Without a display the dialog cannot open: the program says so and
    // fails, having pushed and played nothing.
    const fs::path main = package("main.kav", "main");
    for (const std::vector<std::string>& arguments : { std::vector<std::string> { "-n", "-s", main.string() },
             std::vector<std::string> { "-what", main.string() }, std::vector<std::string> { main.string() } }) {
        SCOPED_TRACE(arguments.front());
        EXPECT_EQ(run(arguments, true), 1);
        EXPECT_FALSE(stored("main"));
    }
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(OrgStubTest, HelpPrintsTheUsageWithoutADisplay)
{
    for (const char* help : { "--help", "-h", "/?" }) {
        SCOPED_TRACE(help);
        const fs::path output = m_folder / "stdout";
        const int status = kav::testing::run({
            .path = (bin() / "KavOrgStub").string(),
            .arguments = { help },
            .output = output,
            .errors = errors(),
            .removed = { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" },
        });
        EXPECT_EQ(status, 0);
        std::ifstream in(output);
        const std::string usage((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(usage.rfind("usage: KavOrgStub <package>", 0), 0u) << usage;
        EXPECT_NE(usage.find("/Register"), std::string::npos) << usage;
        EXPECT_EQ(error_output(), "");
    }
}

TEST_F(OrgStubTest, NoPlayerMakesPlayFail)
{
    fs::remove(bin() / "kavplayer");
    EXPECT_EQ(run({ "/Play", package("main.kav", "main").string() }), 1);
}

TEST_F(OrgStubTest, DialogPushesThenPlaysByIdentifier)
{
    // The module in this process finds the player and plug-in through
    // InstallPath, since this program's own folder holds neither.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Halvik\\KAV", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr),
        ERROR_SUCCESS);
    const std::string install = bin().string();
    RegSetValueExA(key, "InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(install.c_str()),
        static_cast<DWORD>(install.size() + 1));
    RegCloseKey(key);

    int argc = 1;
    char name[] = "test";
    char* argv[] = { name, nullptr };
    QApplication application(argc, argv);
    const fs::path main = package("main.kav", "main");
    std::vector<std::string> messages;
    CKavOrgStubModule module([&](const std::string& text, const std::string&, bool) {
        messages.push_back(text);
        return false;
    });
    CChoiceDialog dialog(module, main.string());
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("КАВ"));
    dialog.show();
    dialog.button(202)->click();
    EXPECT_FALSE(dialog.button(202)->isEnabled());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(stored("main"));
    dialog.button(201)->click();
    EXPECT_EQ(dialog.result(), 1);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(player_record(), (std::vector<std::string> { bin().string(), "1", "-open=kav-module://x:main" }));
    EXPECT_TRUE(messages.empty());
}

}
