#pragma once

// The common Save As dialog, the shell's folder chooser and the shell's
// special folders. The choosers are modal: a small helper program shows them
// (started with an argument vector, never through a shell) while the calling
// thread keeps serving the messages sent to it. The program is the one named
// by KAV_CHOOSER, else kav_chooser beside this library; without a display
// (no DISPLAY or WAYLAND_DISPLAY) the default one is not started and the
// dialog is cancelled at once.

#include "platform/win32/wintypes.h"

#include <string>

// GetSaveFileName and GetOpenFileName flags.
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_EXPLORER = 0x00080000;
inline constexpr DWORD OFN_ENABLESIZING = 0x00800000;

/// The Save As and Open request. Its pointer fields are 64 bits wide here, so the
/// caller sets lStructSize to sizeof(OPENFILENAMEA).
struct OPENFILENAMEA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    /// In: the proposed name; out: the chosen path (nMaxFile bytes of room).
    LPSTR lpstrFile;
    DWORD nMaxFile;
    /// Out: the chosen file's name without its folder (nMaxFileTitle bytes), or null.
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    void* lpfnHook;
    LPCSTR lpTemplateName;
};
using LPOPENFILENAMEA = OPENFILENAMEA*;

/// Shows Save As; TRUE with the chosen path in lpstrFile, FALSE when cancelled,
/// when the chooser cannot run, or for a request of the wrong size.
KAV_EXPORT BOOL GetSaveFileNameA(LPOPENFILENAMEA request);

/// Shows Open for an existing file, titled lpstrTitle, with the filters of
/// lpstrFilter (pairs of a name and its patterns parted by ';', each ended by
/// a NUL, the list by a second NUL; the first shown is nFilterIndex, from 1).
/// It opens in lpstrInitialDir; without one, in the folder of the file last
/// chosen with it by this program (kept for the user, by program name), else
/// in the documents folder, else the home folder. TRUE with the chosen path in
/// lpstrFile; FALSE when cancelled, when the chooser cannot run, or for a
/// request of the wrong size.
KAV_EXPORT BOOL GetOpenFileNameA(LPOPENFILENAMEA request);

// SHGetFolderPath folders.
inline constexpr int CSIDL_PERSONAL = 0x0005;

/// The special folder's path into path (MAX_PATH bytes); S_OK, or E_INVALIDARG
/// for a folder it does not know.
KAV_EXPORT HRESULT SHGetFolderPathA(HWND owner, int folder, HANDLE token, DWORD flags, LPSTR path);

// Folder chooser flags.
inline constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;
inline constexpr UINT BIF_NONEWFOLDERBUTTON = 0x0200;
inline constexpr UINT BIF_BROWSEINCLUDEFILES = 0x4000;

/// A chosen item: a list of identifiers ended by one of size 0. The one
/// identifier of these lists holds the item's UTF-8 path.
struct SHITEMID {
    USHORT cb;
    BYTE abID[1];
};
struct ITEMIDLIST {
    SHITEMID mkid;
};
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_ABSOLUTE = LPITEMIDLIST;

using BFFCALLBACK = int (*)(HWND, UINT, LPARAM, LPARAM);

struct BROWSEINFOA {
    HWND hwndOwner;
    LPCITEMIDLIST pidlRoot;
    /// Out: the chosen item's name without its folder (MAX_PATH bytes), or null.
    LPSTR pszDisplayName;
    LPCSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
};
using LPBROWSEINFOA = BROWSEINFOA*;

/// Shows the folder chooser (files too with BIF_BROWSEINCLUDEFILES), titled
/// lpszTitle, opening in the documents folder (the home folder when there is
/// none). The chosen item, or null when cancelled; it is task memory, freed
/// with CoTaskMemFree (the C heap's free).
KAV_EXPORT PIDLIST_ABSOLUTE SHBrowseForFolderA(LPBROWSEINFOA request);

/// The item's path into path (MAX_PATH characters); FALSE for a null item or a
/// path that does not fit.
KAV_EXPORT BOOL SHGetPathFromIDListW(LPCITEMIDLIST item, LPWSTR path);

namespace win32 {

/// Shows text in a message box of the Qt chooser program (kav_chooser, which
/// draws text of every script from the system's fonts) and waits until it is
/// closed; false when there is no chooser or display to show it on. The box
/// bears the error icon for "error", the warning icon for "warning", and the
/// information icon for anything else.
bool show_chooser_message(const std::string& caption, const std::string& text, const std::string& icon);

/// Asks the question in a box of the chooser program with OK and Cancel and
/// waits for the answer: true for OK; false for Cancel, a box closed, or no
/// chooser or display to ask on.
bool ask_chooser_question(const std::string& caption, const std::string& text);

/// Whether a dialog of the chooser program is open: the thread that shows it
/// waits for its answer and takes none of its windows' messages meanwhile
/// (their exposes included), so what draws into those windows from other
/// threads keeps them drawn.
KAV_EXPORT bool chooser_open();

}
