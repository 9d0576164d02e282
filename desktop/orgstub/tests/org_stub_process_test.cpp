// KavOrgStub run as a process, with a recording program standing in for the
// player beside it and depot.plg in its Plugins folder.

#include "desktop/orgstub/choice_dialog.h"
#include "desktop/orgstub/org_stub_module.h"
#include "platform/win32/registry.h"
#include "src/tests/child_process.h"
#include "storage/depot/tests/depot_fixture.h"

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <thread>

extern char** environ;

namespace {

using namespace depot_test;
using kav::desktop::CChoiceDialog;
using kav::desktop::CKavOrgStubModule;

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
        std::vector<std::string> variables;
        for (char** variable = environ; *variable; ++variable) {
            const std::string_view text = *variable;
            if (!without_display
                || (!text.starts_with("DISPLAY=") && !text.starts_with("WAYLAND_DISPLAY=")
                    && !text.starts_with("QT_QPA_PLATFORM=")))
                variables.emplace_back(text);
        }
        std::vector<char*> envp;
        for (std::string& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        const std::string program = (bin() / "KavOrgStub").string();
        std::vector<char*> argv { const_cast<char*>(program.c_str()) };
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
            return -1;
        return kav::testing::wait_for_exit(pid, std::chrono::seconds(60));
    }

    /// What the player was started with: its folder, then its arguments.
    std::vector<std::string> player_record()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(record()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
    // A failed push is shown (here on stderr) and still exits as a success.
    EXPECT_EQ(run({ "-push", (m_folder / "missing.kav").string() }, true), 0);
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
