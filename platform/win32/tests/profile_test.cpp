/*
 * Pins down how the Win32 profile functions read and write INI files: a test puts exact bytes on
 * disk, calls the narrow or wide function, and compares the returned text or the file's bytes. The
 * get helper also checks that the returned count lands on the terminating NUL. Two tests share
 * kSettings, so its order and its repeated section decide the expected lists as well as the
 * values. Each test uses file names of its own, so none depends on what another one wrote.
 */
#include "platform/win32/windows.h"
#include "src/tests/test_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string test_file(const char* name)
{
    return (kav::testing::test_folder() / name).string();
}

void put(const std::string& path, const std::string& bytes)
{
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the next call reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string bytes_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns just the n characters the call counted, so a wrong count shows up as a wrong string.
std::string get(const char* section, const char* key, const char* fallback, const std::string& file, DWORD size = 260)
{
    // One byte more than the size told to the call, filled with '#'. A count equal to size then
    // finds a '#' inside the buffer and fails the check below, instead of reading past the end.
    std::vector<char> buffer(size + 1, '#');
    DWORD n = GetPrivateProfileStringA(section, key, fallback, buffer.data(), size, file.c_str());
    EXPECT_EQ(buffer[n], '\0');
    return std::string(buffer.data(), n);
}

// The second [screen] differs from the first only in case, and the last line has no line break.
// Adding or moving an entry also changes the name lists expected in ShortBuffersAndLists.
const char kSettings[] = "; player settings\r\n"
                         "[Screen]\r\n"
                         "  Width = 800x   \r\n"
                         "mode=\"FullScreen\"\r\n"
                         "quoted='  spaced  '\r\n"
                         "empty=\r\n"
                         "lonely\r\n"
                         ";width=1\r\n"
                         "[audio]\r\n"
                         "driver=DirectSound8\r\n"
                         "[screen]\r\n"
                         "width=1\r\n"
                         "depth=32";

}

TEST(Profile, ReadsValuesTheWayTheSystemDoes)
{
    std::string file = test_file("kavPlayer.ini");
    put(file, kSettings);
    // Names match without regard to case or outer blanks, and a pair of quotes is stripped while
    // the blanks inside it stay. A key that is present but empty gives "", not the fallback. The
    // first of two sections with one name wins, so depth, which stands in the second, gives 16. A
    // fallback loses its trailing blanks, and a null one counts as empty.
    struct Case {
        const char* section;
        const char* key;
        const char* fallback;
        const char* expected;
    } cases[] = {
        { "screen", "width", "1024", "800x" },
        { " SCREEN ", "WIDTH", "1024", "800x" },
        { "Screen", "mode", "window", "FullScreen" },
        { "Screen", "quoted", "", "  spaced  " },
        { "Screen", "empty", "default", "" },
        { "Screen", "lonely", "default", "" },
        { "Screen", "depth", "16", "16" },
        { "Screen", "freq", "72  \t", "72" },
        { "Screen", "freq", nullptr, "" },
        { "Audio", "driver", "x", "DirectSound8" },
        { "ui", "module", "ui-module:ui.default", "ui-module:ui.default" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(get(c.section, c.key, c.fallback, file), c.expected);
    }
    EXPECT_EQ(get("nowhere", "key", "gone", test_file("absent.ini")), "gone");
}

TEST(Profile, RelativeNamesUseTheCurrentFolder)
{
    put(test_file("depot.ini"), "[common]\nroot=/srv/modules\n");
    // Both spellings below are resolved against the current folder, so the file is found there
    // after this chdir.
    ASSERT_EQ(chdir(kav::testing::test_folder().c_str()), 0);
    EXPECT_EQ(get("common", "root", "", ".\\depot.ini"), "/srv/modules");
    EXPECT_EQ(get("common", "root", "", "depot.ini"), "/srv/modules");
    wchar_t wide[260];
    // The count is in wide characters without the NUL: 5 for "/srv/" and 7 for "modules".
    EXPECT_EQ(GetPrivateProfileStringW(L"common", L"root", L"", wide, 260, L".\\depot.ini"), 12u);
    EXPECT_EQ(std::wstring(wide), L"/srv/modules");
}

TEST(Profile, ShortBuffersAndLists)
{
    std::string file = test_file("lists.ini");
    put(file, kSettings);
    // Four bytes hold three characters and the NUL; one byte has room for the NUL alone.
    EXPECT_EQ(get("screen", "width", "", file, 4), "800");
    EXPECT_EQ(get("screen", "width", "", file, 1), "");

    std::vector<char> buffer(64, '#');
    // A null section asks for the section names, each ended by a NUL, with one more NUL closing
    // the list. The count leaves out that last one: 7 + 6 + 7 = 20. The repeated section is listed
    // twice.
    DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "ignored", buffer.data(), 64, file.c_str());
    EXPECT_EQ(std::string(buffer.data(), n + 1), std::string("Screen\0audio\0screen\0\0", 21));
    // A null key lists the keys of the first matching section. "lonely" is listed though it has no
    // '=', the commented width is not, and neither is depth from the second section.
    n = GetPrivateProfileStringA("screen", nullptr, nullptr, buffer.data(), 64, file.c_str());
    EXPECT_EQ(std::string(buffer.data(), n + 1), std::string("Width\0mode\0quoted\0empty\0lonely\0\0", 32));
    // A list that does not fit is cut to size - 2 characters and closed with two NULs: 9 - 2 = 7,
    // which is "Screen" and its own NUL.
    n = GetPrivateProfileStringA(nullptr, nullptr, nullptr, buffer.data(), 9, file.c_str());
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(std::string(buffer.data(), 9), std::string("Screen\0\0\0", 9));

    // A multi-byte character is not cut in half.
    put(file, "[t]\nk=\xD0\xB4\xD0\xB0\n");
    // Three bytes are free before the NUL, but the second letter would need bytes three and four,
    // so only the first letter is returned.
    EXPECT_EQ(get("t", "k", "", file, 4), "\xD0\xB4");
}

TEST(Profile, WideFormsAndEncodings)
{
    std::string utf16 = test_file("wide.ini");
    std::u16string text = u"[index]\r\nmodule=\u0445\u0438\u043c\u0438\u044f \U0001F600\r\n";
    std::string bytes = "\xFF\xFE";
    // Each unit goes out low byte first, as the FF FE mark announces: U+0445 becomes 45 04. The
    // last character before the line break takes two units, a surrogate pair.
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    put(utf16, bytes);
    wchar_t wide[100];
    // Widens the path byte by byte, which is right as long as the path is plain ASCII.
    std::wstring name = std::wstring(utf16.begin(), utf16.end());
    DWORD n = GetPrivateProfileStringW(L"index", L"module", L"", wide, 100, name.c_str());
    // wchar_t holds a whole code point here, so the surrogate pair from the file must arrive as
    // one character.
    EXPECT_EQ(std::wstring(wide, n), L"\u0445\u0438\u043c\u0438\u044f \U0001F600");
    EXPECT_EQ(get("index", "module", "", utf16), "\xD1\x85\xD0\xB8\xD0\xBC\xD0\xB8\xD1\x8F \xF0\x9F\x98\x80");

    // Writing keeps the file's encoding.
    ASSERT_TRUE(WritePrivateProfileStringW(L"index", L"extra", L"\u044f", name.c_str()));
    EXPECT_TRUE(bytes_of(utf16).starts_with("\xFF\xFE[\0i\0"));
    n = GetPrivateProfileStringW(L"index", L"extra", L"", wide, 100, name.c_str());
    EXPECT_EQ(std::wstring(wide, n), L"\u044f");
    // The older entry must still read the same after the file was rewritten around it.
    n = GetPrivateProfileStringW(L"index", L"module", L"", wide, 100, name.c_str());
    EXPECT_EQ(std::wstring(wide, n), L"\u0445\u0438\u043c\u0438\u044f \U0001F600");
}

TEST(Profile, Integers)
{
    std::string file = test_file("numbers.ini");
    put(file, "[n]\na=800x\nb=-5\nc=0x1F\nd=abc\ne=\nf=  42  \n");
    // Digits are read up to the first other character, so 800x is 800, and 0x starts a hexadecimal
    // number. Text without a number gives 0, while an empty or missing value gives the default 7.
    // A negative value comes back wrapped into the unsigned result.
    struct Case {
        const char* key;
        UINT expected;
    } cases[] = {
        { "a", 800 }, { "b", static_cast<UINT>(-5) }, { "c", 31 }, { "d", 0 }, { "e", 7 }, { "f", 42 }, { "g", 7 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(GetPrivateProfileIntA("n", c.key, 7, file.c_str()), c.expected);
    }
    EXPECT_EQ(GetPrivateProfileIntW(L"N", L"F", 7, std::wstring(file.begin(), file.end()).c_str()), 42u);
}

TEST(Profile, WritesChangeOnlyTheirLines)
{
    std::string file = test_file("Settings.ini");
    put(file, "; layout\r\n[Main]\r\nw=800\r\n\r\n[Tabs]\r\nDEPOT=1\r\nname=\xC0\xE1\xE2\r\n");
    // The value is replaced in place, and the key keeps the file's spelling "w", not the caller's
    // "W".
    ASSERT_TRUE(WritePrivateProfileStringA("main", "W", "1024", file.c_str()));
    // A new key goes after the last entry of its section, before the blank line, and takes over
    // the file's CRLF line ends.
    ASSERT_TRUE(WritePrivateProfileStringA("Main", "h", "600", file.c_str()));
    // A null value removes the key; removing one that is absent, as in the next call, also
    // succeeds.
    ASSERT_TRUE(WritePrivateProfileStringA("Tabs", "DEPOT", nullptr, file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("Tabs", "missing", nullptr, file.c_str()));
    // An unknown section is appended at the end of the file together with its key.
    ASSERT_TRUE(WritePrivateProfileStringA("LX_Panel", "Heigth", "41", file.c_str()));
    EXPECT_EQ(bytes_of(file),
        "; layout\r\n[Main]\r\nw=1024\r\nh=600\r\n\r\n[Tabs]\r\nname=\xC0\xE1\xE2\r\n[LX_Panel]\r\nHeigth=41\r\n");
    EXPECT_EQ(get("tabs", "name", "", file), "\xC0\xE1\xE2") << "bytes that are no UTF-8 pass unchanged";

    // A null key removes the section with its heading and entries.
    ASSERT_TRUE(WritePrivateProfileStringA("tabs", nullptr, nullptr, file.c_str()));
    EXPECT_EQ(bytes_of(file), "; layout\r\n[Main]\r\nw=1024\r\nh=600\r\n\r\n[LX_Panel]\r\nHeigth=41\r\n");

    // A file that does not exist is created, with plain LF line ends, but a missing folder is not.
    std::string fresh = test_file("new.ini");
    ASSERT_TRUE(WritePrivateProfileStringW(L"index", L"module", L"chem", std::wstring(fresh.begin(), fresh.end()).c_str()));
    EXPECT_EQ(bytes_of(fresh), "[index]\nmodule=chem\n");
    EXPECT_FALSE(WritePrivateProfileStringA("a", "b", "c", test_file("no/such/folder.ini").c_str()));
}

TEST(Profile, WritesThatWouldAddEntriesAreRefused)
{
    std::string file = test_file("guarded.ini");
    put(file, "[s]\nk=v\n");
    // Line breaks, or names holding characters that have a meaning in the file, would be read back
    // as other entries or sections. The value must not be null in this table, because it is also
    // the trace text.
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        { "s", "k", "v\n[other]\nk=injected" },
        { "s", "k", "v\rx" },
        { "s", "k=x", "v" },
        { "s", "[t]", "v" },
        { "s", ";k", "v" },
        { "s]\n[t", "k", "v" },
        { "", "k", "v" },
        { nullptr, "k", "v" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Cleared first, so that the code checked below can only come from this call.
        SetLastError(0);
        EXPECT_FALSE(WritePrivateProfileStringA(c.section, c.key, c.value, file.c_str()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(bytes_of(file), "[s]\nk=v\n");
}

TEST(Profile, ProcessesWritingOneFileLoseNoKey)
{
    std::string file = test_file("shared.ini");
    constexpr int kWriters = 3;
    constexpr int kKeys = 30;
    // Stops at the first failed write; in a child process the result becomes the exit status that
    // the parent checks.
    auto write_keys = [&](int writer) {
        for (int i = 0; i < kKeys; ++i) {
            std::string key = std::to_string(writer) + "-" + std::to_string(i);
            if (!WritePrivateProfileStringA("shared", key.c_str(), key.c_str(), file.c_str()))
                return false;
        }
        return true;
    };
    std::vector<pid_t> children;
    for (int writer = 1; writer < kWriters; ++writer) {
        // The children write as 1 and 2 while the parent writes as 0, so three processes rewrite
        // one file at the same time. They leave with _exit, so they do not run on into the rest of
        // the test program.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            _exit(write_keys(writer) ? 0 : 1);
        children.push_back(pid);
    }
    EXPECT_TRUE(write_keys(0));
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid); // the test's own time limit bounds this wait
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // All 3 * 30 = 90 keys must be there. A writer that put back text it had read before another's
    // write would have dropped that other's key.
    for (int writer = 0; writer < kWriters; ++writer)
        for (int i = 0; i < kKeys; ++i) {
            std::string key = std::to_string(writer) + "-" + std::to_string(i);
            EXPECT_EQ(get("shared", key.c_str(), "", file), key);
        }
}
