// KavOrgStub /Register run from install folders of every name: the entry it
// writes runs exactly the program registered, or nothing is registered.

#include "desktop/common/tests/exec_line.h"
#include "platform/win32/registry.h"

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

    /// Runs "program /Register" without a display, with the case's own data
    /// and configuration folders; its exit status.
    int register_from(const fs::path& program, const fs::path& place)
    {
        return kav::testing::run({
            .path = program.string(),
            .arguments = { "/Register" },
            .environment = { "XDG_DATA_HOME=" + (place / "data").string(),
                "XDG_CONFIG_HOME=" + (place / "config").string() },
            .errors = place / "stderr",
            .removed = { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" },
        });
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

}
