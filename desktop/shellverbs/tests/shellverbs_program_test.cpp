// shellverbs run as the file managers run it, from a temporary installation.

#include "desktop/shellverbs/tests/installation.h"
#include "src/tests/child_process.h"
#include "src/tests/desktop_window.h"

#include <sstream>

namespace {

using namespace shellverbs_test;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// An X display that no server serves: no socket of that number is open.
std::string unanswered_display()
{
    for (int number = 4000;; ++number)
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(number)))
            return ":" + std::to_string(number);
}

class ShellVerbsProgramTest : public InstallationTest {
protected:
    /// Runs the installed program without a display (error texts then go to
    /// its error output).
    Outcome run(const std::vector<std::string>& arguments)
    {
        const pid_t pid = start(arguments, false);
        return finish(pid > 0 ? kav::testing::wait_for_exit(pid, std::chrono::seconds(60)) : -1);
    }

    /// Runs the installed program with a display named that no server answers.
    Outcome run_on_a_dead_display(const std::vector<std::string>& arguments)
    {
        const pid_t pid = start(arguments, false, "DISPLAY=" + unanswered_display());
        return finish(pid > 0 ? kav::testing::wait_for_exit(pid, std::chrono::seconds(60)) : -1);
    }

    /// Starts the installed program, with the display or without one (or with the variable given).
    pid_t start(const std::vector<std::string>& arguments, bool with_display, const std::string& variable = {})
    {
        kav::testing::Program program {
            .path = (install() / "shellverbs").string(),
            .arguments = arguments,
            .environment = { "XDG_DATA_HOME=" + (m_folder / "data").string() },
            .output = out(),
            .errors = err(),
        };
        if (!variable.empty())
            program.environment.push_back(variable);
        if (!with_display)
            program.removed = { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" };
        return kav::testing::spawn(program);
    }

    /// The outcome of a run that ended with status.
    Outcome finish(int status)
    {
        return { status, read_text(out()), read_text(err()) };
    }

    fs::path out() const { return m_folder / "out.txt"; }
    fs::path err() const { return m_folder / "err.txt"; }
};

TEST_F(ShellVerbsProgramTest, QueryPrintsTheItemsOffered)
{
    const Outcome package_run = run({ "--query", package("main.kav", "main").string() });
    EXPECT_EQ(package_run.status, 0);
    EXPECT_EQ(package_run.out, "0 Воспроизвести плеером КАВ\n1 Поместить модуль в локальное хранилище\n");
    const Outcome folder_run = run({ "--query", folder_module("loose", "loose").string() });
    EXPECT_EQ(folder_run.out, "0 Воспроизвести плеером КАВ\n");
    // A folder that only holds packages is no module: the packages themselves get the items.
    const fs::path shelf = m_folder / "shelf";
    fs::create_directories(shelf);
    fs::copy_file(package("shelved.kav", "shelved"), shelf / "shelved.kav");
    const Outcome shelf_run = run({ "--query", shelf.string() });
    EXPECT_EQ(shelf_run.status, 0);
    EXPECT_EQ(shelf_run.out, "");
    kav::testing::write_file(m_folder / "notes.txt", "plain");
    const Outcome plain_run = run({ "--query", (m_folder / "notes.txt").string() });
    EXPECT_EQ(plain_run.status, 0);
    EXPECT_EQ(plain_run.out, "");
}

TEST_F(ShellVerbsProgramTest, InvokePlaysAndPushesTheSelection)
{
    const std::string first = package("first.kav", "first").string();
    const std::string second = package("second.kav", "second", { "x:absent" }).string();
    EXPECT_EQ(run({ "--invoke", "0", first, second }).status, 0);
    const std::vector<std::vector<std::string>> expected {
        { install().string(), "1", "-open=" + first },
        { install().string(), "1", "-open=" + second },
    };
    EXPECT_EQ(players(2), expected);

    // A push whose dependency is missing says which module and why, and the
    // program fails.
    const Outcome push = run({ "--invoke", "1", first, second });
    EXPECT_EQ(push.status, 1);
    EXPECT_TRUE(stored("first"));
    EXPECT_TRUE(stored("second"));
    EXPECT_NE(push.err.find("x:absent в локальное хранилище (не найден ни файл"), std::string::npos) << push.err;
}

TEST_F(ShellVerbsProgramTest, ADisplayThatDoesNotAnswerIsAsNone)
{
    // Qt would end the program on such a display: the failure goes to stderr instead.
    const std::string needy = package("needy.kav", "needy", { "x:absent" }).string();
    const Outcome push = run_on_a_dead_display({ "--invoke", "1", needy });
    EXPECT_EQ(push.status, 1);
    EXPECT_NE(push.err.find("x:absent в локальное хранилище (не найден ни файл"), std::string::npos) << push.err;
}

TEST_F(ShellVerbsProgramTest, ItsMessageBoxClosesAndTheProgramEndsCleanly)
{
    if (!kav::testing::on_x_server())
        GTEST_SKIP() << "runs on an X server (kav_shellverbs_tests_x11)";
    const std::string needy = package("needy.kav", "needy", { "x:absent" }).string();
    const pid_t pid = start({ "--invoke", "1", needy }, true);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(kav::testing::press_escape_in_window_of(pid));
    const Outcome closed = finish(kav::testing::wait_for_exit(pid, std::chrono::seconds(30)));
    EXPECT_EQ(closed.status, 1) << closed.err;
}

TEST_F(ShellVerbsProgramTest, InvokeOnASelectionWithoutModulesDoesNothing)
{
    kav::testing::write_file(m_folder / "notes.txt", "plain");
    for (const char* offset : { "0", "1" }) {
        SCOPED_TRACE(offset);
        const Outcome result = run({ "--invoke", offset, (m_folder / "notes.txt").string() });
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
    }
    EXPECT_TRUE(players(0).empty());
    EXPECT_TRUE(fs::is_empty(m_folder / "repo" / "db"));
}

TEST_F(ShellVerbsProgramTest, ADamagedPackageIsNamedAndTheProgramFails)
{
    // Packages by their name or their first bytes: cut short, or no zip at all.
    const std::string whole = read_text(package("whole.kav", "whole"));
    kav::testing::write_file(m_folder / "cut.kav", whole.substr(0, whole.size() / 2));
    kav::testing::write_file(m_folder / "text.kav", "not a zip");
    kav::testing::write_file(m_folder / "cut-archive", whole.substr(0, 200));
    const std::string good = package("good.kav", "good").string();
    const struct {
        const char* offset;
        const char* failure;
    } items[] = {
        { "0", " не может быть воспроизведён: файл не читается как пакет модуля" },
        { "1", " в локальное хранилище (файл не читается как пакет модуля" },
    };
    for (const auto& item : items) {
        SCOPED_TRACE(item.offset);
        for (const char* name : { "cut.kav", "text.kav", "cut-archive" }) {
            SCOPED_TRACE(name);
            const std::string damaged = (m_folder / name).string();
            // Without a display and with one that does not answer, the failure goes to stderr.
            for (const bool dead_display : { false, true }) {
                const Outcome result = dead_display ? run_on_a_dead_display({ "--invoke", item.offset, damaged })
                                                    : run({ "--invoke", item.offset, damaged });
                EXPECT_EQ(result.status, 1);
                EXPECT_NE(result.err.find(damaged + item.failure), std::string::npos) << result.err;
            }
        }
        // With a good module beside it, the good one is done and the damaged one named.
        const Outcome mixed = run({ "--invoke", item.offset, good, (m_folder / "cut.kav").string() });
        EXPECT_EQ(mixed.status, 1);
        EXPECT_NE(mixed.err.find((m_folder / "cut.kav").string() + item.failure), std::string::npos) << mixed.err;
        EXPECT_EQ(mixed.err.find(good), std::string::npos) << mixed.err;
    }
    EXPECT_EQ(players(1), (std::vector<std::vector<std::string>> { { install().string(), "1", "-open=" + good } }));
    EXPECT_TRUE(stored("good"));
    EXPECT_FALSE(stored("whole"));
}

TEST_F(ShellVerbsProgramTest, HelpPrintsTheUsage)
{
    for (const char* help : { "--help", "-h" }) {
        const Outcome result = run({ help });
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out.rfind("usage: shellverbs --query PATH...", 0), 0u) << result.out;
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(ShellVerbsProgramTest, WithoutPlayerOrWorkspaceNothingRuns)
{
    const std::string main = package("main.kav", "main").string();
    fs::remove(install() / "kavplayer");
    const Outcome without_player = run({ "--invoke", "0", main });
    EXPECT_EQ(without_player.status, 1);
    EXPECT_EQ(without_player.err, "");

    fs::remove(install() / "libkav_res.so");
    const Outcome query = run({ "--query", main });
    EXPECT_EQ(query.status, 1);
    EXPECT_EQ(query.out, "");
    EXPECT_EQ(run({ "--invoke", "1", main }).status, 0);
    EXPECT_FALSE(stored("main"));
}

TEST_F(ShellVerbsProgramTest, RegisterWritesValidActionFiles)
{
    ASSERT_EQ(run({ "--register" }).status, 0);
    const fs::path data = m_folder / "data";
    const fs::path files[] = {
        data / "kio" / "servicemenus" / "kavelin-shellverbs.desktop",
        data / "file-manager" / "actions" / "kavelin-shellverbs-play.desktop",
        data / "file-manager" / "actions" / "kavelin-shellverbs-push.desktop",
    };
    const char* offsets[] = { "0 %F", "0 %F", "1 %F" };
    // A path without characters that an Exec key reserves goes bare, as simple launchers read it.
    const std::string exec = "Exec=" + (install() / "shellverbs").string() + " --invoke ";
    for (std::size_t i = 0; i < std::size(files); ++i) {
        const fs::path& file = files[i];
        SCOPED_TRACE(file.filename().string());
        const std::string text = read_text(file);
        EXPECT_NE(text.find(exec + offsets[i]), std::string::npos) << text;
        // The validator knows only the freedesktop entry types; it may
        // complain about the file managers' own types and the keys that
        // belong to them, and about nothing else.
        const std::string command = "desktop-file-validate \"" + file.string() + "\" 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string report;
        char buffer[512];
        while (std::fgets(buffer, sizeof(buffer), pipe))
            report += buffer;
        ::pclose(pipe);
        std::istringstream lines(report);
        for (std::string line; std::getline(lines, line);) {
            const bool expected_complaint
                = line.find("the type is \"Service\" while this key is only valid for type \"Application\"")
                    != std::string::npos
                || line.find("value \"Action\" for key \"Type\"") != std::string::npos
                || line.find("key \"Profiles\" in group \"Desktop Entry\"") != std::string::npos;
            EXPECT_TRUE(expected_complaint) << line;
        }
    }
    EXPECT_NE(read_text(files[0]).find(exec + "1 %F"), std::string::npos);
    EXPECT_TRUE(fs::status(files[0]).permissions() == (fs::perms::owner_all | fs::perms::group_read
                    | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec));

    ASSERT_EQ(run({ "--unregister" }).status, 0);
    for (const fs::path& file : files)
        EXPECT_FALSE(fs::exists(file)) << file;
}

}
