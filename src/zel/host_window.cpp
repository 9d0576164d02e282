/*
 * Lets other threads have work done on the thread that owns the application's main window, by
 * putting a procedure in front of that window's own. subclass_proc picks out the engine's
 * messages, answers them through the on_ handlers and forwards the rest to the procedure it found
 * at installation. Popups need a maker from set_browser_maker before the first one can open. Each
 * popup is a separate top-level window whose control is owned by m_browsers, and the control is
 * released when the popup's window is destroyed, by way of popup_proc and forget_popup.
 */
#include "src/zel/host_window.h"

#include "src/application.h"
#include "src/context.h"
#include "src/zel/plugins.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

namespace zel {

namespace {

constexpr wchar_t popup_class[] = L"zelPopupHost";
constexpr DWORD popup_style = WS_CAPTION | WS_SYSMENU;
constexpr DWORD popup_ex_style = WS_EX_APPWINDOW;

bool register_popup_class(WNDPROC proc)
{
    // The static initialiser runs once, so the first caller's procedure is the one registered. A
    // failure is remembered too: later calls return false without trying again.
    static const bool registered = [proc] {
        WNDCLASSEXW wc {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = proc;
        wc.hInstance = engine_module();
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = popup_class;
        return RegisterClassExW(&wc) != 0;
    }();
    return registered;
}

/// The main window as the application reports it, else the subclassed one.
HWND application_window(HWND fallback)
{
    // The context is asked whether it is initialised before its instance is used; until then the
    // fallback answers.
    if (!kav::kavContext::is_init())
        return fallback;
    kav::kavIApplication* application = kav::kavContext::instance().application;
    HWND window = application ? application->window_handle() : nullptr;
    return window ? window : fallback;
}

/// Places the window's centre on the centre of another window, kept inside the work area.
void centre_over(HWND window, HWND over)
{
    RECT me {};
    GetWindowRect(window, &me);
    RECT area {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    // Without a window to centre on, the work area itself is the target.
    RECT centre = area;
    if (over)
        GetWindowRect(over, &centre);
    const LONG width = me.right - me.left;
    const LONG height = me.bottom - me.top;
    LONG x = (centre.left + centre.right) / 2 - width / 2;
    LONG y = (centre.top + centre.bottom) / 2 - height / 2;
    // The outer max lets the left and top edges win when the window is larger than the area: with
    // an area from 0 to 1920 and a width of 2000, min gives at most -80 and max brings x back to
    // 0.
    x = std::max(area.left, std::min(x, area.right - width));
    y = std::max(area.top, std::min(y, area.bottom - height));
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool starts_with(const std::wstring& text, std::size_t at, const wchar_t* word)
{
    // compare throws when at is past the end, but at equal to the length is allowed and simply
    // does not match.
    return text.compare(at, std::wcslen(word), word) == 0;
}

}

popup_browser::~popup_browser() = default;

HostWindow& host_window()
{
    static HostWindow host;
    return host;
}

// Looks for the two names from the '?' on, one character at a time. For "?Width=640&height=480" it
// finds "width", reads up to the '&' and stores 640, then steps over the '&' and stores 480. The
// scan stops once both are set; until then a repeated option replaces the earlier value.
std::pair<long, long> popup_size_options(const std::wstring& url)
{
    // Only the option names are matched without regard to case.
    std::wstring text = url;
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    long width = -1;
    long height = -1;
    std::size_t question = text.find(L'?');
    if (question == std::wstring::npos)
        return { width, height };
    std::size_t at = question + 1;
    while (at < text.size() && (width == -1 || height == -1)) {
        while (at < text.size() && std::iswspace(text[at]))
            ++at;
        long* value = nullptr;
        if (starts_with(text, at, L"width")) {
            value = &width;
            at += 5;
        } else if (starts_with(text, at, L"height")) {
            value = &height;
            at += 6;
        } else {
            ++at;
            continue;
        }
        // Without a further '&', find returns npos, the largest size_t, and min turns that into
        // the end of the text.
        std::size_t end = std::min(text.find(L'&', at), text.size());
        // An option with no digits after it reads as 0, which counts as given, unlike -1.
        std::size_t start = at;
        while (start < end && (text[start] == L'=' || std::iswspace(text[start])))
            ++start;
        *value = std::wcstol(text.substr(start, end - start).c_str(), nullptr, 10);
        at = end;
    }
    return { width, height };
}

HostWindow::~HostWindow()
{
    if (is_window())
        unsubclass();
}

bool HostWindow::subclass(HWND window)
{
    // One object holds one previous procedure, so a second window is refused until the first is
    // released.
    if (m_window || !IsWindow(window))
        return false;
    m_previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HostWindow::subclass_proc)));
    m_window = window;
    return true;
}

void HostWindow::unsubclass()
{
    if (!m_window)
        return;
    // The old procedure is put back only while ours is on top; writing it over a later subclass
    // would cut that one out of the chain.
    auto current = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(m_window, GWLP_WNDPROC));
    if (current == &HostWindow::subclass_proc) {
        SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_previous));
        m_previous = nullptr;
    }
    // Otherwise a later subclass calls through us: keep forwarding to the previous procedure.
    m_window = nullptr;
}

LRESULT HostWindow::subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    HostWindow& self = host_window();
    // Copied before the switch because WM_NCDESTROY clears m_previous, yet that message must still
    // reach the previous procedure.
    WNDPROC previous = self.m_previous;
    if (window == self.m_window) {
        switch (message) {
        case WM_ZEL_CREATE_WINDOW:
            return self.on_create_window(reinterpret_cast<const CREATESTRUCTA*>(lparam));
        case WM_ZEL_CALL:
            return self.on_call(reinterpret_cast<host_call>(wparam), lparam);
        case WM_ZEL_OPEN_POPUP:
            return self.on_open_popup(reinterpret_cast<const wchar_t*>(wparam));
        case WM_ZEL_CLOSE_POPUPS:
            return self.on_close_popups();
        case WM_NCDESTROY:
            // The window goes away with its procedures; nothing is left to remove.
            self.m_window = nullptr;
            self.m_previous = nullptr;
            break;
        default:
            break;
        }
    }
    return previous ? CallWindowProcW(previous, window, message, wparam, lparam)
                    : DefWindowProcW(window, message, wparam, lparam);
}

LRESULT HostWindow::on_create_window(const CREATESTRUCTA* create)
{
    // The style is taken off before the null test, so a message without a CREATESTRUCTA still has
    // this effect.
    LONG_PTR style = GetWindowLongPtrW(m_window, GWL_STYLE);
    if (style & WS_CLIPCHILDREN)
        SetWindowLongPtrW(m_window, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_CLIPCHILDREN));
    if (!create)
        return 0;
    // A window belongs to the thread that creates it, which is why the request is handled here and
    // not by the sender. A missing parent or module is replaced by the main window and the
    // engine's module.
    HWND made = CreateWindowExA(create->dwExStyle, create->lpszClass, create->lpszName,
        static_cast<DWORD>(create->style), create->x, create->y, create->cx, create->cy,
        create->hwndParent ? create->hwndParent : m_window, create->hMenu,
        create->hInstance ? create->hInstance : engine_module(), create->lpCreateParams);
    return reinterpret_cast<LRESULT>(made);
}

LRESULT HostWindow::on_call(host_call function, LONG_PTR argument)
{
    return function ? function(argument) : 0;
}

LRESULT HostWindow::on_open_popup(const wchar_t* url)
{
    if (!url)
        return on_close_popups();
    if (!m_browser_maker || !register_popup_class(&HostWindow::popup_proc))
        return 0;
    HWND popup = CreateWindowExW(popup_ex_style, popup_class, L"", popup_style, CW_USEDEFAULT, CW_USEDEFAULT,
        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, engine_module(), nullptr);
    if (!popup)
        return 0;
    // The window is still hidden here, as popup_style has no WS_VISIBLE, so a failed control
    // leaves nothing on screen.
    std::unique_ptr<popup_browser> browser = m_browser_maker(popup, L"Shell.Explorer");
    if (!browser) {
        DestroyWindow(popup);
        return 0;
    }

    HWND main = application_window(m_window);
    if (main) {
        // WM_GETICON gives 0 when no icon was set on the window itself; the class icon is then
        // used.
        auto icon = static_cast<LPARAM>(SendMessageW(main, WM_GETICON, ICON_BIG, 0));
        if (!icon)
            icon = static_cast<LPARAM>(GetClassLongPtrW(main, GCLP_HICON));
        if (icon) {
            SendMessageW(popup, WM_SETICON, ICON_BIG, icon);
            SendMessageW(popup, WM_SETICON, ICON_SMALL, icon);
        }
    }

    const std::wstring address = url;
    if (address.find(L'?') != std::wstring::npos) {
        RECT rect {};
        GetWindowRect(popup, &rect);
        // The popup's default outer size stands in for a missing option. With "?width=640" the
        // client width becomes 640 and the default height stays, before AdjustWindowRectEx adds
        // caption and borders.
        rect = RECT { 0, 0, rect.right - rect.left, rect.bottom - rect.top };
        auto [width, height] = popup_size_options(address);
        if (width != -1)
            rect.right = static_cast<LONG>(width);
        if (height != -1)
            rect.bottom = static_cast<LONG>(height);
        AdjustWindowRectEx(&rect, popup_style, FALSE, popup_ex_style);
        SetWindowPos(popup, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
            SWP_NOZORDER | SWP_NOACTIVATE);
    }
    browser->navigate(address);
    // Centring measures the window, so it has to follow the resizing.
    centre_over(popup, main);
    ShowWindow(popup, SW_SHOW);
    m_popups.push_back(popup);
    m_browsers.emplace_back(popup, std::move(browser));
    return 0;
}

LRESULT HostWindow::on_close_popups()
{
    // The list is taken out first, so popups() is empty at once, while the posted WM_CLOSE is
    // handled later. The controls stay in m_browsers until each window is destroyed.
    std::vector<HWND> popups = std::move(m_popups);
    m_popups.clear();
    for (HWND popup : popups)
        PostMessageW(popup, WM_CLOSE, 0, 0);
    return 0;
}

void HostWindow::set_browser_maker(browser_maker maker)
{
    m_browser_maker = std::move(maker);
}

LRESULT HostWindow::popup_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // WM_NCDESTROY is the last message a window gets and comes after its child windows are gone,
    // so the control is released only then.
    if (message == WM_NCDESTROY)
        host_window().forget_popup(window);
    return DefWindowProcW(window, message, wparam, lparam);
}

void HostWindow::forget_popup(HWND popup)
{
    // A popup that is no longer listed, or never was because its control could not be made, passes
    // through both steps without effect.
    m_popups.erase(std::remove(m_popups.begin(), m_popups.end(), popup), m_popups.end());
    auto browser = std::find_if(m_browsers.begin(), m_browsers.end(),
        [popup](const auto& entry) { return entry.first == popup; });
    if (browser != m_browsers.end())
        m_browsers.erase(browser);
}

}
