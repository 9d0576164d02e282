#pragma once

#include "desktop/common/push_context.h"
#include "platform/win32/library.h"

#include <functional>
#include <string>
#include <vector>

namespace kav {
class kavContext;
}

namespace kav::desktop {

/// Only the default item is wanted: the verbs add nothing.
inline constexpr UINT CMF_DEFAULTONLY = 0x00000001;

/// An item added to a file manager's context menu: its command id and text.
struct MenuItem {
    UINT id;
    std::string text;
};
using ContextMenu = std::vector<MenuItem>;

/// The file-manager verbs: for a selection holding modules, "play them in the
/// player" and "put the packages into the local storage". Whether a path is
/// a module is asked of the resource manager, loaded with the workspace
/// library from the installation folder only while a request runs.
class CKavShellVerbs {
public:
    /// Shows an error text with its caption.
    using MessageHook = std::function<void(const std::string& text, const std::string& caption)>;

    /// folder: the installation folder, which holds libkav.so,
    /// libkav_res.so, "Plugins" and the player.
    CKavShellVerbs(std::string folder, MessageHook message);
    ~CKavShellVerbs();
    CKavShellVerbs(const CKavShellVerbs&) = delete;
    CKavShellVerbs& operator=(const CKavShellVerbs&) = delete;

    /// Takes the selection (UTF-8 paths): the modules among them go to the
    /// play list, the module files also to the push list, and files that look
    /// like module packages (named *.kav or *.zip, or zip archives) but are no
    /// module to the damaged list. E_INVALIDARG when none is a module, E_FAIL
    /// without the workspace.
    HRESULT Initialize(const std::vector<std::string>& paths);
    /// Inserts the play item (offset 0) and the push item (offset 1) at
    /// position; the result is the number of items added.
    HRESULT QueryContextMenu(ContextMenu& menu, UINT position, UINT first_id, UINT last_id, UINT flags);
    /// verb: a command offset made with MAKEINTRESOURCEA; a text verb is refused.
    HRESULT InvokeCommand(LPCSTR verb);
    HRESULT GetCommandString(UINT_PTR command, UINT type, UINT* reserved, LPSTR name, UINT size);

    bool LoadWorkspace();
    void UnloadWorkspace();
    bool IsModulePath(const wchar_t* path) const;
    /// Starts the player once for each module of the play list.
    HRESULT PlaySelection();
    /// Pushes each package of the push list with the modules it requires;
    /// E_FAIL when a push failed (after its message).
    HRESULT PushSelection();
    /// Starts application with the single argument given; true in any case.
    static bool StartProcess(const std::wstring& application, const std::wstring& argument);

    /// The resource manager's address of a module at path: '/' and '\' both
    /// become '|'.
    static std::wstring ModuleUrl(const wchar_t* path);

    const std::vector<std::wstring>& play_list() const { return m_play; }
    const std::vector<std::wstring>& push_list() const { return m_push_list; }
    const std::vector<std::string>& damaged_list() const { return m_damaged; }
    bool workspace_loaded() const { return m_context != nullptr; }

private:
    /// tail below the installation folder, else below "InstallPath" (the
    /// user's, then the machine's); empty when there is no such file.
    std::wstring find_installed(const std::wstring& tail) const;

    std::string m_folder;
    MessageHook m_message;
    HMODULE m_kav = nullptr;
    HMODULE m_kav_res = nullptr;
    kav::kavContext* m_context = nullptr;
    std::vector<std::wstring> m_play;
    std::vector<std::wstring> m_push_list;
    std::vector<std::string> m_damaged;
    PushContext m_push;
};

/// The menu texts by string number: 101 the play item, 102 the push item.
std::string LoadVerbString(UINT id);

}
