/*
 * Keeps menus as plain in-process data: a list of items for each menu handle, and the system menu
 * belonging to a window. GetSystemMenu creates a menu on first request, AppendMenuA fills it, and
 * menu_entries and existing_system_menu give the popup code what it needs to show it. Handles are
 * counted numbers looked up on use, so an unknown one is simply not found. The functions share one
 * state and hold its lock while they use it.
 */
#include "platform/win32/menu_popup.h"
#include "platform/win32/winuser.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Item {
    UINT flags;
    UINT_PTR id;
    std::string text;
};

// Each value in system_menus is also a key in menus, so removing a menu must update both maps.
// Handles count up from next and are not reused.
struct Menus {
    std::mutex lock;
    std::map<HMENU, std::vector<Item>> menus;
    std::map<HWND, HMENU> system_menus;
    std::uintptr_t next = 0x6000;
};

Menus& menus()
{
    // Allocated once and not deleted, so menu calls made during program exit still find the state.
    static Menus* state = new Menus;
    return *state;
}

}

namespace win32::user {

// Returns copies, so the caller can draw and wait without the lock. An unknown or null handle
// gives an empty list.
std::vector<MenuEntry> menu_entries(HMENU menu)
{
    Menus& m = menus();
    std::lock_guard lock(m.lock);
    std::vector<MenuEntry> entries;
    auto found = m.menus.find(menu);
    if (found == m.menus.end())
        return entries;
    for (const Item& item : found->second)
        entries.push_back({ (item.flags & MF_SEPARATOR) != 0, static_cast<UINT>(item.id), item.text });
    return entries;
}

HMENU existing_system_menu(HWND window)
{
    Menus& m = menus();
    std::lock_guard lock(m.lock);
    auto found = m.system_menus.find(window);
    return found == m.system_menus.end() ? nullptr : found->second;
}

}

extern "C" HMENU GetSystemMenu(HWND window, BOOL revert)
{
    if (!IsWindow(window))
        return nullptr;
    Menus& m = menus();
    std::lock_guard lock(m.lock);
    auto found = m.system_menus.find(window);
    // Reverting drops the menu and returns null; the next plain call makes an empty one under a
    // new handle, say 0x6001 after 0x6000.
    if (revert) {
        if (found != m.system_menus.end()) {
            m.menus.erase(found->second);
            m.system_menus.erase(found);
        }
        return nullptr;
    }
    if (found != m.system_menus.end())
        return found->second;
    HMENU menu = reinterpret_cast<HMENU>(m.next++);
    // Indexing creates the empty item list, without which AppendMenuA would reject the handle.
    m.menus[menu];
    m.system_menus[window] = menu;
    return menu;
}

extern "C" BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text)
{
    Menus& m = menus();
    std::lock_guard lock(m.lock);
    auto found = m.menus.find(menu);
    if (found == m.menus.end() || (flags & ~MF_SEPARATOR) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (flags & MF_SEPARATOR)
        found->second.push_back(Item { flags, 0, {} });
    else
        found->second.push_back(Item { flags, id, text ? text : "" });
    return TRUE;
}

extern "C" int GetMenuItemCount(HMENU menu)
{
    Menus& m = menus();
    std::lock_guard lock(m.lock);
    auto found = m.menus.find(menu);
    return found == m.menus.end() ? -1 : static_cast<int>(found->second.size());
}

extern "C" UINT GetMenuItemID(HMENU menu, int position)
{
    Menus& m = menus();
    std::lock_guard lock(m.lock);
    auto found = m.menus.find(menu);
    if (found == m.menus.end() || position < 0 || position >= static_cast<int>(found->second.size()))
        return static_cast<UINT>(-1);
    return static_cast<UINT>(found->second[position].id);
}

extern "C" int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags)
{
    Menus& m = menus();
    std::lock_guard lock(m.lock);
    auto found = m.menus.find(menu);
    if (found == m.menus.end())
        return 0;
    const std::vector<Item>& items = found->second;
    const Item* chosen = nullptr;
    if (flags & MF_BYPOSITION) {
        if (item < items.size())
            chosen = &items[item];
    } else {
        auto match = std::find_if(items.begin(), items.end(),
            [&](const Item& i) { return !(i.flags & MF_SEPARATOR) && i.id == item; });
        if (match != items.end())
            chosen = &*match;
    }
    if (!chosen)
        return 0;
    // Without a buffer the full text length is returned. Otherwise one byte is kept for the NUL:
    // "Close" with size 4 gives "Clo" and returns 3.
    if (!buffer || size <= 0)
        return static_cast<int>(chosen->text.size());
    const std::size_t keep = std::min<std::size_t>(chosen->text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, chosen->text.data(), keep);
    buffer[keep] = '\0';
    return static_cast<int>(keep);
}

extern "C" BOOL DestroyMenu(HMENU menu)
{
    Menus& m = menus();
    std::lock_guard lock(m.lock);
    if (!m.menus.erase(menu))
        return FALSE;
    std::erase_if(m.system_menus, [&](const auto& entry) { return entry.second == menu; });
    return TRUE;
}
