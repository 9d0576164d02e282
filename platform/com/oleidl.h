#pragma once

// Embedding a control in a window: its site, in-place activation, drawing.

#include "platform/com/ocidl.h"
#include "platform/win32/winuser.h"

inline constexpr IID IID_IOleWindow = { 0x00000114, 0x0000, 0x0000, { 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } };
inline constexpr IID IID_IOleObject = { 0x00000112, 0x0000, 0x0000, { 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } };
inline constexpr IID IID_IOleClientSite = { 0x00000118, 0x0000, 0x0000, { 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } };
inline constexpr IID IID_IOleInPlaceSite = { 0x00000119, 0x0000, 0x0000, { 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } };
inline constexpr IID IID_IOleInPlaceObject = { 0x00000113, 0x0000, 0x0000, { 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } };
inline constexpr IID IID_IOleInPlaceActiveObject = { 0x00000117, 0x0000, 0x0000, { 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } };
inline constexpr IID IID_IViewObject = { 0x0000010D, 0x0000, 0x0000, { 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } };
inline constexpr IID IID_IDocHostUIHandler = { 0xBD3F23C0, 0xD43E, 0x11CF, { 0x89, 0x3B, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x1A } };

inline constexpr LONG OLEIVERB_PRIMARY = 0;
inline constexpr LONG OLEIVERB_SHOW = -1;
inline constexpr LONG OLEIVERB_HIDE = -3;
inline constexpr LONG OLEIVERB_UIACTIVATE = -4;
inline constexpr LONG OLEIVERB_INPLACEACTIVATE = -5;

inline constexpr DWORD OLECLOSE_SAVEIFDIRTY = 0;
inline constexpr DWORD OLECLOSE_NOSAVE = 1;

inline constexpr DWORD DVASPECT_CONTENT = 1;

inline constexpr HRESULT OLE_E_NOT_INPLACEACTIVE = static_cast<HRESULT>(0x80040010);

struct RECTL {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECTL = RECTL*;
using LPCRECTL = const RECTL*;

struct KAV_EXPORT IOleWindow : IUnknown {
    /// The window the object shows itself in.
    virtual HRESULT GetWindow(HWND* window) = 0;
    virtual HRESULT ContextSensitiveHelp(BOOL enter) = 0;

protected:
    ~IOleWindow() = default;
};

/// The container's side of an embedded object.
struct KAV_EXPORT IOleClientSite : IUnknown {
    virtual HRESULT SaveObject() = 0;
    virtual HRESULT ShowObject() = 0;
    virtual HRESULT OnShowWindow(BOOL show) = 0;

protected:
    ~IOleClientSite() = default;
};

/// The container's side of in-place activation: the window the object lives in.
struct KAV_EXPORT IOleInPlaceSite : IOleWindow {
    virtual HRESULT CanInPlaceActivate() = 0;
    virtual HRESULT OnInPlaceActivate() = 0;
    virtual HRESULT OnUIActivate() = 0;
    virtual HRESULT OnUIDeactivate(BOOL undoable) = 0;
    virtual HRESULT OnInPlaceDeactivate() = 0;
    virtual HRESULT OnPosRectChange(LPCRECT position) = 0;

protected:
    ~IOleInPlaceSite() = default;
};

/// An embedded object: its site, its verbs (in-place activation) and its end.
struct KAV_EXPORT IOleObject : IUnknown {
    virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
    virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
    virtual HRESULT Close(DWORD save_option) = 0;
    virtual HRESULT DoVerb(LONG verb, LPMSG message, IOleClientSite* site, LONG index, HWND parent,
        LPCRECT position) = 0;

protected:
    ~IOleObject() = default;
};

struct KAV_EXPORT IOleInPlaceObject : IOleWindow {
    virtual HRESULT InPlaceDeactivate() = 0;
    virtual HRESULT UIDeactivate() = 0;
    /// Moves and sizes the object's window inside its container's.
    virtual HRESULT SetObjectRects(LPCRECT position, LPCRECT clip) = 0;

protected:
    ~IOleInPlaceObject() = default;
};

struct KAV_EXPORT IOleInPlaceActiveObject : IOleWindow {
    /// S_OK when the object handled the keystroke as an accelerator.
    virtual HRESULT TranslateAccelerator(LPMSG message) = 0;

protected:
    ~IOleInPlaceActiveObject() = default;
};

struct DVTARGETDEVICE;

struct KAV_EXPORT IViewObject : IUnknown {
    /// Draws the object's aspect into the device context over the bounds.
    virtual HRESULT Draw(DWORD aspect, LONG index, void* aspect_info, DVTARGETDEVICE* target, HDC target_dc,
        HDC draw_dc, LPCRECTL bounds, LPCRECTL window_bounds, BOOL (*keep_going)(ULONG_PTR),
        ULONG_PTR keep_going_argument) = 0;

protected:
    ~IViewObject() = default;
};

/// What a hosted browser asks of its host: here only the external object.
struct KAV_EXPORT IDocHostUIHandler : IUnknown {
    /// The host's external dispatch (window.external), with a reference; S_FALSE and null without one.
    virtual HRESULT GetExternal(IDispatch** external) = 0;

protected:
    ~IDocHostUIHandler() = default;
};
