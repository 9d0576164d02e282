/*
 * Checks the memory and file streams against exact bytes, positions and sizes. The tests lean on a
 * few helpers that write or read a file with the standard library, fill a memory stream, or read a
 * whole stream back, so that what a stream did is compared with plain strings. Read and write
 * positions are separate throughout: a seek or read on one side is expected to leave the other
 * alone. A source class that misreports its size drives the copying of one stream into another.
 * Failed opens are checked twice, by the empty pointer and by the text caught from the trace.
 */
#include "src/rtl/stream.h"
#include "src/rtl/stream_file.h"
#include "src/rtl/stream_mem.h"
#include "src/rtl/tests/trace_capture.h"
#include "src/rtl/unicode.h"
#include "src/tests/test_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using kav::seek_begin;
using kav::seek_current;
using kav::seek_end;
using kav::seek_origin;

std::string test_path(const std::string& name)
{
    return (kav::testing::test_folder() / name).string();
}

// The temporary ofstream dies at the end of the statement, which flushes and closes the file, so a
// stream may open the path as soon as this returns. Existing content is replaced.
void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that can't be opened gives an empty string, since the iterator then starts out equal to
// the end iterator.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Rewinds the read position and reads size() bytes in one call, so the read position is left at
// the end. A test that goes on reading must seek first. A short read is reported without stopping
// the test, and the bytes it didn't fill stay zero.
std::string contents(kav::Stream& stream)
{
    stream.rseek(0, seek_begin);
    std::string bytes(stream.size(), '\0');
    EXPECT_EQ(stream.read(bytes.data(), bytes.size()), bytes.size());
    return bytes;
}

// The bytes are written into an empty stream, which leaves the write position behind the last
// byte: a further write appends.
std::shared_ptr<kav::Stream> memory_with(const std::string& bytes)
{
    auto stream = kav::create_memory_stream(0);
    stream->write(bytes.data(), bytes.size());
    return stream;
}

TEST(MemoryStream, StartsWithZeroBytes)
{
    auto stream = kav::create_memory_stream(4);
    EXPECT_EQ(stream->size(), 4u);
    EXPECT_EQ(stream->name(), L"memory_stream");
    EXPECT_EQ(std::wstring(stream->mimetype()), L"application/octet-stream");
    EXPECT_FALSE(stream->is_eos());
    EXPECT_EQ(contents(*stream), std::string(4, '\0'));
}

TEST(MemoryStream, TypedValuesAreBigEndian)
{
    // Each row pairs a write with its matching read and gives the bytes expected between them, so
    // that an error in byte order can't cancel itself out over the round trip.
    struct Case {
        const char* name;
        std::function<std::uint64_t(kav::Stream&)> write;
        std::function<std::int64_t(kav::Stream&)> read;
        std::string bytes;
        std::int64_t value;
    };
    // Negative values are in two's complement: -2 as a word is FF FE, and -0x7F000000 as a dword
    // is 81 00 00 00. That last row gives its length explicitly because a plain literal would be
    // cut at the first zero byte.
    const Case cases[] = {
        { "byte", [](kav::Stream& s) { return s.write_byte('\x81'); }, [](kav::Stream& s) { return s.read_byte(); },
          "\x81", -127 },
        { "word", [](kav::Stream& s) { return s.write_word(0x0102); }, [](kav::Stream& s) { return s.read_word(); },
          "\x01\x02", 0x0102 },
        { "negative word", [](kav::Stream& s) { return s.write_word(-2); },
          [](kav::Stream& s) { return s.read_word(); }, "\xFF\xFE", -2 },
        { "dword", [](kav::Stream& s) { return s.write_dword(0x01020304); },
          [](kav::Stream& s) { return s.read_dword(); }, "\x01\x02\x03\x04", 0x01020304 },
        { "negative dword", [](kav::Stream& s) { return s.write_dword(-0x7F000000); },
          [](kav::Stream& s) { return s.read_dword(); }, std::string("\x81\x00\x00\x00", 4), -0x7F000000 },
        { "qword", [](kav::Stream& s) { return s.write_qword(0x0102030405060708); },
          [](kav::Stream& s) { return s.read_qword(); }, "\x01\x02\x03\x04\x05\x06\x07\x08", 0x0102030405060708 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream is made exactly as long as the value, so the write fills the bytes already
        // there and the size must not change.
        auto stream = kav::create_memory_stream(c.bytes.size());
        EXPECT_EQ(c.write(*stream), c.bytes.size());
        EXPECT_EQ(stream->size(), c.bytes.size());
        EXPECT_EQ(stream->wtell(), static_cast<std::int64_t>(c.bytes.size()));
        EXPECT_EQ(contents(*stream), c.bytes);
        // contents() has left the read position at the end, so the typed read needs a rewind.
        stream->rseek(0, seek_begin);
        EXPECT_EQ(c.read(*stream), c.value);
        EXPECT_TRUE(stream->is_eos());

        // The file stream reads the same bytes the same way.
        const std::string path = test_path("typed.bin");
        write_file(path, c.bytes);
        kav::intenal::StreamFile file(path, true);
        EXPECT_EQ(c.read(file), c.value);
    }
}

TEST(MemoryStream, WritesGrowTheBuffer)
{
    auto stream = kav::create_memory_stream(10);
    // Four bytes written at 8 in a stream of 10 straddle its end: two replace existing bytes and
    // two extend it, which makes 12.
    stream->wseek(8, seek_begin);
    EXPECT_EQ(stream->write_dword(0x01020304), 4u);
    EXPECT_EQ(stream->size(), 12u);
    EXPECT_EQ(contents(*stream), std::string(8, '\0') + "\x01\x02\x03\x04");

    auto appended = kav::create_memory_stream(0);
    std::string expected;
    // Many small appends force the buffer to grow while it holds data. Comparing the whole text at
    // the end shows that earlier pieces survive the growth and that none is written twice.
    for (int i = 0; i < 1000; ++i) {
        const std::string piece = "block " + std::to_string(i) + ";";
        ASSERT_EQ(appended->write(piece.data(), piece.size()), piece.size());
        expected += piece;
    }
    EXPECT_EQ(contents(*appended), expected);
}

TEST(MemoryStream, ShortReadsAtTheEnd)
{
    auto stream = memory_with("0123456789");
    stream->rseek(9, seek_begin);
    // One byte is left at position 9 and a word needs two, so the answer is 0 and the position
    // stays put. The byte read after it can therefore still fetch the '9'. The file stream behaves
    // differently here and moves to the end.
    EXPECT_EQ(stream->read_word(), 0);
    EXPECT_EQ(stream->rtell(), 9);
    EXPECT_EQ(stream->read_byte(), '9');
    EXPECT_TRUE(stream->is_eos());
    EXPECT_EQ(stream->read_byte(), 0);

    auto long_stream = memory_with(std::string(130, 'x'));
    long_stream->rseek(100, seek_begin);
    char buffer[100];
    // From 100 in a stream of 130, a request for 100 bytes gets the 30 that are left. The next one
    // gets 0, which is how a caller learns that the data has ended.
    EXPECT_EQ(long_stream->read(buffer, 100), 30u);
    EXPECT_EQ(long_stream->read(buffer, 100), 0u);
}

TEST(Stream, ReadSeeksStayInsideTheData)
{
    struct Case {
        std::uint64_t size;
        std::int64_t start;
        std::int64_t offset;
        seek_origin origin;
        std::int64_t expected;
    };
    // The target is clamped to 0 through size - 1, and seek_end counts backwards: an offset of 4
    // in 10 bytes gives 6, while 20 would give -10 and becomes 0. An unknown origin leaves the
    // position at 3. The two extreme offsets would overflow in plain signed arithmetic, yet must
    // still land on the last byte.
    const Case cases[] = {
        { 10, 3, 0, seek_end, 9 }, // the end is clamped to the last byte
        { 10, 3, 4, seek_end, 6 },
        { 10, 3, 20, seek_end, 0 },
        { 10, 3, -5, seek_begin, 0 },
        { 10, 3, 4, seek_begin, 4 },
        { 10, 3, 50, seek_begin, 9 },
        { 10, 3, 2, seek_current, 5 },
        { 10, 3, -4, seek_current, 0 },
        { 10, 3, 7, seek_current, 9 },
        { 10, 3, 1, static_cast<seek_origin>(7), 3 },
        { 0, 0, 5, seek_begin, 0 },
        { 0, 0, 0, seek_end, 0 },
        { 10, 3, INT64_MAX, seek_current, 9 },
        { 10, 3, INT64_MIN, seek_end, 9 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.start << " " << c.offset << " " << c.origin);
        auto stream = kav::create_memory_stream(c.size);
        stream->rseek(c.start, seek_begin);
        EXPECT_EQ(stream->rseek(c.offset, c.origin), c.expected);
        EXPECT_EQ(stream->rtell(), c.expected);
        // A seek stops at the last byte at the furthest, so it reaches the end of the stream only
        // when there are no bytes. Otherwise it takes a read to get there.
        EXPECT_EQ(stream->is_eos(), c.size == 0);
    }
}

TEST(MemoryStream, WriteSeeksGrowTheStream)
{
    auto stream = kav::create_memory_stream(10);
    // Unlike a read seek, a write seek may pass the end: going to 20 in a stream of 10 lengthens
    // it to 20 and fills the gap with zeros.
    EXPECT_EQ(stream->wseek(20, seek_begin), 20);
    EXPECT_EQ(stream->size(), 20u);
    EXPECT_EQ(contents(*stream), std::string(20, '\0'));
    // From 20, going back 30 would give -10 and stops at 0. Then 3 from the end of 20 is 17, and
    // an unknown origin leaves it there. None of these seeks shrinks the stream.
    EXPECT_EQ(stream->wseek(-30, seek_current), 0);
    EXPECT_EQ(stream->wseek(3, seek_end), 17);
    EXPECT_EQ(stream->wseek(0, static_cast<seek_origin>(-1)), 17);
    EXPECT_EQ(stream->size(), 20u);
    // For writing, the end is the place behind the last byte, 20 rather than 19, so that the next
    // write appends.
    EXPECT_EQ(stream->wseek(0, seek_end), 20);
    EXPECT_EQ(stream->size(), 20u);
}

TEST(MemoryStream, ResizeMovesPositionsInside)
{
    auto stream = kav::create_memory_stream(10);
    stream->rseek(5, seek_begin);
    stream->wseek(5, seek_begin);
    EXPECT_EQ(stream->resize(0), 0u);
    EXPECT_EQ(stream->rtell(), 0);
    EXPECT_EQ(stream->wtell(), 0);
    EXPECT_TRUE(stream->is_eos());

    // Truncating keeps appending at the new end, without losing the last byte.
    auto text = memory_with("0123456789");
    // The positions are 8 for reading and 10 for writing when the text is cut to 4 bytes. The read
    // position falls back to the last byte, 3, but the write position to the end, 4. Were it 3 as
    // well, "ab" would overwrite the '3'.
    text->rseek(8, seek_begin);
    EXPECT_EQ(text->resize(4), 4u);
    EXPECT_EQ(text->rtell(), 3);
    EXPECT_EQ(text->wtell(), 4);
    text->write("ab", 2);
    EXPECT_EQ(contents(*text), "0123ab");

    // Growing pads with zeros, so the expected string needs its length given. Reserving room
    // afterwards must not show in the size.
    EXPECT_EQ(text->resize(8), 8u);
    EXPECT_EQ(contents(*text), std::string("0123ab\0\0", 8));
    text->reserve(1 << 20);
    EXPECT_EQ(text->size(), 8u);
}

TEST(MemoryStream, CopiesAreIndependent)
{
    kav::intenal::StreamMem original(L"original", 0);
    original.write("abc", 3);
    // The copy takes over the write position along with the bytes and the name: "d" lands behind
    // "abc" in the copy while the original keeps its three bytes.
    kav::intenal::StreamMem copy(original);
    copy.write("d", 1);
    EXPECT_EQ(copy.name(), L"original");
    EXPECT_EQ(contents(copy), "abcd");
    EXPECT_EQ(contents(original), "abc");

    kav::intenal::StreamMem other(L"other", 1);
    // Assignment replaces both the name and the single byte that the target held before.
    other = original;
    EXPECT_EQ(other.name(), L"original");
    EXPECT_EQ(contents(other), "abc");
    original.rseek(0, seek_begin);
    // The question is whether that many bytes remain from the read position: 3 remain at position
    // 0, but only 2 at position 1.
    EXPECT_TRUE(original.is_can_read(3));
    original.rseek(1, seek_begin);
    EXPECT_FALSE(original.is_can_read(3));
}

TEST(MemoryStream, TransfersBetweenStreamsAreNotSupported)
{
    auto a = memory_with("abc");
    auto b = kav::create_memory_stream(0);
    // Transfers in either direction answer 0 and leave the target empty. Callers have to go
    // through a buffer of their own.
    EXPECT_EQ(a->read(*b, 3), 0u);
    EXPECT_EQ(b->write(*a, 3), 0u);
    EXPECT_EQ(b->size(), 0u);
}

/// A read-only source that holds bytes, says it holds said of them, and
/// hands out at most piece bytes a read.
class SayingStream : public kav::Stream {
public:
    SayingStream(std::string bytes, std::uint64_t said, std::uint64_t piece)
        : m_bytes(std::move(bytes))
        , m_said(said)
        , m_piece(piece)
    {
    }
    // Only the read into a buffer delivers data. The typed reads, the transfers and the writes
    // answer 0, so a copy made through them could not match the source.
    char read_byte() override { return 0; }
    std::int16_t read_word() override { return 0; }
    std::int32_t read_dword() override { return 0; }
    std::int64_t read_qword() override { return 0; }
    std::uint64_t read(kav::Stream&, std::uint64_t) override { return 0; }
    std::uint64_t read(void* buffer, std::uint64_t count) override
    {
        const auto at = static_cast<std::uint64_t>(m_read_pos);
        // The smallest of the request, the piece size and the bytes left decides. The inner min
        // keeps the subtraction from wrapping below zero should the position lie beyond the held
        // bytes, which is possible because size() reports the said figure and not the real one.
        const std::uint64_t n = std::min({ count, m_piece, m_bytes.size() - std::min<std::uint64_t>(at, m_bytes.size()) });
        std::memcpy(buffer, m_bytes.data() + at, n);
        m_read_pos += static_cast<std::int64_t>(n);
        return n;
    }
    std::uint64_t write_byte(char) override { return 0; }
    std::uint64_t write_word(std::int16_t) override { return 0; }
    std::uint64_t write_dword(std::int32_t) override { return 0; }
    std::uint64_t write_qword(std::int64_t) override { return 0; }
    std::uint64_t write(const kav::Stream&, std::uint64_t) override { return 0; }
    std::uint64_t write(const void*, std::uint64_t) override { return 0; }
    std::uint64_t size() const override { return m_said; }

private:
    std::string m_bytes;
    std::uint64_t m_said;
    std::uint64_t m_piece;
};

// The rest of a source, read straight into a new memory stream, whatever the
// source says of its size and however little each of its reads gives.
TEST(MemoryStream, HoldsTheRestOfASource)
{
    std::string bytes(100000, '\0');
    // The i / 251 term shifts the pattern so that it doesn't simply repeat after 256 bytes: byte
    // 256 is 1, where i * 7 alone would give 0 again, as at byte 0. A block lost or doubled in
    // copying therefore shows.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    struct Case {
        const char* what;
        std::uint64_t said;
        std::uint64_t piece;
        std::int64_t from;
    };
    // The said size is right, too large, too small or zero, and the pieces run from 7 bytes to no
    // limit. A copy that trusted the size would come out padded or cut. None of the starting
    // points lies above the said size or the held bytes.
    const Case cases[] = {
        { "its size", 100000, UINT64_MAX, 0 },
        { "its size, 7 bytes a read", 100000, 7, 0 },
        { "more than it holds", 1u << 30, 4096, 0 },
        { "less than it holds", 10, 1000, 0 },
        { "nothing", 0, 3000, 0 },
        { "its size, read from the middle", 100000, 5000, 40000 },
        { "more, read from the middle", 200000, UINT64_MAX, 99999 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SayingStream source(bytes, c.said, c.piece);
        source.rseek(c.from, seek_begin);
        std::shared_ptr<kav::Stream> copy = kav::create_memory_stream(source);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->name(), L"memory_stream");
        EXPECT_EQ(copy->rtell(), 0);
        // The copy is ready to be read from its start and appended to at its end. Starting at
        // 40000 it holds 60000 bytes; starting at 99999 it holds one.
        EXPECT_EQ(copy->wtell(), static_cast<std::int64_t>(bytes.size() - c.from));
        // Comparing inside EXPECT_TRUE keeps a failure from printing up to 100000 bytes.
        EXPECT_TRUE(contents(*copy) == bytes.substr(static_cast<std::size_t>(c.from)));
        // The source must have been read to its real end, even where it claimed only 10 bytes or
        // none.
        EXPECT_EQ(source.rtell(), static_cast<std::int64_t>(bytes.size()));
    }
}

TEST(FileStream, ReadsAFile)
{
    const std::string path = test_path("read.bin");
    write_file(path, "0123456789");
    auto stream = kav::create_file_stream(path, true);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->name(), kav::from_utf8(path));
    EXPECT_EQ(stream->size(), 10u);
    char buffer[8] = {};
    EXPECT_EQ(stream->read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // Two back from 4 is 2, which leaves exactly 8 bytes. The full read that follows reaches the
    // end, and one more gives 0.
    EXPECT_EQ(stream->rseek(-2, seek_current), 2);
    EXPECT_EQ(stream->read(buffer, 8), 8u);
    EXPECT_EQ(std::string(buffer, 8), "23456789");
    EXPECT_TRUE(stream->is_eos());
    EXPECT_EQ(stream->read(buffer, 8), 0u);

    // A fixed-width read past the end answers 0 and still moves past what was there.
    stream->rseek(9, seek_begin);
    EXPECT_EQ(stream->read_word(), 0);
    EXPECT_EQ(stream->rtell(), 10);
    // The end is clamped to the last byte for reading here too, so a byte can still be read after
    // this seek.
    EXPECT_EQ(stream->rseek(0, seek_end), 9);
    EXPECT_EQ(stream->read_byte(), '9');
}

TEST(FileStream, WritesAtTheWritePosition)
{
    const std::string path = test_path("write.bin");
    write_file(path, "old content");
    auto stream = kav::create_file_stream(path, false);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->size(), 0u); // opened for writing: emptied
    EXPECT_EQ(stream->write("hello world", 11), 11u);
    EXPECT_EQ(stream->wtell(), 11);
    EXPECT_EQ(stream->size(), 11u);

    // Reads and writes keep their own positions.
    char buffer[5] = {};
    EXPECT_EQ(stream->read(buffer, 5), 5u);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    // The read before this must not have moved the write position: the "!" goes to 11, behind
    // "hello world", and the next read goes on from 5.
    EXPECT_EQ(stream->write("!", 1), 1u);
    EXPECT_EQ(stream->read(buffer, 5), 5u);
    EXPECT_EQ(std::string(buffer, 5), " worl");
    EXPECT_EQ(stream->wseek(5, seek_begin), 5);
    EXPECT_EQ(stream->write(",", 1), 1u);
    // The file now has 12 bytes, so 2 from the end is 10, the place of the 'd' in "world".
    EXPECT_EQ(stream->wseek(2, seek_end), 10);
    EXPECT_EQ(stream->write("D", 1), 1u);

    // The typed writes and transfers are not supported on files.
    EXPECT_EQ(stream->write_dword(7), 0u);
    auto other = kav::create_memory_stream(3);
    EXPECT_EQ(stream->read(*other, 3), 0u);
    EXPECT_EQ(stream->write(*other, 3), 0u);
    EXPECT_EQ(contents(*stream), "hello,worlD!");
    // The stream is let go before the file is read by its path, so the check is on what reached
    // the file and not on what the stream reports.
    stream.reset();
    EXPECT_EQ(read_file(path), "hello,worlD!");

    auto read_only = kav::create_file_stream(path, true);
    ASSERT_TRUE(read_only);
    // A write to a stream opened for reading answers 0 and leaves the write position where it was.
    EXPECT_EQ(read_only->write("x", 1), 0u);
    EXPECT_EQ(read_only->wtell(), 0);
}

TEST(FileStream, WideAndBackslashPaths)
{
    const std::string folder = test_path("папка");
    std::filesystem::create_directory(folder);
    write_file(folder + "/файл.txt", "data");
    // The wide path ends in a backslash and a file name. It must open the same file as the slash
    // would, and the stream's name shows the converted form.
    std::wstring wide = kav::from_utf8(folder) + L"\\файл.txt";
    auto stream = kav::create_file_stream(wide, true);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->size(), 4u);
    EXPECT_EQ(stream->name(), kav::from_utf8(folder) + L"/файл.txt");
}

TEST(FileStream, FailuresGiveAnEmptyPointer)
{
    const std::string folder = test_path("a-folder");
    std::filesystem::create_directory(folder);
    struct Case {
        const char* name;
        std::function<std::shared_ptr<kav::Stream>()> open;
    };
    // Besides paths that don't exist or name a folder, the last row has a lone surrogate, which
    // has no valid UTF-8 form.
    const Case cases[] = {
        { "missing file", [] { return kav::create_file_stream(test_path("missing.bin"), true); } },
        { "folder", [&] { return kav::create_file_stream(folder, true); } },
        { "folder for writing", [&] { return kav::create_file_stream(folder, false); } },
        { "missing folder", [] { return kav::create_file_stream(test_path("none/x.bin"), false); } },
        { "empty path", [] { return kav::create_file_stream(std::string(), true); } },
        { "unpaired surrogate", [] { return kav::create_file_stream(std::wstring(1, wchar_t(0xD800)), false); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A capture for each case keeps the trace of one failure from satisfying the check for the
        // next.
        kav::testing::TraceCapture capture;
        EXPECT_FALSE(c.open());
        const std::string trace = capture.text();
        EXPECT_NE(trace.find("(throw) ->"), std::string::npos) << trace;
        EXPECT_NE(trace.find(" : don't open file ("), std::string::npos) << trace;
    }
    // The class itself reports failure by throwing; create_file_stream turns that into an empty
    // pointer and a trace entry.
    EXPECT_THROW(kav::intenal::StreamFile(test_path("missing.bin"), true), std::logic_error);
}

TEST(FileStream, OnlyRegularFilesAreOpenedAndNothingElseHoldsTheOpen)
{
    const std::string pipe = test_path("a-pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const struct {
        const char* name;
        std::string path;
        bool read_only;
    } cases[] = {
        { "a named pipe without a writer", pipe, true },
        { "a named pipe to write", pipe, false },
        { "a device", "/dev/zero", true },
        { "a device to write", "/dev/null", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kav::testing::TraceCapture capture;
        // Opening a pipe normally waits for the other side, so the open runs on a thread of its
        // own and the test can give up on it. The explicit launch policy matters: a deferred task
        // would not start until get().
        auto opening = std::async(std::launch::async, [&] { return kav::create_file_stream(c.path, c.read_only); });
        if (opening.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // A writer lets the waiting open go, so that the test ends.
            const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            // A non-blocking open for writing fails when nobody has the pipe open for reading, so
            // there may be no descriptor to close.
            if (writer >= 0)
                ::close(writer);
            // The failure is recorded without leaving the test here: the destructor of a future
            // from std::async waits for its task in any case.
            ADD_FAILURE() << "the open waits";
        }
        EXPECT_FALSE(opening.get());
        const std::string trace = capture.text();
        EXPECT_NE(trace.find("is not a regular file; not opened"), std::string::npos) << trace;
    }
    // The pipe is still a pipe: nothing was written over it.
    struct stat status {};
    ASSERT_EQ(::stat(pipe.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    // A regular file opens as before, and one opened to write is emptied.
    const std::string file = test_path("regular.bin");
    std::ofstream(file, std::ios::binary) << "abcdef";
    auto reading = kav::create_file_stream(file, true);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->size(), 6u);
    reading.reset();
    auto writing = kav::create_file_stream(file, false);
    ASSERT_TRUE(writing);
    // Opening for writing has dropped the six old bytes, so two written bytes make a file of two,
    // not six with the first two replaced.
    EXPECT_EQ(writing->size(), 0u);
    EXPECT_EQ(writing->write("xy", 2), 2u);
    writing.reset();
    EXPECT_EQ(std::filesystem::file_size(file), 2u);
}

}
