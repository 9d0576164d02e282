#pragma once

// Dialog boxes from in-memory templates: the template's window with its
// static and push-button controls, laid out in dialog units of the
// template's font, run modally. Until windows keep pixels of their own, the
// stand-in draws a dialog's picture itself (its face, the static texts and
// the buttons) and shows it through the dialog window's GL context; the
// dialog procedure's own WM_PAINT drawing is not seen.
//
// Keys: Enter sends WM_COMMAND IDOK (or the default button's id), Escape and
// the close box IDCANCEL; a click on a button sends WM_COMMAND with its id
// and BN_CLICKED.

#include "platform/win32/winuser.h"

#include <cstdint>
#include <vector>

#pragma pack(push, 2)
struct DLGTEMPLATE {
    DWORD style;
    DWORD dwExtendedStyle;
    WORD cdit;
    short x;
    short y;
    short cx;
    short cy;
};
struct DLGITEMTEMPLATE {
    DWORD style;
    DWORD dwExtendedStyle;
    short x;
    short y;
    short cx;
    short cy;
    WORD id;
};
#pragma pack(pop)

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr DWORD DS_SETFONT = 0x40;
inline constexpr DWORD DS_MODALFRAME = 0x80;
inline constexpr DWORD DS_CENTER = 0x0800;
inline constexpr DWORD BS_PUSHBUTTON = 0x0;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
inline constexpr DWORD SS_LEFT = 0x0;
inline constexpr DWORD SS_LEFTNOWORDWRAP = 0xC;
inline constexpr WORD BN_CLICKED = 0;

extern "C" {
/// Runs the dialog modally (the owner is disabled meanwhile); EndDialog's
/// result, or -1 when the template cannot be used.
KAV_EXPORT INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, const DLGTEMPLATE* dialog_template, HWND owner,
    DLGPROC procedure, LPARAM parameter);
KAV_EXPORT BOOL EndDialog(HWND dialog, INT_PTR result);
/// Dialog units to pixels with the dialog's font.
KAV_EXPORT BOOL MapDialogRect(HWND dialog, LPRECT rect);
KAV_EXPORT HWND GetDlgItem(HWND dialog, int id);
KAV_EXPORT BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
}

namespace win32 {

/// The picture the stand-in shows for a dialog while it is open (tests): 0x00RRGGBB,
/// top-down rows of the client area, as last painted; false when the window is
/// no open dialog or has not been shown yet.
KAV_EXPORT bool dialog_picture(HWND dialog, std::vector<std::uint32_t>& pixels, int& width, int& height);

/// Builds a dialog template in memory (DS_SETFONT is added).
class KAV_EXPORT DialogTemplateBuilder {
public:
    DialogTemplateBuilder(DWORD style, short x, short y, short cx, short cy, const wchar_t* caption,
        WORD point_size, const wchar_t* face);
    /// A control of a predefined class: 0x80 button, 0x82 static.
    void add(WORD class_ordinal, DWORD style, short x, short y, short cx, short cy, WORD id, const wchar_t* text);
    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(m_words.data()); }

private:
    void text(const wchar_t* value);
    void align();
    std::vector<WORD> m_words;
};

}
