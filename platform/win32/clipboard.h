#pragma once

// The clipboard. Text (CF_UNICODETEXT, CF_TEXT) goes to and comes from the
// window system's clipboard through SDL, so other programs see it; every
// other format (CF_DIB, registered formats such as "HTML Format") stays in
// this process. One thread holds the clipboard open at a time; data handed
// over with SetClipboardData belongs to the clipboard from then on.

#include "platform/win32/globalmem.h"
#include "platform/win32/wintypes.h"

inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_BITMAP = 2;
inline constexpr UINT CF_DIB = 8;
inline constexpr UINT CF_UNICODETEXT = 13;
inline constexpr UINT CF_HDROP = 15;

extern "C" {

/// Fails with ERROR_ACCESS_DENIED while another thread holds it open.
KAV_EXPORT BOOL OpenClipboard(HWND owner);
KAV_EXPORT BOOL CloseClipboard();
/// Frees every format's data; the window that opened the clipboard owns it.
KAV_EXPORT BOOL EmptyClipboard();
/// Takes the block (null data, for rendering on request, is not supported).
/// Returns the block, or null without the clipboard open.
KAV_EXPORT HANDLE SetClipboardData(UINT format, HANDLE data);
/// The clipboard's block for a format (text made from the system clipboard
/// when another program put it there); null when there is none.
KAV_EXPORT HANDLE GetClipboardData(UINT format);
KAV_EXPORT BOOL IsClipboardFormatAvailable(UINT format);
KAV_EXPORT HWND GetClipboardOwner();
/// The same name (without regard to case) gives the same format, from 0xC000.
KAV_EXPORT UINT RegisterClipboardFormatA(LPCSTR name);
KAV_EXPORT UINT RegisterClipboardFormatW(LPCWSTR name);
KAV_EXPORT int GetClipboardFormatNameA(UINT format, LPSTR name, int size);
KAV_EXPORT int GetClipboardFormatNameW(UINT format, LPWSTR name, int size);

}

inline UINT RegisterClipboardFormat(LPCSTR name) { return RegisterClipboardFormatA(name); }
