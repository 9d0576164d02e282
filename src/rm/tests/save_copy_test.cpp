/*
 * Checks that a module resource or a stream can be saved as a copy through the file chooser, and
 * that the Win32-style dialog calls behave when called directly. The fixture imports a package,
 * hooks its log and scene manager into the process-wide context and creates the resource manager
 * over it. Environment variables steer the scripted chooser, so a test changes them before the
 * call it checks. Results are read back from chooser.log and saved.bin in the test's folder.
 */
#include "outside/plix/testing/recording_scene_manager.h"
#include "platform/win32/shell.h"
#include "platform/win32/winuser.h"
#include "resmgr/kav_res.h"
#include "src/context.h"
#include "src/message_log.h"
#include "src/rm/save_copy.h"
#include "src/rtl/stream.h"
#include "storage/depot/tests/depot_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace depot_test;

// Returns the raw bytes of the file. A file that can't be opened yields an empty string, so a
// chooser log that was never written compares equal to "".
std::string file_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// A repository with a module holding a 5,000-byte resource, the resource
/// manager over it, and the scripted chooser, which logs what it was asked.
class SaveCopy : public DepotTest {
protected:
    SaveCopy()
    {
        std::vector<ZipEntry> entries = package_entries(simple_lom("cat", "mod"));
        // The letters repeat every 26 bytes and shift up by one every 2048, so a misplaced block
        // shows in the comparison: byte 0 is 'a', while byte 2048 is 'v' (2048 % 26 = 20, plus 1).
        for (int i = 0; i < 5000; ++i)
            m_big.push_back(static_cast<char>('a' + i % 26 + (i / 2048)));
        entries.push_back({ "media/big.bin", m_big });
        EXPECT_EQ(import(make_package("mod.kav", entries)), 0);

        m_context.message_log = &m_log;
        m_context.scene_manager = &m_scene;
        EXPECT_EQ(CreateResourceManager(&m_context), 0);

        fs::create_directories(folder() / "documents");
        setenv("XDG_DOCUMENTS_DIR", (folder() / "documents").c_str(), 1);
        setenv("KAV_CHOOSER", KAV_RM_TEST_CHOOSER, 1);
        setenv("RM_TEST_CHOOSER_LOG", (folder() / "chooser.log").c_str(), 1);
        setenv("RM_TEST_CHOOSER_ANSWER", (folder() / "saved.bin").c_str(), 1);
        unsetenv("RM_TEST_CHOOSER_WAIT_FOR");
    }
    // The context outlives the fixture, so its pointers to m_log and m_scene are cleared before
    // those members are destroyed, and only after the manager is gone. The variables are
    // process-wide and would otherwise reach later tests.
    ~SaveCopy() override
    {
        DestroyResourceManager();
        m_context.message_log = nullptr;
        m_context.scene_manager = nullptr;
        m_context.resource_provider = nullptr;
        for (const char* name : { "KAV_CHOOSER", "RM_TEST_CHOOSER_LOG", "RM_TEST_CHOOSER_ANSWER",
                 "RM_TEST_CHOOSER_WAIT_FOR", "XDG_DOCUMENTS_DIR" })
            unsetenv(name);
    }

    std::string chooser_log() { return file_text(folder() / "chooser.log"); }

    kav::kavContext& m_context = kav::kavContext::instance();
    kav::MessageLog m_log;
    plix_test::RecordingSceneManager m_scene;
    std::string m_big;
};

TEST_F(SaveCopy, AResourceIsCopiedWholeIntoTheChosenFileInTheDocumentsFolder)
{
    // Recorded because the dialog is pointed at another folder, and the save must leave the
    // working directory as it was.
    const fs::path before = fs::current_path();
    EXPECT_TRUE(rm::save_resource_copy(L"kav-module://cat:mod/media/big.bin"));
    EXPECT_EQ(file_text(folder() / "saved.bin"), m_big);
    EXPECT_EQ(fs::current_path(), before);
    // Asked to save, in the documents folder, proposing the resource's own name, with the overwrite prompt.
    const std::string expected = "save\n" + (folder() / "documents").string() + "\nbig.bin\n\nconfirm\n\n";
    EXPECT_EQ(chooser_log(), expected);
}

TEST_F(SaveCopy, OnlyTheFileNameOfAPathIsProposed)
{
    auto stream = kav::create_memory_stream(0);
    stream->write("abc", 3);
    // Back to the first byte, so the expected "abc" doesn't depend on where the write left the
    // position.
    stream->rseek(0, kav::seek_begin);
    EXPECT_TRUE(rm::save_stream_copy(stream, L"/some/where\\deep/clip.avi"));
    EXPECT_NE(chooser_log().find("\nclip.avi\n"), std::string::npos) << chooser_log();
    EXPECT_EQ(file_text(folder() / "saved.bin"), "abc");
}

TEST_F(SaveCopy, FailuresReportFalse)
{
    EXPECT_FALSE(rm::save_resource_copy(L"kav-module://cat:mod/none.bin"));
    EXPECT_EQ(chooser_log(), "") << "no dialog for what does not resolve";
    EXPECT_FALSE(rm::save_stream_copy(nullptr, nullptr));

    // With no answer set, the chooser counts as cancelled.
    unsetenv("RM_TEST_CHOOSER_ANSWER");
    EXPECT_FALSE(rm::save_resource_copy(L"kav-module://cat:mod/media/big.bin")) << "cancelled";

    setenv("RM_TEST_CHOOSER_ANSWER", (folder() / "no such folder" / "x.bin").c_str(), 1);
    EXPECT_FALSE(rm::save_resource_copy(L"kav-module://cat:mod/media/big.bin")) << "cannot be created";

    // Opening /dev/full succeeds but writing to it fails for lack of space, which reaches the
    // write error rather than the create error above. Systems without the device skip this case.
    if (fs::exists("/dev/full")) {
        setenv("RM_TEST_CHOOSER_ANSWER", "/dev/full", 1);
        EXPECT_FALSE(rm::save_resource_copy(L"kav-module://cat:mod/media/big.bin")) << "write fails";
    }
}

LRESULT flag_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_USER + 7) {
        // The temporary stream closes at the end of the statement, so the flag file is complete
        // before the sender gets its 77.
        std::ofstream(reinterpret_cast<const char*>(lparam)) << "sent";
        return 77;
    }
    return DefWindowProcA(hwnd, message, wparam, lparam);
}

TEST_F(SaveCopy, AnOpenChooserServesMessagesSentToItsThread)
{
    WNDCLASSA window_class {};
    window_class.lpfnWndProc = flag_proc;
    window_class.lpszClassName = "SaveCopyFlag";
    RegisterClassA(&window_class);
    HWND window = CreateWindowExA(0, "SaveCopyFlag", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);

    // The chooser answers only once the message sent to this thread was served.
    const std::string flag = (folder() / "flag").string();
    setenv("RM_TEST_CHOOSER_WAIT_FOR", flag.c_str(), 1);
    // The window belongs to the test thread, so this send blocks until that thread handles
    // messages, which it can do only from inside GetSaveFileNameA below. The path is passed as a
    // bare pointer; flag is declared before the future and so outlives the send.
    auto sender = std::async(std::launch::async, [&] {
        return SendMessageA(window, WM_USER + 7, 0, reinterpret_cast<LPARAM>(flag.c_str()));
    });
    const auto started = std::chrono::steady_clock::now();
    OPENFILENAMEA request {};
    // Goes in as the proposed name and comes back as the full chosen path.
    char file[MAX_PATH] = "x.bin";
    request.lStructSize = sizeof request;
    request.lpstrFile = file;
    request.nMaxFile = sizeof file;
    EXPECT_TRUE(GetSaveFileNameA(&request));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8)) << "the send was not served";
    ASSERT_EQ(sender.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(sender.get(), 77);
    EXPECT_EQ(std::string(file), (folder() / "saved.bin").string());
    // The offset is the index where the file name starts in the path: "saved.bin" has 9
    // characters, so it is the length less 9.
    EXPECT_EQ(request.nFileOffset, (folder() / "saved.bin").string().size() - 9);
    DestroyWindow(window);
}

TEST_F(SaveCopy, TheFolderChooserHandsOutItsPathAsAnItemList)
{
    // The two escaped bytes are the UTF-8 form of U+041F, so the narrow display name keeps both
    // while the wide path holds one character.
    setenv("RM_TEST_CHOOSER_ANSWER", "/modules/\xD0\x9F.kav", 1);
    char name[MAX_PATH] = {};
    BROWSEINFOA request {};
    request.pszDisplayName = name;
    request.ulFlags = BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON | BIF_BROWSEINCLUDEFILES;
    PIDLIST_ABSOLUTE item = SHBrowseForFolderA(&request);
    ASSERT_NE(item, nullptr);
    wchar_t path[MAX_PATH] = {};
    EXPECT_TRUE(SHGetPathFromIDListW(item, path));
    EXPECT_EQ(std::wstring(path), L"/modules/\u041f.kav");
    EXPECT_STREQ(name, "\xD0\x9F.kav");
    // The caller owns the returned item list.
    std::free(item);
    EXPECT_NE(chooser_log().find("open\n"), std::string::npos);

    unsetenv("RM_TEST_CHOOSER_ANSWER");
    // A cancelled chooser gives a null item, and turning a null item into a path reports failure.
    EXPECT_EQ(SHBrowseForFolderA(&request), nullptr);
    EXPECT_FALSE(SHGetPathFromIDListW(nullptr, path));

    char documents[MAX_PATH] = {};
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, documents), S_OK);
    EXPECT_EQ(std::string(documents), (folder() / "documents").string());
}

}
