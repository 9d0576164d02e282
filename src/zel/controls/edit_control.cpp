#include "src/zel/controls/edit_control.h"

#include "src/application.h"
#include "src/context.h"
#include "src/zel/clipboard.h"
#include "src/zel/host_window.h"
#include "src/zel/plugins.h"
#include "src/zel/zel_context.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace zel {

namespace {

constexpr wchar_t container_class[] = L"zelEditContainer";
constexpr DWORD child_bits = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;

HWND application_window()
{
    if (!kav::kavContext::is_init())
        return nullptr;
    kav::kavIApplication* application = kav::kavContext::instance().application;
    return application ? application->window_handle() : nullptr;
}

bool register_container_class()
{
    static const bool registered = [] {
        WNDCLASSEXW wc {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = engine_module();
        wc.lpszClassName = container_class;
        return RegisterClassExW(&wc) != 0;
    }();
    return registered;
}

struct ContainerPlace {
    HWND parent;
    long x, y, w, h;
};

/// Runs on the GUI thread through WM_ZEL_CALL.
LONG_PTR make_container(LONG_PTR argument)
{
    const auto* place = reinterpret_cast<const ContainerPlace*>(argument);
    if (!register_container_class())
        return 0;
    return reinterpret_cast<LONG_PTR>(CreateWindowExW(0, container_class, L"",
        WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, static_cast<int>(place->x), static_cast<int>(place->y),
        static_cast<int>(place->w), static_cast<int>(place->h), place->parent, nullptr, engine_module(), nullptr));
}

/// The face as narrow (UTF-8) text of at most 31 bytes, never cut inside a character.
void copy_face(const std::wstring& face, char (&target)[LF_FACESIZE])
{
    std::memset(target, 0, sizeof target);
    std::size_t used = 0;
    for (wchar_t c : face) {
        char bytes[4];
        const int length = WideCharToMultiByte(CP_UTF8, 0, &c, 1, bytes, sizeof bytes, nullptr, nullptr);
        if (length <= 0 || used + static_cast<std::size_t>(length) > LF_FACESIZE - 1)
            break;
        std::memcpy(target + used, bytes, static_cast<std::size_t>(length));
        used += static_cast<std::size_t>(length);
    }
}

}

// --- interface ------------------------------------------------------------

EditControl::~EditControl() = default;

void EditControl::reg_key_down_listener(void* context, void* function)
{
    m_listeners.reg(key_down_event, context, function);
}

void EditControl::reg_set_focus_listener(void* context, void* function)
{
    m_listeners.reg(set_focus_event, context, function);
}

void EditControl::reg_kill_focus_listener(void* context, void* function)
{
    m_listeners.reg(kill_focus_event, context, function);
}

std::shared_ptr<EditControl> create_edit_control()
{
    return std::make_shared<EditControlWin32>();
}

std::string gcvt_text(double value, int digits)
{
    digits = std::clamp(digits, 1, 17);
    if (std::isnan(value))
        return "1.#QNAN";
    if (std::isinf(value))
        return value < 0 ? "-1.#INF" : "1.#INF";
    // The rounded significant digits and the decimal exponent, in the C locale's form d.ddde±x.
    char scientific[64];
    std::snprintf(scientific, sizeof scientific, "%.*e", digits - 1, value);
    std::string text = scientific;
    std::string sign;
    if (text[0] == '-') {
        sign = "-";
        text.erase(0, 1);
    }
    const std::size_t e = text.find('e');
    const int exponent = std::atoi(text.c_str() + e + 1);
    std::string mantissa = text.substr(0, e);
    mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '.'), mantissa.end());
    if (value == 0.0)
        return sign + "0.";
    auto strip = [](std::string s) {
        while (!s.empty() && s.back() == '0')
            s.pop_back();
        return s;
    };
    if (exponent < -1 || exponent > digits - 1) {
        char power[16];
        std::snprintf(power, sizeof power, "e%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return sign + mantissa.substr(0, 1) + "." + strip(mantissa.substr(1)) + power;
    }
    if (exponent == -1)
        return sign + "0." + strip(mantissa);
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    return sign + mantissa.substr(0, whole) + "." + strip(mantissa.substr(whole));
}

// --- the field ------------------------------------------------------------

DWORD EditControlWin32::window_style(unsigned long bits)
{
    DWORD style = 0;
    if (bits & 0x02)
        style |= ES_RIGHT;
    if (bits & 0x04)
        style |= ES_CENTER;
    if (bits & 0x08)
        style |= ES_NUMBER;
    if (bits & 0x10)
        style |= ES_PASSWORD;
    if (bits & 0x20)
        style |= ES_MULTILINE;
    if (bits & 0x40)
        style |= ES_AUTOHSCROLL;
    if (bits & 0x80)
        style |= ES_AUTOVSCROLL;
    return style;
}

EditControlWin32::EditControlWin32() = default;

EditControlWin32::~EditControlWin32()
{
    destroy();
    m_container.unsubclass();
    unsubclass();
    if (m_font_object)
        DeleteObject(m_font_object);
    if (m_brush)
        DeleteObject(m_brush);
}

bool EditControlWin32::create(long x, long y, long w, long h)
{
    HWND main = application_window();
    if (!main)
        return false;
    ContainerPlace place { main, x, y, w, h };
    auto container = reinterpret_cast<HWND>(SendMessageW(main, WM_ZEL_CALL, reinterpret_cast<WPARAM>(&make_container),
        reinterpret_cast<LPARAM>(&place)));
    if (!container)
        return false;
    CREATESTRUCTA record {};
    record.lpszClass = "Edit";
    // The text goes on in wide form once the window exists: narrow text would lose what is not ASCII.
    record.lpszName = "";
    record.style = static_cast<LONG>(m_window_style | child_bits);
    record.cx = static_cast<int>(w);
    record.cy = static_cast<int>(h);
    record.hwndParent = container;
    record.hInstance = engine_module();
    auto edit = reinterpret_cast<HWND>(SendMessageW(main, WM_ZEL_CREATE_WINDOW, 0, reinterpret_cast<LPARAM>(&record)));
    if (!edit) {
        SendMessageW(container, WM_CLOSE, 0, 0);
        return false;
    }
    subclass(edit);
    m_container.subclass(container);
    SetWindowTextW(edit, m_text.c_str());

    const bool moved = get_left() != x || get_top() != y;
    const bool sized = get_width() != w || get_height() != h;
    set_topleft(x, y);
    set_size(w, h);
    // A facet already at that place still needs its windows placed and its capture built.
    if (!moved)
        on_topleft_change();
    if (!sized)
        on_size_change();

    TEXTMETRICW metrics {};
    if (line_metrics(metrics))
        m_caret_height = metrics.tmHeight;
    ShowWindow(container, get_visible() ? SW_SHOWNA : SW_HIDE);
    UpdateWindow(container);
    start_update();
    if (m_font.lfHeight != 0)
        apply_font();
    m_in_focus_listener = false;
    return true;
}

void EditControlWin32::destroy()
{
    stop_update();
    if (HWND container = m_container.hwnd(); container && IsWindow(container))
        SendMessageW(container, WM_CLOSE, 0, 0);
    m_window_font = nullptr;
}

void EditControlWin32::set_style(unsigned long bits)
{
    m_style = bits;
    m_window_style = window_style(bits);
    HWND edit = edit_window();
    if (!edit)
        return;
    SetWindowLongPtrW(edit, GWL_STYLE, static_cast<LONG_PTR>(m_window_style | child_bits));
    set_pswdchar((bits & 0x10) ? (m_password ? m_password : L'*') : 0);
}

void EditControlWin32::set_text(const wchar_t* text)
{
    m_text = text ? text : L"";
    if (HWND edit = edit_window())
        SetWindowTextW(edit, m_text.c_str());
}

const wchar_t* EditControlWin32::get_text()
{
    if (HWND edit = edit_window()) {
        const int length = GetWindowTextLengthW(edit);
        std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
        const int copied = GetWindowTextW(edit, text.data(), static_cast<int>(text.size()));
        text.resize(static_cast<std::size_t>(std::max(copied, 0)));
        m_text = std::move(text);
    }
    return m_text.c_str();
}

void EditControlWin32::set_int(int value)
{
    set_text(std::to_wstring(value).c_str());
}

int EditControlWin32::get_int()
{
    const long value = std::wcstol(get_text(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

void EditControlWin32::set_float(float value)
{
    const std::string text = gcvt_text(static_cast<double>(value), 10);
    set_text(std::wstring(text.begin(), text.end()).c_str());
}

float EditControlWin32::get_float()
{
    return static_cast<float>(std::wcstod(get_text(), nullptr));
}

void EditControlWin32::set_pswdchar(wchar_t c)
{
    m_password = c;
    if (HWND edit = edit_window())
        SendMessageW(edit, EM_SETPASSWORDCHAR, static_cast<WPARAM>(c), 0);
}

void EditControlWin32::set_font(const logical_font& font)
{
    LOGFONTA description {};
    RenderDevice* device = zelContext::instance().device.get();
    description.lfHeight = -std::abs(static_cast<LONG>(to_pixels_y(font.size, device)));
    if (font.weight.kind == unit_percent)
        description.lfWeight = static_cast<LONG>(400.0 * font.weight.value / 100.0);
    else if (font.weight.kind == unit_factor)
        description.lfWeight = static_cast<LONG>(400.0 * font.weight.value);
    else
        description.lfWeight = static_cast<LONG>(font.weight.value);
    description.lfItalic = (font.style & 1) ? 1 : 0;
    description.lfUnderline = (font.style & 2) ? 1 : 0;
    description.lfStrikeOut = (font.style & 4) ? 1 : 0;
    description.lfCharSet = DEFAULT_CHARSET;
    description.lfQuality = ANTIALIASED_QUALITY;
    copy_face(font.face, description.lfFaceName);
    m_font = description;
    apply_font();
}

void EditControlWin32::apply_font()
{
    HFONT created = CreateFontIndirectA(&m_font);
    if (!created)
        return;
    if (HWND edit = edit_window()) {
        SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(created), TRUE);
        m_window_font = created;
        TEXTMETRICW metrics {};
        if (line_metrics(metrics))
            m_caret_height = metrics.tmHeight;
    }
    // The window lets go of the old font before it is deleted.
    if (m_font_object)
        DeleteObject(m_font_object);
    m_font_object = created;
}

bool EditControlWin32::line_metrics(TEXTMETRICW& metrics) const
{
    if (!capture_dc())
        return false;
    if (!m_window_font)
        return GetTextMetricsW(capture_dc(), &metrics);
    // A DC of its own: the capture's belongs to the GUI thread's painting.
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc)
        return false;
    HGDIOBJ old = SelectObject(dc, m_window_font);
    const bool measured = GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    DeleteDC(dc);
    return measured;
}

void EditControlWin32::set_txt_color(int, int red, int green, int blue)
{
    m_text_colour = RGB(red & 0xFF, green & 0xFF, blue & 0xFF);
}

void EditControlWin32::set_bkg_color(int, int red, int green, int blue)
{
    m_background_colour = RGB(red & 0xFF, green & 0xFF, blue & 0xFF);
}

long EditControlWin32::get_line_height()
{
    TEXTMETRICW metrics {};
    if (!line_metrics(metrics))
        return 0;
    return metrics.tmHeight + metrics.tmDescent + metrics.tmExternalLeading;
}

void EditControlWin32::set_focus()
{
    if (HWND edit = edit_window())
        PostMessageW(edit, WM_ZEL_SET_FOCUS, 0, 0);
}

bool EditControlWin32::copy_to_clipboard() const
{
    if (m_style & 0x10)
        return false;
    const wchar_t* text = const_cast<EditControlWin32*>(this)->get_text();
    if (!text)
        return false;
    Clipboard clipboard;
    if (!clipboard)
        return false;
    clipboard.erase();
    clipboard.paste(text, static_cast<long>(std::wcslen(text)));
    return true;
}

void EditControlWin32::on_paint()
{
    HWND edit = edit_window();
    if (!edit)
        return;
    paint_guard guard(*this, edit);
    if (!guard || !capture_dc())
        return;
    SendMessageW(edit, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(capture_dc()), PRF_CLIENT);
    POINT caret {};
    if (m_caret_shown && GetCaretPos(&caret)) {
        MoveToEx(capture_dc(), caret.x, caret.y, nullptr);
        LineTo(capture_dc(), caret.x, caret.y + static_cast<int>(m_caret_height));
    }
    dib_to_backbuff();
}

bool EditControlWin32::process_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
    LRESULT& result)
{
    switch (message) {
    case WM_SETFOCUS: {
        m_caret_shown = true;
        result = def_window_proc(message, wparam, lparam);
        // The field draws its own caret line; the system's caret stays, minimal and hidden, where the window put it.
        POINT at {};
        const bool placed = GetCaretPos(&at);
        CreateCaret(window, nullptr, 0, 0);
        if (placed)
            SetCaretPos(at.x, at.y);
        HideCaret(window);
        m_in_focus_listener = true;
        m_listeners.fire(set_focus_event);
        m_in_focus_listener = false;
        on_paint();
        return true;
    }
    case WM_KILLFOCUS:
        ShowCaret(window);
        DestroyCaret();
        m_caret_shown = false;
        on_paint();
        m_listeners.fire(kill_focus_event);
        result = def_window_proc(message, wparam, lparam);
        return true;
    case WM_CAPTURECHANGED:
        result = def_window_proc(message, wparam, lparam);
        on_paint();
        return true;
    case WM_KEYDOWN:
        result = def_window_proc(message, wparam, lparam);
        on_paint();
        m_listeners.fire(key_down_event, static_cast<int>(wparam));
        return true;
    case WM_MOUSEMOVE:
        result = def_window_proc(message, wparam, lparam);
        if (wparam & MK_LBUTTON)
            on_paint();
        return true;
    case WM_LBUTTONDOWN:
        result = def_window_proc(message, wparam, lparam);
        on_paint();
        return true;
    case WM_ZEL_SET_FOCUS:
        result = m_in_focus_listener ? 0 : reinterpret_cast<LRESULT>(SetFocus(window));
        return true;
    default:
        return WindowedFacet::process_window_message(window, message, wparam, lparam, result);
    }
}

bool EditControlWin32::Container::process_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
    LRESULT& result)
{
    switch (message) {
    case WM_COMMAND:
        if (reinterpret_cast<HWND>(lparam) != m_owner.edit_window() || !lparam)
            return false;
        if (HIWORD(static_cast<DWORD>(wparam)) == EN_CHANGE)
            m_owner.on_paint();
        result = 1;
        return true;
    case WM_PAINT: {
        PAINTSTRUCT paint {};
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        result = 0;
        return true;
    }
    case WM_CTLCOLOREDIT: {
        result = def_window_proc(message, wparam, lparam);
        auto dc = reinterpret_cast<HDC>(wparam);
        if (m_owner.m_text_colour != CLR_INVALID)
            SetTextColor(dc, m_owner.m_text_colour);
        if (m_owner.m_background_colour != CLR_INVALID) {
            if (!m_owner.m_brush || m_owner.m_brush_colour != m_owner.m_background_colour) {
                if (m_owner.m_brush)
                    DeleteObject(m_owner.m_brush);
                m_owner.m_brush = CreateSolidBrush(m_owner.m_background_colour);
                m_owner.m_brush_colour = m_owner.m_background_colour;
            }
            result = reinterpret_cast<LRESULT>(m_owner.m_brush);
        }
        return true;
    }
    default:
        return false;
    }
}

void EditControlWin32::on_topleft_change()
{
    if (HWND container = m_container.hwnd(); container && IsWindow(container))
        SetWindowPos(container, HWND_TOP, static_cast<int>(get_left()), static_cast<int>(get_top()), 0, 0,
            SWP_NOSIZE | SWP_NOACTIVATE);
}

void EditControlWin32::on_size_change()
{
    const int width = static_cast<int>(get_width());
    const int height = static_cast<int>(get_height());
    if (HWND container = m_container.hwnd(); container && IsWindow(container))
        SetWindowPos(container, HWND_TOP, 0, 0, width, height, SWP_NOMOVE | SWP_NOACTIVATE);
    WindowedFacet::on_size_change();
    HWND edit = edit_window();
    if (!edit)
        return;
    RECT format { 0, 0, width, height };
    SendMessageW(edit, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&format));
    SendMessageW(edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
    RedrawWindow(edit, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void EditControlWin32::on_visible_change()
{
    if (HWND container = m_container.hwnd(); container && IsWindow(container))
        ShowWindow(container, get_visible() ? SW_SHOWNA : SW_HIDE);
}

void EditControlWin32::on_depth_change()
{
    z_order_change(m_container.hwnd());
}

}
