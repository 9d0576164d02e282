#pragma once

// D3DX fonts: text in a GDI font drawn onto a Direct3D device.

#include "platform/d3d8/d3d8.h"
#include "platform/win32/wingdi.h"
#include "platform/win32/winuser.h"

/// Draws and measures text of one GDI font on one device. The glyphs are drawn
/// by GDI once and kept in managed textures, so a font outlives a Reset; the
/// device states a draw changes are set back when it ends. Texts are laid out
/// from the top left corner of the rectangle, a line per line break, each line
/// tmHeight high (plus tmExternalLeading with DT_EXTERNALLEADING); without
/// DT_NOCLIP nothing is drawn outside the rectangle. Use it on one thread.
struct KAV_EXPORT ID3DXFont : IUnknown {
    virtual HRESULT GetDevice(IDirect3DDevice8** device) = 0;
    virtual HRESULT GetLogFont(LOGFONTA* font) = 0;
    /// Begin and End bracket a run of draws; draws outside a bracket work too.
    virtual HRESULT Begin() = 0;
    /// Draws count characters (all up to the NUL for a negative count) and
    /// returns the height of the text, 0 on failure. With DT_CALCRECT nothing
    /// is drawn: the rectangle's right and bottom become those of the text.
    virtual INT DrawTextW(LPCWSTR text, INT count, RECT* rect, DWORD format, D3DCOLOR color) = 0;
    virtual HRESULT End() = 0;
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;

protected:
    ~ID3DXFont() = default;
};

using LPD3DXFONT = ID3DXFont*;

extern "C" {

/// A font drawing the GDI font on the device. The font keeps its own copy of
/// the GDI font, so the caller may delete its handle at any time.
KAV_EXPORT HRESULT D3DXCreateFont(IDirect3DDevice8* device, HFONT font, ID3DXFont** result);

}
