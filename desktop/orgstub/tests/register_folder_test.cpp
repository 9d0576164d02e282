// KavOrgStub /Register run from install folders of every name: the entry it
// writes runs exactly the program registered, or nothing is registered. In a
// session without a desktop, xdg-open and gio open a module file with the
// program through what /Register writes, and through what an installed
// package holds (the entries kav-desktop-entries writes), which /Register
// then leaves to serve the user.

#include "desktop/common/tests/exec_line.h"
#include "platform/win32/registry.h"

#include <cstdio>
#include <iterator>

namespace {

using namespace desktop_test;

class RegisterFolderTest : public ::testing::Test {
protected:
    RegisterFolderTest()
        : m_folder(kav::testing::fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Halvik\\Vu3\\LocalStorage", 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr),
            ERROR_SUCCESS);
        const std::string root = (m_folder / "repo").string();
        RegSetValueExA(key, "root", 0, REG_SZ, reinterpret_cast<const BYTE*>(root.c_str()),
            static_cast<DWORD>(root.size() + 1));
        RegCloseKey(key);
    }

    /// KavOrgStub (with depot.plg beside it) installed in case/name.
    fs::path install(const fs::path& place)
    {
        fs::create_directories(place / "Plugins");
        fs::copy_file(KAV_ORGSTUB_PROGRAM, place / "KavOrgStub");
        fs::create_symlink(KAV_DEPOT_PLUGIN, place / "Plugins" / "depot.plg");
        return place / "KavOrgStub";
    }

    /// Runs "program /Register" (or another verb) without a display, with
    /// the case's own data and configuration folders and the system's data
    /// folders given; its exit status.
    int register_from(const fs::path& program, const fs::path& place, const std::string& data_dirs = "/usr/share",
        const std::string& verb = "/Register")
    {
        return kav::testing::run({
            .path = program.string(),
            .arguments = { verb },
            .environment = { "XDG_DATA_HOME=" + (place / "data").string(),
                "XDG_CONFIG_HOME=" + (place / "config").string(), "XDG_DATA_DIRS=" + data_dirs },
            .errors = place / "stderr",
            .removed = { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" },
        });
    }

    /// The session of the case's user, with the system's data folders given.
    static Session session(const fs::path& place, const std::string& data_dirs = "/usr/share")
    {
        return { place / "home", place / "data", place / "config", data_dirs };
    }

    /// A module file to open.
    static fs::path module_file(const fs::path& place)
    {
        const fs::path file = place / "a module.kav";
        kav::testing::write_file(file, "PK\x03\x04");
        return file;
    }

    /// An installed package's data folder below place: its desktop files
    /// naming the programs in bin, and the caches its installation updates.
    static fs::path package_data(const fs::path& place, const fs::path& bin)
    {
        const fs::path data = place / "share";
        const std::string command = shell_quoted(KAV_DESKTOP_ENTRIES) + " " + shell_quoted(data.string()) + " "
            + shell_quoted(bin.string());
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        update_caches(data);
        return data;
    }

    static std::string read_text(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static fs::path entry(const fs::path& place)
    {
        return place / "data" / "applications" / "kavelin-kavorgstub.desktop";
    }

    fs::path m_folder;
};

TEST_F(RegisterFolderTest, TheEntryRunsExactlyTheProgramWhateverItsFolderHolds)
{
    int index = 0;
    for (const std::string& name : reserved_character_folders()) {
        SCOPED_TRACE(name);
        const fs::path place = m_folder / std::to_string(index++);
        const fs::path program = install(place / name);
        ASSERT_EQ(register_from(program, place), 0) << read_text(place / "stderr");
        EXPECT_EQ(validator_complaints(entry(place)), std::vector<std::string> {});
        const std::string exec = exec_value(read_text(entry(place)));
        const std::string clicked = (place / "a module %f.kav").string();
        EXPECT_EQ(launched(exec, program, place, { clicked }), (std::vector<std::string> { program.string(), clicked }))
            << exec;
    }
}

TEST_F(RegisterFolderTest, AFolderThatCannotBeNamedInAnEntryIsRefused)
{
    int index = 0;
    for (const std::string& name : unwritable_folders()) {
        SCOPED_TRACE(name);
        const fs::path place = m_folder / std::to_string(index++);
        const fs::path program = install(place / name);
        EXPECT_NE(register_from(program, place), 0);
        EXPECT_NE(read_text(place / "stderr").find("which a desktop entry cannot hold"), std::string::npos)
            << read_text(place / "stderr");
        EXPECT_FALSE(fs::exists(entry(place)));
        EXPECT_FALSE(fs::exists(place / "config" / "mimeapps.list"));
    }
}

TEST_F(RegisterFolderTest, InASessionWithoutADesktopXdgOpenAndGioReachTheRegisteredProgram)
{
    // Simple launchers (xdg-open's generic mode) take the Exec key's first word
    // as it stands: a path that needs no quoting is written bare.
    int index = 0;
    for (const std::string& name : { std::string("plain"), std::string("with-\xC3\xA9-and-\xE2\x82\xAC") }) {
        SCOPED_TRACE(name);
        const fs::path place = m_folder / std::to_string(index++);
        const fs::path program = install(place / name);
        ASSERT_EQ(register_from(program, place), 0) << read_text(place / "stderr");
        const fs::path record = place / "record";
        install_recorder(program, record);
        const fs::path file = module_file(place);
        for (const char* opener : { "xdg-open", "gio open" }) {
            SCOPED_TRACE(opener);
            EXPECT_EQ(opened(opener, file, session(place), record),
                (std::vector<std::string> { program.string(), file.string() }));
        }
    }
}

TEST_F(RegisterFolderTest, InASessionWithoutADesktopAnInstalledPackagesEntriesReachItsProgram)
{
    // The package's programs: links in its bin folder, as /usr/bin holds them.
    const fs::path place = m_folder / "package";
    const fs::path program = place / "lib" / "KavOrgStub";
    const fs::path record = place / "record";
    install_recorder(program, record);
    fs::create_directories(place / "bin");
    fs::create_symlink(program, place / "bin" / "KavOrgStub");
    const fs::path data = package_data(place, place / "bin");
    const fs::path file = module_file(place);
    for (const char* opener : { "xdg-open", "gio open" }) {
        SCOPED_TRACE(opener);
        EXPECT_EQ(opened(opener, file, session(place, data.string() + ":/usr/share"), record),
            (std::vector<std::string> { (place / "bin" / "KavOrgStub").string(), file.string() }));
    }
    EXPECT_EQ(validator_complaints(data / "applications" / "kavelin-kavorgstub.desktop"), std::vector<std::string> {});
    EXPECT_EQ(validator_complaints(data / "applications" / "kavelin-organizer.desktop"), std::vector<std::string> {});
}

TEST_F(RegisterFolderTest, RegisterLeavesAnInstalledPackagesAssociationToServeTheUser)
{
    const fs::path place = m_folder / "package";
    const fs::path program = install(place / "lib");
    fs::create_directories(place / "bin");
    fs::create_symlink(program, place / "bin" / "KavOrgStub");
    const fs::path data = package_data(place, place / "bin");

    // Registered as a prefix install: the user's own copies, which the desktops ignore once the program is gone.
    ASSERT_EQ(register_from(program, place), 0) << read_text(place / "stderr");
    ASSERT_TRUE(fs::exists(entry(place)));
    EXPECT_NE(read_text(entry(place)).find("TryExec=" + program.string() + "\n"), std::string::npos);
    fs::rename(program, place / "moved");
    const std::string gone = session_environment(session(place)) + " gio mime application/x-kav-module 2>&1";
    FILE* answer = ::popen(gone.c_str(), "r");
    ASSERT_NE(answer, nullptr);
    std::string said;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, answer))
        said += buffer;
    ::pclose(answer);
    EXPECT_EQ(said.find("kavelin-kavorgstub.desktop"), std::string::npos) << said;
    fs::rename(place / "moved", program);

    // With the package's association in the system's folders, the user's copies go and none are written.
    const std::string system = data.string() + ":/usr/share";
    ASSERT_EQ(register_from(program, place, system), 0) << read_text(place / "stderr");
    EXPECT_FALSE(fs::exists(entry(place)));
    EXPECT_FALSE(fs::exists(place / "data" / "mime" / "packages" / "kavelin-kav-module.xml"));
    const fs::path record = place / "record";
    install_recorder(program, record);
    EXPECT_EQ(opened("xdg-open", module_file(place), session(place, system), record),
        (std::vector<std::string> { (place / "bin" / "KavOrgStub").string(), module_file(place).string() }));
}

}
