#pragma once

// GDI objects behind the handles: bitmaps, brushes, fonts and device
// contexts, and the font engine over FreeType. Not exported.

#include "platform/win32/wingdi.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace win32::gdi {

struct Object {
    explicit Object(DWORD kind)
        : type(kind)
    {
    }
    virtual ~Object() = default;
    DWORD type;
};

struct Bitmap : Object {
    Bitmap()
        : Object(OBJ_BITMAP)
    {
    }
    int width = 0;
    int height = 0; // always positive
    int bpp = 1;
    int stride = 0;
    bool top_down = false;
    bool dib = false;
    DWORD compression = BI_RGB;
    std::array<DWORD, 3> masks {};
    std::vector<RGBQUAD> palette;
    std::vector<BYTE> storage;
    HDC selected_in = nullptr;

    BYTE* row(int y) { return storage.data() + static_cast<std::size_t>(top_down ? y : height - 1 - y) * stride; }
    COLORREF get(int x, int y);
    void set(int x, int y, COLORREF c);
};

struct Brush : Object {
    Brush()
        : Object(OBJ_BRUSH)
    {
    }
    COLORREF color = 0;
    bool hollow = false;
};

struct Pen : Object {
    Pen()
        : Object(OBJ_PEN)
    {
    }
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
};

class FontFace;

struct Font : Object {
    Font()
        : Object(OBJ_FONT)
    {
    }
    LOGFONTW logfont {};
    std::shared_ptr<FontFace> face; // resolved on first use
};

struct DC : Object {
    explicit DC(bool memory)
        : Object(memory ? OBJ_MEMDC : OBJ_DC)
    {
    }
    HWND window = nullptr;
    HGDIOBJ bitmap = nullptr;
    HGDIOBJ font = nullptr;
    HGDIOBJ brush = nullptr;
    HGDIOBJ pen = nullptr;
    COLORREF text_color = RGB(0, 0, 0);
    COLORREF bk_color = RGB(255, 255, 255);
    int bk_mode = OPAQUE;
    UINT align = TA_TOP | TA_LEFT;
    POINT position {};
};

/// One lock for every GDI object and the font engine.
std::mutex& lock();

/// A window's (or, for null, the screen's) device context. A window's draws
/// into the window's backing store: 32-bit pixels of the given client size,
/// made on first use and resized (keeping what overlaps) when the size changes.
HDC window_dc(HWND window, int width = 0, int height = 0);
/// Frees a window's backing store (the window is gone).
void drop_backing_store(HWND window);
/// Frees a device context from window_dc; false for any other handle.
bool release_window_dc(HDC dc);
HWND dc_window(HDC dc);
/// ScrollDC as the stand-in does it.
BOOL scroll_dc(HDC dc, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update_region, LPRECT update);

// --- font engine (under lock()) ------------------------------------------

/// Text metrics of a font (wide form).
void font_metrics(Font& font, TEXTMETRICW& metrics);
std::wstring font_face_name(Font& font);
/// The font's kerning pairs scaled to its size, sorted by first then second
/// character (pairs whose amount rounds to 0 included).
std::vector<KERNINGPAIR> font_kerning(Font& font);
/// Advance width of one character in pixels.
int font_advance(Font& font, wchar_t c);
/// Underline and strike-out lines: offsets below the baseline (negative:
/// above) and thicknesses, in pixels.
void font_lines(Font& font, int& underline, int& underline_size, int& strike, int& strike_size);
/// Draws characters with their pen positions on the baseline.
void font_draw(Font& font, Bitmap& target, const std::wstring& text, const std::vector<int>& x, int baseline,
    COLORREF color, const RECT* clip);

}
