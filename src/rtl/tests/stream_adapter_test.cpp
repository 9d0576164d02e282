/*
 * Checks three helpers built around kav::Stream and the file system. basic_kavbuf lets standard
 * streams read and write a kav::Stream directly, so the tests compare the stream's own position
 * and size after each step. TmpFile copies a stream into a temporary file, hands out its path and
 * deletes it on close or destruction. The rmfile functions delete files and whole trees without
 * following links. The TmpFile tests need TMPDIR to be set, as they compare folders with it.
 */
#include "src/rtl/kavbuf.h"
#include "src/rtl/rmfile.h"
#include "src/rtl/stream.h"
#include "src/rtl/tmpfile.h"
#include "src/rtl/unicode.h"
#include "src/tests/test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string test_path(const std::string& name)
{
    return (kav::testing::test_folder() / name).string();
}

// The tests read from the result at once without seeking, so they rely on a write leaving the read
// position at 0.
std::shared_ptr<kav::Stream> memory_with(const std::string& bytes)
{
    auto stream = kav::create_memory_stream(0);
    stream->write(bytes.data(), bytes.size());
    return stream;
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(StreamBuffer, FormattedInputReadsInOrder)
{
    auto stream = memory_with("alpha 42 beta\ngamma");
    kav::basic_kavbuf buffer(stream);
    std::istream in(&buffer);
    std::string word;
    int number = 0;
    in >> word >> number;
    EXPECT_EQ(word, "alpha");
    EXPECT_EQ(number, 42);
    // "alpha 42" is 8 characters. The space after the number is looked at to end it but stays in
    // the stream, so the buffer must not read ahead; that space then opens the next line.
    EXPECT_EQ(stream->rtell(), 8); // only what was taken
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, " beta");
    std::getline(in, line);
    EXPECT_EQ(line, "gamma");
    EXPECT_TRUE(in.eof());
}

TEST(StreamBuffer, ReadersThatOnlyTakeGetEveryByte)
{
    // The length is given because the text holds a null byte, at which a plain C string would end.
    const std::string bytes("x\0y\xFFz tail", 10);
    auto stream = memory_with(bytes);
    kav::basic_kavbuf buffer(stream);
    std::istream in(&buffer);
    EXPECT_EQ(in.get(), 'x');
    EXPECT_EQ(in.get(), 0);
    EXPECT_EQ(in.peek(), 'y');
    EXPECT_EQ(in.get(), 'y');
    // The byte must arrive as 255. Passed on as a signed char it would be -1, which readers take
    // for the end of the stream.
    EXPECT_EQ(in.get(), 0xFF);
    char block[16] = {};
    in.read(block, sizeof block);
    EXPECT_EQ(in.gcount(), 6);
    EXPECT_EQ(std::string(block, 6), "z tail");
    EXPECT_TRUE(stream->is_eos());
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
}

TEST(StreamBuffer, PutBackStepsTheStreamBack)
{
    auto stream = memory_with("abc");
    kav::basic_kavbuf buffer(stream);
    std::istream in(&buffer);
    EXPECT_TRUE(in.unget().fail()); // nothing read yet
    // The failed unget leaves an error state that would make the reads below fail too.
    in.clear();
    EXPECT_EQ(in.get(), 'a');
    EXPECT_EQ(in.get(), 'b');
    EXPECT_EQ(stream->rtell(), 2);
    EXPECT_TRUE(in.unget().good());
    EXPECT_EQ(stream->rtell(), 1);
    // The byte before position 1 is 'a', yet putting back 'b' succeeds: the position moves and the
    // character is not stored, so the next read gives 'a'.
    EXPECT_TRUE(in.putback('b').good());
    EXPECT_EQ(stream->rtell(), 0);
    EXPECT_EQ(in.get(), 'a');
    EXPECT_EQ(buffer.in_avail(), 3); // the stream's whole size
}

TEST(StreamBuffer, OutputWritesThrough)
{
    struct Case {
        const char* name;
        std::shared_ptr<kav::Stream> stream;
    };
    const Case cases[] = {
        { "memory", kav::create_memory_stream(0) },
        { "file", kav::create_file_stream(test_path("kavbuf.txt"), false) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.stream);
        kav::basic_kavbuf buffer(c.stream);
        std::ostream out(&buffer);
        out << "count=" << 12 << ';' << std::string(5000, 'x');
        out.put('!');
        EXPECT_TRUE(out.good());
        // 6 + 2 + 1 + 5000 + 1 characters, counted without a flush: nothing may wait in the
        // buffer.
        EXPECT_EQ(c.stream->size(), 5010u);
        c.stream->rseek(0, kav::seek_begin);
        std::string head(9, '\0');
        c.stream->read(head.data(), head.size());
        EXPECT_EQ(head, "count=12;");
    }

    // Without a stream the buffer must fail quietly: writing sets the bad state and reading
    // reports the end.
    kav::basic_kavbuf none(nullptr);
    std::ostream out(&none);
    out << "lost";
    EXPECT_TRUE(out.bad());
    std::istream in(&none);
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    EXPECT_EQ(none.in_avail(), 0);
}

TEST(TmpFile, CopiesTheWholeStream)
{
    std::string bytes(10000, '\0');
    // As 7 is odd, the pattern runs through all 256 byte values before it repeats, nulls and line
    // ends among them.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    auto stream = memory_with(bytes);
    // The copy must start at the first byte whatever the current read position is.
    stream->rseek(123, kav::seek_begin);

    kav::TmpFile file;
    EXPECT_EQ(std::wstring(file), L"");
    ASSERT_TRUE(file.create(stream));
    const fs::path path = kav::to_utf8(static_cast<const std::wstring&>(file));
    EXPECT_EQ(path.parent_path(), fs::path(std::getenv("TMPDIR")));
    EXPECT_EQ(read_file(path), bytes);
    EXPECT_TRUE(stream->is_eos());
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(file)), kav::from_utf8(path.string()));
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // Group and others have no access to the file.
    EXPECT_EQ(status.st_mode & 077, 0u);

    file.close();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(std::wstring(file), L"");
    file.close();
}

TEST(TmpFile, AFileMadeAloneHasAFolderOfItsOwn)
{
    kav::TmpFile file;
    ASSERT_TRUE(file.create(memory_with("<html></html>"), ".htm", true));
    const fs::path path = kav::to_utf8(static_cast<const std::wstring&>(file));
    const fs::path folder = path.parent_path();
    EXPECT_EQ(folder.parent_path(), fs::path(std::getenv("TMPDIR")));
    EXPECT_EQ(path.extension(), ".htm");
    EXPECT_EQ(read_file(path), "<html></html>");
    // The file is the single entry in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    struct stat status {};
    ASSERT_EQ(stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 077, 0u);

    // A move hands the folder over with the file.
    kav::TmpFile owner(std::move(file));
    // The moved-from object no longer owns anything, so closing it must leave the file in place.
    file.close();
    EXPECT_TRUE(fs::exists(path));
    owner.close();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(folder));
}

TEST(TmpFile, EdgeCases)
{
    kav::TmpFile empty;
    ASSERT_TRUE(empty.create(kav::create_memory_stream(0)));
    const fs::path empty_path = kav::to_utf8(static_cast<const std::wstring&>(empty));
    EXPECT_TRUE(fs::exists(empty_path));
    EXPECT_EQ(fs::file_size(empty_path), 0u);

    kav::TmpFile none;
    EXPECT_FALSE(none.create(nullptr));
    EXPECT_EQ(std::wstring(none), L"");

    // Moving hands the file over; the last owner deletes it.
    const fs::path moved_path = [&] {
        // Both objects die when the lambda returns. The file must be gone by then, deleted through
        // target, as source was emptied by the move.
        kav::TmpFile source;
        EXPECT_TRUE(source.create(memory_with("moved")));
        kav::TmpFile target(std::move(source));
        EXPECT_EQ(std::wstring(source), L"");
        const fs::path p = kav::to_utf8(static_cast<const std::wstring&>(target));
        EXPECT_EQ(read_file(p), "moved");
        return p;
    }();
    EXPECT_FALSE(fs::exists(moved_path));

    {
        kav::TmpFile kept;
        ASSERT_TRUE(kept.create(memory_with("first")));
        const fs::path first = kav::to_utf8(static_cast<const std::wstring&>(kept));
        // A second create makes a new file and forgets the first, which close then no longer
        // deletes; the test removes it by hand.
        ASSERT_TRUE(kept.create(memory_with("second")));
        const fs::path second = kav::to_utf8(static_cast<const std::wstring&>(kept));
        EXPECT_NE(first, second);
        EXPECT_EQ(read_file(first), "first"); // left on disk for whoever opened it
        kept.close();
        EXPECT_FALSE(fs::exists(second));
        fs::remove(first);
    }
}

TEST(TmpFile, AnExtensionEndsTheNameAndOnlyAPlainOneIsTaken)
{
    // Accepted extensions are a dot followed by letters and digits, in either case. A slash could
    // lead the name into another folder, and 16 characters after the dot are too many. A refused
    // extension means no file and an empty path.
    const struct {
        const char* extension;
        bool made;
    } cases[] = {
        { ".htm", true },
        { ".HTML5", true },
        { "htm", false },
        { "./x", false },
        { "../..", false },
        { ".a b", false },
        { ".abcdefghijklmnop", false }, // 16 letters after the dot
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        kav::TmpFile file;
        EXPECT_EQ(file.create(memory_with("<p>"), c.extension), c.made);
        const fs::path path = kav::to_utf8(static_cast<const std::wstring&>(file));
        if (!c.made) {
            EXPECT_TRUE(path.empty());
            continue;
        }
        EXPECT_EQ(path.extension(), c.extension);
        EXPECT_EQ(path.parent_path(), fs::path(std::getenv("TMPDIR")));
        EXPECT_EQ(read_file(path), "<p>");
        file.close();
        EXPECT_FALSE(fs::exists(path));
    }
}

// A stream whose size promises more than its reads deliver.
class ShortStream : public kav::Stream {
public:
    char read_byte() override { return 0; }
    std::int16_t read_word() override { return 0; }
    std::int32_t read_dword() override { return 0; }
    std::int64_t read_qword() override { return 0; }
    std::uint64_t read(kav::Stream&, std::uint64_t) override { return 0; }
    // Hands out 'q' until the 5000 bytes of m_left are used up, then returns 0. As size() promises
    // 9000, a copy comes up 4000 bytes short.
    std::uint64_t read(void* buffer, std::uint64_t count) override
    {
        std::uint64_t n = std::min<std::uint64_t>(count, m_left);
        std::fill_n(static_cast<char*>(buffer), n, 'q');
        m_left -= n;
        return n;
    }
    std::uint64_t write_byte(char) override { return 0; }
    std::uint64_t write_word(std::int16_t) override { return 0; }
    std::uint64_t write_dword(std::int32_t) override { return 0; }
    std::uint64_t write_qword(std::int64_t) override { return 0; }
    std::uint64_t write(const kav::Stream&, std::uint64_t) override { return 0; }
    std::uint64_t write(const void*, std::uint64_t) override { return 0; }
    std::uint64_t size() const override { return 9000; }

private:
    std::uint64_t m_left = 5000;
};

TEST(TmpFile, AStreamShorterThanItsSizeFails)
{
    kav::TmpFile file;
    EXPECT_FALSE(file.create(std::make_shared<ShortStream>()));
    const fs::path path = kav::to_utf8(static_cast<const std::wstring&>(file));
    // After the failure the object still knows the partial file of 5000 bytes, so close can delete
    // it.
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::file_size(path), 5000u);
    file.close();
    EXPECT_FALSE(fs::exists(path));
}

TEST(TmpFile, WithoutTmpdirUsesAPrivateFolderOfTheUser)
{
    const std::string saved = std::getenv("TMPDIR");
    unsetenv("TMPDIR");
    kav::TmpFile file;
    const bool made = file.create(memory_with("x"));
    // Restored before the first ASSERT, because a failing ASSERT leaves the test at once and the
    // other tests depend on the variable.
    setenv("TMPDIR", saved.c_str(), 1);
    ASSERT_TRUE(made);
    const fs::path path = kav::to_utf8(static_cast<const std::wstring&>(file));
    EXPECT_EQ(path.parent_path(), fs::path("/tmp/kavelin-" + std::to_string(getuid())));
    struct stat status {};
    // lstat looks at the entry itself, so a link to a folder would not pass as a folder.
    ASSERT_EQ(lstat(path.parent_path().c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(RemoveFile, RemovesATreeWithoutLeavingIt)
{
    const fs::path root = test_path("tree");
    const fs::path outside = test_path("outside");
    fs::create_directories(root / "a" / "b");
    fs::create_directories(outside);
    write_file(root / "top.txt", "1");
    write_file(root / "a" / "read-only.txt", "2");
    write_file(root / "a" / "b" / "deep.txt", "3");
    write_file(outside / "keep.txt", "4");
    fs::permissions(root / "a" / "read-only.txt", fs::perms::owner_read);
    // Without write permission on b, an ordinary user cannot remove deep.txt from it, so rmfile
    // has to open the folder up first.
    fs::permissions(root / "a" / "b", fs::perms::owner_read | fs::perms::owner_exec);
    fs::create_directory_symlink(outside, root / "a" / "link-to-outside");
    fs::create_symlink(outside / "keep.txt", root / "file-link");

    // A trailing backslash must be accepted as a separator and not taken as part of the name.
    kav::rmfile((root.string() + "\\").c_str());
    // symlink_status does not follow links, so a dangling link left behind would still count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
    EXPECT_EQ(read_file(outside / "keep.txt"), "4");

    // A link named directly is removed itself.
    fs::create_directory_symlink(outside, test_path("direct-link"));
    kav::_wrmfile(kav::from_utf8(test_path("direct-link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(test_path("direct-link"))));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST(RemoveFile, FilesHiddenEntriesAndMissingPaths)
{
    const fs::path file = test_path("plain файл.txt");
    write_file(file, "x");
    kav::_wrmfile(kav::from_utf8(file.string()));
    EXPECT_FALSE(fs::exists(file));

    // Names that begin with a dot go like any other; a hidden link still leads nowhere.
    const fs::path folder = test_path("with-hidden");
    const fs::path outside = test_path("outside-hidden");
    fs::create_directories(folder / ".notes" / ".deeper");
    fs::create_directories(folder / "sub");
    fs::create_directories(outside);
    write_file(folder / ".hidden", "h");
    // Only "." and ".." are special entries; names that merely begin with the same dots must be
    // deleted, or the folder could not be emptied.
    write_file(folder / "...", "dots");
    write_file(folder / "..x", "dots");
    write_file(folder / ".notes" / "note.txt", "n");
    write_file(folder / ".notes" / ".deeper" / ".x", "x");
    write_file(folder / "sub" / "x.txt", "x");
    write_file(outside / ".keep", "k");
    fs::create_directory_symlink(outside, folder / ".link");
    kav::rmfile(folder.string());
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    EXPECT_EQ(read_file(outside / ".keep"), "k");

    // A missing path and an empty one are quietly ignored; an exception would fail the test.
    kav::rmfile(test_path("no-such-thing"));
    kav::rmfile("");
}

}
