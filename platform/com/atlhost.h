#pragma once

// The ActiveX host: windows of the classes "AtlAxWin71" and "AtlAxWinLic71"
// create the control named by their window text (a ProgID or a braced class
// identifier), site it and activate it in place inside themselves. Any
// other window becomes a host through AtlAxCreateControlEx. The host lives
// as long as its window; destroying the window closes and releases the
// control. COM must be initialised on the window's thread.

#include "platform/com/oleidl.h"

inline constexpr wchar_t CAxWindowClassName[] = L"AtlAxWin71";
inline constexpr wchar_t CAxWindowLicClassName[] = L"AtlAxWinLic71";

inline constexpr IID IID_IAxWinHostWindow = { 0xB6EA2050, 0x048A, 0x11D1, { 0x82, 0xB9, 0x00, 0xC0, 0x4F, 0xB9, 0x94, 0x2E } };

/// The host of one control in one window.
struct KAV_EXPORT IAxWinHostWindow : IUnknown {
    /// CreateControlEx without a control out parameter or a sink.
    virtual HRESULT CreateControl(LPCOLESTR name, HWND window, IStream* stream) = 0;
    /// Creates the control named by a ProgID or a braced class identifier in
    /// the window, replacing a control the host held. With a stream the
    /// control loads its state from it before activation (IPersistStreamInit),
    /// without one it starts empty (InitNew). With a sink, it is connected to
    /// the control's source interface advise_iid.
    virtual HRESULT CreateControlEx(LPCOLESTR name, HWND window, IStream* stream, IUnknown** control,
        REFIID advise_iid, IUnknown* advise_sink) = 0;
    /// Sites and activates an existing control in the window.
    virtual HRESULT AttachControl(IUnknown* control, HWND window) = 0;
    virtual HRESULT QueryControl(REFIID riid, void** object) = 0;
    /// The object the control finds through IDocHostUIHandler::GetExternal.
    virtual HRESULT SetExternalDispatch(IDispatch* external) = 0;

protected:
    ~IAxWinHostWindow() = default;
};

extern "C" {
/// Registers the host window classes for every module (CS_GLOBALCLASS);
/// repeated calls do nothing more.
KAV_EXPORT BOOL AtlAxWinInit();
/// The control hosted in the window, with a reference; E_FAIL when none.
KAV_EXPORT HRESULT AtlAxGetControl(HWND window, IUnknown** control);
/// The window's host (it answers IAxWinHostWindow), with a reference; E_FAIL when none.
KAV_EXPORT HRESULT AtlAxGetHost(HWND window, IUnknown** host);
/// Makes the window (of any class) the host of a new control.
KAV_EXPORT HRESULT AtlAxCreateControlEx(LPCOLESTR name, HWND window, IStream* stream, IUnknown** container,
    IUnknown** control, REFIID sink_iid, IUnknown* sink);
KAV_EXPORT HRESULT AtlAxCreateControl(LPCOLESTR name, HWND window, IStream* stream, IUnknown** container);
}
