// How a program's path is written into a desktop entry's Exec key, and read
// back from it.

#include "desktop/common/desktop_files.h"
#include "desktop/common/tests/exec_line.h"

namespace {

using namespace kav::desktop;
using namespace desktop_test;

TEST(DesktopExecArgument, APathIsBareUnlessItHoldsAReservedCharacter)
{
    const struct {
        std::string path;
        std::string written;
    } cases[] = {
        { "/usr/bin/KavOrgStub", "/usr/bin/KavOrgStub" },
        { "/opt/k\xC3\xA9v/1.0+r=2/KavOrgStub", "/opt/k\xC3\xA9v/1.0+r=2/KavOrgStub" },
        { "/opt/100%/KavOrgStub", "/opt/100%%/KavOrgStub" },
        { "/opt/a b/KavOrgStub", "\"/opt/a b/KavOrgStub\"" },
        { "/opt/$HOME/KavOrgStub", "\"/opt/\\\\$HOME/KavOrgStub\"" },
        { "/opt/a\\b/KavOrgStub", "\"/opt/a\\\\\\\\b/KavOrgStub\"" },
        { "/opt/~me/KavOrgStub", "\"/opt/~me/KavOrgStub\"" },
        { "/opt/(x)/KavOrgStub", "\"/opt/(x)/KavOrgStub\"" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(DesktopExecArgument(c.path), std::optional<std::string>(c.written));
    }
    for (const std::string& name : unwritable_folders()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(DesktopExecArgument("/opt/" + name + "/KavOrgStub"), std::nullopt);
        EXPECT_EQ(DesktopStringValue("/opt/" + name + "/KavOrgStub"), std::nullopt);
    }
}

TEST(DesktopExecArgument, ThePathReadsBackFromTheExecKey)
{
    std::vector<std::string> names = reserved_character_folders();
    names.insert(names.end(), { "plain", "100%", "k\xC3\xA9v" });
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string program = "/opt/" + name + "/KavOrgStub";
        const std::optional<std::string> exec = DesktopExecArgument(program);
        ASSERT_TRUE(exec);
        EXPECT_EQ(ExecProgram(*exec + " --invoke 0 %F"), program);
    }
    EXPECT_EQ(ExecProgram("  "), "");
}

TEST(DesktopExecArgument, AnEntryRunsTheProgramItsExecKeyNamesThroughAnyLink)
{
    const fs::path folder = kav::testing::fresh_folder("entry_runs");
    const fs::path program = folder / "lib" / "a b" / "KavOrgStub";
    fs::create_directories(program.parent_path());
    kav::testing::write_file(program, "#!/bin/sh\n");
    fs::create_directories(folder / "bin");
    fs::create_symlink(program, folder / "bin" / "KavOrgStub");
    const fs::path entry = folder / "entry.desktop";
    for (const fs::path& named : { folder / "bin" / "KavOrgStub", program }) {
        SCOPED_TRACE(named.string());
        kav::testing::write_file(entry, "[Desktop Entry]\nType=Application\nExec=" + *DesktopExecArgument(named) + " %f\n");
        EXPECT_TRUE(EntryRuns(entry, program.string()));
        EXPECT_TRUE(EntryRuns(entry, (folder / "bin" / "KavOrgStub").string()));
        EXPECT_FALSE(EntryRuns(entry, (folder / "entry.desktop").string()));
    }
    EXPECT_FALSE(EntryRuns(folder / "none.desktop", program.string()));
}

}
