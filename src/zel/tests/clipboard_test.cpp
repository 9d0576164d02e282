/*
 * Checks the clipboard guard by writing through it and reading HTML and pictures back with plain
 * Win32 calls, so that the guard's own reader is not needed to judge them. The helpers copy a
 * block out, parse the HTML header, and use a second thread either to see whether the clipboard is
 * held or to hold it. The tests share one system clipboard, so those that read a block write it
 * first or empty the clipboard. An open guard is closed before a block is read, because the
 * reading helper opens the clipboard itself.
 */
#include "src/zel/clipboard.h"

#include "platform/win32/clipboard.h"
#include "platform/win32/wingdi.h"
#include "platform/win32/windows.h"
#include "src/context.h"
#include "src/zel/pixel_type.h"
#include "src/zel/tests/test_application.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

/// A copy of the clipboard's block of that format; empty when there is none.
std::vector<unsigned char> block_of(UINT format)
{
    // The bytes are copied because the handle belongs to the clipboard and must not be used once
    // it is closed. A failed open gives the same empty result as a missing format.
    std::vector<unsigned char> bytes;
    if (!OpenClipboard(nullptr))
        return bytes;
    if (HANDLE block = GetClipboardData(format)) {
        const auto* p = static_cast<const unsigned char*>(GlobalLock(block));
        bytes.assign(p, p + GlobalSize(block));
        GlobalUnlock(block);
    }
    CloseClipboard();
    return bytes;
}

std::string html_on_clipboard()
{
    const std::vector<unsigned char> bytes = block_of(zel::Clipboard::html_format());
    // The string ends at the first zero byte, so neither the terminator nor slack behind it counts
    // in size(), which the EndHTML check relies on.
    return std::string(reinterpret_cast<const char*>(bytes.data()));
}

/// The number written after key in a CF_HTML header.
std::size_t header_number(const std::string& text, const std::string& key)
{
    const std::size_t at = text.find(key);
    EXPECT_NE(at, std::string::npos) << key;
    // At most eight characters after the key are parsed, and stoul stops at the first one that is
    // not a digit, so a line break within them does no harm.
    return std::stoul(text.substr(at + key.size(), 8));
}

bool clipboard_is_open_elsewhere()
{
    // The attempt runs on its own thread so that it competes with whatever the calling thread
    // holds. get() waits for the answer, and a successful attempt is closed again, which leaves
    // the clipboard as it was found.
    return std::async(std::launch::async, [] {
        if (!OpenClipboard(nullptr))
            return true;
        CloseClipboard();
        return false;
    }).get();
}

/// Holds the clipboard open from another thread while the object lives.
class ForeignHolder {
public:
    ForeignHolder()
    {
        // The same thread opens and closes the clipboard, since it is the one holding it. The
        // constructor waits for m_opened, so the attempt to open is over before the test goes on.
        m_thread = std::thread([this] {
            OpenClipboard(nullptr);
            m_opened.set_value();
            m_release.get_future().wait();
            CloseClipboard();
        });
        m_opened.get_future().wait();
    }
    ~ForeignHolder()
    {
        // The thread must be released before the join, or the join would wait forever. The join in
        // turn keeps the promises alive until the thread has finished with them.
        m_release.set_value();
        m_thread.join();
    }

private:
    std::promise<void> m_opened;
    std::promise<void> m_release;
    std::thread m_thread;
};

HWND make_window()
{
    WNDCLASSEXA wc {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "zelClipboardTestWindow";
    // The result of the registration is not looked at; if the class is unusable, CreateWindowExA
    // returns null and the caller's assertion stops the test.
    RegisterClassExA(&wc);
    return CreateWindowExA(0, wc.lpszClassName, "owner", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr,
        nullptr, nullptr);
}

}

TEST(Clipboard, GuardOpensForTheMainWindowAndClosesAtItsEnd)
{
    HWND window = make_window();
    ASSERT_NE(window, nullptr);
    zel::test::ApplicationScope application(window);
    {
        // A guard made with false does not open the clipboard, and erase() on it leaves it closed
        // again afterwards.
        zel::Clipboard closed(false);
        EXPECT_FALSE(closed);
        closed.erase();
        EXPECT_FALSE(closed);
        EXPECT_FALSE(clipboard_is_open_elsewhere());

        zel::Clipboard guard;
        EXPECT_TRUE(guard);
        EXPECT_NE(zel::Clipboard::html_format(), 0u);
        EXPECT_TRUE(clipboard_is_open_elsewhere());
        guard.erase();
        // Emptying the clipboard makes the window that opened it the owner, so this shows that the
        // guard opened it for the application's window and not for null.
        EXPECT_EQ(GetClipboardOwner(), window);
    }
    // The inner block has ended here, so the guard's destructor has run. The window is destroyed
    // only after that.
    EXPECT_FALSE(clipboard_is_open_elsewhere());
    DestroyWindow(window);
}

TEST(Clipboard, TextGoesOnAndComesBack)
{
    zel::Clipboard guard(false);
    // A null pointer, an empty string and an empty literal of length -1 are refused with false.
    EXPECT_FALSE(guard.paste(nullptr, 3));
    EXPECT_FALSE(guard.paste(std::wstring()));
    EXPECT_FALSE(guard.paste(L"", -1));

    ASSERT_TRUE(guard.paste(L"Linsen und Licht"));
    EXPECT_FALSE(guard); // opened for the call only
    EXPECT_FALSE(clipboard_is_open_elsewhere());
    std::wstring text;
    ASSERT_TRUE(guard.get(text));
    EXPECT_EQ(text, L"Linsen und Licht");

    // A length of -1 means up to the first zero, so "lens" is dropped. An explicit length cuts the
    // text instead: 6 keeps "optics".
    ASSERT_TRUE(guard.paste(L"prism\0lens", -1));
    ASSERT_TRUE(guard.get(text));
    EXPECT_EQ(text, L"prism");
    ASSERT_TRUE(guard.paste(L"optics and more", 6));

    wchar_t buffer[8];
    // The # filling shows which characters get() writes. With room for 4 it stores "opti" without
    // a terminator and leaves buffer[4] alone; with room for 8 it stores six letters and fills the
    // other two places with zeros.
    std::wmemset(buffer, L'#', 8);
    ASSERT_TRUE(guard.get(buffer, 4));
    EXPECT_EQ(std::wstring(buffer, 5), L"opti#");
    std::wmemset(buffer, L'#', 8);
    ASSERT_TRUE(guard.get(buffer, 8));
    EXPECT_EQ(std::wstring(buffer, 8), std::wstring(L"optics\0\0", 8));
}

TEST(Clipboard, OperationsFailWhileAnotherThreadHoldsTheClipboard)
{
    zel::Clipboard guard(false);
    ForeignHolder holder;
    EXPECT_FALSE(guard.open());
    EXPECT_FALSE(guard);
    EXPECT_FALSE(guard.paste(L"text"));
    EXPECT_FALSE(guard.paste_html("<p>x</p>", -1));
    // One 32-bit pixel of valid type and size, so the refusal comes from the held clipboard and
    // not from the arguments.
    const unsigned char pixels[4] {};
    EXPECT_FALSE(guard.paste_img(pixels, 1, 1, 4, zel::pixel_x8r8g8b8));
    std::wstring text;
    EXPECT_FALSE(guard.get(text));
}

TEST(Clipboard, HtmlIsWrappedAndItsOffsetsPointIntoTheText)
{
    // A guard that is not open opens the clipboard for the call, also before any guard has been opened.
    ASSERT_TRUE(zel::Clipboard(false).paste_html("<p>Linse</p>", -1));
    EXPECT_NE(html_on_clipboard().find("<p>Linse</p>"), std::string::npos);

    zel::Clipboard guard;
    ASSERT_TRUE(guard.paste_html("<p>Brechung</p>", -1));
    guard.close();
    std::string text = html_on_clipboard();
    EXPECT_EQ(text.rfind("Version:0.9\r\nStartHTML:", 0), 0u);
    // The fragment range includes the start marker but stops before the end marker. As the
    // 20-character marker stands directly before the html tag, StartHTML is 20 more than
    // StartFragment.
    EXPECT_EQ(header_number(text, "StartHTML:"), text.find("<html>"));
    EXPECT_EQ(header_number(text, "EndHTML:"), text.size());
    const std::size_t start = header_number(text, "StartFragment:");
    const std::size_t end = header_number(text, "EndFragment:");
    EXPECT_EQ(text.substr(start, end - start), "<!--StartFragment--><html><body>\r\n<p>Brechung</p>");
    EXPECT_EQ(text.substr(end), "<!--EndFragment-->\r\n</body>\r\n</html>");

    // The guard is closed by now, so this call opens the clipboard for itself. Text that brings
    // its own html tag gets the markers but no added html or body tags.
    ASSERT_TRUE(guard.paste_html("<html><b>x</b></html>", -1));
    text = html_on_clipboard();
    EXPECT_EQ(text.find("<body>"), std::string::npos);
    EXPECT_EQ(header_number(text, "StartHTML:"), text.find("<html>"));
    EXPECT_EQ(text.substr(header_number(text, "EndFragment:")), "<!--EndFragment-->\r\n");
}

TEST(Clipboard, PicturesBecomeBottomUpBitmapsWithPaddedRows)
{
    struct Case {
        long type;
        long width;
        WORD bits;
        DWORD compression;
        DWORD red_mask;
        // Bytes of a stored row, rounded up to a multiple of four: 3 pixels of 16 bits take 6
        // bytes and are stored in 8, 3 pixels of 24 bits take 9 and are stored in 12.
        std::size_t stride;
    };
    const Case cases[] = {
        { zel::pixel_x1r5g5b5, 3, 16, BI_BITFIELDS, 0x7C00, 8 },
        { zel::pixel_r5g6b5, 2, 16, BI_BITFIELDS, 0xF800, 4 },
        { zel::pixel_a1r5g5b5, 1, 16, BI_BITFIELDS, 0x7C00, 4 },
        { zel::pixel_r8g8b8, 3, 24, BI_RGB, 0, 12 },
        { zel::pixel_r8g8b8, 1, 24, BI_RGB, 0, 4 },
        { zel::pixel_x8r8g8b8, 2, 32, BI_BITFIELDS, 0xFF0000, 8 },
        { zel::pixel_a8r8g8b8, 1, 32, BI_BITFIELDS, 0xFF0000, 4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type << std::dec << " width " << c.width);
        const long height = 3;
        const long row_bytes = c.width * c.bits / 8;
        const long line_size = row_bytes + 5; // source rows with slack of their own
        // The slack is 0xEE, which no pixel byte equals: the largest is 2 * 16 + 8 = 40. Rows are
        // at most 9 bytes long, so steps of 16 keep their values apart, and a wrong row or copied
        // slack shows up.
        std::vector<unsigned char> pixels(static_cast<std::size_t>(line_size * height), 0xEE);
        for (long row = 0; row < height; ++row)
            for (long i = 0; i < row_bytes; ++i)
                pixels[static_cast<std::size_t>(row * line_size + i)] = static_cast<unsigned char>(row * 16 + i);

        zel::Clipboard guard;
        // Emptying removes the picture of the preceding case, so the block read below cannot be a
        // stale one.
        guard.erase();
        ASSERT_TRUE(guard.paste_img(pixels.data(), c.width, height, line_size, c.type));
        guard.close();
        const std::vector<unsigned char> block = block_of(CF_DIB);
        ASSERT_GE(block.size(), sizeof(BITMAPINFOHEADER));
        BITMAPINFOHEADER header;
        std::memcpy(&header, block.data(), sizeof header);
        EXPECT_EQ(header.biSize, 40u);
        EXPECT_EQ(header.biWidth, c.width);
        EXPECT_EQ(header.biHeight, height);
        EXPECT_EQ(header.biPlanes, 1);
        EXPECT_EQ(header.biBitCount, c.bits);
        EXPECT_EQ(header.biCompression, c.compression);
        EXPECT_EQ(header.biSizeImage, 0u);
        std::size_t head = sizeof header;
        if (c.compression == BI_BITFIELDS) {
            DWORD masks[3];
            std::memcpy(masks, block.data() + head, sizeof masks);
            EXPECT_EQ(masks[0], c.red_mask);
            // The blue mask is 0x1F for 16-bit pixels; for 32-bit ones 0xE0 is added, which makes
            // 0xFF.
            EXPECT_EQ(masks[2], 0x1Fu | (c.bits == 32 ? 0xE0u : 0u));
            head += sizeof masks;
        }
        // Three colour masks follow the 40-byte header for BI_BITFIELDS, so the first case has 40
        // + 12 + 8 * 3 = 76 bytes. The size is asserted before the loop indexes into the block.
        ASSERT_EQ(block.size(), head + c.stride * height);
        for (long row = 0; row < height; ++row) {
            const long source_row = height - 1 - row; // the first stored row is the last source row
            for (std::size_t i = 0; i < c.stride; ++i) {
                const unsigned char expected = static_cast<long>(i) < row_bytes
                    ? static_cast<unsigned char>(source_row * 16 + static_cast<long>(i))
                    : 0;
                ASSERT_EQ(block[head + c.stride * row + i], expected) << "row " << row << " byte " << i;
            }
        }
    }
}

TEST(Clipboard, PicturesOfOtherTypesOrNotTakenAreReportedAsFailed)
{
    const unsigned char pixels[16] {};
    zel::Clipboard guard;
    // The clipboard starts empty, so the empty result at the end proves that none of the failed
    // calls left a picture.
    guard.erase();
    for (long type : { long(zel::pixel_p8), long(zel::pixel_a8), long(zel::pixel_a8l8), 0L })
        EXPECT_FALSE(guard.paste_img(pixels, 2, 2, 8, type)) << std::hex << type;

    // The clipboard was closed behind the guard's back: it does not take the block.
    ASSERT_TRUE(CloseClipboard());
    EXPECT_FALSE(guard.paste_img(pixels, 2, 2, 8, zel::pixel_x8r8g8b8));
    EXPECT_TRUE(block_of(CF_DIB).empty());
}
