/*
 * Tests global memory blocks and the clipboard that passes them around. Small helpers copy bytes
 * into a block and read text back out, so the tests can compare contents and handles. Text is
 * checked in both directions against SDL's clipboard, while a bitmap and a registered format are
 * read back within the process. The last test checks that one thread at a time holds the clipboard
 * open and that it must be open for data to be set or read.
 */
#include "platform/win32/tests/window_fixture.h"

#include <SDL2/SDL.h>

#include <cstring>

namespace {

// The caller owns the block until SetClipboardData accepts it; from then on it belongs to the
// clipboard and must not be freed here.
HGLOBAL block_of(const void* data, std::size_t size, UINT flags = GMEM_MOVEABLE)
{
    HGLOBAL block = GlobalAlloc(flags, size);
    std::memcpy(GlobalLock(block), data, size);
    GlobalUnlock(block);
    return block;
}

// Copies up to the NUL, so the block must hold a terminated text. A block that cannot be locked
// gives an empty string, which makes the comparison fail instead of crashing.
std::wstring wide_text(HANDLE block)
{
    auto* p = static_cast<const wchar_t*>(GlobalLock(block));
    std::wstring text = p ? p : L"";
    GlobalUnlock(block);
    return text;
}

std::string narrow_text(HANDLE block)
{
    auto* p = static_cast<const char*>(GlobalLock(block));
    std::string text = p ? p : "";
    GlobalUnlock(block);
    return text;
}

}

TEST(GlobalMemory, BlocksLockCountAndFree)
{
    HGLOBAL fixed = GlobalAlloc(GPTR, 16);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(GlobalLock(fixed), fixed); // a fixed block's handle is its address
    // GPTR includes zero initialisation, so even the last byte is 0.
    EXPECT_EQ(static_cast<const char*>(fixed)[15], 0);
    EXPECT_EQ(GlobalSize(fixed), 16u);

    HGLOBAL moving = GlobalAlloc(GMEM_MOVEABLE, 8);
    void* p = GlobalLock(moving);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, moving);
    EXPECT_EQ(GlobalLock(moving), p);
    // Two locks are held here. The first unlock leaves one and returns true; the second reaches
    // zero and returns false, which is not an error.
    EXPECT_TRUE(GlobalUnlock(moving)); // still locked once
    EXPECT_FALSE(GlobalUnlock(moving));
    // GlobalFree returns null on success and the handle itself on failure.
    EXPECT_EQ(GlobalFree(moving), nullptr);
    EXPECT_EQ(GlobalFree(moving), moving); // already gone
    EXPECT_EQ(GlobalLock(moving), nullptr);
    EXPECT_EQ(GlobalFree(fixed), nullptr);
}

TEST(Clipboard, TextRoundTripsThroughTheSystemClipboard)
{
    HWND owner = test::make_window(WS_POPUP, 0, 0, 10, 10);
    const std::wstring text = L"Привет, clipboard";
    ASSERT_TRUE(OpenClipboard(owner));
    ASSERT_TRUE(EmptyClipboard());
    // The extra character is the NUL that readers of the block depend on.
    HGLOBAL block = block_of(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), block);
    ASSERT_TRUE(CloseClipboard());
    EXPECT_EQ(GetClipboardOwner(), owner);

    char* system = SDL_GetClipboardText();
    EXPECT_STREQ(system, "Привет, clipboard");
    SDL_free(system);

    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    // Only the wide format was set; the narrow one is derived from it and comes back as UTF-8.
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_EQ(wide_text(GetClipboardData(CF_UNICODETEXT)), text);
    EXPECT_EQ(narrow_text(GetClipboardData(CF_TEXT)), "Привет, clipboard");
    CloseClipboard();

    // Text another program put there.
    ASSERT_EQ(SDL_SetClipboardText("from elsewhere"), 0);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(wide_text(GetClipboardData(CF_UNICODETEXT)), L"from elsewhere");
    // Text set through SDL has no window behind it, so the earlier owner must be forgotten.
    EXPECT_EQ(GetClipboardOwner(), nullptr);
    CloseClipboard();
    DestroyWindow(owner);
}

TEST(Clipboard, BitmapsAndRegisteredFormatsStayInTheProcess)
{
    UINT html = RegisterClipboardFormatA("HTML Format");
    // Registered formats start at 0xC000, apart from the predefined ones such as CF_DIB.
    EXPECT_GE(html, 0xC000u);
    // Names match without regard to case and across the narrow and wide calls, while the stored
    // name keeps its first spelling. Its length of 11 leaves out the NUL.
    EXPECT_EQ(RegisterClipboardFormatW(L"html format"), html);
    EXPECT_NE(RegisterClipboardFormatA("Other Format"), html);
    char name[32];
    EXPECT_EQ(GetClipboardFormatNameA(html, name, sizeof name), 11);
    EXPECT_STREQ(name, "HTML Format");

    // A 2x1 bottom-up 32-bit bitmap with bit fields, as a bitmap copy makes it.
    std::vector<BYTE> dib(40 + 12 + 8);
    // The block is a 40-byte header, three 4-byte masks and two 4-byte pixels, 60 bytes in all, so
    // the pixels start at offset 52.
    BITMAPINFOHEADER header { 40, 2, 1, 1, 32, BI_BITFIELDS, 8, 0, 0, 0, 0 };
    DWORD masks[3] = { 0xFF0000, 0xFF00, 0xFF };
    DWORD pixels[2] = { 0x00112233, 0x00445566 };
    std::memcpy(dib.data(), &header, 40);
    std::memcpy(dib.data() + 40, masks, 12);
    std::memcpy(dib.data() + 52, pixels, 8);

    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    HGLOBAL bitmap = block_of(dib.data(), dib.size(), GMEM_MOVEABLE | GMEM_DDESHARE | GMEM_ZEROINIT);
    const char fragment[] = "Version:0.9\r\n<b>x</b>";
    HGLOBAL markup = block_of(fragment, sizeof fragment);
    EXPECT_EQ(SetClipboardData(CF_DIB, bitmap), bitmap);
    EXPECT_EQ(SetClipboardData(html, markup), markup);
    CloseClipboard();

    EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
    EXPECT_TRUE(IsClipboardFormatAvailable(html));
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE got = GetClipboardData(CF_DIB);
    // The very handle that was set comes back, not a copy.
    ASSERT_EQ(got, bitmap);
    EXPECT_EQ(std::memcmp(GlobalLock(got), dib.data(), dib.size()), 0);
    GlobalUnlock(got);
    EXPECT_EQ(narrow_text(GetClipboardData(html)), fragment);
    EmptyClipboard();
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
    EXPECT_EQ(GetClipboardData(html), nullptr);
    CloseClipboard();
}

TEST(Clipboard, OneThreadHoldsItOpenAtATime)
{
    ASSERT_TRUE(OpenClipboard(nullptr));
    // Joined before the clipboard is closed, so it stays open in the first thread during all of
    // these calls. The last error is cleared first so that the code checked comes from
    // OpenClipboard.
    std::thread([] {
        SetLastError(0);
        EXPECT_FALSE(OpenClipboard(nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
        EXPECT_FALSE(CloseClipboard());
        EXPECT_FALSE(EmptyClipboard());
    }).join();
    ASSERT_TRUE(CloseClipboard());

    // Without opening it, nothing changes it.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
    EXPECT_EQ(SetClipboardData(CF_DIB, block), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CLIPBOARD_NOT_OPEN));
    EXPECT_EQ(GetClipboardData(CF_DIB), nullptr);
    EXPECT_FALSE(CloseClipboard());
    // The refused block still belongs to the test.
    GlobalFree(block);

    // Once closed, the clipboard can be opened by a different thread.
    std::thread([] {
        EXPECT_TRUE(OpenClipboard(nullptr));
        EXPECT_TRUE(CloseClipboard());
    }).join();
}
