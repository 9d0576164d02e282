// Dialog boxes from in-memory templates (see dialog.h).

#include "platform/win32/dialog.h"

#include "platform/win32/pixel_window.h"
#include "platform/win32/text.h"
#include "platform/win32/wingdi.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace win32::user {

namespace {

constexpr const char* kDialogClass = "KavDialog";
constexpr const char* kStaticClass = "Static";
constexpr const char* kButtonClass = "Button";
constexpr WORD kButtonOrdinal = 0x80;
constexpr WORD kStaticOrdinal = 0x82;
constexpr WORD kMaxItems = 255;
constexpr std::size_t kMaxText = 1024;

struct Dialog : PixelWindow {
    DLGPROC procedure = nullptr;
    HFONT font = nullptr;
    int base_x = 0; // pixels per 4 horizontal dialog units
    int base_y = 0; // pixels per 8 vertical dialog units
    bool ended = false;
    INT_PTR result = 0;
    WORD default_id = IDOK;
};

std::mutex g_lock;
std::map<HWND, Dialog*> g_dialogs;

int MulDiv(int value, int numerator, int denominator)
{
    return static_cast<int>((static_cast<long long>(value) * numerator + denominator / 2) / denominator);
}

int GetDlgCtrlID(HWND control)
{
    return static_cast<int>(GetWindowLongPtrA(control, GWLP_ID));
}

Dialog* dialog_of(HWND window)
{
    std::lock_guard lock(g_lock);
    auto found = g_dialogs.find(window);
    return found == g_dialogs.end() ? nullptr : found->second;
}

/// Reads a name or ordinal field: 0 (none), 0xFFFF + ordinal, or a NUL-ended
/// wide string; returns the ordinal (0 for a string) and moves p past it.
WORD read_field(const WORD*& p, std::wstring& text)
{
    text.clear();
    if (*p == 0) {
        ++p;
        return 0;
    }
    if (*p == 0xFFFF) {
        WORD ordinal = p[1];
        p += 2;
        return ordinal;
    }
    while (*p && text.size() < kMaxText)
        text += static_cast<wchar_t>(*p++);
    while (*p)
        ++p;
    ++p;
    return 0;
}

const WORD* align_dword(const WORD* p, const void* start)
{
    auto offset = reinterpret_cast<const char*>(p) - static_cast<const char*>(start);
    return offset % 4 ? p + 1 : p;
}

void fill(HDC dc, const RECT& rect, COLORREF colour)
{
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
}

std::wstring window_text(HWND window)
{
    wchar_t text[kMaxText + 1] {};
    GetWindowTextW(window, text, static_cast<int>(std::size(text)));
    return text;
}

/// The dialog as its window shows it: its backing store with the controls'
/// over it, read through BitBlt from the dialog's device context.
void compose(HWND window, PixelWindow& out)
{
    render(out, [&](HDC dc) {
        HDC from = GetDC(window);
        BitBlt(dc, 0, 0, out.width, out.height, from, 0, 0, SRCCOPY);
        ReleaseDC(window, from);
    });
}

/// Composes the dialog, keeps the picture for dialog_picture and shows it.
void show(HWND window, Dialog& dialog)
{
    PixelWindow picture;
    picture.width = dialog.width;
    picture.height = dialog.height;
    compose(window, picture);
    {
        std::lock_guard lock(g_lock);
        dialog.pixels = std::move(picture.pixels);
    }
    present(dialog);
}

HFONT dialog_font(HWND control)
{
    Dialog* dialog = dialog_of(GetParent(control));
    return dialog ? dialog->font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

/// A control's own painting: a static text, or a push button with a frame
/// (thicker for the default one) and its text in the middle.
void paint_control(HWND window, bool button)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT r {};
    GetClientRect(window, &r);
    const std::wstring text = window_text(window);
    HGDIOBJ old_font = SelectObject(dc, dialog_font(window));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    if (button) {
        const DWORD style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
        const int frame = (style & 0xF) == BS_DEFPUSHBUTTON ? 2 : 1;
        fill(dc, r, GetSysColor(COLOR_BTNSHADOW));
        fill(dc, RECT { r.left + frame, r.top + frame, r.right - frame, r.bottom - frame }, GetSysColor(COLOR_BTNFACE));
        SIZE size {};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        ExtTextOutW(dc, (r.right - size.cx) / 2, (r.bottom - size.cy) / 2, ETO_CLIPPED, &r, text.c_str(),
            static_cast<UINT>(text.size()), nullptr);
    } else {
        ExtTextOutW(dc, 0, 0, ETO_CLIPPED, &r, text.c_str(), static_cast<UINT>(text.size()), nullptr);
    }
    SelectObject(dc, old_font);
    EndPaint(window, &paint);
}

LRESULT control_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, bool button)
{
    switch (message) {
    case WM_PAINT:
        paint_control(window, button);
        return 0;
    case WM_SETTEXT: {
        LRESULT result = DefWindowProcA(window, message, wparam, lparam);
        InvalidateRect(window, nullptr, TRUE);
        return result;
    }
    default:
        return DefWindowProcA(window, message, wparam, lparam);
    }
}

void command(HWND dialog, WORD id, HWND control)
{
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

LRESULT dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    Dialog* dialog = dialog_of(window);
    if (message == WM_PAINT) {
        // The procedure's painting (or none) goes into the backing store; the
        // controls paint theirs, and the window shows them together.
        if (!dialog || !dialog->procedure || !dialog->procedure(window, message, wparam, lparam)) {
            PAINTSTRUCT paint;
            BeginPaint(window, &paint);
            EndPaint(window, &paint);
        }
        if (dialog && !dialog->ended) {
            RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
            show(window, *dialog);
        }
        return 0;
    }
    if (dialog && dialog->procedure && dialog->procedure(window, message, wparam, lparam))
        return message == WM_INITDIALOG ? TRUE : 0;
    switch (message) {
    case WM_CLOSE:
        command(window, IDCANCEL, nullptr);
        return 0;
    case WM_KEYDOWN:
        if (wparam == VK_RETURN && dialog)
            command(window, dialog->default_id, GetDlgItem(window, dialog->default_id));
        else if (wparam == VK_ESCAPE)
            command(window, IDCANCEL, GetDlgItem(window, IDCANCEL));
        return 0;
    default:
        return DefWindowProcA(window, message, wparam, lparam);
    }
}

LRESULT button_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_LBUTTONUP) {
        command(GetParent(window), static_cast<WORD>(GetDlgCtrlID(window)), window);
        return 0;
    }
    return control_proc(window, message, wparam, lparam, true);
}

LRESULT static_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return control_proc(window, message, wparam, lparam, false);
}

bool register_classes()
{
    static const bool registered = [] {
        bool ok = true;
        for (auto [name, proc] : { std::pair { kDialogClass, &dialog_proc }, std::pair { kButtonClass, &button_proc },
                 std::pair { kStaticClass, &static_proc } }) {
            WNDCLASSA wc {};
            wc.style = CS_GLOBALCLASS; // found from every module, as the system's classes are
            wc.lpfnWndProc = proc;
            wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
            wc.lpszClassName = name;
            wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
            ok = RegisterClassA(&wc) != 0 && ok;
        }
        return ok;
    }();
    return registered;
}

RECT to_pixels(const Dialog& d, short x, short y, short cx, short cy)
{
    return RECT { MulDiv(x, d.base_x, 4), MulDiv(y, d.base_y, 8), MulDiv(x + cx, d.base_x, 4),
        MulDiv(y + cy, d.base_y, 8) };
}

}

}

using namespace win32::user;

extern "C" {

INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, const DLGTEMPLATE* dialog_template, HWND owner,
    DLGPROC procedure, LPARAM parameter)
{
    if (!dialog_template || dialog_template->cdit > kMaxItems || !register_classes()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const DLGTEMPLATE& t = *dialog_template;
    const WORD* p = reinterpret_cast<const WORD*>(&t + 1);
    std::wstring menu, class_name, caption, face;
    read_field(p, menu);
    read_field(p, class_name);
    read_field(p, caption);
    WORD point_size = 8;
    if (t.style & DS_SETFONT) {
        point_size = *p++;
        read_field(p, face);
    }

    Dialog dialog;
    dialog.procedure = procedure;
    HDC screen = CreateCompatibleDC(nullptr);
    dialog.font = CreateFontW(-MulDiv(point_size, 96, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
        face.empty() ? L"MS Shell Dlg" : face.c_str());
    HGDIOBJ old = SelectObject(screen, dialog.font);
    SIZE size {};
    GetTextExtentPoint32A(screen, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &size);
    TEXTMETRICA metrics {};
    GetTextMetricsA(screen, &metrics);
    SelectObject(screen, old);
    DeleteDC(screen);
    dialog.base_x = std::max<int>(1, (size.cx / 26 + 1) / 2);
    dialog.base_y = std::max<int>(1, metrics.tmHeight);

    const RECT client = to_pixels(dialog, 0, 0, t.cx, t.cy);
    const DWORD style = (t.style & ~(WS_VISIBLE | WS_CHILD)) | WS_POPUP;
    RECT frame = client;
    AdjustWindowRectEx(&frame, style, FALSE, t.dwExtendedStyle | WS_EX_DLGMODALFRAME);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    // Centred on the owner (or the work area).
    RECT around {};
    if (!owner || !GetWindowRect(owner, &around))
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &around, 0);
    const int x = around.left + (around.right - around.left - width) / 2;
    const int y = around.top + (around.bottom - around.top - height) / 2;
    std::string title = win32::detail::narrow(caption);
    HWND window = CreateWindowExA(t.dwExtendedStyle | WS_EX_DLGMODALFRAME, kDialogClass, title.c_str(), style, x, y,
        width, height, owner, nullptr, instance, nullptr);
    if (!window) {
        DeleteObject(dialog.font);
        return -1;
    }
    dialog.window = window;
    dialog.width = client.right;
    dialog.height = client.bottom;
    {
        std::lock_guard lock(g_lock);
        g_dialogs[window] = &dialog;
    }

    for (WORD i = 0; i < t.cdit; ++i) {
        p = align_dword(p, &t);
        DLGITEMTEMPLATE item;
        std::memcpy(&item, p, sizeof item);
        p = reinterpret_cast<const WORD*>(reinterpret_cast<const char*>(p) + sizeof item);
        std::wstring item_class, text;
        const WORD ordinal = read_field(p, item_class);
        read_field(p, text);
        const WORD extra = *p++;
        p = reinterpret_cast<const WORD*>(reinterpret_cast<const char*>(p) + extra);
        const char* control_class = ordinal == kButtonOrdinal ? kButtonClass
            : ordinal == kStaticOrdinal                        ? kStaticClass
                                                               : nullptr;
        if (!control_class)
            continue; // only static texts and push buttons are built
        const RECT r = to_pixels(dialog, item.x, item.y, item.cx, item.cy);
        HWND control = CreateWindowExW(item.dwExtendedStyle, ordinal == kButtonOrdinal ? L"Button" : L"Static",
            text.c_str(), (item.style & ~WS_POPUP) | WS_CHILD, r.left, r.top, r.right - r.left, r.bottom - r.top,
            window, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(item.id)), instance, nullptr);
        if (control && ordinal == kButtonOrdinal && (item.style & 0xF) == BS_DEFPUSHBUTTON)
            dialog.default_id = item.id;
    }

    const bool owner_enabled = owner && IsWindowEnabled(owner);
    SendMessageA(window, WM_INITDIALOG, 0, parameter);
    if (owner_enabled)
        EnableWindow(owner, FALSE);
    if (!dialog.ended) {
        ShowWindow(window, SW_SHOW);
        SetFocus(window);
        UpdateWindow(window);
    }
    while (!dialog.ended && IsWindow(window)) {
        MSG msg;
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0) {
            if (got == 0)
                PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        // Keys typed anywhere in the dialog go to the dialog itself.
        if ((msg.message == WM_KEYDOWN) && msg.hwnd != window && IsChild(window, msg.hwnd))
            msg.hwnd = window;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
        // A control painted on its own: the window shows it.
        if (msg.message == WM_PAINT && msg.hwnd != window && IsChild(window, msg.hwnd) && !dialog.ended) {
            show(window, dialog);
        }
    }
    if (owner_enabled)
        EnableWindow(owner, TRUE);
    {
        std::lock_guard lock(g_lock);
        g_dialogs.erase(window);
    }
    dialog.gl.reset();
    if (IsWindow(window))
        DestroyWindow(window);
    DeleteObject(dialog.font);
    if (owner && IsWindow(owner))
        SetActiveWindow(owner);
    return dialog.result;
}

BOOL EndDialog(HWND dialog_window, INT_PTR result)
{
    Dialog* dialog = dialog_of(dialog_window);
    if (!dialog) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    dialog->ended = true;
    dialog->result = result;
    PostMessageA(dialog_window, WM_NULL, 0, 0); // wakes the loop
    return TRUE;
}

BOOL MapDialogRect(HWND dialog_window, LPRECT rect)
{
    Dialog* dialog = dialog_of(dialog_window);
    if (!dialog || !rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *rect = RECT { MulDiv(rect->left, dialog->base_x, 4), MulDiv(rect->top, dialog->base_y, 8),
        MulDiv(rect->right, dialog->base_x, 4), MulDiv(rect->bottom, dialog->base_y, 8) };
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id)
{
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (GetDlgCtrlID(child) == id)
            return child;
    return nullptr;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text)
{
    HWND item = GetDlgItem(dialog, id);
    return item ? SetWindowTextA(item, text) : FALSE;
}

}

namespace win32 {

bool dialog_picture(HWND window, std::vector<std::uint32_t>& pixels, int& width, int& height)
{
    std::lock_guard lock(g_lock);
    auto found = g_dialogs.find(window);
    if (found == g_dialogs.end() || found->second->pixels.empty())
        return false;
    pixels = found->second->pixels;
    width = found->second->width;
    height = found->second->height;
    return true;
}

DialogTemplateBuilder::DialogTemplateBuilder(DWORD style, short x, short y, short cx, short cy,
    const wchar_t* caption, WORD point_size, const wchar_t* face)
{
    DLGTEMPLATE header { style | DS_SETFONT, 0, 0, x, y, cx, cy };
    m_words.resize(sizeof header / 2);
    std::memcpy(m_words.data(), &header, sizeof header);
    m_words.push_back(0); // no menu
    m_words.push_back(0); // the dialog class
    text(caption);
    m_words.push_back(point_size);
    text(face);
}

void DialogTemplateBuilder::add(WORD class_ordinal, DWORD style, short x, short y, short cx, short cy, WORD id,
    const wchar_t* value)
{
    align();
    DLGITEMTEMPLATE item { style | WS_CHILD | WS_VISIBLE, 0, x, y, cx, cy, id };
    const std::size_t at = m_words.size();
    m_words.resize(at + sizeof item / 2);
    std::memcpy(m_words.data() + at, &item, sizeof item);
    m_words.push_back(0xFFFF);
    m_words.push_back(class_ordinal);
    text(value);
    m_words.push_back(0); // no creation data
    DLGTEMPLATE header;
    std::memcpy(&header, m_words.data(), sizeof header);
    ++header.cdit;
    std::memcpy(m_words.data(), &header, sizeof header);
}

void DialogTemplateBuilder::text(const wchar_t* value)
{
    for (const wchar_t* c = value; c && *c; ++c)
        m_words.push_back(static_cast<WORD>(*c));
    m_words.push_back(0);
}

void DialogTemplateBuilder::align()
{
    if (m_words.size() % 2)
        m_words.push_back(0);
}

}
