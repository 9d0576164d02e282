#pragma once

// Windows, window procedures, message queues, timers and input, with Windows'
// names and numeric values.
//
// Top-level windows are SDL windows (the SDL window is the client area; the
// frame around it is reckoned with the fixed metrics of GetSystemMetrics);
// child windows are rectangles in the window tree. Every thread that calls a
// function here gets a message queue. Messages sent to a window of another
// thread wait until that thread takes them in GetMessage, PeekMessage,
// WaitMessage or while it waits in a SendMessage of its own, so two threads
// sending to each other do not deadlock. Everything is in-process: messages
// carry their parameters unchanged, pointers included. When a thread ends, its
// windows go away without messages and senders waiting on it get 0.
//
// Narrow ("A") texts are UTF-8. A and W functions share one implementation;
// they differ only in how they read and write texts.

#include "platform/win32/wintypes.h"

using LPMSG = struct tagMSG*;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);

struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using MSG = tagMSG;

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};
struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};
struct WNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
};
struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};

struct CREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};
struct CREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};

struct WINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    UINT flags;
};

struct STYLESTRUCT {
    DWORD styleOld;
    DWORD styleNew;
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

struct COPYDATASTRUCT {
    ULONG_PTR dwData;
    DWORD cbData;
    LPVOID lpData;
};

// Menu items.
inline constexpr UINT MF_STRING = 0x00000000;
inline constexpr UINT MF_BYCOMMAND = 0x00000000;
inline constexpr UINT MF_BYPOSITION = 0x00000400;
inline constexpr UINT MF_SEPARATOR = 0x00000800;

// Message boxes.
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONWARNING = 0x00000030;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

struct TRACKMOUSEEVENT {
    DWORD cbSize;
    DWORD dwFlags;
    HWND hwndTrack;
    DWORD dwHoverTime;
};

// Window messages.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_ACTIVATEAPP = 0x001C;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_MOUSEACTIVATE = 0x0021;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_COPYDATA = 0x004A;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_STYLECHANGING = 0x007C;
inline constexpr UINT WM_STYLECHANGED = 0x007D;
inline constexpr UINT WM_GETICON = 0x007F;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_KEYFIRST = 0x0100;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_DEADCHAR = 0x0103;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;
inline constexpr UINT WM_SYSDEADCHAR = 0x0107;
inline constexpr UINT WM_KEYLAST = 0x0108;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr UINT WM_MOUSEFIRST = 0x0200;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_XBUTTONDOWN = 0x020B;
inline constexpr UINT WM_XBUTTONUP = 0x020C;
inline constexpr UINT WM_XBUTTONDBLCLK = 0x020D;
inline constexpr UINT WM_MOUSELAST = 0x020D;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;
inline constexpr UINT WM_PRINTCLIENT = 0x0318;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// WM_SIZE kinds.
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

// WM_ACTIVATE states.
inline constexpr WORD WA_INACTIVE = 0;
inline constexpr WORD WA_ACTIVE = 1;
inline constexpr WORD WA_CLICKACTIVE = 2;

// Hit-test results (WM_NCHITTEST).
inline constexpr LRESULT HTERROR = -2;
inline constexpr LRESULT HTTRANSPARENT = -1;
inline constexpr LRESULT HTNOWHERE = 0;
inline constexpr LRESULT HTCLIENT = 1;
inline constexpr LRESULT HTCAPTION = 2;
inline constexpr LRESULT HTBORDER = 18;

// WM_MOUSEACTIVATE results.
inline constexpr LRESULT MA_ACTIVATE = 1;
inline constexpr LRESULT MA_ACTIVATEANDEAT = 2;
inline constexpr LRESULT MA_NOACTIVATE = 3;
inline constexpr LRESULT MA_NOACTIVATEANDEAT = 4;

// WM_GETICON / WM_SETICON.
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;
inline constexpr WPARAM ICON_SMALL2 = 2;

// WM_SYSCOMMAND commands (the low four bits are the system's own).
inline constexpr WPARAM SC_SIZE = 0xF000;
inline constexpr WPARAM SC_MOVE = 0xF010;
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_KEYMENU = 0xF100;
inline constexpr WPARAM SC_RESTORE = 0xF120;

// Mouse message key flags and the wheel unit.
inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;
inline constexpr WPARAM MK_MBUTTON = 0x0010;
inline constexpr WPARAM MK_XBUTTON1 = 0x0020;
inline constexpr WPARAM MK_XBUTTON2 = 0x0040;
inline constexpr int WHEEL_DELTA = 120;
inline constexpr WORD XBUTTON1 = 0x0001;
inline constexpr WORD XBUTTON2 = 0x0002;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
inline constexpr DWORD WS_POPUPWINDOW = WS_POPUP | WS_BORDER | WS_SYSMENU;

// Extended window styles.
inline constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
inline constexpr DWORD WS_EX_NOPARENTNOTIFY = 0x00000004;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_ACCEPTFILES = 0x00000010;
inline constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;
inline constexpr DWORD WS_EX_STATICEDGE = 0x00020000;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
inline constexpr DWORD WS_EX_OVERLAPPEDWINDOW = WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;
inline constexpr DWORD WS_EX_NOACTIVATE = 0x08000000;

// Class styles.
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr UINT CS_OWNDC = 0x0020;
inline constexpr UINT CS_CLASSDC = 0x0040;
inline constexpr UINT CS_PARENTDC = 0x0080;
inline constexpr UINT CS_NOCLOSE = 0x0200;
inline constexpr UINT CS_SAVEBITS = 0x0800;
inline constexpr UINT CS_GLOBALCLASS = 0x4000;

inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// Get/SetWindowLong(Ptr) indexes.
inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_HINSTANCE = -6;
inline constexpr int GWLP_HWNDPARENT = -8;
inline constexpr int GWLP_ID = -12;
inline constexpr int GWL_ID = -12;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWLP_USERDATA = -21;
inline constexpr int GWL_USERDATA = -21;

// Get/SetClassLong(Ptr) indexes.
inline constexpr int GCLP_MENUNAME = -8;
inline constexpr int GCLP_HBRBACKGROUND = -10;
inline constexpr int GCLP_HCURSOR = -12;
inline constexpr int GCLP_HICON = -14;
inline constexpr int GCLP_HMODULE = -16;
inline constexpr int GCL_CBWNDEXTRA = -18;
inline constexpr int GCL_CBCLSEXTRA = -20;
inline constexpr int GCLP_WNDPROC = -24;
inline constexpr int GCL_STYLE = -26;
inline constexpr int GCW_ATOM = -32;
inline constexpr int GCLP_HICONSM = -34;

// SetWindowPos.
inline const HWND HWND_TOP = reinterpret_cast<HWND>(0);
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_NOCOPYBITS = 0x0100;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;
inline constexpr UINT SWP_NOSENDCHANGING = 0x0400;
inline constexpr UINT SWP_DEFERERASE = 0x2000;
inline constexpr UINT SWP_ASYNCWINDOWPOS = 0x4000;

// ShowWindow.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;
inline constexpr int SW_FORCEMINIMIZE = 11;

// RedrawWindow.
inline constexpr UINT RDW_INVALIDATE = 0x0001;
inline constexpr UINT RDW_INTERNALPAINT = 0x0002;
inline constexpr UINT RDW_ERASE = 0x0004;
inline constexpr UINT RDW_VALIDATE = 0x0008;
inline constexpr UINT RDW_NOINTERNALPAINT = 0x0010;
inline constexpr UINT RDW_NOERASE = 0x0020;
inline constexpr UINT RDW_NOCHILDREN = 0x0040;
inline constexpr UINT RDW_ALLCHILDREN = 0x0080;
inline constexpr UINT RDW_UPDATENOW = 0x0100;
inline constexpr UINT RDW_ERASENOW = 0x0200;
inline constexpr UINT RDW_FRAME = 0x0400;
inline constexpr UINT RDW_NOFRAME = 0x0800;

// PeekMessage.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

// GetAncestor and GetWindow.
inline constexpr UINT GA_PARENT = 1;
inline constexpr UINT GA_ROOT = 2;
inline constexpr UINT GA_ROOTOWNER = 3;
inline constexpr UINT GW_HWNDFIRST = 0;
inline constexpr UINT GW_HWNDLAST = 1;
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_HWNDPREV = 3;
inline constexpr UINT GW_OWNER = 4;
inline constexpr UINT GW_CHILD = 5;

// GetSystemMetrics. The frame metrics are fixed (the classic 96-dpi look).
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CXVSCROLL = 2;
inline constexpr int SM_CYHSCROLL = 3;
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXBORDER = 5;
inline constexpr int SM_CYBORDER = 6;
inline constexpr int SM_CXDLGFRAME = 7;
inline constexpr int SM_CYDLGFRAME = 8;
inline constexpr int SM_CXFIXEDFRAME = 7;
inline constexpr int SM_CYFIXEDFRAME = 8;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXCURSOR = 13;
inline constexpr int SM_CYCURSOR = 14;
inline constexpr int SM_CYMENU = 15;
inline constexpr int SM_CXFULLSCREEN = 16;
inline constexpr int SM_CYFULLSCREEN = 17;
inline constexpr int SM_MOUSEPRESENT = 19;
inline constexpr int SM_SWAPBUTTON = 23;
inline constexpr int SM_CXMIN = 28;
inline constexpr int SM_CYMIN = 29;
inline constexpr int SM_CXFRAME = 32;
inline constexpr int SM_CYFRAME = 33;
inline constexpr int SM_CXSIZEFRAME = 32;
inline constexpr int SM_CYSIZEFRAME = 33;
inline constexpr int SM_CXDOUBLECLK = 36;
inline constexpr int SM_CYDOUBLECLK = 37;
inline constexpr int SM_CMOUSEBUTTONS = 43;
inline constexpr int SM_CXEDGE = 45;
inline constexpr int SM_CYEDGE = 46;
inline constexpr int SM_CXSMICON = 49;
inline constexpr int SM_CYSMICON = 50;
inline constexpr int SM_CYSMCAPTION = 51;
inline constexpr int SM_CXMAXIMIZED = 61;
inline constexpr int SM_CYMAXIMIZED = 62;
inline constexpr int SM_MOUSEWHEELPRESENT = 75;
inline constexpr int SM_XVIRTUALSCREEN = 76;
inline constexpr int SM_YVIRTUALSCREEN = 77;
inline constexpr int SM_CXVIRTUALSCREEN = 78;
inline constexpr int SM_CYVIRTUALSCREEN = 79;
inline constexpr int SM_CMONITORS = 80;

// SystemParametersInfo.
inline constexpr UINT SPI_GETWORKAREA = 0x0030;

// System colours (GetSysColor; a class brush may be a colour index + 1).
inline constexpr int COLOR_SCROLLBAR = 0;
inline constexpr int COLOR_BACKGROUND = 1;
inline constexpr int COLOR_ACTIVECAPTION = 2;
inline constexpr int COLOR_INACTIVECAPTION = 3;
inline constexpr int COLOR_MENU = 4;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWFRAME = 6;
inline constexpr int COLOR_MENUTEXT = 7;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_CAPTIONTEXT = 9;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;

// Resource identifiers of the system cursors (LoadCursor with a null module).
inline bool IS_INTRESOURCE(const void* p) { return (reinterpret_cast<ULONG_PTR>(p) >> 16) == 0; }
inline LPSTR MAKEINTRESOURCEA(WORD id) { return reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(id)); }
inline LPWSTR MAKEINTRESOURCEW(WORD id) { return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(id)); }
inline const LPCSTR IDC_ARROW = MAKEINTRESOURCEA(32512);
inline const LPCSTR IDC_IBEAM = MAKEINTRESOURCEA(32513);
inline const LPCSTR IDC_WAIT = MAKEINTRESOURCEA(32514);
inline const LPCSTR IDC_CROSS = MAKEINTRESOURCEA(32515);
inline const LPCSTR IDC_UPARROW = MAKEINTRESOURCEA(32516);
inline const LPCSTR IDC_SIZENWSE = MAKEINTRESOURCEA(32642);
inline const LPCSTR IDC_SIZENESW = MAKEINTRESOURCEA(32643);
inline const LPCSTR IDC_SIZEWE = MAKEINTRESOURCEA(32644);
inline const LPCSTR IDC_SIZENS = MAKEINTRESOURCEA(32645);
inline const LPCSTR IDC_SIZEALL = MAKEINTRESOURCEA(32646);
inline const LPCSTR IDC_NO = MAKEINTRESOURCEA(32648);
inline const LPCSTR IDC_HAND = MAKEINTRESOURCEA(32649);
inline const LPCSTR IDC_APPSTARTING = MAKEINTRESOURCEA(32650);

// TrackMouseEvent.
inline constexpr DWORD TME_HOVER = 0x00000001;
inline constexpr DWORD TME_LEAVE = 0x00000002;
inline constexpr DWORD TME_CANCEL = 0x80000000;

// Virtual-key codes.
inline constexpr int VK_LBUTTON = 0x01;
inline constexpr int VK_RBUTTON = 0x02;
inline constexpr int VK_CANCEL = 0x03;
inline constexpr int VK_MBUTTON = 0x04;
inline constexpr int VK_XBUTTON1 = 0x05;
inline constexpr int VK_XBUTTON2 = 0x06;
inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_CLEAR = 0x0C;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;
inline constexpr int VK_PAUSE = 0x13;
inline constexpr int VK_CAPITAL = 0x14;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_PRIOR = 0x21;
inline constexpr int VK_NEXT = 0x22;
inline constexpr int VK_END = 0x23;
inline constexpr int VK_HOME = 0x24;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;
inline constexpr int VK_SNAPSHOT = 0x2C;
inline constexpr int VK_INSERT = 0x2D;
inline constexpr int VK_DELETE = 0x2E;
inline constexpr int VK_HELP = 0x2F;
inline constexpr int VK_LWIN = 0x5B;
inline constexpr int VK_RWIN = 0x5C;
inline constexpr int VK_APPS = 0x5D;
inline constexpr int VK_NUMPAD0 = 0x60;
inline constexpr int VK_NUMPAD1 = 0x61;
inline constexpr int VK_NUMPAD2 = 0x62;
inline constexpr int VK_NUMPAD3 = 0x63;
inline constexpr int VK_NUMPAD4 = 0x64;
inline constexpr int VK_NUMPAD5 = 0x65;
inline constexpr int VK_NUMPAD6 = 0x66;
inline constexpr int VK_NUMPAD7 = 0x67;
inline constexpr int VK_NUMPAD8 = 0x68;
inline constexpr int VK_NUMPAD9 = 0x69;
inline constexpr int VK_MULTIPLY = 0x6A;
inline constexpr int VK_ADD = 0x6B;
inline constexpr int VK_SEPARATOR = 0x6C;
inline constexpr int VK_SUBTRACT = 0x6D;
inline constexpr int VK_DECIMAL = 0x6E;
inline constexpr int VK_DIVIDE = 0x6F;
inline constexpr int VK_F1 = 0x70;
inline constexpr int VK_F2 = 0x71;
inline constexpr int VK_F3 = 0x72;
inline constexpr int VK_F4 = 0x73;
inline constexpr int VK_F5 = 0x74;
inline constexpr int VK_F6 = 0x75;
inline constexpr int VK_F7 = 0x76;
inline constexpr int VK_F8 = 0x77;
inline constexpr int VK_F9 = 0x78;
inline constexpr int VK_F10 = 0x79;
inline constexpr int VK_F11 = 0x7A;
inline constexpr int VK_F12 = 0x7B;
inline constexpr int VK_NUMLOCK = 0x90;
inline constexpr int VK_SCROLL = 0x91;
inline constexpr int VK_LSHIFT = 0xA0;
inline constexpr int VK_RSHIFT = 0xA1;
inline constexpr int VK_LCONTROL = 0xA2;
inline constexpr int VK_RCONTROL = 0xA3;
inline constexpr int VK_LMENU = 0xA4;
inline constexpr int VK_RMENU = 0xA5;
inline constexpr int VK_OEM_1 = 0xBA;
inline constexpr int VK_OEM_PLUS = 0xBB;
inline constexpr int VK_OEM_COMMA = 0xBC;
inline constexpr int VK_OEM_MINUS = 0xBD;
inline constexpr int VK_OEM_PERIOD = 0xBE;
inline constexpr int VK_OEM_2 = 0xBF;
inline constexpr int VK_OEM_3 = 0xC0;
inline constexpr int VK_OEM_4 = 0xDB;
inline constexpr int VK_OEM_5 = 0xDC;
inline constexpr int VK_OEM_6 = 0xDD;
inline constexpr int VK_OEM_7 = 0xDE;
inline constexpr int VK_OEM_102 = 0xE2;

// Text formatting flags of DrawText (the Direct3D fonts take them too).
inline constexpr UINT DT_TOP = 0x0000;
inline constexpr UINT DT_LEFT = 0x0000;
inline constexpr UINT DT_NOCLIP = 0x0100;
inline constexpr UINT DT_EXTERNALLEADING = 0x0200;
inline constexpr UINT DT_CALCRECT = 0x0400;

constexpr LPARAM MAKELPARAM(WORD low, WORD high) { return static_cast<LPARAM>(MAKELONG(low, high)); }
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) { return static_cast<WPARAM>(MAKELONG(low, high)); }
/// The signed coordinates packed into a mouse message's lParam.
constexpr int GET_X_LPARAM(LPARAM lp) { return static_cast<short>(LOWORD(static_cast<DWORD_PTR>(lp))); }
constexpr int GET_Y_LPARAM(LPARAM lp) { return static_cast<short>(HIWORD(static_cast<DWORD_PTR>(lp))); }
constexpr short GET_WHEEL_DELTA_WPARAM(WPARAM wp) { return static_cast<short>(HIWORD(wp)); }

// The system "Edit" class: found from every module instance. It keeps its
// text as the window text (wide), draws into any device context it is given
// (WM_PAINT, WM_PRINTCLIENT) and tells its parent of changes (EN_CHANGE).
inline constexpr DWORD ES_LEFT = 0x0000;
inline constexpr DWORD ES_CENTER = 0x0001;
inline constexpr DWORD ES_RIGHT = 0x0002;
inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_PASSWORD = 0x0020;
inline constexpr DWORD ES_AUTOVSCROLL = 0x0040;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD ES_NUMBER = 0x2000;
inline constexpr UINT EM_GETSEL = 0x00B0;
inline constexpr UINT EM_SETSEL = 0x00B1;
inline constexpr UINT EM_GETRECT = 0x00B2;
inline constexpr UINT EM_SETRECT = 0x00B3;
inline constexpr UINT EM_SETRECTNP = 0x00B4;
inline constexpr UINT EM_GETLINECOUNT = 0x00BA;
inline constexpr UINT EM_SETPASSWORDCHAR = 0x00CC;
inline constexpr UINT EM_GETFIRSTVISIBLELINE = 0x00CE;
inline constexpr UINT EM_GETPASSWORDCHAR = 0x00D2;
inline constexpr WORD EN_SETFOCUS = 0x0100;
inline constexpr WORD EN_KILLFOCUS = 0x0200;
inline constexpr WORD EN_CHANGE = 0x0300;
// WM_PRINTCLIENT.
inline constexpr LPARAM PRF_CHECKVISIBLE = 0x01;
inline constexpr LPARAM PRF_NONCLIENT = 0x02;
inline constexpr LPARAM PRF_CLIENT = 0x04;
inline constexpr LPARAM PRF_ERASEBKGND = 0x08;

extern "C" {

// Window classes. Names compare without regard to case. A class is found by
// its name and module; a class registered with CS_GLOBALCLASS by its name
// alone; a null module in CreateWindowEx takes the first class of that name.
KAV_EXPORT ATOM RegisterClassA(const WNDCLASSA* wc);
KAV_EXPORT ATOM RegisterClassW(const WNDCLASSW* wc);
KAV_EXPORT ATOM RegisterClassExA(const WNDCLASSEXA* wc);
KAV_EXPORT ATOM RegisterClassExW(const WNDCLASSEXW* wc);
/// Fails with ERROR_CLASS_HAS_WINDOWS while windows of the class exist.
KAV_EXPORT BOOL UnregisterClassA(LPCSTR name, HINSTANCE instance);
KAV_EXPORT BOOL UnregisterClassW(LPCWSTR name, HINSTANCE instance);
KAV_EXPORT BOOL GetClassInfoExA(HINSTANCE instance, LPCSTR name, WNDCLASSEXA* wc);
KAV_EXPORT BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR name, WNDCLASSEXW* wc);
KAV_EXPORT int GetClassNameA(HWND window, LPSTR buffer, int size);
KAV_EXPORT int GetClassNameW(HWND window, LPWSTR buffer, int size);
KAV_EXPORT ULONG_PTR GetClassLongPtrA(HWND window, int index);
KAV_EXPORT ULONG_PTR GetClassLongPtrW(HWND window, int index);
KAV_EXPORT ULONG_PTR SetClassLongPtrA(HWND window, int index, LONG_PTR value);
KAV_EXPORT ULONG_PTR SetClassLongPtrW(HWND window, int index, LONG_PTR value);

// Windows.
/// A window with WS_CHILD needs a parent (ERROR_TLW_WITH_WSCHILD otherwise); a
/// parent without WS_CHILD becomes the new window's owner. Sends WM_NCCREATE,
/// WM_CREATE (-1 aborts), WM_SIZE and WM_MOVE, and shows it when WS_VISIBLE.
KAV_EXPORT HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y,
    int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
KAV_EXPORT HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y,
    int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
/// Only the owning thread destroys a window (ERROR_ACCESS_DENIED otherwise).
/// Owned windows go first; WM_DESTROY reaches the window before its children,
/// WM_NCDESTROY the children first.
KAV_EXPORT BOOL DestroyWindow(HWND window);
KAV_EXPORT BOOL IsWindow(HWND window);
KAV_EXPORT BOOL IsWindowVisible(HWND window);
KAV_EXPORT BOOL IsWindowEnabled(HWND window);
KAV_EXPORT BOOL EnableWindow(HWND window, BOOL enable);
KAV_EXPORT BOOL IsIconic(HWND window);
KAV_EXPORT BOOL IsZoomed(HWND window);
KAV_EXPORT BOOL IsChild(HWND parent, HWND window);
KAV_EXPORT HWND GetParent(HWND window);
KAV_EXPORT HWND GetAncestor(HWND window, UINT flags);
KAV_EXPORT HWND GetWindow(HWND window, UINT command);
KAV_EXPORT HWND GetDesktopWindow();
KAV_EXPORT HMENU GetMenu(HWND window);
/// Top-level windows of this process only.
KAV_EXPORT HWND FindWindowA(LPCSTR class_name, LPCSTR window_name);
KAV_EXPORT HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name);
KAV_EXPORT BOOL EnumWindows(WNDENUMPROC callback, LPARAM param);
KAV_EXPORT BOOL EnumThreadWindows(DWORD thread_id, WNDENUMPROC callback, LPARAM param);
KAV_EXPORT BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM param);
KAV_EXPORT DWORD GetWindowThreadProcessId(HWND window, LPDWORD process_id);

KAV_EXPORT LONG GetWindowLongA(HWND window, int index);
KAV_EXPORT LONG GetWindowLongW(HWND window, int index);
KAV_EXPORT LONG SetWindowLongA(HWND window, int index, LONG value);
KAV_EXPORT LONG SetWindowLongW(HWND window, int index, LONG value);
KAV_EXPORT LONG_PTR GetWindowLongPtrA(HWND window, int index);
KAV_EXPORT LONG_PTR GetWindowLongPtrW(HWND window, int index);
/// GWLP_WNDPROC installs a new procedure and returns the previous one, which
/// the new one passes unhandled messages to with CallWindowProc. GWL_STYLE and
/// GWL_EXSTYLE send WM_STYLECHANGING and WM_STYLECHANGED; the frame follows
/// at the next SetWindowPos with SWP_FRAMECHANGED.
KAV_EXPORT LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
KAV_EXPORT LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
KAV_EXPORT int GetWindowTextA(HWND window, LPSTR buffer, int size);
KAV_EXPORT int GetWindowTextW(HWND window, LPWSTR buffer, int size);
KAV_EXPORT int GetWindowTextLengthA(HWND window);
KAV_EXPORT int GetWindowTextLengthW(HWND window);
KAV_EXPORT BOOL SetWindowTextA(HWND window, LPCSTR text);
KAV_EXPORT BOOL SetWindowTextW(HWND window, LPCWSTR text);

KAV_EXPORT BOOL SetPropA(HWND window, LPCSTR name, HANDLE data);
KAV_EXPORT BOOL SetPropW(HWND window, LPCWSTR name, HANDLE data);
KAV_EXPORT HANDLE GetPropA(HWND window, LPCSTR name);
KAV_EXPORT HANDLE GetPropW(HWND window, LPCWSTR name);
KAV_EXPORT HANDLE RemovePropA(HWND window, LPCSTR name);
KAV_EXPORT HANDLE RemovePropW(HWND window, LPCWSTR name);

// Geometry. Window rectangles are in screen coordinates, client rectangles
// start at (0, 0).
KAV_EXPORT BOOL GetWindowRect(HWND window, LPRECT rect);
KAV_EXPORT BOOL GetClientRect(HWND window, LPRECT rect);
KAV_EXPORT BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu);
/// Grows a client rectangle to the window rectangle for the style: a border of
/// SM_CXBORDER, a fixed frame of SM_CXFIXEDFRAME or a sizing frame of
/// SM_CXFRAME, edges, the caption (SM_CYCAPTION or SM_CYSMCAPTION) and the
/// menu bar (SM_CYMENU) when menu is true.
KAV_EXPORT BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD ex_style);
/// Sends WM_WINDOWPOSCHANGING (which may change the WINDOWPOS) and
/// WM_WINDOWPOSCHANGED, whose default handling sends WM_MOVE and WM_SIZE.
KAV_EXPORT BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
KAV_EXPORT BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
/// Returns whether the window was visible before.
KAV_EXPORT BOOL ShowWindow(HWND window, int command);
KAV_EXPORT BOOL ClientToScreen(HWND window, LPPOINT point);
KAV_EXPORT BOOL ScreenToClient(HWND window, LPPOINT point);
KAV_EXPORT int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
/// The deepest visible, enabled window under a screen point; windows of the
/// calling thread that answer WM_NCHITTEST with HTTRANSPARENT are passed over.
KAV_EXPORT HWND WindowFromPoint(POINT point);
KAV_EXPORT int GetSystemMetrics(int index);
/// SPI_GETWORKAREA: the usable part of the desktop.
KAV_EXPORT BOOL SystemParametersInfoA(UINT action, UINT param, LPVOID value, UINT win_ini);
KAV_EXPORT BOOL SystemParametersInfoW(UINT action, UINT param, LPVOID value, UINT win_ini);
KAV_EXPORT DWORD GetSysColor(int index);

// Window procedures.
KAV_EXPORT LRESULT CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam);
KAV_EXPORT LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam);
/// The system's handling: WM_CLOSE destroys the window, WM_SYSCOMMAND's
/// SC_CLOSE sends WM_CLOSE, WM_PAINT validates, WM_SETCURSOR shows the class
/// cursor, WM_MOUSEWHEEL goes up to the parent, texts and icons are kept.
KAV_EXPORT LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
KAV_EXPORT LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Painting. Window device contexts measure and hold fonts but have no pixels
// of their own: top-level windows draw through their GL context.
KAV_EXPORT BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
KAV_EXPORT BOOL ValidateRect(HWND window, const RECT* rect);
KAV_EXPORT BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL erase);
KAV_EXPORT BOOL UpdateWindow(HWND window);
/// Region arguments are not supported (null only).
KAV_EXPORT BOOL RedrawWindow(HWND window, const RECT* rect, HRGN region, UINT flags);
KAV_EXPORT HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
KAV_EXPORT BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
KAV_EXPORT HDC GetDC(HWND window);
KAV_EXPORT HDC GetDCEx(HWND window, HRGN clip, DWORD flags);
KAV_EXPORT HDC GetWindowDC(HWND window);
KAV_EXPORT int ReleaseDC(HWND window, HDC dc);
KAV_EXPORT HWND WindowFromDC(HDC dc);
/// Moves the pixels of the scroll rectangle (the whole bitmap when null) by
/// (dx, dy) within the clip rectangle and reports the uncovered part's bounds
/// in update. Window device contexts hold no pixels: only update is computed.
/// Region arguments are not supported (null only).
KAV_EXPORT BOOL ScrollDC(HDC dc, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update_region,
    LPRECT update);

// Messages.
/// Order of retrieval: messages sent from other threads are handled first,
/// then posted messages, input, WM_QUIT, WM_PAINT and WM_TIMER. Returns 0 for
/// WM_QUIT, -1 for an invalid window filter.
KAV_EXPORT BOOL GetMessageA(LPMSG msg, HWND window, UINT first, UINT last);
KAV_EXPORT BOOL GetMessageW(LPMSG msg, HWND window, UINT first, UINT last);
KAV_EXPORT BOOL PeekMessageA(LPMSG msg, HWND window, UINT first, UINT last, UINT remove);
KAV_EXPORT BOOL PeekMessageW(LPMSG msg, HWND window, UINT first, UINT last, UINT remove);
/// Waits until the queue holds something new.
KAV_EXPORT BOOL WaitMessage();
/// Posts WM_CHAR for the keys that produce control characters (Backspace,
/// Tab, Enter, Escape, Ctrl with a letter); typed text arrives as WM_CHAR
/// from the window system's text input, with or without this call.
KAV_EXPORT BOOL TranslateMessage(const MSG* msg);
KAV_EXPORT LRESULT DispatchMessageA(const MSG* msg);
KAV_EXPORT LRESULT DispatchMessageW(const MSG* msg);
KAV_EXPORT BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
KAV_EXPORT BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
KAV_EXPORT BOOL PostThreadMessageA(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam);
KAV_EXPORT BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam);
/// Calls the window procedure at once on the owning thread; from another
/// thread, waits for the owner to handle it while handling the messages sent
/// to the waiting thread. 0 when the window or its thread is gone.
KAV_EXPORT LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
KAV_EXPORT LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
/// As SendMessage on the owning thread; queued as a sent message without
/// waiting from another thread.
KAV_EXPORT BOOL SendNotifyMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
KAV_EXPORT BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
KAV_EXPORT void PostQuitMessage(int exit_code);
/// True while the calling thread handles a message sent by another thread.
KAV_EXPORT BOOL InSendMessage();
KAV_EXPORT LONG GetMessageTime();
KAV_EXPORT DWORD GetMessagePos();

// Timers. A timer belongs to its window's thread; WM_TIMER comes when the
// queue holds nothing else, at most once per period. SetTimer returns the
// identifier given for a window timer (1 for 0) and a new one for a thread
// timer.
KAV_EXPORT UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
KAV_EXPORT BOOL KillTimer(HWND window, UINT_PTR id);

// Input state. Key state, focus, capture and the active window belong to a
// thread, shared by the threads joined with AttachThreadInput; the key state
// follows the input messages the thread has taken from its queue.
KAV_EXPORT SHORT GetKeyState(int key);
KAV_EXPORT SHORT GetAsyncKeyState(int key);
KAV_EXPORT BOOL GetKeyboardState(BYTE* state);
KAV_EXPORT BOOL AttachThreadInput(DWORD attach, DWORD attach_to, BOOL join);
KAV_EXPORT HWND SetFocus(HWND window);
KAV_EXPORT HWND GetFocus();
KAV_EXPORT HWND GetActiveWindow();
KAV_EXPORT HWND SetActiveWindow(HWND window);
KAV_EXPORT HWND GetForegroundWindow();
KAV_EXPORT BOOL SetForegroundWindow(HWND window);
KAV_EXPORT HWND SetCapture(HWND window);
// The caret: one per thread, for a window of that thread. It starts hidden;
// ShowCaret and HideCaret count. Window device contexts have no pixels, so it
// is never drawn: owners that show a picture draw their own.
/// A width or height of 0 gives one pixel. Any bitmap is ignored.
KAV_EXPORT BOOL CreateCaret(HWND window, HBITMAP bitmap, int width, int height);
KAV_EXPORT BOOL DestroyCaret();
KAV_EXPORT BOOL ShowCaret(HWND window);
KAV_EXPORT BOOL HideCaret(HWND window);
KAV_EXPORT BOOL SetCaretPos(int x, int y);
KAV_EXPORT BOOL GetCaretPos(LPPOINT point);
KAV_EXPORT BOOL ReleaseCapture();
KAV_EXPORT HWND GetCapture();
KAV_EXPORT BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);
/// The pointer position in screen coordinates: the last one seen in this
/// process's windows, or the window system's own once the pointer has left
/// them (a headless driver has none: the last position seen stays).
KAV_EXPORT BOOL GetCursorPos(LPPOINT point);
KAV_EXPORT BOOL SetCursorPos(int x, int y);
/// System cursors only (a null module and an IDC_ identifier).
KAV_EXPORT HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
KAV_EXPORT HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
/// A null cursor hides the pointer.
KAV_EXPORT HCURSOR SetCursor(HCURSOR cursor);
KAV_EXPORT HCURSOR GetCursor();
KAV_EXPORT int ShowCursor(BOOL show);

/// The window's system menu, made empty on the first call (the window
/// manager draws its own window menu; these are the program's own items).
/// With revert, the menu is dropped and null returned. Null for no window.
KAV_EXPORT HMENU GetSystemMenu(HWND window, BOOL revert);
/// Appends a separator (MF_SEPARATOR) or a text item (MF_STRING) with that id.
KAV_EXPORT BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text);
/// -1 for an unknown menu.
KAV_EXPORT int GetMenuItemCount(HMENU menu);
/// The item's id at that position; 0 for a separator, -1 (as UINT) for none.
KAV_EXPORT UINT GetMenuItemID(HMENU menu, int position);
/// The item's text (by id, or with MF_BYPOSITION by position) into buffer; its length.
KAV_EXPORT int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags);
KAV_EXPORT BOOL DestroyMenu(HMENU menu);

/// Shows the text in a box with an OK button (and a Cancel button for
/// MB_OKCANCEL) and waits until it is closed; returns IDOK, or IDCANCEL when
/// the box was cancelled or closed. Without a display (a headless video
/// driver or none) the caption and text go to standard error and to the
/// debugger output, and it returns at once as though nobody answered: IDOK,
/// or IDCANCEL for MB_OKCANCEL.
KAV_EXPORT int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

/// The calling thread's identifier (the kernel's thread id).
KAV_EXPORT DWORD GetCurrentThreadId();

}

// The unsuffixed names take narrow texts.
inline ATOM RegisterClass(const WNDCLASSA* wc) { return RegisterClassA(wc); }
inline ATOM RegisterClassEx(const WNDCLASSEXA* wc) { return RegisterClassExA(wc); }
inline HWND CreateWindowEx(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y,
    int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    return CreateWindowExA(ex_style, class_name, window_name, style, x, y, width, height, parent, menu, instance, param);
}
inline LONG GetWindowLong(HWND window, int index) { return GetWindowLongA(window, index); }
inline LONG SetWindowLong(HWND window, int index, LONG value) { return SetWindowLongA(window, index, value); }
inline LONG_PTR GetWindowLongPtr(HWND window, int index) { return GetWindowLongPtrA(window, index); }
inline LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value) { return SetWindowLongPtrA(window, index, value); }
inline ULONG_PTR GetClassLongPtr(HWND window, int index) { return GetClassLongPtrA(window, index); }
inline LRESULT CallWindowProc(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return CallWindowProcA(proc, window, message, wparam, lparam);
}
inline LRESULT DefWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcA(window, message, wparam, lparam);
}
inline BOOL GetMessage(LPMSG msg, HWND window, UINT first, UINT last) { return GetMessageA(msg, window, first, last); }
inline BOOL PeekMessage(LPMSG msg, HWND window, UINT first, UINT last, UINT remove)
{
    return PeekMessageA(msg, window, first, last, remove);
}
inline LRESULT DispatchMessage(const MSG* msg) { return DispatchMessageA(msg); }
inline BOOL PostMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return PostMessageA(window, message, wparam, lparam);
}
inline BOOL PostThreadMessage(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam)
{
    return PostThreadMessageA(thread_id, message, wparam, lparam);
}
inline LRESULT SendMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return SendMessageA(window, message, wparam, lparam);
}
inline BOOL SetProp(HWND window, LPCSTR name, HANDLE data) { return SetPropA(window, name, data); }
inline HANDLE GetProp(HWND window, LPCSTR name) { return GetPropA(window, name); }
inline HANDLE RemoveProp(HWND window, LPCSTR name) { return RemovePropA(window, name); }
inline HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name) { return LoadCursorA(instance, name); }
inline HWND FindWindow(LPCSTR class_name, LPCSTR window_name) { return FindWindowA(class_name, window_name); }
inline int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) { return MessageBoxA(owner, text, caption, type); }
