/*
 * Checks conversion between UTF-8 bytes and wide strings in both directions, with CP_ACP expected
 * to behave as UTF-8. Expected counts assume a wchar_t wide enough to hold an emoji in one unit,
 * so there are no surrogate pairs. The tests share only the thread's last-error value, which is
 * why it is usually cleared before a call that should fail.
 */
#include "platform/win32/windows.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

TEST(StringApi, MultiByteToWideCharSizesAndConverts)
{
    // In bytes the characters take 1, 2, 3 and 4, so 10 plus the terminator.
    const char* text = "Z\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"; // Z, a-umlaut, euro sign, one emoji
    for (UINT code_page : { CP_ACP, CP_UTF8 }) {
        SCOPED_TRACE(code_page);
        // -1 counts the terminator; an explicit length does not add one.
        EXPECT_EQ(MultiByteToWideChar(code_page, 0, text, -1, nullptr, 0), 5);
        // The first 3 bytes are Z and the two-byte a-umlaut, giving 2 wide characters and no
        // terminator.
        EXPECT_EQ(MultiByteToWideChar(code_page, 0, text, 3, nullptr, 0), 2);

        wchar_t buffer[8] = { L'#', L'#', L'#', L'#', L'#', L'#', L'#', L'#' };
        // The assertion stops the test here on failure, because the '#' fill has no terminator and
        // building a std::wstring from it would read past the end.
        ASSERT_EQ(MultiByteToWideChar(code_page, 0, text, -1, buffer, 8), 5);
        EXPECT_EQ(std::wstring(buffer), std::wstring(L"Z\u00E4\u20AC\U0001F600"));

        // A short buffer fails and writes nothing.
        wchar_t short_buffer[4] = { L'#', L'#', L'#', L'#' };
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(code_page, 0, text, -1, short_buffer, 4), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(short_buffer[0], L'#');
    }
}

TEST(StringApi, WideCharToMultiByteSizesAndConverts)
{
    const wchar_t* text = L"Z\u00E4\u20AC\U0001F600";
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr), 11);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, 2, nullptr, 0, nullptr, nullptr), 3);
    char buffer[16];
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr), 11);
    EXPECT_EQ(std::string(buffer), "Z\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
    SetLastError(0);
    // Ten bytes hold all the text but not its terminator, so the call must fail instead of
    // returning an unterminated string.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, 10, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(StringApi, MalformedTextIsReplacedOrRefused)
{
    // The literal is split because a hex escape would otherwise take the b as another digit.
    const char bad[] = "a\xFF" "b";
    wchar_t wide[4] = {};
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, bad, 3, wide, 4), 3);
    EXPECT_EQ(wide[1], static_cast<wchar_t>(0xFFFD));
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad, 3, wide, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));

    const wchar_t lone[] = { L'a', static_cast<wchar_t>(0xD800), L'b', 0 };
    char narrow[8] = {};
    BOOL used = FALSE;
    // Six bytes: a, three for U+FFFD replacing the lone surrogate, b and the terminator. The
    // used-default pointer is accepted with CP_ACP, though the same pointer is refused with
    // CP_UTF8 in BadArgumentsFail.
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, lone, -1, narrow, sizeof narrow, nullptr, &used), 6);
    EXPECT_EQ(std::string(narrow), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(used, TRUE);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, narrow, sizeof narrow, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(StringApi, BadArgumentsFail)
{
    wchar_t wide[4];
    char narrow[4];
    BOOL used = FALSE;
    struct Case {
        const char* name;
        // The lambdas capture the local buffers by reference, so they must run before this test
        // returns.
        std::function<int()> call;
        LONG error;
    } cases[] = {
        { "null text", [&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, wide, 4); }, ERROR_INVALID_PARAMETER },
        { "length 0", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", 0, wide, 4); }, ERROR_INVALID_PARAMETER },
        { "length -2", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", -2, wide, 4); }, ERROR_INVALID_PARAMETER },
        { "code page 1251", [&] { return MultiByteToWideChar(1251, 0, "a", -1, wide, 4); }, ERROR_INVALID_PARAMETER },
        { "unknown flag", [&] { return MultiByteToWideChar(CP_UTF8, 0x1, "a", -1, wide, 4); }, ERROR_INVALID_FLAGS },
        { "used default under UTF-8",
            [&] { return WideCharToMultiByte(CP_UTF8, 0, L"a", -1, narrow, 4, nullptr, &used); },
            ERROR_INVALID_PARAMETER },
        { "null wide text", [&] { return WideCharToMultiByte(CP_ACP, 0, nullptr, -1, narrow, 4, nullptr, nullptr); },
            ERROR_INVALID_PARAMETER },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the error keeps a code left by the previous case from satisfying this one.
        SetLastError(0);
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error));
    }
}
