#include "example/about_dialog.h"

#include "example/player_strings.h"
#include "platform/win32/dialog.h"

namespace player {

namespace {

constexpr WORD button = 0x80;
constexpr WORD text = 0x82;
constexpr WORD no_id = 0xFFFF;

INT_PTR about_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    switch (message) {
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
    // Template 201.
    win32::DialogTemplateBuilder about(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 229, 110,
        L"\u041E \u043F\u0440\u043E\u0433\u0440\u0430\u043C\u043C\u0435", 8, L"MS Shell Dlg");
    about.add(button, BS_DEFPUSHBUTTON | WS_TABSTOP, 172, 89, 50, 14, IDOK, L"OK");
    about.add(text, SS_LEFTNOWORDWRAP, 85, 7, 137, 17, no_id, L"Kavelin");
    about.add(text, SS_LEFT, 85, 18, 137, 12, no_id, L"\u041F\u043B\u0435\u0435\u0440");
    about.add(text, SS_LEFT, 85, 31, 137, 8, version_id, L"\u0412\u0435\u0440\u0441\u0438\u044F");
    about.add(text, SS_LEFT, 43, 46, 179, 17, no_id, L"\u00A9 Halvik");
    about.add(text, SS_LEFT, 43, 68, 180, 10, no_id, L"https://halvik.example");
    about.add(text, SS_LEFT, 43, 77, 179, 8, no_id, L"info@halvik.example");
    return DialogBoxIndirectParamA(nullptr, about.get(), owner, about_procedure, 0);
}

}
