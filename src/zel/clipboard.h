#pragma once

#include <string>

namespace zel {

/// A guard over the system clipboard through which the engine copies text,
/// HTML and pictures. It opens the clipboard for the application's main window,
/// remembers whether it holds it open and closes it when it ends. Every paste
/// and get also works on a guard that is not open: it opens the clipboard for
/// that one call and closes it again.
///
/// The clipboard is process-wide and held by one thread at a time; the guard
/// takes no lock of its own. Hold one guard for a whole copy (open, erase,
/// pastes, close) so that other programs see the formats together.
class KAV_EXPORT Clipboard {
public:
    /// Opens the clipboard at once when open_now is true.
    explicit Clipboard(bool open_now = true);
    Clipboard(const Clipboard&) = default;
    Clipboard& operator=(const Clipboard&) = default;
    ~Clipboard();

    /// Opens the clipboard for the main window unless this guard holds it; the result is the guard's state.
    bool open();
    void close();
    explicit operator bool() const { return m_open; }

    /// Empties the clipboard.
    void erase();
    /// Places the text as Unicode text; false for an empty text.
    bool paste(const std::wstring& text);
    /// A negative length means the text ends at its NUL.
    bool paste(const wchar_t* text, long length);
    /// Places NUL-terminated UTF-8 HTML as "HTML Format", wrapped in html and
    /// body elements unless it holds "<html>". The length is not read.
    bool paste_html(const char* html, long length);
    /// Places top-down rows of pixels (line_size bytes apart) as a bottom-up
    /// device-independent bitmap whose rows are padded to 4 bytes. Only the 16-,
    /// 24- and 32-bit RGB pixel types are taken; true when the clipboard took the picture.
    bool paste_img(const void* pixels, long width, long height, long line_size, long pixel_type);
    /// The clipboard's Unicode text, up to its first NUL.
    bool get(std::wstring& text);
    /// Copies at most size characters, padding a shorter text with NULs; a text
    /// of size characters or more leaves no NUL.
    bool get(wchar_t* buffer, long size);

    /// The format number of "HTML Format"; 0 until a guard first opens or pastes HTML.
    static unsigned html_format();

private:
    bool m_open = false;
};

}
