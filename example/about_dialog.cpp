#include "example/about_dialog.h"

#include "example/player_strings.h"
#include "platform/win32/dialog.h"
#include "platform/win32/image.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace player {

namespace {

constexpr WORD button = 0x80;
constexpr WORD text = 0x82;
constexpr WORD no_id = 0xFFFF;

constexpr int side = 32;

// A 32 x 32 8-bit picture as a packed DIB: the palette (the key colour at
// key_index, the two ink colours in the other entries) and each pixel's index.
template <typename Pixel>
std::vector<BYTE> picture(BYTE key_index, COLORREF key, Pixel index_at)
{
    BITMAPINFOHEADER h {};
    h.biSize = sizeof h;
    h.biWidth = side;
    h.biHeight = side;
    h.biPlanes = 1;
    h.biBitCount = 8;
    h.biClrUsed = 256;
    std::vector<BYTE> out(sizeof h);
    std::memcpy(out.data(), &h, sizeof h);
    for (int i = 0; i < 256; ++i) {
        const COLORREF c = i == key_index ? key : AboutDialog::picture_ink[i % 2];
        out.insert(out.end(), { GetBValue(c), GetGValue(c), GetRValue(c), 0 });
    }
    for (int y = side - 1; y >= 0; --y) // bottom-up rows
        for (int x = 0; x < side; ++x)
            out.push_back(index_at(x, y));
    return out;
}

HMODULE program()
{
    return GetModuleHandleA(nullptr);
}

// Bitmaps 202 (a ring, key index 154) and 208 (a diamond, key index 1).
void add_pictures()
{
    static const bool added = [] {
        win32::add_bitmap_resource(program(), 202, picture(154, AboutDialog::picture_key[0], [](int x, int y) -> BYTE {
            const int d = (2 * x - side + 1) * (2 * x - side + 1) + (2 * y - side + 1) * (2 * y - side + 1);
            return d > 30 * 30 ? 154 : d > 12 * 12 ? 2 : 154;
        }));
        win32::add_bitmap_resource(program(), 208, picture(1, AboutDialog::picture_key[1], [](int x, int y) -> BYTE {
            return std::abs(2 * x - side + 1) + std::abs(2 * y - side + 1) <= side - 2 ? 3 : 1;
        }));
        return true;
    }();
    (void)added;
}

// Draws a bitmap into the dialog units' rectangle without its key colour;
// a missing bitmap draws nothing.
void draw_picture(HWND dialog, HDC dc, WORD id, COLORREF key, RECT units)
{
    auto bitmap = static_cast<HBITMAP>(LoadImageA(program(), MAKEINTRESOURCEA(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (!bitmap)
        return;
    BITMAP size {};
    GetObjectA(bitmap, sizeof size, &size);
    MapDialogRect(dialog, &units);
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    TransparentBlt(dc, units.left, units.top, units.right - units.left, units.bottom - units.top, memory, 0, 0,
        size.bmWidth, size.bmHeight, key);
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(bitmap);
}

INT_PTR about_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(dialog, &paint);
        draw_picture(dialog, dc, 202, AboutDialog::picture_key[0], AboutDialog::picture_units[0]);
        draw_picture(dialog, dc, 208, AboutDialog::picture_key[1], AboutDialog::picture_units[1]);
        EndPaint(dialog, &paint);
        return TRUE;
    }
    case WM_INITDIALOG:
        if (const char* version = load_string(214))
            SetDlgItemTextA(dialog, AboutDialog::version_id, version);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wparam) >= 1 && LOWORD(wparam) <= 7) {
            EndDialog(dialog, LOWORD(wparam));
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

}

INT_PTR AboutDialog::run(HWND owner)
{
    add_pictures();
    // Template 201.
    win32::DialogTemplateBuilder about(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 229, 110,
        L"\u041E \u043F\u0440\u043E\u0433\u0440\u0430\u043C\u043C\u0435", 8, L"MS Shell Dlg");
    about.add(button, BS_DEFPUSHBUTTON | WS_TABSTOP, 172, 89, 50, 14, IDOK, L"OK");
    // Each text box ends where the next line's begins: one lying over the next
    // line would hide that line's top.
    about.add(text, SS_LEFTNOWORDWRAP, 85, 7, 137, 11, no_id, L"Kavelin");
    about.add(text, SS_LEFT, 85, 18, 137, 12, no_id, L"\u041F\u043B\u0435\u0435\u0440");
    about.add(text, SS_LEFT, 85, 31, 137, 8, version_id, L"\u0412\u0435\u0440\u0441\u0438\u044F");
    about.add(text, SS_LEFT, 43, 46, 179, 17, no_id, L"\u00A9 Halvik");
    about.add(text, SS_LEFT, 43, 68, 180, 9, no_id, L"https://halvik.example");
    about.add(text, SS_LEFT, 43, 77, 179, 8, no_id, L"info@halvik.example");
    return DialogBoxIndirectParamA(program(), about.get(), owner, about_procedure, 0);
}

}
