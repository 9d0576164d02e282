#pragma once

// A font for tests, made through the window layer's GDI from a logical_font
// the way a render device makes its fonts: the character height is the size
// in the device's pixels, 100 percent of weight is weight 400, and the style
// bits become italic, underline and strikeout. It takes its face, metrics and
// kerning pairs from the GDI font and measures with the GDI text extents. It
// draws nothing: drawing belongs to the real devices.

#include "platform/win32/windows.h"
#include "src/zel/font.h"
#include "src/zel/render_device.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <tuple>
#include <vector>

namespace zel::test {

class GdiFont : public Font {
public:
    GdiFont(const logical_font& description, RenderDevice& device)
    {
        LOGFONTW lf {};
        lf.lfHeight = -static_cast<LONG>(std::labs(to_pixels_y(description.size, device)));
        lf.lfWeight = weight_of(description.weight);
        lf.lfItalic = (description.style & logical_font::italic) ? 1 : 0;
        lf.lfUnderline = (description.style & logical_font::underline) ? 1 : 0;
        lf.lfStrikeOut = (description.style & logical_font::strikeout) ? 1 : 0;
        lf.lfCharSet = DEFAULT_CHARSET;
        lf.lfQuality = ANTIALIASED_QUALITY;
        std::wcsncpy(lf.lfFaceName, description.face.c_str(), LF_FACESIZE - 1);
        m_gdi_font = CreateFontIndirectW(&lf);
        m_dc = CreateCompatibleDC(nullptr);
        m_old_font = SelectObject(m_dc, m_gdi_font);

        TEXTMETRICW metrics {};
        GetTextMetricsW(m_dc, &metrics);
        m_height = metrics.tmHeight;
        m_ascent = metrics.tmAscent;
        m_descent = metrics.tmDescent;
        m_external_leading = metrics.tmExternalLeading;
        wchar_t face[LF_FACESIZE] {};
        GetTextFaceW(m_dc, LF_FACESIZE, face);
        m_face = face;

        std::vector<KERNINGPAIR> pairs(GetKerningPairsW(m_dc, 0, nullptr));
        GetKerningPairsW(m_dc, static_cast<DWORD>(pairs.size()), pairs.data());
        for (const KERNINGPAIR& pair : pairs) {
            if (pair.iKernAmount != 0)
                m_kerning.push_back({ static_cast<wchar_t>(pair.wFirst), static_cast<wchar_t>(pair.wSecond),
                    static_cast<long>(pair.iKernAmount) });
        }
        m_kerning.sort([](const kerning_pair& a, const kerning_pair& b) {
            return std::tie(a.first, a.second) < std::tie(b.first, b.second);
        });
    }

    GdiFont(const GdiFont&) = delete;
    GdiFont& operator=(const GdiFont&) = delete;

    ~GdiFont() override
    {
        SelectObject(m_dc, m_old_font);
        DeleteDC(m_dc);
        DeleteObject(m_gdi_font);
    }

    std::pair<long, long> measure(const wchar_t* text, long length) override
    {
        if (!text || length <= 0)
            return { 0, 0 };
        SIZE size {};
        GetTextExtentPoint32W(m_dc, text, static_cast<int>(length), &size);
        return { size.cx, size.cy };
    }

    void draw(const wchar_t*, long, long, long, const Color*) override { }

    long kerning(wchar_t first, wchar_t second, RenderDevice*) override
    {
        for (const kerning_pair& pair : m_kerning) {
            if (pair.first == first && pair.second == second)
                return pair.amount;
        }
        return 0;
    }

private:
    static LONG weight_of(const unit& weight)
    {
        if (weight.kind == unit_percent)
            return static_cast<LONG>(400.0 * weight.value / 100.0);
        if (weight.kind == unit_factor)
            return static_cast<LONG>(400.0 * weight.value);
        return static_cast<LONG>(weight.value);
    }

    HFONT m_gdi_font = nullptr;
    HDC m_dc = nullptr;
    HGDIOBJ m_old_font = nullptr;
};

/// A font with fixed metrics, for tests that check layout arithmetic: the
/// height is the size in the device's pixels (16 when that is 0), every
/// character advances half the height (one pixel more when bold), the descent
/// is a quarter of the height, and 'A' before 'V' kerns by -2.
class FixedFont : public Font {
public:
    FixedFont(const logical_font& description, RenderDevice& device)
    {
        long height = std::labs(to_pixels_y(description.size, device));
        if (height == 0)
            height = 16;
        m_height = height;
        m_descent = height / 4;
        m_ascent = height - m_descent;
        m_face = description.face;
        m_advance = std::max(1L, height / 2) + (description.weight.value > 100 ? 1 : 0);
        m_kerning.push_back({ L'A', L'V', -2 });
    }

    long advance() const { return m_advance; }

    std::pair<long, long> measure(const wchar_t* text, long length) override
    {
        if (!text || length <= 0)
            return { 0, 0 };
        return { length * m_advance, m_height };
    }

    void draw(const wchar_t*, long, long, long, const Color*) override { }

    long kerning(wchar_t first, wchar_t second, RenderDevice*) override
    {
        for (const kerning_pair& pair : m_kerning) {
            if (pair.first == first && pair.second == second)
                return pair.amount;
        }
        return 0;
    }

private:
    long m_advance = 1;
};

}
