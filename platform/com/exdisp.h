#pragma once

// The web browser control's automation interface and its events.

#include "platform/com/oaidl.h"

inline constexpr IID IID_IWebBrowser2 = { 0xD30C1661, 0xCDAF, 0x11D0, { 0x8A, 0x3E, 0x00, 0xC0, 0x4F, 0xC9, 0xE2, 0x6E } };
inline constexpr IID DIID_DWebBrowserEvents2 = { 0x34A715A0, 0x6587, 0x11D0, { 0x92, 0x4A, 0x00, 0x20, 0xAF, 0xC7, 0xAC, 0x4D } };
inline constexpr GUID LIBID_SHDocVw = { 0xEAB22AC0, 0x30C1, 0x11CF, { 0xA7, 0xEB, 0x00, 0x00, 0xC0, 0x5B, 0xAE, 0x0B } };

enum READYSTATE {
    READYSTATE_UNINITIALIZED = 0,
    READYSTATE_LOADING = 1,
    READYSTATE_LOADED = 2,
    READYSTATE_INTERACTIVE = 3,
    READYSTATE_COMPLETE = 4,
};

// Members of IWebBrowser2 by dispatch identifier.
inline constexpr DISPID DISPID_GOBACK = 100;
inline constexpr DISPID DISPID_GOFORWARD = 101;
inline constexpr DISPID DISPID_GOHOME = 102;
inline constexpr DISPID DISPID_GOSEARCH = 103;
inline constexpr DISPID DISPID_NAVIGATE = 104;
inline constexpr DISPID DISPID_STOP = 106;
inline constexpr DISPID DISPID_DOCUMENT = 203;
inline constexpr DISPID DISPID_LOCATIONNAME = 210;
inline constexpr DISPID DISPID_LOCATIONURL = 211;
inline constexpr DISPID DISPID_BUSY = 212;
inline constexpr DISPID DISPID_REFRESH = -550;
inline constexpr DISPID DISPID_READYSTATE = -525;

// Events of DWebBrowserEvents2.
inline constexpr DISPID DISPID_BEFORENAVIGATE2 = 250;
inline constexpr DISPID DISPID_NAVIGATECOMPLETE2 = 252;
inline constexpr DISPID DISPID_DOCUMENTCOMPLETE = 259;
/// A page is about to open a window: (IDispatch** the browser to open it in,
/// which the host may give; VARIANT_BOOL* cancel; flags; the opener's URL;
/// the URL to open). Without a browser from the host and without cancel, the
/// control opens a window of its own.
inline constexpr DISPID DISPID_NEWWINDOW3 = 273;

// NewWindow3 flags.
inline constexpr long NWMF_USERINITIATED = 0x00000002;

/// The browser: navigation, history and what it shows. Strings it answers
/// belong to the caller.
struct KAV_EXPORT IWebBrowser2 : IDispatch {
    virtual HRESULT GoBack() = 0;
    virtual HRESULT GoForward() = 0;
    virtual HRESULT GoHome() = 0;
    virtual HRESULT GoSearch() = 0;
    /// Goes to the URL; the other arguments are not used and may be null.
    virtual HRESULT Navigate(BSTR url, VARIANT* flags, VARIANT* target_frame, VARIANT* post_data, VARIANT* headers) = 0;
    virtual HRESULT Refresh() = 0;
    virtual HRESULT Stop() = 0;
    /// The document shown (it answers IHTMLDocument2), with a reference; null before the first one.
    virtual HRESULT get_Document(IDispatch** document) = 0;
    /// The document's title, or its URL without one.
    virtual HRESULT get_LocationName(BSTR* name) = 0;
    virtual HRESULT get_LocationURL(BSTR* url) = 0;
    virtual HRESULT get_Busy(VARIANT_BOOL* busy) = 0;
    virtual HRESULT get_ReadyState(READYSTATE* state) = 0;

protected:
    ~IWebBrowser2() = default;
};
