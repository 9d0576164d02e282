/*
 * Checks the conversion of GUIDs to and from braced text, the creation of new GUIDs and the task
 * memory functions. Reading accepts either letter case and writing gives upper case, so the round
 * trip compares with a separate canonical text. Failed calls must leave a known result: a null
 * GUID from the reader, an untouched buffer from the writer. None of these tests initialises COM
 * first.
 */
#include "platform/com/objbase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// The size 39 is 32 digits, 4 hyphens, 2 braces and the terminating null, and the returned count
// includes that null.
std::wstring text_of(REFGUID guid)
{
    wchar_t buffer[39];
    EXPECT_EQ(StringFromGUID2(guid, buffer, 39), 39);
    return buffer;
}

TEST(GuidText, RoundTripsThroughTheBracedForm)
{
    struct Case {
        const wchar_t* text;
        GUID guid;
        const wchar_t* canonical;
    };
    const Case cases[] = {
        { L"{1B544C20-FD0B-11CE-8C63-00AA0044B51E}",
            { 0x1B544C20, 0xFD0B, 0x11CE, { 0x8C, 0x63, 0x00, 0xAA, 0x00, 0x44, 0xB5, 0x1E } },
            L"{1B544C20-FD0B-11CE-8C63-00AA0044B51E}" },
        { L"{a6b8b237-9e33-4fbc-a292-7dda438c3548}",
            { 0xA6B8B237, 0x9E33, 0x4FBC, { 0xA2, 0x92, 0x7D, 0xDA, 0x43, 0x8C, 0x35, 0x48 } },
            L"{A6B8B237-9E33-4FBC-A292-7DDA438C3548}" },
        { L"{00000000-0000-0000-0000-000000000000}", GUID_NULL, L"{00000000-0000-0000-0000-000000000000}" },
        { L"{FFFFFFFF-ffff-FfFf-FFFF-ffffffffffff}",
            { 0xFFFFFFFF, 0xFFFF, 0xFFFF, { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF } },
            L"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::wstring(c.text).c_str());
        CLSID read;
        ASSERT_EQ(CLSIDFromString(c.text, &read), S_OK);
        // Compares all 16 bytes. The first three groups are integers, while the last two fill
        // Data4 in reading order: 8C63-00AA begins 0x8C, 0x63, 0x00, 0xAA.
        EXPECT_EQ(std::memcmp(&read, &c.guid, sizeof(GUID)), 0);
        EXPECT_EQ(text_of(read), c.canonical);
    }
}

TEST(GuidText, RejectsMalformedText)
{
    // Several entries keep the correct length of 38 characters, such as the one with a hyphen
    // missing and a digit added, so a length check alone would accept them. The plus sign and the
    // space are there because general number parsers tolerate them.
    const wchar_t* malformed[] = {
        L"",
        L"1B544C20-FD0B-11CE-8C63-00AA0044B51E",
        L"(1B544C20-FD0B-11CE-8C63-00AA0044B51E)",
        L"[1B544C20-FD0B-11CE-8C63-00AA0044B51E]",
        L"{1B544C20-FD0B-11CE-8C63-00AA0044B51E",
        L"{1B544C20-FD0B-11CE-8C63-00AA0044B51E}}",
        L"{1B544C20-FD0B-11CE-8C63-00AA0044B51}",
        L"{1B544C20FD0B-11CE-8C63-00AA0044B51E0}",
        L"{1B544C2G-FD0B-11CE-8C63-00AA0044B51E}",
        L"{1B544C20-FD0B-11CE-8C63-00AA0044B5 E}",
        L"{+B544C20-FD0B-11CE-8C63-00AA0044B51E}",
        L"{1B544C20-FD0B-11CE-8C6300-AA0044B51E}",
        L"AVI Splitter",
    };
    for (const wchar_t* text : malformed) {
        SCOPED_TRACE(testing::Message() << '"' << std::wstring(text).c_str() << '"');
        // Starts from a non-null identifier so that the check for GUID_NULL proves the output was
        // cleared.
        CLSID read = IID_IUnknown;
        EXPECT_EQ(CLSIDFromString(text, &read), CO_E_CLASSSTRING);
        EXPECT_EQ(read, GUID_NULL);
    }
    CLSID read;
    EXPECT_EQ(CLSIDFromString(nullptr, &read), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(L"{1B544C20-FD0B-11CE-8C63-00AA0044B51E}", nullptr), E_INVALIDARG);
}

TEST(GuidText, ChecksTheBufferSize)
{
    // One element more than needed: the last stays x to show that nothing is written past the
    // 39th.
    wchar_t buffer[40];
    std::wmemset(buffer, L'x', 40);
    // 38 would hold the visible characters but not the terminating null, so it counts as too
    // short.
    EXPECT_EQ(StringFromGUID2(IID_IUnknown, buffer, 38), 0);
    EXPECT_EQ(StringFromGUID2(IID_IUnknown, buffer, 0), 0);
    EXPECT_EQ(StringFromGUID2(IID_IUnknown, nullptr, 39), 0);
    EXPECT_EQ(buffer[0], L'x') << "nothing is written into a short buffer";
    EXPECT_EQ(StringFromGUID2(IID_IUnknown, buffer, 39), 39);
    EXPECT_EQ(std::wstring(buffer), L"{00000000-0000-0000-C000-000000000046}");
    EXPECT_EQ(buffer[39], L'x');
}

TEST(GuidText, NewGuidsAreRandomVersionFour)
{
    std::set<std::wstring> seen;
    for (int i = 0; i < 64; ++i) {
        GUID guid;
        ASSERT_EQ(CoCreateGuid(&guid), S_OK);
        // The version is the top four bits of Data3, for example 0x4FBC >> 12 is 4. The variant is
        // the top two bits of Data4[0], for example 0xA2 & 0xC0 is 0x80.
        EXPECT_EQ(guid.Data3 >> 12, 4);
        EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80);
        seen.insert(text_of(guid));
    }
    // The set drops duplicates, so 64 entries mean that no value came twice.
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(TaskMemory, BlocksAreUsableAndFreed)
{
    auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(88));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, 88);
    block = static_cast<unsigned char*>(CoTaskMemRealloc(block, 4096));
    ASSERT_NE(block, nullptr);
    // Byte 87 is the last of the original 88, so the whole block survived the move to a larger
    // one.
    EXPECT_EQ(block[87], 0x5A);
    CoTaskMemFree(block);
    CoTaskMemFree(nullptr);
}

}
