/*
 * Makes fonts as pairs of a GDI font and a D3DX font, and measures and draws text with them for
 * the device. create_font looks in a cache shared by the whole process before it builds a pair,
 * and offers the new font to that cache afterwards. select_font ends D3DX drawing on the font
 * selected so far and begins it on the new one; release_font ends it before the device lets its
 * font go. The device's text calls take an optional font and fall back to the selected one. Text
 * that is null or empty draws nothing and measures (0, 0).
 */
#include "src/zel/3d/driver/direct3d/d3d8_font.h"

#include "src/rtl/thread.h"
#include "src/rtl/thread_of_control.h"
#include "src/rtl/thread_of_control_mng.h"
#include "src/zel/3d/driver/direct3d/d3d8_device.h"
#include "src/zel/color.h"
#include "src/zel/render_mng.h"
#include "src/zel/zel_context.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <list>
#include <mutex>
#include <vector>

namespace zel::d3d8 {

namespace {

/// The colour value of text: the colour's ARGB, else opaque white.
D3DCOLOR text_colour(const Color* colour)
{
    if (colour) {
        // A colour may yield no ARGB value; it then falls through to white just as a null colour
        // does.
        if (std::optional<uint32_t> value = argb(*colour))
            return *value;
    }
    return 0xFFFFFFFF;
}

/// The length of a text: a negative length counts up to the NUL.
long text_length(const wchar_t* text, long length)
{
    return length < 0 ? static_cast<long>(std::wcslen(text)) : length;
}

/// Whether two descriptions make the same font; the masks do not count.
bool same_description(const logical_font& a, const logical_font& b)
{
    return a.size == b.size && a.face == b.face && a.weight == b.weight && a.style == b.style;
}

/// The fonts made on the render thread, newest first, shared by every
/// device. Fonts are made and looked up from several threads, so the cache
/// has a lock of its own.
struct FontCache {
    struct Entry {
        logical_font description;
        std::shared_ptr<Font> font;
    };

    std::mutex lock;
    // A lookup does not move an entry, so the order is that of making, not of last use.
    std::list<Entry> entries;
    // A soft limit: cache_font raises it by a third when too many fonts are still in use, so 12
    // becomes 16 and then 21.
    std::size_t capacity = 12;
};

// Made on first use and not destroyed at exit, so code that runs during static destruction can
// still reach the lock and the list.
FontCache& font_cache()
{
    static FontCache* cache = new FontCache;
    return *cache;
}

// The returned pointer is copied while the lock is held. Its count is therefore already above 1
// when cache_font next looks for fonts to drop, and a font just handed out stays in the list.
std::shared_ptr<Font> cached_font(const logical_font& description)
{
    FontCache& cache = font_cache();
    std::lock_guard guard(cache.lock);
    for (const FontCache::Entry& entry : cache.entries) {
        if (same_description(entry.description, description))
            return entry.font;
    }
    return nullptr;
}

// True when the calling thread's ThreadOfControl is the render manager itself. Without a context
// or a manager the answer is false, so a font made that early is not cached.
bool on_render_thread()
{
    if (!zelContext::is_init())
        return false;
    RenderMng* manager = zelContext::instance().render_manager;
    if (!manager)
        return false;
    std::shared_ptr<kav::ThreadOfControl> current = kav::get_ThreadOfControlMng().get(kav::thread());
    // The manager is cast to its base first, so that both sides compare as the same pointer type.
    // A thread without a ThreadOfControl gives null, which cannot equal the manager checked above.
    return current.get() == static_cast<kav::ThreadOfControl*>(manager);
}

// Adds a new font at the front and trims the list. A font made on another thread is left out and
// lives only as long as its users hold it. If the description is already there, the older entry
// stays.
void cache_font(const logical_font& description, const std::shared_ptr<Font>& font)
{
    if (!on_render_thread())
        return;
    FontCache& cache = font_cache();
    // Declared before the guard, so it is destroyed after it: the fonts' destructors, which
    // release D3DX and GDI objects, run with the lock already free.
    std::vector<std::shared_ptr<Font>> dropped; // released outside the lock
    std::lock_guard guard(cache.lock);
    for (const FontCache::Entry& entry : cache.entries) {
        if (same_description(entry.description, description))
            return;
    }
    cache.entries.push_front(FontCache::Entry { description, font });
    if (cache.entries.size() <= cache.capacity)
        return;
    // Walks from the oldest entry to the newest and stops one below the capacity. With a capacity
    // of 12 and 13 entries it drops up to two unused fonts, leaving 11, so the next new font needs
    // no trimming.
    for (auto entry = cache.entries.end(); entry != cache.entries.begin() && cache.entries.size() >= cache.capacity;) {
        --entry;
        // A count of 1 means the list alone holds the font. The entry just added is also held by
        // the caller, so it is not dropped here.
        if (entry->font.use_count() == 1) {
            dropped.push_back(std::move(entry->font));
            // erase returns the entry behind the erased one; the decrement at the top of the loop
            // then moves on to the one in front.
            entry = cache.entries.erase(entry);
        }
    }
    if (cache.entries.size() > cache.capacity)
        cache.capacity += cache.capacity / 3;
}

// Null for a null font and for a font of another class, so callers need one test for both.
D3D8Font* device_font(const std::shared_ptr<Font>& font)
{
    return dynamic_cast<D3D8Font*>(font.get());
}

}

D3D8Font::D3D8Font(HFONT gdi_font, ID3DXFont* font)
    : m_gdi_font(gdi_font)
    , m_font(font)
{
    if (!m_gdi_font)
        return;
    // Filled before the device context is made, so the log font is known even when the metrics and
    // kerning pairs cannot be read.
    GetObjectA(m_gdi_font, sizeof m_log_font, &m_log_font);
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc)
        return;
    HGDIOBJ previous = SelectObject(dc, m_gdi_font);
    GetTextMetricsA(dc, &m_metrics);
    char face[32] = {};
    GetTextFaceA(dc, sizeof face, face);
    face[sizeof face - 1] = '\0';
    wchar_t wide[32] = {};
    // A face name that cannot be converted leaves m_face unchanged. At most 31 characters are
    // written, which keeps the last one as the terminator.
    if (std::mbstowcs(wide, face, 31) != static_cast<std::size_t>(-1))
        m_face = wide;
    // The first call, without a buffer, returns the number of pairs; the second fills the buffer.
    // The loop is bound by both numbers in case they differ.
    const DWORD count = GetKerningPairsW(dc, 0, nullptr);
    if (count > 0) {
        std::vector<KERNINGPAIR> pairs(count);
        const DWORD got = GetKerningPairsW(dc, count, pairs.data());
        for (DWORD i = 0; i < got && i < count; ++i) {
            // kerning() answers 0 for a pair it does not find, so storing pairs of amount 0 would
            // change nothing.
            if (pairs[i].iKernAmount == 0)
                continue;
            kerning_pair pair { static_cast<wchar_t>(pairs[i].wFirst), static_cast<wchar_t>(pairs[i].wSecond),
                static_cast<long>(pairs[i].iKernAmount) };
            // Keeps the list sorted by first character, then by second. The binary search in
            // kerning() uses the same comparison, so the two must change together.
            auto at = std::lower_bound(m_kerning.begin(), m_kerning.end(), pair,
                [](const kerning_pair& a, const kerning_pair& b) {
                    return a.first != b.first ? a.first < b.first : a.second < b.second;
                });
            m_kerning.insert(at, pair);
        }
    }
    // The font has to leave the context before the context is deleted; GDI objects must not stay
    // selected in a context that goes away, nor be deleted while selected.
    SelectObject(dc, previous);
    DeleteDC(dc);
    m_height = m_metrics.tmHeight;
    m_ascent = m_metrics.tmAscent;
    m_descent = m_metrics.tmDescent;
    m_external_leading = m_metrics.tmExternalLeading;
}

D3D8Font::~D3D8Font()
{
    // The D3DX font was made from the GDI font, so it is released first.
    if (m_font)
        m_font->Release();
    if (m_gdi_font)
        DeleteObject(m_gdi_font);
}

// DT_CALCRECT grows the rectangle instead of drawing. It starts at the origin, so its right and
// bottom edges are the width and height. The external leading is counted here, whereas
// D3D8Device::calc_text leaves it out.
std::pair<long, long> D3D8Font::measure(const wchar_t* text, long length)
{
    if (!m_font || !text || text[0] == L'\0')
        return { 0, 0 };
    length = text_length(text, length);
    if (length <= 0)
        return { 0, 0 };
    RECT rect { 0, 0, 0, 0 };
    m_font->DrawTextW(text, static_cast<INT>(length), &rect, DT_CALCRECT | DT_EXTERNALLEADING, 0xFF000000);
    return { rect.right, rect.bottom };
}

// Draws with this font's own D3DX font, whichever font the device has selected. A null colour
// gives white here; the device's text colour is not consulted.
void D3D8Font::draw(const wchar_t* text, long length, long x, long y, const Color* colour)
{
    if (!m_font || !text || text[0] == L'\0')
        return;
    length = text_length(text, length);
    if (length <= 0)
        return;
    // The rectangle is only the text's origin: clipping to it would hide every character.
    RECT rect { static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x), static_cast<LONG>(y) };
    m_font->DrawTextW(text, static_cast<INT>(length), &rect, DT_EXTERNALLEADING | DT_NOCLIP, text_colour(colour));
}

long D3D8Font::kerning(wchar_t first, wchar_t second, RenderDevice*)
{
    // The last pair has the greatest first character, so a greater one cannot be in the list. If
    // the last pair starts with 'W' (87), asking for 'a' (97) returns 0 without a search.
    if (m_kerning.empty() || m_kerning.back().first < first)
        return 0;
    const kerning_pair key { first, second, 0 };
    auto found = std::lower_bound(m_kerning.begin(), m_kerning.end(), key,
        [](const kerning_pair& a, const kerning_pair& b) {
            return a.first != b.first ? a.first < b.first : a.second < b.second;
        });
    if (found == m_kerning.end() || found->first != first || found->second != second)
        return 0;
    return found->amount;
}

// Swaps the list out under the lock and destroys it after the lock is free. Fonts still held
// elsewhere live on, and a capacity that has grown is kept.
void D3D8Device::clear_font_cache()
{
    std::list<FontCache::Entry> entries;
    FontCache& cache = font_cache();
    {
        std::lock_guard guard(cache.lock);
        entries.swap(cache.entries);
    }
}

std::pair<std::size_t, std::size_t> D3D8Device::font_cache_size()
{
    FontCache& cache = font_cache();
    // One lock covers both numbers, so they belong to the same moment.
    std::lock_guard guard(cache.lock);
    return { cache.entries.size(), cache.capacity };
}

void D3D8Device::release_font()
{
    if (D3D8Font* font = device_font(m_font)) {
        // The counterpart of the Begin made in select_font; it has to come before the reset, which
        // may destroy the font.
        if (font->d3dx_font())
            font->d3dx_font()->End();
    }
    m_font.reset();
}

// Returns null when either the GDI font or the D3DX font cannot be made. A cached font is returned
// as it is, so several callers may share one object.
std::shared_ptr<Font> D3D8Device::create_font(const logical_font& description)
{
    if (std::shared_ptr<Font> cached = cached_font(description))
        return cached;

    LOGFONTA log_font {};
    // A negative lfHeight asks GDI for the character height rather than the cell height. labs
    // makes the sign of the size irrelevant: 16 and -16 pixels both give -16.
    log_font.lfHeight = -std::labs(to_pixels_y(description.size, this));
    const double weight = description.weight.value;
    // Percent and factor are relative to 400, the normal weight: 175 percent and a factor of 1.75
    // both give 700. Other kinds are taken as the weight itself, with the fraction cut off.
    if (description.weight.kind == unit_percent)
        log_font.lfWeight = static_cast<LONG>(std::trunc(400.0 * weight / 100.0));
    else if (description.weight.kind == unit_factor)
        log_font.lfWeight = static_cast<LONG>(std::trunc(400.0 * weight));
    else
        log_font.lfWeight = static_cast<LONG>(std::trunc(weight));
    log_font.lfItalic = (description.style & logical_font::italic) ? 1 : 0;
    log_font.lfUnderline = (description.style & logical_font::underline) ? 1 : 0;
    log_font.lfStrikeOut = (description.style & logical_font::strikeout) ? 1 : 0;
    log_font.lfCharSet = DEFAULT_CHARSET;
    log_font.lfQuality = ANTIALIASED_QUALITY;
    if (!description.face.empty()) {
        char face[LF_FACESIZE] = {};
        // A face that cannot be converted is treated like none at all: the name stays empty and
        // GDI picks a face from the other fields.
        if (std::wcstombs(face, description.face.c_str(), LF_FACESIZE - 1) == static_cast<std::size_t>(-1))
            face[0] = '\0';
        face[LF_FACESIZE - 1] = '\0';
        std::memcpy(log_font.lfFaceName, face, sizeof face);
    }

    HFONT gdi_font = CreateFontIndirectA(&log_font);
    if (!gdi_font)
        return nullptr;
    ID3DXFont* d3dx_font = nullptr;
    // No D3D8Font owns the GDI font yet, so a failure has to delete it here.
    if (!m_device || FAILED(D3DXCreateFont(m_device, gdi_font, &d3dx_font)) || !d3dx_font) {
        DeleteObject(gdi_font);
        return nullptr;
    }
    // From here on the D3D8Font owns both objects and frees them in its destructor.
    std::shared_ptr<Font> font(new D3D8Font(gdi_font, d3dx_font));
    cache_font(description, font);
    return font;
}

// Returns the font selected before. On a lost device the selection changes without any D3DX call.
std::shared_ptr<Font> D3D8Device::select_font(std::shared_ptr<Font> font)
{
    if (m_lost)
        return RenderDevice::select_font(std::move(font));
    if (D3D8Font* previous = device_font(m_font); previous && previous->d3dx_font())
        previous->d3dx_font()->End();
    std::shared_ptr<Font> previous = RenderDevice::select_font(std::move(font));
    // m_font is read again after the base call, so Begin goes to the font that is now selected.
    if (D3D8Font* selected = device_font(m_font); selected && selected->d3dx_font())
        selected->d3dx_font()->Begin();
    // render_text selects the font again while this flag is set; clearing it spares the next text
    // that step.
    m_stream_set = false;
    return previous;
}

std::shared_ptr<Font> D3D8Device::get_font() const
{
    return m_font;
}

long D3D8Device::get_kerning_pair(wchar_t first, wchar_t second, std::shared_ptr<Font> font) const
{
    const std::shared_ptr<Font>& used = font ? font : m_font;
    if (!used)
        return 0;
    // The cast is needed because kerning() takes a device that is not const; D3D8Font's version
    // ignores that argument.
    return used->kerning(first, second, const_cast<D3D8Device*>(this));
}

std::pair<long, long> D3D8Device::calc_text(const wchar_t* text, long length, std::shared_ptr<Font> font)
{
    D3D8Font* used = device_font(font ? font : m_font);
    if (!used || !used->d3dx_font() || !text)
        return { 0, 0 };
    length = text_length(text, length);
    if (length <= 0)
        return { 0, 0 };
    RECT rect { 0, 0, 0, 0 };
    used->d3dx_font()->DrawTextW(text, static_cast<INT>(length), &rect, DT_CALCRECT, 0xFF000000);
    return { rect.right, rect.bottom };
}

// Draws the character between two spaces, in the given colour, else the device's text colour, else
// white.
void D3D8Device::render_char(wchar_t c, long x, long y, const Color* colour, std::shared_ptr<Font> font)
{
    D3D8Font* used = device_font(font ? font : m_font);
    if (!used || !used->d3dx_font())
        return;
    ID3DXFont* d3dx_font = used->d3dx_font();
    const D3DCOLOR value = text_colour(colour ? colour : m_text_color.get());
    // Measures one space; its width w decides how far left the text has to start.
    RECT space { 0, 0, 0, 0 };
    d3dx_font->DrawTextW(L" ", 1, &space, DT_CALCRECT | DT_NOCLIP, value);
    const long w = space.right;
    // The leading space is drawn left of x so that the character itself starts at x: with x = 20
    // and w = 5 the text starts at 15 and the space fills 15 to 20. With x = 3 it would start at
    // -2, so the space is left out below.
    if (x - w >= 0) {
        const wchar_t text[] = { L' ', c, L' ', L'\0' };
        RECT rect { static_cast<LONG>(x - w), static_cast<LONG>(y), static_cast<LONG>(x), static_cast<LONG>(y) };
        d3dx_font->DrawTextW(text, 3, &rect, DT_NOCLIP, value);
        return;
    }
    const wchar_t text[] = { c, L' ', L'\0' };
    RECT rect { 0, static_cast<LONG>(y), static_cast<LONG>(x), static_cast<LONG>(y) };
    d3dx_font->DrawTextW(text, 2, &rect, DT_NOCLIP, value);
}

void D3D8Device::render_text(const wchar_t* text, long length, long x, long y, const Color* colour,
    std::shared_ptr<Font> font)
{
    // Text is drawn only while a scene is open.
    if (m_scene_count <= 0)
        return;
    std::shared_ptr<Font> used = font ? font : m_font;
    if (!device_font(used) || !text)
        return;
    // Selecting the font again calls its Begin anew and clears the flag. A font passed by the
    // caller thereby stays the selected one after this call.
    if (m_stream_set) {
        select_font(used);
        used = m_font;
    }
    D3D8Font* device = device_font(used);
    if (!device || !device->d3dx_font())
        return;
    length = text_length(text, length);
    if (length <= 0)
        return;
    // Works on a copy because a space is appended. An explicit length must not exceed the text,
    // since that many characters are read.
    std::wstring line(text, static_cast<std::size_t>(length));
    line += L' ';
    RECT rect { static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x), static_cast<LONG>(y) };
    device->d3dx_font()->DrawTextW(line.c_str(), static_cast<INT>(line.size()), &rect, DT_NOCLIP,
        text_colour(colour ? colour : m_text_color.get()));
}

}
