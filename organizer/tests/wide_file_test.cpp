/*
 * Checks the reader and the writer of UTF-16LE settings text against exact bytes. For the reader,
 * a fixture file is written byte by byte, a reader runs over it with handlers that turn each
 * callback into one text, and the list of texts is compared, so order and number of calls count as
 * well as their arguments. The writer is tested the other way round: its file is read back raw and
 * compared as bytes.
 */
#include "organizer/wide_file_reader.h"
#include "organizer/wide_file_writer.h"
#include "organizer/wide_text.h"

#include <gtest/gtest.h>

#include "src/tests/test_folder.h"

#include <fstream>
#include <iterator>

using namespace organizer;

namespace {

/// UTF-16LE bytes of ASCII text.
std::string utf16(const std::string& text)
{
    std::string bytes;
    // In little-endian order the low byte comes first, and the high byte of an ASCII character is
    // zero: "a" becomes 61 00.
    for (char c : text) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// The UTF-16LE byte order mark. A file without it produces no calls at all, as the "no mark" case
// shows.
const std::string kMark = "\xFF\xFE";

// Every call asks for the folder anew, so the table cases can all use the same file name.
std::wstring fixture(const std::string& name, const std::string& bytes)
{
    auto path = kav::testing::fresh_folder("reader") / name;
    kav::testing::write_file(path, bytes);
    return WideFromAnsi(path.string());
}

/// What the handlers saw, one text per call.
std::vector<std::wstring> parse(const std::wstring& file, std::vector<std::wstring> markers = {},
    bool release_in_section = false)
{
    std::vector<std::wstring> calls;
    // Handlers and markers are set between Create and Parse, since all the callbacks arrive during
    // Parse.
    TWideFileReader* reader = TWideFileReader::Create(file);
    for (const auto& marker : markers)
        reader->CommentMarkers.Add(marker);
    reader->OnSection = [&](TWideFileReader& r, const std::wstring& section) {
        calls.push_back(L"section [" + section + L"]");
        if (release_in_section)
            r.Release();
    };
    reader->OnValue = [&](TWideFileReader&, const std::wstring& name, const std::wstring& value, bool as_boolean,
                          int as_integer, const std::wstring& line) {
        // Angle brackets delimit each text so that blanks kept at its ends show up in the
        // comparison.
        calls.push_back(L"value <" + name + L"> <" + value + L"> " + (as_boolean ? L"true " : L"false ")
            + std::to_wstring(as_integer) + L" <" + line + L">");
    };
    reader->Parse();
    // The reader must be released exactly once: here, or by the section handler when
    // release_in_section is set.
    if (!release_in_section)
        reader->Release();
    return calls;
}

}

TEST(WideFileReader, HandlerSequences)
{
    using Calls = std::vector<std::wstring>;
    // The outer blanks of a line go before it is split, while blanks beside '=' stay: "  name =
    // value  " gives "name " and " value". Without a name before '=', both name and value arrive
    // empty and only the last argument carries the text; a section that lacks its closing bracket
    // is treated the same way. The number 2.5 counts as true but has the integer 0.
    struct Case {
        const char* name;
        std::string bytes;
        Calls calls;
    } cases[] = {
        { "mark only", kMark, {} },
        { "no mark", utf16("[a]\r\nx=1\r\n"), {} },
        { "empty file", "", {} },
        { "sections", kMark + utf16("[one]\r\n[]\r\n[two\r\n"),
            { L"section [one]", L"section []", L"value <> <> false 0 <[two>" } },
        { "blanks around =", kMark + utf16("  name = value  \r\n"),
            { L"value <name > < value> false 0 <name = value>" } },
        { "lone = and leading =", kMark + utf16("=\r\n=value\r\nnovalue\r\n"),
            { L"value <> <> false 0 <=>", L"value <> <> false 0 <=value>", L"value <> <> false 0 <novalue>" } },
        { "typed values", kMark + utf16("a=12\r\nb=True\r\nc=0\r\nd=2.5\r\ne=x1\r\nf=-7\r\n"),
            { L"value <a> <12> true 12 <a=12>", L"value <b> <True> true 0 <b=True>", L"value <c> <0> false 0 <c=0>",
                L"value <d> <2.5> true 0 <d=2.5>", L"value <e> <x1> false 0 <e=x1>",
                L"value <f> <-7> true -7 <f=-7>" } },
        { "blank lines and last line without CR", kMark + utf16("\r\n   \r\nk=v"), { L"value <k> <v> false 0 <k=v>" } },
        { "LF alone does not end a line", kMark + utf16("a=1\nb=2\r\n"), { L"value <a> <1\nb=2> false 0 <a=1\nb=2>" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(fixture("case.ini", c.bytes)), c.calls);
    }
}

TEST(WideFileReader, CommentMarkersCutLines)
{
    // The last line contains both markers, and everything from the first of them must go whichever
    // marker is tried first. The blank before a marker is trimmed too, and a line that is all
    // comment produces no call.
    auto file = fixture("comments.ini", kMark + utf16("a=1 ;note\r\n// all comment\r\nb=2 // x ; y\r\n"));
    EXPECT_EQ(parse(file, { L";", L"//" }),
        (std::vector<std::wstring> { L"value <a> <1> true 1 <a=1>", L"value <b> <2> true 2 <b=2>" }));
}

TEST(WideFileReader, ReleaseFromSectionStopsAfterThatLine)
{
    auto file = fixture("release.ini", kMark + utf16("a=1\r\n[stop]\r\nb=2\r\n[later]\r\n"));
    // The reader frees itself when Parse returns; AddressSanitizer builds see a double free or leak.
    EXPECT_EQ(parse(file, {}, true), (std::vector<std::wstring> { L"value <a> <1> true 1 <a=1>", L"section [stop]" }));
}

TEST(WideFileReader, SurrogatePairAcrossBlocks)
{
    // The value fills the first block but one unit, then a pair whose halves fall into two blocks.
    std::string bytes = kMark + utf16("k=") + utf16(std::string(1021, 'x'));
    // The length is given explicitly because the bytes include a zero, which would otherwise end
    // the string. "k=" and the 1021 characters make 1023 units after the mark, so the halves of
    // the pair are units 1024 and 1025.
    bytes += std::string("\x3D\xD8\x00\xDE", 4); // U+1F600
    bytes += utf16("\r\n");
    std::vector<std::wstring> calls = parse(fixture("pair.ini", bytes));
    ASSERT_EQ(calls.size(), 1u);
    // The '>' in the searched text shows that the value ends right after one joined character,
    // with no stray half behind it.
    EXPECT_NE(calls[0].find(std::wstring(1021, L'x') + L"\U0001F600>"), std::wstring::npos);
}

TEST(WideFileReader, MissingFileReadsAsEmpty)
{
    EXPECT_TRUE(parse(L"/nonexistent/folder/file.ini").empty());
}

TEST(WideFileWriter, GoldenBytes)
{
    auto path = kav::testing::fresh_folder("writer") / "out.ini";
    std::wstring name = WideFromAnsi(path.string());
    // Existing content shows that the writer replaces a file and does not append to it.
    kav::testing::write_file(path, "old content that must go");
    {
        // The inner scope destroys the writer before the file is read back, so the comparison sees
        // the finished file.
        TWideFileWriter writer(name);
        writer.WriteLine(L"[Sec]");
        writer.WriteLine(L"k=\u0416\U0001F600");
        writer.WriteLine(L"");
    }
    std::ifstream raw(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    // One wide character beyond U+FFFF is written as two units, 3D D8 and 00 DE. The empty line
    // still adds its own CR LF.
    std::string expected = kMark + utf16("[Sec]\r\nk=") + std::string("\x16\x04\x3D\xD8\x00\xDE", 6) + utf16("\r\n\r\n");
    EXPECT_EQ(bytes, expected);

    // A file that cannot be created must not raise an error, either on construction or on writing;
    // reaching the end of the test is the check.
    TWideFileWriter nowhere(L"/nonexistent/folder/out.ini");
    nowhere.WriteLine(L"nothing");
}
