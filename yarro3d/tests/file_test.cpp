/*
 * Drives files on disk, files held in memory, the library that opens both, and the helper that
 * cuts and joins path strings. The disk tests write real files into a folder made for the running
 * test, then check return values, positions and exceptions. A failure can show itself in two ways,
 * a thrown exception or a plain 0 or null, and the tests pin down which call uses which. Several
 * tests reuse one file object from step to step, so the order of their lines is part of what they
 * check.
 */
#include "engine_fixture.h"

#include "yarro3d/core/resource_library.h"
#include "yarro3d/render/file.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <unistd.h>

using namespace yarro3d_test;
using yarro3d::file;
using yarro3d::memory_file;

namespace {

// Walking the folder opens a descriptor of its own, which is counted too, so the number is useful
// only when compared with another call's.
int open_descriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

/// Runs f and answers the kind and code of the file exception it throws; -1 when none.
template<typename F>
std::pair<int, uint32_t> thrown(F f)
{
    // Only CFileExException is turned into a pair; another exception type passes through to the
    // test framework.
    try {
        f();
    } catch (const CFileExException& e) {
        return { e.get_kind(), e.get_error_code() };
    }
    // Kind 0 is a real answer, used when the system refuses an open, so "nothing thrown" needs a
    // value outside the kinds.
    return { -1, 0 };
}

class FileTest : public ::testing::Test {
protected:
    // Naming the folder after the running test keeps the tests of this fixture from seeing one
    // another's files.
    void SetUp() override { m_folder = fresh_folder(testing::UnitTest::GetInstance()->current_test_info()->name()); }

    fs::path m_folder;
};

TEST_F(FileTest, OpenFailuresCarryTheSystemCode)
{
    // The same object goes through all the refused opens, so a failed open must leave it fit for
    // the next one.
    file f;
    const std::string missing = (m_folder / "missing.txt").string();
    try {
        f.open(missing.c_str(), yarro3d::OPEN_EXISTING, yarro3d::GENERIC_READ, 0, nullptr);
        FAIL() << "no exception";
    } catch (const CFileExException& e) {
        // Kind 0 means no misuse by the caller, hence the odd "Completed Successfully" text; the
        // cause is in the error code and its message.
        EXPECT_EQ(e.get_kind(), 0);
        EXPECT_EQ(e.get_error_code(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
        EXPECT_STREQ(e.get_kind_text(), "The Operation Completed Successfully");
        EXPECT_STREQ(e.get_message(), "The system cannot find the file specified.\r\n");
        EXPECT_EQ(std::strstr(e.get_message(), "missing"), nullptr);
    }
    // POSIX reports ENOENT both for a missing file and for a missing folder, so telling these two
    // codes apart takes more than errno.
    const std::string no_folder = (m_folder / "none" / "x.txt").string();
    EXPECT_EQ(thrown([&] { f.open(no_folder.c_str(), yarro3d::OPEN_EXISTING, yarro3d::GENERIC_READ, 0, nullptr); }),
        std::make_pair(0, static_cast<uint32_t>(ERROR_PATH_NOT_FOUND)));
    write_file(m_folder / "there.txt", "x");
    const std::string there = (m_folder / "there.txt").string();
    EXPECT_EQ(thrown([&] { f.open(there.c_str(), yarro3d::CREATE_NEW, yarro3d::GENERIC_WRITE, 0, nullptr); }),
        std::make_pair(0, static_cast<uint32_t>(ERROR_FILE_EXISTS)));
    // A plain POSIX open of a folder for reading succeeds, so a folder has to be refused on
    // purpose to match Windows.
    EXPECT_EQ(thrown([&] { f.open(m_folder.c_str(), yarro3d::OPEN_EXISTING, yarro3d::GENERIC_READ, 0, nullptr); }),
        std::make_pair(0, static_cast<uint32_t>(ERROR_ACCESS_DENIED)));

    // Over-long and null paths are refused without an exception.
    const std::string long_path = "/" + std::string(260, 'a');
    // The path is 261 characters long, a slash and 260 letters. The answer is 0 where the opens
    // above throw, so a caller has to handle both.
    EXPECT_EQ(f.open(long_path.c_str(), yarro3d::OPEN_EXISTING, yarro3d::GENERIC_READ, 0, nullptr), 0);
    EXPECT_EQ(f.open(nullptr, yarro3d::OPEN_EXISTING, yarro3d::GENERIC_READ, 0, nullptr), 0);
}

TEST_F(FileTest, MisuseKinds)
{
    write_file(m_folder / "ten.bin", "0123456789");
    const std::string path = (m_folder / "ten.bin").string();
    file f;
    char buffer[16];
    struct Case {
        const char* name;
        std::function<void()> action;
        int kind;
    };
    // The rows are steps of one script sharing f: the two argument errors need the "open" row
    // before them, and the last row needs "close". Reordering them changes the expected kinds.
    const Case cases[] = {
        { "read while closed", [&] { f.read(buffer, 1); }, 1 },
        { "length while closed", [&] { f.get_length(); }, 1 },
        { "seek while closed", [&] { f.seek(0, 0); }, 1 },
        { "open", [&] { f.open(path.c_str(), yarro3d::OPEN_EXISTING, yarro3d::GENERIC_READ, 0, nullptr); }, -1 },
        { "null buffer", [&] { f.read(nullptr, 1); }, 4 },
        { "origin 5", [&] { f.seek(1, 5); }, 2 },
        { "close", [&] { f.close(); }, -1 },
        { "read after close", [&] { f.read(buffer, 1); }, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrown(c.action).first, c.kind);
    }
    try {
        f.read(buffer, 1);
    } catch (const CFileExException& e) {
        EXPECT_STREQ(e.get_kind_text(), "Invalid Operation on Closed File");
        EXPECT_EQ(e.get_error_code(), 0u);
        EXPECT_STREQ(e.get_message(), CFileExException::system_message(0));
        // C++ may copy an exception when it is thrown or caught by value, so a copy must give the
        // same text.
        const CFileExException copy = e;
        EXPECT_STREQ(copy.get_kind_text(), e.get_kind_text());
    }
    // The constructor takes the error code first and the kind second.
    EXPECT_STREQ(CFileExException(0, 2).get_kind_text(), "Parameter Supplied Is out of Range");
    EXPECT_STREQ(CFileExException(0, 3).get_kind_text(), "Operation Failed. I/O Operations are Running");
    EXPECT_STREQ(CFileExException(0, 4).get_kind_text(), "Parameter is Invalid");
    // An unknown code gives an empty string and not null, so the result can be printed unchecked.
    EXPECT_STREQ(CFileExException::system_message(99999), "");
}

TEST_F(FileTest, DiskReadSeekAndReopen)
{
    write_file(m_folder / "a.bin", "0123456789");
    write_file(m_folder / "b.bin", "xyz");
    write_file(m_folder / "empty.bin", "");
    const std::string a = (m_folder / "a.bin").string();
    const std::string b = (m_folder / "b.bin").string();
    file f;
    ASSERT_EQ(f.open(a.c_str(), yarro3d::OPEN_EXISTING, yarro3d::GENERIC_READ, yarro3d::FILE_SHARE_READ, nullptr), 1);
    EXPECT_STREQ(f.get_path(), a.c_str());
    EXPECT_EQ(f.get_length(), 10);
    char buffer[16] = {};
    EXPECT_EQ(f.seek(4, 0), 4u);
    EXPECT_EQ(f.read(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "456");
    // The read of 3 bytes from 4 left the position at 7, and origin 1 counts from there: 7 + 2 =
    // 9.
    EXPECT_EQ(f.seek(2, 1), 9u);
    // Seeking past the 10 bytes answers 0 and does not move: the next read still starts at 9 and
    // gets the one byte left.
    EXPECT_EQ(f.seek(11, 0), 0u);
    int got = 0;
    EXPECT_EQ(f.read_counted(buffer, 5, &got), 1);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(f.seek_to_end(), 10u);
    EXPECT_EQ(f.seek_to_start(), 0u);
    EXPECT_FALSE(f.attach_buffer(nullptr, 0));
    EXPECT_EQ(f.detach_buffer(), nullptr);

    // A second open closes the first file.
    const int descriptors = open_descriptors();
    ASSERT_EQ(f.open(b.c_str(), yarro3d::OPEN_EXISTING, yarro3d::GENERIC_READ, 0, nullptr), 1);
    // One descriptor closed and one opened leaves the count equal; a first file left open would
    // make it one higher.
    EXPECT_EQ(open_descriptors(), descriptors);
    void* data = nullptr;
    int size = 0;
    ASSERT_NE(f.read_all(&data, &size), nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(data), size), "xyz");
    f.free_buffer(data);

    const std::string empty = (m_folder / "empty.bin").string();
    ASSERT_EQ(f.open(empty.c_str(), yarro3d::OPEN_EXISTING, yarro3d::GENERIC_READ, 0, nullptr), 1);
    EXPECT_EQ(f.get_length(), 0);
    // An empty file still yields a buffer, so null can stand for failure, and the buffer has to be
    // freed like any other.
    ASSERT_NE(f.read_all(&data, &size), nullptr);
    EXPECT_EQ(size, 0);
    f.free_buffer(data);
}

TEST_F(FileTest, NamesAreWindows1251WithEitherSeparator)
{
    fs::create_directories(m_folder / "sub");
    // The disk name is UTF-8, two bytes for each of three Cyrillic letters; the name asked for
    // below has the same letters as EC E8 F0, one byte each.
    write_file(m_folder / "sub" / "\xD0\xBC\xD0\xB8\xD1\x80.txt", "hello");
    const std::string name = m_folder.string() + "\\sub\\\xEC\xE8\xF0.txt";
    yarro3d::resource_library library;
    yarro3d::ifile* f = library.open(name.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->get_length(), 5);
    // The path is reported as the caller gave it, backslashes and Windows-1251 bytes included.
    EXPECT_STREQ(f->get_path(), name.c_str());
    library.close(f);
    library.close(nullptr);
    EXPECT_EQ(library.open((m_folder / "nothing").c_str()), nullptr);
}

TEST_F(FileTest, WritingCreatesAnewAndMemoryFilesAreRefusedWithoutAnEngine)
{
    yarro3d::resource_library library;
    const std::string path = (m_folder / "out.txt").string();
    // The old text is longer than the new, so a file that was not emptied first would read "new
    // content".
    write_file(path, "old content");
    yarro3d::ifile* f = library.open_for_writing(path.c_str(), 1);
    ASSERT_NE(f, nullptr);
    int written = 0;
    EXPECT_EQ(f->write("new", 3, &written), 3);
    EXPECT_EQ(written, 3);
    library.close(f);
    EXPECT_EQ(read_whole(path), "new");
    // The file exists at this point, so the null does not come from a missing file.
    EXPECT_EQ(library.open_in_memory(path.c_str()), nullptr);
}

TEST_F(FileTest, MemoryFile)
{
    memory_file f;
    char buffer[128];
    // Before a buffer is attached, reading and seeking throw kind 3, while read_counted answers 0
    // and sets the count.
    EXPECT_EQ(thrown([&] { f.read(buffer, 1); }).first, 3);
    EXPECT_EQ(thrown([&] { f.seek(0, 0); }).first, 3);
    EXPECT_EQ(thrown([&] { f.seek_to_start(); }).first, 3);
    EXPECT_EQ(thrown([&] { f.seek_to_end(); }).first, 3);
    int got = 7;
    EXPECT_EQ(f.read_counted(buffer, 4, &got), 0);
    EXPECT_EQ(got, 0);

    auto* four = static_cast<char*>(std::malloc(4));
    std::memcpy(four, "abcd", 4);
    EXPECT_TRUE(f.attach_buffer(four, 4));
    EXPECT_EQ(f.read(buffer, 10), 4);
    EXPECT_EQ(f.read(buffer, 10), 0);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    f.close();
    // Closing keeps the data: without a buffer this call would throw kind 3, as it did above.
    EXPECT_EQ(f.seek_to_start(), 0u);
    EXPECT_EQ(f.write("x", 1, &got), 0);

    auto* hundred = static_cast<char*>(std::malloc(100));
    std::memset(hundred, 'z', 100);
    f.attach_buffer(hundred, 100);
    EXPECT_EQ(f.seek(40, 0), 40u);
    EXPECT_EQ(f.seek(10, 1), 50u);
    EXPECT_EQ(f.seek(0, 2), 100u);
    // The position may equal the length, 100, but not pass it. Here 101 throws, where a disk file
    // answers 0.
    EXPECT_EQ(thrown([&] { f.seek(1, 2); }).first, 3);
    EXPECT_EQ(f.seek(100, 0), 100u);
    EXPECT_EQ(f.get_length(), 100);

    // Lent data stays the file's; handed-over data becomes the caller's.
    void* lent = f.detach_buffer();
    EXPECT_EQ(lent, hundred);
    EXPECT_EQ(f.get_length(), 0);
    void* data = nullptr;
    int size = 0;
    // Detaching cleared the length but not the pointer, so this call still hands it over, with
    // size 0. After that the file holds nothing and the next call gives null.
    EXPECT_EQ(f.read_all(&data, &size), hundred);
    EXPECT_EQ(size, 0);
    f.free_buffer(data);
    EXPECT_EQ(f.read_all(&data, &size), nullptr);
}

TEST_F(EngineTest, MemoryFilesReadThroughTheCurrentLibrary)
{
    ASSERT_NE(root()->create_engine(make_device(), 1), nullptr);
    const std::string path = (m_folder / "data.bin").string();
    write_file(path, std::string(5000, 'q') + "end");
    yarro3d::ifile* f = get_ireslib()->open_in_memory(path.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->get_length(), 5003);
    EXPECT_STREQ(f->get_path(), path.c_str());
    EXPECT_EQ(f->seek(5000, 0), 5000u);
    char tail[8] = {};
    EXPECT_EQ(f->read(tail, 8), 3);
    EXPECT_STREQ(tail, "end");
    get_ireslib()->close(f);
    EXPECT_EQ(get_ireslib()->open_in_memory((m_folder / "none").c_str()), nullptr);
}

TEST(PathHelperTest, Table)
{
    yarro3d::path_helper paths;
    struct Case {
        const char* name;
        CComString result;
        const char* expected;
    };
    // An extension starts after the last dot even when that dot is in a folder name, and a join
    // adds "/" only if no separator is there. Each step up drops one folder: "c:\a\b" becomes
    // "c:\a", then "c:", and "/x.txt" follows.
    const Case cases[] = {
        { "directory with drive", paths.directory_of("c:\\dir\\sub\\file.x", true), "c:\\dir\\sub\\" },
        { "directory without drive", paths.directory_of("c:\\dir\\sub\\file.x", false), "\\dir\\sub\\" },
        { "directory of a name", paths.directory_of("file.x", true), "" },
        { "directory with slashes", paths.directory_of("models/man/man.cfg", true), "models/man/" },
        { "extension", paths.extension_of("a.x"), "x" },
        { "dot first", paths.extension_of(".x"), "" },
        { "dot last", paths.extension_of("a."), "" },
        { "dot in a folder", paths.extension_of("c:\\a.bin\\y"), "bin\\y" },
        { "join empty", paths.join("", "f"), "f" },
        { "join after separator", paths.join("d\\", "f"), "d\\f" },
        { "join", paths.join("d", "f"), "d/f" },
        { "two steps up", paths.resolve_relative("c:\\a\\b", "..\\..\\x.txt"), "c:/x.txt" },
        { "one step up", paths.resolve_relative("c:\\a\\b", "..\\x.txt"), "c:\\a/x.txt" },
        { "slashes", paths.resolve_relative("models/man/", "../tex/skin.png"), "models/tex/skin.png" },
        { "no steps", paths.resolve_relative("models/man/", "skin.png"), "models/man/skin.png" },
        { "root", paths.drive_root(), "/" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.result, c.expected);
    }
}

TEST(PathHelperTest, FullDirectoryLeavesTheCurrentFolder)
{
    yarro3d::path_helper paths;
    const fs::path folder = fresh_folder("full_directory");
    const fs::path before = fs::current_path();
    EXPECT_STREQ(paths.full_directory(folder.c_str()), folder.c_str());
    // The current folder belongs to the whole process, so changing it would redirect relative
    // paths elsewhere.
    EXPECT_EQ(fs::current_path(), before);
    EXPECT_STREQ(paths.full_directory(""), before.c_str());
    EXPECT_STREQ(paths.full_directory((folder / "none").c_str()), "");
}

} // namespace
