// Register and Unregister in the test's own XDG folders.

#include "desktop/orgstub/file_association.h"
#include "src/tests/test_folder.h"

#include <QMimeDatabase>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using namespace kav::desktop;

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class FileAssociationTest : public ::testing::Test {
protected:
    FileAssociationTest()
        : m_folder(kav::testing::fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        ::setenv("XDG_DATA_HOME", (m_folder / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_folder / "config").c_str(), 1);
        fs::create_directories(m_folder / "config");
    }

    fs::path entry() const { return m_folder / "data" / "applications" / "kavelin-kavorgstub.desktop"; }
    fs::path list() const { return m_folder / "config" / "mimeapps.list"; }

    fs::path m_folder;
};

TEST_F(FileAssociationTest, RegisterWritesAValidEntryAndTheType)
{
    kav::testing::write_file(list(),
        "[Default Applications]\ntext/plain=editor.desktop\napplication/x-kav-module=old.desktop\n"
        "[Added Associations]\nimage/png=viewer.desktop;\n");
    ASSERT_TRUE(RegisterFileAssociation());
    ASSERT_TRUE(RegisterFileAssociation());

    const std::string command = "desktop-file-validate '" + entry().string() + "' 2>&1";
    ASSERT_EQ(std::system(("command -v desktop-file-validate >/dev/null")), 0) << "desktop-file-validate missing";
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 0);
    const std::string text = read_text(entry());
    EXPECT_NE(text.find("MimeType=application/x-kav-module;\n"), std::string::npos);
    EXPECT_NE(text.find("NoDisplay=true\n"), std::string::npos);
    const std::string program = fs::canonical("/proc/self/exe").string();
    EXPECT_NE(text.find("Exec=" + program + " %f\n"), std::string::npos) << text;
    EXPECT_NE(text.find("TryExec=" + program + "\n"), std::string::npos) << text;

    EXPECT_EQ(read_text(list()),
        "[Default Applications]\ntext/plain=editor.desktop\napplication/x-kav-module=kavelin-kavorgstub.desktop\n"
        "[Added Associations]\nimage/png=viewer.desktop;\n");

    EXPECT_TRUE(fs::exists(m_folder / "data" / "mime" / "mime.cache"));
    QMimeDatabase database;
    EXPECT_EQ(database.mimeTypeForFile("x.kav", QMimeDatabase::MatchExtension).name(), "application/x-kav-module");

    ASSERT_TRUE(UnregisterFileAssociation());
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(fs::exists(m_folder / "data" / "mime" / "packages" / "kavelin-kav-module.xml"));
    EXPECT_EQ(read_text(list()),
        "[Default Applications]\ntext/plain=editor.desktop\n[Added Associations]\nimage/png=viewer.desktop;\n");
}

TEST_F(FileAssociationTest, RegisterMakesTheListWhenThereIsNone)
{
    ASSERT_TRUE(RegisterFileAssociation());
    EXPECT_EQ(read_text(list()), "[Default Applications]\napplication/x-kav-module=kavelin-kavorgstub.desktop\n");
}

}
