#pragma once

#include "platform/d3d8/d3dx8core.h"
#include "platform/win32/wingdi.h"
#include "src/zel/font.h"

namespace zel::d3d8 {

/// A font of the Direct3D 8 device: a GDI font (owned) with its description,
/// metrics and kerning pairs, and the D3DX font that draws and measures it.
class KAV_EXPORT D3D8Font : public Font {
public:
    /// Takes over both; with a null GDI font the face stays empty and the metrics 0.
    D3D8Font(HFONT gdi_font, ID3DXFont* font);
    D3D8Font(const D3D8Font&) = delete;
    D3D8Font& operator=(const D3D8Font&) = delete;
    ~D3D8Font() override;

    /// (0, 0) without a D3DX font or text; a negative length measures up to the NUL.
    std::pair<long, long> measure(const wchar_t* text, long length) override;
    void draw(const wchar_t* text, long length, long x, long y, const Color* colour) override;
    /// The amount of the pair in the kerning list; 0 when it is not there.
    long kerning(wchar_t first, wchar_t second, RenderDevice* device) override;

    ID3DXFont* d3dx_font() const { return m_font; }
    const LOGFONTA& log_font() const { return m_log_font; }
    const TEXTMETRICA& text_metrics() const { return m_metrics; }

private:
    HFONT m_gdi_font;
    LOGFONTA m_log_font {};
    TEXTMETRICA m_metrics {};
    ID3DXFont* m_font;
};

}
