// shellverbs --register run from install folders of every name: each action
// runs exactly the program registered, or nothing is registered.

#include "desktop/common/tests/exec_line.h"
#include "desktop/shellverbs/tests/installation.h"

#include <iterator>

namespace {

using namespace shellverbs_test;
using namespace desktop_test;

class RegisterFolderTest : public InstallationTest {
protected:
    /// The installation copied to case/name; its shellverbs.
    fs::path install_in(const fs::path& place)
    {
        fs::create_directories(place.parent_path());
        fs::copy(install(), place, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        return place / "shellverbs";
    }

    /// Runs "program --register" without a display, with the case's own data
    /// folder and the system's data folders given; its exit status.
    int register_from(const fs::path& program, const fs::path& place, const std::string& data_dirs = "/usr/share")
    {
        return kav::testing::run({
            .path = program.string(),
            .arguments = { "--register" },
            .environment = { "XDG_DATA_HOME=" + (place / "data").string(), "XDG_DATA_DIRS=" + data_dirs },
            .errors = place / "stderr",
            .removed = { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" },
        });
    }

    static std::string read_text(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    /// The action files, each with the offset its first action invokes.
    static std::vector<std::pair<fs::path, std::string>> action_files(const fs::path& place)
    {
        const fs::path data = place / "data";
        return {
            { data / "kio" / "servicemenus" / "kavelin-shellverbs.desktop", "0" },
            { data / "file-manager" / "actions" / "kavelin-shellverbs-play.desktop", "0" },
            { data / "file-manager" / "actions" / "kavelin-shellverbs-push.desktop", "1" },
        };
    }
};

TEST_F(RegisterFolderTest, EachActionRunsExactlyTheProgramWhateverItsFolderHolds)
{
    int index = 0;
    for (const std::string& name : reserved_character_folders()) {
        SCOPED_TRACE(name);
        const fs::path place = m_folder / std::to_string(index++);
        const fs::path program = install_in(place / name);
        ASSERT_EQ(register_from(program, place), 0) << read_text(place / "stderr");
        for (const auto& [file, offset] : action_files(place)) {
            SCOPED_TRACE(file.filename().string());
            // The validator knows only the freedesktop entry types: it may
            // complain about the file managers' own, and nothing else.
            for (const std::string& line : validator_complaints(file)) {
                EXPECT_TRUE(line.find("while this key is only valid for type \"Application\"") != std::string::npos
                    || line.find("value \"Action\" for key \"Type\"") != std::string::npos
                    || line.find("key \"Profiles\" in group \"Desktop Entry\"") != std::string::npos)
                    << line;
            }
            const std::string exec = exec_value(read_text(file));
            const std::string selected = (place / "a module $HOME.kav").string();
            EXPECT_EQ(launched(exec, program, place, { selected }),
                (std::vector<std::string> { program.string(), "--invoke", offset, selected }))
                << exec;
        }
    }
}

TEST_F(RegisterFolderTest, AFolderThatCannotBeNamedInAnEntryIsRefused)
{
    int index = 0;
    for (const std::string& name : unwritable_folders()) {
        SCOPED_TRACE(name);
        const fs::path place = m_folder / std::to_string(index++);
        const fs::path program = install_in(place / name);
        EXPECT_NE(register_from(program, place), 0);
        EXPECT_NE(read_text(place / "stderr").find("which a desktop entry cannot hold"), std::string::npos)
            << read_text(place / "stderr");
        for (const auto& [file, offset] : action_files(place))
            EXPECT_FALSE(fs::exists(file)) << file;
    }
}

TEST_F(RegisterFolderTest, AnInstalledPackagesItemsServeTheUserAndRegisterLeavesThemToIt)
{
    // The package's programs: links in its bin folder, as /usr/bin holds them.
    const fs::path place = m_folder / "package";
    const fs::path program = install_in(place / "lib");
    fs::create_directories(place / "bin");
    fs::create_symlink(program, place / "bin" / "shellverbs");
    const fs::path system = place / "share";
    const std::string command = shell_quoted(KAV_DESKTOP_ENTRIES) + " " + shell_quoted(system.string()) + " "
        + shell_quoted((place / "bin").string());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    // Each of the package's items runs the program through its link.
    for (const auto& [file, offset] : action_files(place)) {
        const fs::path installed = system / fs::relative(file, place / "data");
        SCOPED_TRACE(installed.string());
        const std::string selected = (place / "a module.kav").string();
        EXPECT_EQ(launched(exec_value(read_text(installed)), place / "bin" / "shellverbs", place, { selected }),
            (std::vector<std::string> { (place / "bin" / "shellverbs").string(), "--invoke", offset, selected }));
    }
    fs::remove(place / "bin" / "shellverbs");
    fs::create_symlink(program, place / "bin" / "shellverbs");

    // The user's copies, written before, go; none are written while the system's folders hold the items.
    ASSERT_EQ(register_from(program, place), 0) << read_text(place / "stderr");
    for (const auto& [file, offset] : action_files(place))
        ASSERT_TRUE(fs::exists(file)) << file;
    ASSERT_EQ(register_from(program, place, system.string() + ":/usr/share"), 0) << read_text(place / "stderr");
    for (const auto& [file, offset] : action_files(place))
        EXPECT_FALSE(fs::exists(file)) << file;
}

}
