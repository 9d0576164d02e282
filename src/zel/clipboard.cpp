/*
 * Puts text, HTML and images on the Windows clipboard and reads text back. A Clipboard can hold
 * the clipboard open across several calls; when it does not, each paste or get opens it through
 * for_call and closes it on return. The paste methods build a global memory block and pass it to
 * hand_over, which settles who owns it. They do not empty the clipboard, so other formats stay
 * until erase is called.
 */
#include "src/zel/clipboard.h"

#include "platform/win32/clipboard.h"
#include "platform/win32/wingdi.h"
#include "src/application.h"
#include "src/context.h"
#include "src/zel/pixel_type.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace zel {

namespace {

// Stays 0 until the first open or HTML paste registers the format, and html_format returns that 0
// meanwhile.
std::atomic<UINT> g_html_format { 0 };

/// The format number of "HTML Format", registered once per process.
UINT html_format_registered()
{
    // Two threads may both get here; Windows returns the same number for the same name, so the
    // second store changes nothing.
    if (g_html_format.load() == 0)
        g_html_format.store(RegisterClipboardFormatA("HTML Format"));
    return g_html_format.load();
}

HWND main_window()
{
    if (!kav::kavContext::is_init())
        return nullptr;
    kav::kavIApplication* application = kav::kavContext::instance().application;
    return application ? application->window_handle() : nullptr;
}

/// Opens the clipboard for one call when the guard does not hold it; closes it again at the end.
class for_call {
public:
    // m_opened is computed from m_needed, so m_needed must stay declared first.
    explicit for_call(bool held) : m_needed(!held), m_opened(m_needed && OpenClipboard(main_window())) { }
    for_call(const for_call&) = delete;
    for_call& operator=(const for_call&) = delete;
    ~for_call()
    {
        if (m_opened)
            CloseClipboard();
    }
    bool ok() const { return !m_needed || m_opened; }

private:
    bool m_needed;
    bool m_opened;
};

/// Hands a block to the clipboard; frees it when the clipboard does not take it.
bool hand_over(UINT format, HGLOBAL block)
{
    // After success the system owns the block, and it must be neither freed nor written to here.
    if (SetClipboardData(format, block))
        return true;
    GlobalFree(block);
    return false;
}

// Overwrites the eight digits after the first occurrence of key, so 97 becomes 00000097. The text
// keeps its length, and offsets measured earlier stay valid.
void write_number(std::string& text, const char* key, std::size_t value)
{
    const std::size_t at = text.find(key);
    if (at == std::string::npos)
        return;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08u", static_cast<unsigned>(value));
    text.replace(at + std::strlen(key), 8, digits, 8);
}

}

Clipboard::Clipboard(bool open_now)
{
    if (open_now)
        open();
}

Clipboard::~Clipboard()
{
    close();
}

unsigned Clipboard::html_format()
{
    return g_html_format.load();
}

bool Clipboard::open()
{
    // Registers the HTML format even when the clipboard cannot be opened.
    html_format_registered();
    if (!m_open)
        m_open = OpenClipboard(main_window()) != FALSE;
    return m_open;
}

void Clipboard::close()
{
    if (!m_open)
        return;
    CloseClipboard();
    m_open = false;
}

void Clipboard::erase()
{
    if (m_open) {
        EmptyClipboard();
        return;
    }
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
}

bool Clipboard::paste(const std::wstring& text)
{
    return paste(text.c_str(), static_cast<long>(text.length()));
}

bool Clipboard::paste(const wchar_t* text, long length)
{
    // A negative length means null-terminated text. Empty text is refused in either form, leaving
    // the clipboard as it was.
    if (!text || length == 0 || (length < 0 && *text == L'\0'))
        return false;
    for_call opened(m_open);
    if (!opened.ok())
        return false;
    const std::size_t count = length < 0 ? std::wcslen(text) : static_cast<std::size_t>(length);
    // One more character for the terminator that CF_UNICODETEXT requires: "abc" takes 4 * 2 = 8
    // bytes.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (count + 1) * sizeof(wchar_t));
    if (!block)
        return false;
    auto* p = static_cast<wchar_t*>(GlobalLock(block));
    std::copy(text, text + count, p);
    p[count] = L'\0';
    GlobalUnlock(block);
    return hand_over(CF_UNICODETEXT, block);
}

bool Clipboard::paste_html(const char* html, long)
{
    if (!html)
        return false;
    // The zeros hold the places of byte offsets known only once the text is complete; write_number
    // fills them in below.
    std::string text = "Version:0.9\r\nStartHTML:00000000\r\nEndHTML:00000000\r\nStartFragment:00000000\r\n"
                       "EndFragment:00000000\r\n<!--StartFragment-->";
    const bool wrap = std::strstr(html, "<html>") == nullptr;
    if (wrap)
        text += "<html><body>\r\n";
    text += html;
    text += "<!--EndFragment-->\r\n";
    if (wrap)
        text += "</body>\r\n</html>";
    // The tag is found in either case: it was in html, or the wrapping added it.
    write_number(text, "StartHTML:", text.find("<html>"));
    // The size leaves out the terminating null, which is copied into the block all the same.
    write_number(text, "EndHTML:", text.size());
    write_number(text, "StartFragment:", text.find("<!--StartFrag"));
    write_number(text, "EndFragment:", text.find("<!--EndFrag"));

    for_call opened(m_open);
    if (!opened.ok())
        return false;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    if (!block)
        return false;
    std::memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
    GlobalUnlock(block);
    return hand_over(html_format_registered(), block);
}

bool Clipboard::paste_img(const void* pixels, long width, long height, long line_size, long pixel_type)
{
    WORD bits = 0;
    DWORD masks[3] {};
    switch (pixel_type) {
    case pixel_x1r5g5b5:
    case pixel_a1r5g5b5:
        bits = 16;
        // Masks are in the order red, green, blue, as a bit-field bitmap expects them after its
        // header.
        masks[0] = 0x7C00, masks[1] = 0x3E0, masks[2] = 0x1F;
        break;
    case pixel_r5g6b5:
        bits = 16;
        masks[0] = 0xF800, masks[1] = 0x7E0, masks[2] = 0x1F;
        break;
    case pixel_r8g8b8:
        bits = 24;
        break;
    case pixel_x8r8g8b8:
    case pixel_a8r8g8b8:
        bits = 32;
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
        break;
    default:
        return false;
    }
    if (!pixels || width <= 0 || height <= 0 || line_size < 0)
        return false;
    // 24-bit pixels have a fixed layout and go without masks; the other depths carry three masks
    // between header and pixels.
    const bool bit_fields = bits != 24;
    // Device-independent bitmap rows are padded to 4 bytes.
    const std::size_t row_bytes = (static_cast<std::size_t>(width) * bits + 7) / 8;
    // Three 24-bit pixels fill 9 bytes and get a stride of (72 + 31) / 32 * 4 = 12.
    const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    // A source line shorter than the row is not read past its end; the rest of the row, like the
    // padding, stays zero from GMEM_ZEROINIT.
    const std::size_t copied = std::min(row_bytes, static_cast<std::size_t>(line_size));
    const std::size_t head = sizeof(BITMAPINFOHEADER) + (bit_fields ? sizeof masks : 0);

    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE, head + stride * height);
    if (!block)
        return false;
    auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
    BITMAPINFOHEADER header {};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = bits;
    header.biCompression = bit_fields ? BI_BITFIELDS : BI_RGB;
    std::memcpy(bytes, &header, sizeof header);
    if (bit_fields)
        std::memcpy(bytes + sizeof header, masks, sizeof masks);
    const auto* source = static_cast<const unsigned char*>(pixels);
    // A positive biHeight means the bottom row is stored first, so with a height of 2, row 0 comes
    // from source row 1.
    for (long row = 0; row < height; ++row)
        std::memcpy(bytes + head + stride * row, source + static_cast<std::size_t>(height - 1 - row) * line_size,
            copied);
    GlobalUnlock(block);

    // Opened only after the pixels are copied, which keeps the clipboard from other programs for a
    // shorter time.
    for_call opened(m_open);
    if (!opened.ok()) {
        // The clipboard has not taken the block yet, so it is still ours to free.
        GlobalFree(block);
        return false;
    }
    return hand_over(CF_DIB, block);
}

bool Clipboard::get(std::wstring& text)
{
    for_call opened(m_open);
    if (!opened.ok())
        return false;
    // The handle belongs to the clipboard: it is not freed, and the text is copied before the
    // clipboard closes.
    HANDLE block = GetClipboardData(CF_UNICODETEXT);
    if (!block)
        return false;
    const auto* p = static_cast<const wchar_t*>(GlobalLock(block));
    if (!p)
        return false;
    // Bounds the search for the terminator, since another program may have supplied a block
    // without one.
    const std::size_t limit = GlobalSize(block) / sizeof(wchar_t);
    text.assign(p, std::find(p, p + limit, L'\0'));
    GlobalUnlock(block);
    return true;
}

bool Clipboard::get(wchar_t* buffer, long size)
{
    if (!buffer || size < 0)
        return false;
    std::wstring text;
    if (!get(text))
        return false;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size));
    std::copy(text.begin(), text.begin() + n, buffer);
    // Clears the whole rest of the buffer: "abc" with size 5 leaves two nulls. Longer text is cut
    // to size characters.
    std::fill(buffer + n, buffer + size, L'\0');
    return true;
}

}
