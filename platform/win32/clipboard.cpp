#include "platform/win32/clipboard.h"

#include "platform/win32/sdl_video.h"
#include "platform/win32/text.h"
#include "platform/win32/user_state.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

using win32::user::current_thread;

struct Clipboard {
    std::mutex mutex;
    DWORD open_thread = 0;
    HWND open_window = nullptr;
    HWND owner = nullptr;
    std::map<UINT, HGLOBAL> data; // blocks owned by the clipboard
    bool text_ours = false;       // the system clipboard holds the text we put there
    std::string text_set;
};

Clipboard& clipboard()
{
    static Clipboard* c = new Clipboard;
    return *c;
}

bool is_text(UINT format)
{
    return format == CF_TEXT || format == CF_UNICODETEXT;
}

void drop_all(Clipboard& c)
{
    for (auto& [format, block] : c.data)
        GlobalFree(block);
    c.data.clear();
    c.text_ours = false;
}

// When another program took the system clipboard, what this process put
// there is gone, as it would be on a shared clipboard.
void check_foreign(Clipboard& c)
{
    if (c.text_ours && win32::sdl::clipboard_text() != c.text_set) {
        drop_all(c);
        c.owner = nullptr;
    }
}

bool held_here(const Clipboard& c)
{
    return c.open_thread != 0 && c.open_thread == current_thread();
}

std::string read_text(UINT format, HGLOBAL block)
{
    SIZE_T size = GlobalSize(block);
    auto* data = static_cast<const BYTE*>(GlobalLock(block));
    std::string text;
    if (data) {
        if (format == CF_UNICODETEXT) {
            std::size_t n = size / sizeof(wchar_t);
            std::wstring wide(reinterpret_cast<const wchar_t*>(data), n);
            wide.resize(std::min(wide.find(L'\0'), wide.size()));
            text = win32::detail::narrow(wide);
        } else {
            const char* p = reinterpret_cast<const char*>(data);
            text.assign(p, strnlen(p, size));
        }
        GlobalUnlock(block);
    }
    return text;
}

HGLOBAL make_text(UINT format, const std::string& text)
{
    HGLOBAL block;
    if (format == CF_UNICODETEXT) {
        std::wstring wide = win32::detail::widen(text);
        block = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
        if (block) {
            auto* p = static_cast<wchar_t*>(GlobalLock(block));
            std::copy(wide.begin(), wide.end(), p);
            p[wide.size()] = L'\0';
            GlobalUnlock(block);
        }
    } else {
        block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
        if (block) {
            auto* p = static_cast<char*>(GlobalLock(block));
            std::memcpy(p, text.c_str(), text.size() + 1);
            GlobalUnlock(block);
        }
    }
    return block;
}

template <typename Char>
int format_name(UINT format, Char* name, int size)
{
    std::wstring text;
    {
        auto& s = win32::user::state();
        win32::user::Lock lock(s.mutex);
        auto it = s.atom_names.find(static_cast<ATOM>(format));
        if (format < 0xC000 || it == s.atom_names.end())
            return 0;
        text = it->second;
    }
    if (!name || size <= 0)
        return 0;
    if constexpr (sizeof(Char) == 1) {
        std::string n = win32::detail::narrow(text);
        std::size_t keep = win32::detail::utf8_prefix(n, static_cast<std::size_t>(size - 1));
        std::memcpy(name, n.data(), keep);
        name[keep] = 0;
        return static_cast<int>(keep);
    } else {
        std::size_t keep = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
        std::copy_n(text.data(), keep, name);
        name[keep] = 0;
        return static_cast<int>(keep);
    }
}

UINT register_format(const std::wstring& name)
{
    if (name.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    auto& s = win32::user::state();
    win32::user::Lock lock(s.mutex);
    return win32::user::add_atom(name);
}

}

extern "C" {

BOOL OpenClipboard(HWND owner)
{
    if (owner && !IsWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Clipboard& c = clipboard();
    std::lock_guard guard(c.mutex);
    if (c.open_thread && c.open_thread != current_thread()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    c.open_thread = current_thread();
    c.open_window = owner;
    return TRUE;
}

BOOL CloseClipboard()
{
    Clipboard& c = clipboard();
    std::lock_guard guard(c.mutex);
    if (!held_here(c)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    c.open_thread = 0;
    c.open_window = nullptr;
    return TRUE;
}

BOOL EmptyClipboard()
{
    Clipboard& c = clipboard();
    std::lock_guard guard(c.mutex);
    if (!held_here(c)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    drop_all(c);
    c.owner = c.open_window;
    win32::sdl::set_clipboard_text("");
    c.text_set.clear();
    c.text_ours = true;
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data)
{
    Clipboard& c = clipboard();
    std::lock_guard guard(c.mutex);
    if (!held_here(c)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    if (!data || format == 0 || GlobalSize(data) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    check_foreign(c);
    auto it = c.data.find(format);
    if (it != c.data.end() && it->second != data)
        GlobalFree(it->second);
    c.data[format] = data;
    if (is_text(format)) {
        // One text for both text formats: the other one is made from it.
        UINT other = format == CF_TEXT ? CF_UNICODETEXT : CF_TEXT;
        if (auto o = c.data.find(other); o != c.data.end()) {
            GlobalFree(o->second);
            c.data.erase(o);
        }
        std::string text = read_text(format, data);
        win32::sdl::set_clipboard_text(text);
        c.text_set = text;
        c.text_ours = true;
    }
    return data;
}

HANDLE GetClipboardData(UINT format)
{
    Clipboard& c = clipboard();
    std::lock_guard guard(c.mutex);
    if (!held_here(c)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    check_foreign(c);
    auto it = c.data.find(format);
    if (it != c.data.end())
        return it->second;
    if (!is_text(format))
        return nullptr;
    if (!win32::sdl::has_clipboard_text())
        return nullptr;
    std::string text = win32::sdl::clipboard_text();
    if (text.empty())
        return nullptr;
    HGLOBAL block = make_text(format, text);
    if (block)
        c.data[format] = block;
    return block;
}

BOOL IsClipboardFormatAvailable(UINT format)
{
    Clipboard& c = clipboard();
    std::lock_guard guard(c.mutex);
    check_foreign(c);
    if (c.data.count(format))
        return TRUE;
    if (is_text(format))
        return win32::sdl::has_clipboard_text() && !win32::sdl::clipboard_text().empty();
    return FALSE;
}

HWND GetClipboardOwner()
{
    Clipboard& c = clipboard();
    std::lock_guard guard(c.mutex);
    check_foreign(c);
    return IsWindow(c.owner) ? c.owner : nullptr;
}

UINT RegisterClipboardFormatA(LPCSTR name)
{
    return register_format(name ? win32::detail::widen(name) : std::wstring());
}

UINT RegisterClipboardFormatW(LPCWSTR name)
{
    return register_format(name ? std::wstring(name) : std::wstring());
}

int GetClipboardFormatNameA(UINT format, LPSTR name, int size)
{
    return format_name(format, name, size);
}

int GetClipboardFormatNameW(UINT format, LPWSTR name, int size)
{
    return format_name(format, name, size);
}

}
