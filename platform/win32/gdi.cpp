// Device contexts, bitmaps, brushes and the text calls over the font engine.

#include "platform/win32/gdi_state.h"
#include "platform/win32/sdl_video.h"
#include "platform/win32/text.h"
#include "platform/win32/winuser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace win32::gdi {

namespace {

using Guard = std::lock_guard<std::mutex>;

// All GDI objects, device contexts included, by handle. Everything here is read and written with
// lock() held, and the helpers below that use the table expect their caller to hold it.
struct Table {
    std::unordered_map<void*, std::shared_ptr<Object>> objects;
    // Only grows, so a deleted object's handle is not given out again and a stale one is simply
    // not found. Handles also stay above the values 1 to 31, which brush_color takes for system
    // colours.
    std::uintptr_t next = 0x40000;
    std::unordered_map<int, HGDIOBJ> stock;
    std::unordered_map<HWND, HGDIOBJ> stores; // windows' backing stores
};

Table& table()
{
    // Never destroyed, so GDI calls made during process exit still find it.
    static Table* t = new Table;
    return *t;
}

HGDIOBJ add(std::shared_ptr<Object> object)
{
    Table& t = table();
    t.next += 4;
    auto handle = reinterpret_cast<HGDIOBJ>(t.next);
    t.objects.emplace(handle, std::move(object));
    return handle;
}

// Null for an unknown handle and also for an object of another type, so callers need one test for
// both. The pointer is good only while the lock is held, as another thread may erase the object.
template <typename T>
T* get(HGDIOBJ handle)
{
    auto& objects = table().objects;
    auto it = objects.find(handle);
    if (it == objects.end())
        return nullptr;
    return dynamic_cast<T*>(it->second.get());
}

// Lets DeleteObject leave the stock objects alone; the table of them is small enough to walk
// through.
bool is_stock(HGDIOBJ handle)
{
    for (auto& [index, h] : table().stock)
        if (h == handle)
            return true;
    return false;
}

// Makes a stock object on first request and returns the same handle from then on. An index without
// a case gives null and nothing is remembered for it.
HGDIOBJ stock(int index)
{
    Table& t = table();
    auto it = t.stock.find(index);
    if (it != t.stock.end())
        return it->second;
    std::shared_ptr<Object> object;
    switch (index) {
    case WHITE_BRUSH:
    case LTGRAY_BRUSH:
    case GRAY_BRUSH:
    case DKGRAY_BRUSH:
    case BLACK_BRUSH:
    case NULL_BRUSH: {
        // Indexed by the stock number itself, from WHITE_BRUSH, 0, to NULL_BRUSH, 5, so the order
        // of the colours must not change. The last one is only a filler, as a hollow brush paints
        // nothing.
        static const COLORREF colours[] = { RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
            RGB(64, 64, 64), RGB(0, 0, 0), 0 };
        auto b = std::make_shared<Brush>();
        b->color = colours[index];
        b->hollow = index == NULL_BRUSH;
        object = b;
        break;
    }
    case WHITE_PEN:
    case BLACK_PEN:
    case NULL_PEN: {
        auto pen = std::make_shared<Pen>();
        pen->color = index == WHITE_PEN ? RGB(255, 255, 255) : RGB(0, 0, 0);
        pen->style = index == NULL_PEN ? PS_NULL : PS_SOLID;
        object = pen;
        break;
    }
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT: {
        auto f = std::make_shared<Font>();
        bool system = index == SYSTEM_FONT;
        // In a LOGFONT a positive height is that of the whole cell, a negative one that of the
        // characters without the internal leading.
        f->logfont.lfHeight = system ? 16 : -11;
        f->logfont.lfWeight = system ? FW_BOLD : FW_NORMAL;
        f->logfont.lfQuality = ANTIALIASED_QUALITY;
        const wchar_t* face = system ? L"Arial" : L"Tahoma";
        std::wcsncpy(f->logfont.lfFaceName, face, LF_FACESIZE - 1);
        object = f;
        break;
    }
    default:
        return nullptr;
    }
    HGDIOBJ handle = add(std::move(object));
    t.stock.emplace(index, handle);
    return handle;
}

// A one-bit bitmap, black all over, since its bits are 0 and palette entry 0 is black. Sizes below
// 1 become 1.
std::shared_ptr<Bitmap> monochrome(int width, int height)
{
    auto b = std::make_shared<Bitmap>();
    b->width = std::max(width, 1);
    b->height = std::max(height, 1);
    b->bpp = 1;
    // Rows are padded to 16 bits: a width of 17 gives (32 / 16) * 2 = 4 bytes.
    b->stride = ((b->width + 15) / 16) * 2;
    b->top_down = true;
    b->palette = { RGBQUAD { 0, 0, 0, 0 }, RGBQUAD { 255, 255, 255, 0 } };
    b->storage.assign(static_cast<std::size_t>(b->stride) * b->height, 0);
    return b;
}

// The font a device context draws with: the selected one or the system font.
Font* dc_font(DC& dc)
{
    // DeleteObject does not refuse a font that is still selected, so the handle may have gone
    // stale. The system font is then selected in its place; as a stock object it cannot be
    // deleted, so the result is not null.
    if (Font* f = get<Font>(dc.font))
        return f;
    dc.font = stock(SYSTEM_FONT);
    return get<Font>(dc.font);
}

DC* find_dc(HDC handle)
{
    return get<DC>(handle);
}

// Takes the bits under the mask and scales them to 0 to 255, rounding to nearest. With mask 0x7C00
// and value 0x4000 the shift is 10, the maximum 31 and v is 16, which gives (4080 + 15) / 31 =
// 132. The mask's bits are expected to be adjacent.
int channel(DWORD value, DWORD mask)
{
    // A zero mask has no lowest bit, and the loop below would not end.
    if (!mask)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    DWORD max = mask >> shift;
    DWORD v = (value & mask) >> shift;
    return static_cast<int>((v * 255 + max / 2) / max);
}

// The reverse of channel: 132 under mask 0x7C00 becomes (132 * 31 + 127) / 255 = 16, shifted back
// to 0x4000. An eight-bit channel passes through both unchanged.
DWORD pack(int value, DWORD mask)
{
    if (!mask)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    DWORD max = mask >> shift;
    return ((static_cast<DWORD>(value) * max + 127) / 255) << shift;
}

// The layout of BI_RGB pixels: five bits for each colour at 16 bits, eight for each otherwise, red
// highest.
std::array<DWORD, 3> default_masks(int bpp)
{
    if (bpp == 16)
        return { 0x7C00, 0x03E0, 0x001F };
    return { 0xFF0000, 0x00FF00, 0x0000FF };
}

// Combines whole COLORREFs, which works because the operations act on each bit alone. The results
// of the inversions are cut to 24 bits, as ~ would also set the unused top byte.
COLORREF apply_rop(DWORD rop, COLORREF src, COLORREF dst, COLORREF pattern)
{
    switch (rop) {
    case SRCCOPY:
        return src;
    case SRCPAINT:
        return (src | dst) & 0xFFFFFF;
    case SRCAND:
        return src & dst;
    case SRCINVERT:
        return (src ^ dst) & 0xFFFFFF;
    case NOTSRCCOPY:
        return ~src & 0xFFFFFF;
    case DSTINVERT:
        return ~dst & 0xFFFFFF;
    case PATCOPY:
        return pattern;
    case BLACKNESS:
        return 0;
    case WHITENESS:
        return 0xFFFFFF;
    default:
        // BitBlt turns away unknown codes through known_rop before it gets here. A new operation
        // has to be added here and in known_rop, and in uses_source if it reads the source.
        return dst;
    }
}

// Decides whether BitBlt looks at its source handle at all; for the other operations it may be
// null.
bool uses_source(DWORD rop)
{
    return rop == SRCCOPY || rop == SRCPAINT || rop == SRCAND || rop == SRCINVERT || rop == NOTSRCCOPY;
}

bool known_rop(DWORD rop)
{
    return uses_source(rop) || rop == DSTINVERT || rop == PATCOPY || rop == BLACKNESS || rop == WHITENESS;
}

// The rectangle is a copy and is cut to the bitmap first, so callers may pass any coordinates. One
// that is empty or reversed after that draws nothing.
void fill(Bitmap& b, RECT r, COLORREF color)
{
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    r.right = std::min<LONG>(r.right, b.width);
    r.bottom = std::min<LONG>(r.bottom, b.height);
    for (LONG y = r.top; y < r.bottom; ++y)
        for (LONG x = r.left; x < r.right; ++x)
            b.set(x, y, color);
}

// Gives the colour to paint with, and sets hollow when nothing should be painted.
COLORREF brush_color(HBRUSH brush, bool& hollow)
{
    hollow = false;
    auto value = reinterpret_cast<std::uintptr_t>(brush);
    // By Windows convention a system colour index plus one may stand in for a brush handle:
    // COLOR_WINDOW + 1 is 6 and asks GetSysColor for 5.
    if (value > 0 && value <= 31)
        return GetSysColor(static_cast<int>(value - 1));
    if (Brush* b = get<Brush>(brush)) {
        hollow = b->hollow;
        return b->color;
    }
    // A null, deleted or foreign handle counts as hollow, so painting with it leaves the pixels
    // alone.
    hollow = true;
    return 0;
}

// One body for both LOGFONT kinds. The fields are copied one by one into the wide form, the only
// one kept, and just the face name needs a conversion.
template <typename LF>
HFONT create_font(const LF* lf)
{
    if (!lf) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto f = std::make_shared<Font>();
    LOGFONTW& w = f->logfont;
    w.lfHeight = lf->lfHeight;
    w.lfWidth = lf->lfWidth;
    w.lfEscapement = lf->lfEscapement;
    w.lfOrientation = lf->lfOrientation;
    w.lfWeight = lf->lfWeight;
    w.lfItalic = lf->lfItalic;
    w.lfUnderline = lf->lfUnderline;
    w.lfStrikeOut = lf->lfStrikeOut;
    w.lfCharSet = lf->lfCharSet;
    w.lfOutPrecision = lf->lfOutPrecision;
    w.lfClipPrecision = lf->lfClipPrecision;
    w.lfQuality = lf->lfQuality;
    w.lfPitchAndFamily = lf->lfPitchAndFamily;
    std::wstring face;
    // The name may fill its array without a terminator, so the search for its end is bounded by
    // LF_FACESIZE.
    if constexpr (std::is_same_v<LF, LOGFONTA>)
        face = win32::detail::widen(std::string(lf->lfFaceName, strnlen(lf->lfFaceName, LF_FACESIZE)));
    else
        face.assign(lf->lfFaceName, wcsnlen(lf->lfFaceName, LF_FACESIZE));
    // Leaves at least one place in lfFaceName for the terminator.
    face.resize(std::min<std::size_t>(face.size(), LF_FACESIZE - 1));
    std::copy(face.begin(), face.end(), w.lfFaceName);
    // Taken only for the table; the font was built without the lock, as nobody else can see it
    // yet.
    Guard g(lock());
    return static_cast<HFONT>(add(std::move(f)));
}

// A negative length means up to the terminator, and null text gives an empty string. The copy is
// made before the caller takes the GDI lock.
std::wstring text_of(const char* text, int length)
{
    if (!text)
        return {};
    std::size_t n = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
    return win32::detail::widen(std::string_view(text, n));
}

std::wstring text_of(const wchar_t* text, int length)
{
    if (!text)
        return {};
    std::size_t n = length < 0 ? std::wcslen(text) : static_cast<std::size_t>(length);
    return std::wstring(text, n);
}

// The width is the plain sum of the characters' advances, without kerning. text_out uses the same
// advances, so measured and drawn text agree as long as no dx is given. The height is the font's,
// even for empty text.
BOOL text_extent(HDC dc, const std::wstring& text, SIZE* size)
{
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Guard g(lock());
    DC* d = find_dc(dc);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Font* f = dc_font(*d);
    TEXTMETRICW tm;
    font_metrics(*f, tm);
    LONG width = 0;
    for (wchar_t c : text)
        width += font_advance(*f, c);
    *size = SIZE { width, tm.tmHeight };
    return TRUE;
}

// Works out advances, alignment and baseline, paints the backgrounds, and then draws glyphs and
// lines over them. The parameter text is already wide, and dx, when given, must hold one advance
// for each of its characters.
BOOL text_out(HDC dc, int x, int y, UINT options, const RECT* rect, const std::wstring& text, const INT* dx)
{
    Guard g(lock());
    DC* d = find_dc(dc);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Bitmap* target = get<Bitmap>(d->bitmap);
    // A window's context has no bitmap while its client area is empty, so there is nothing to draw
    // on.
    if (!target) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    Font* f = dc_font(*d);
    TEXTMETRICW tm;
    font_metrics(*f, tm);
    std::vector<int> advances(text.size());
    int total = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        advances[i] = dx ? dx[i] : font_advance(*f, text[i]);
        total += advances[i];
    }
    // With TA_UPDATECP the current position replaces the x and y passed in.
    if (d->align & TA_UPDATECP) {
        x = d->position.x;
        y = d->position.y;
    }
    // These flags share bits: TA_CENTER contains TA_RIGHT, and TA_LEFT is 0. So the masked value
    // is compared as a whole and not tested bit by bit. For x 100 and a total of 50, centred text
    // starts at 75 and right-aligned text at 50.
    UINT horizontal = d->align & (TA_CENTER | TA_RIGHT | TA_LEFT);
    int left = x;
    if (horizontal == TA_CENTER)
        left = x - total / 2;
    else if (horizontal == TA_RIGHT)
        left = x - total;
    // TA_BASELINE includes the bit of TA_BOTTOM, so this one mask separates the two from TA_TOP,
    // which is 0. From the top, y 10 and an ascent of 13 put the baseline at 23.
    UINT vertical = d->align & TA_BASELINE;
    int baseline = vertical == TA_BASELINE ? y : vertical == TA_BOTTOM ? y - tm.tmDescent : y + tm.tmAscent;
    const RECT* clip = (options & ETO_CLIPPED) && rect ? rect : nullptr;
    // ETO_OPAQUE fills the rectangle whatever the background mode is; the mode only governs the
    // cell behind the text. Both come before the glyphs, which they would otherwise cover.
    if ((options & ETO_OPAQUE) && rect)
        fill(*target, *rect, d->bk_color);
    if (d->bk_mode == OPAQUE) {
        // The cell spans the summed advances and the font's full height, cut to the clip when
        // there is one. If that leaves it reversed, fill paints nothing.
        RECT cell { left, baseline - tm.tmAscent, left + total, baseline + tm.tmDescent };
        if (clip)
            cell = RECT { std::max(cell.left, clip->left), std::max(cell.top, clip->top),
                std::min(cell.right, clip->right), std::min(cell.bottom, clip->bottom) };
        fill(*target, cell, d->bk_color);
    }
    // The left edge of each character: advances 5, 7 and 6 from left 10 give 10, 15 and 22.
    std::vector<int> xs(text.size());
    int pen = left;
    for (std::size_t i = 0; i < text.size(); ++i) {
        xs[i] = pen;
        pen += advances[i];
    }
    font_draw(*f, *target, text, xs, baseline, d->text_color, clip);
    int under = 0, under_size = 0, strike = 0, strike_size = 0;
    font_lines(*f, under, under_size, strike, strike_size);
    // Underline and strike-out run along the whole width, with offsets counted from the baseline.
    // A size of 0 is drawn one pixel thick so that it does not vanish.
    auto line = [&](int offset, int size) {
        RECT r { left, baseline + offset, left + total, baseline + offset + std::max(size, 1) };
        if (clip)
            r = RECT { std::max(r.left, clip->left), std::max(r.top, clip->top), std::min(r.right, clip->right),
                std::min(r.bottom, clip->bottom) };
        fill(*target, r, d->text_color);
    };
    if (f->logfont.lfUnderline)
        line(under, under_size);
    if (f->logfont.lfStrikeOut)
        line(strike, strike_size);
    // The position moves to where the next piece of text joins on: right by the total for
    // left-aligned text, left for right-aligned text. Centred text leaves it where it was.
    if (d->align & TA_UPDATECP) {
        if (horizontal == TA_LEFT)
            d->position.x += total;
        else if (horizontal == TA_RIGHT)
            d->position.x -= total;
    }
    return TRUE;
}

// The two TEXTMETRIC kinds differ only in the type of the four character fields, so one body
// copies both, field by field.
template <typename TM>
BOOL text_metrics(HDC dc, TM* out)
{
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Guard g(lock());
    DC* d = find_dc(dc);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    TEXTMETRICW tm;
    font_metrics(*dc_font(*d), tm);
    out->tmHeight = tm.tmHeight;
    out->tmAscent = tm.tmAscent;
    out->tmDescent = tm.tmDescent;
    out->tmInternalLeading = tm.tmInternalLeading;
    out->tmExternalLeading = tm.tmExternalLeading;
    out->tmAveCharWidth = tm.tmAveCharWidth;
    out->tmMaxCharWidth = tm.tmMaxCharWidth;
    out->tmWeight = tm.tmWeight;
    out->tmOverhang = tm.tmOverhang;
    out->tmDigitizedAspectX = tm.tmDigitizedAspectX;
    out->tmDigitizedAspectY = tm.tmDigitizedAspectY;
    if constexpr (std::is_same_v<TM, TEXTMETRICA>) {
        // The narrow structure has one byte for each of these characters; a larger code becomes
        // 0xFF instead of losing its high bits.
        auto narrow_char = [](WCHAR c) { return static_cast<BYTE>(std::min<WCHAR>(c, 0xFF)); };
        out->tmFirstChar = narrow_char(tm.tmFirstChar);
        out->tmLastChar = narrow_char(tm.tmLastChar);
        out->tmDefaultChar = narrow_char(tm.tmDefaultChar);
        out->tmBreakChar = narrow_char(tm.tmBreakChar);
    } else {
        out->tmFirstChar = tm.tmFirstChar;
        out->tmLastChar = tm.tmLastChar;
        out->tmDefaultChar = tm.tmDefaultChar;
        out->tmBreakChar = tm.tmBreakChar;
    }
    out->tmItalic = tm.tmItalic;
    out->tmUnderlined = tm.tmUnderlined;
    out->tmStruckOut = tm.tmStruckOut;
    out->tmPitchAndFamily = tm.tmPitchAndFamily;
    out->tmCharSet = tm.tmCharSet;
    return TRUE;
}

DWORD kerning_pairs(HDC dc, DWORD count, KERNINGPAIR* pairs, bool narrow)
{
    Guard g(lock());
    DC* d = find_dc(dc);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::vector<KERNINGPAIR> all = font_kerning(*dc_font(*d));
    // The narrow call leaves out pairs with a character above 0xFF, and does so before counting,
    // so the count it reports matches what it can deliver.
    if (narrow)
        std::erase_if(all, [](const KERNINGPAIR& p) { return p.wFirst > 0xFF || p.wSecond > 0xFF; });
    // Without a buffer the answer is the number of pairs, from which the caller sizes its second
    // call. With one, at most count pairs are copied and the number copied is returned.
    if (!pairs || count == 0)
        return static_cast<DWORD>(all.size());
    DWORD n = std::min<DWORD>(count, static_cast<DWORD>(all.size()));
    std::copy_n(all.begin(), n, pairs);
    return n;
}

// Follows GetObject's rule: a null buffer asks for the size needed, a buffer that is too small
// gives 0, otherwise the structure is copied and its size returned. The flag wide matters for
// fonts alone.
int object_info(HGDIOBJ object, int size, LPVOID buffer, bool wide)
{
    Guard g(lock());
    auto& objects = table().objects;
    auto it = objects.find(object);
    if (it == objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    Object* o = it->second.get();
    if (auto* b = dynamic_cast<Bitmap*>(o)) {
        // The pixel pointer is given out for DIB sections only. It points at the live storage, not
        // at a copy.
        BITMAP bm { 0, b->width, b->height, b->stride, 1, static_cast<WORD>(b->bpp),
            b->dib ? b->storage.data() : nullptr };
        if (!buffer)
            return b->dib ? sizeof(DIBSECTION) : sizeof(BITMAP);
        // A DIB section given room for only a BITMAP falls through to the shorter answer below.
        if (b->dib && size >= static_cast<int>(sizeof(DIBSECTION))) {
            DIBSECTION ds {};
            ds.dsBm = bm;
            ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
            ds.dsBmih.biWidth = b->width;
            // The sign carries the row order, as CreateDIBSection reads it: negative for rows
            // stored from the top.
            ds.dsBmih.biHeight = b->top_down ? -b->height : b->height;
            ds.dsBmih.biPlanes = 1;
            ds.dsBmih.biBitCount = static_cast<WORD>(b->bpp);
            ds.dsBmih.biCompression = b->compression;
            ds.dsBmih.biSizeImage = static_cast<DWORD>(b->stride * b->height);
            ds.dsBmih.biClrUsed = static_cast<DWORD>(b->palette.size());
            if (b->compression == BI_BITFIELDS)
                std::copy(b->masks.begin(), b->masks.end(), ds.dsBitfields);
            std::memcpy(buffer, &ds, sizeof ds);
            return sizeof ds;
        }
        if (size < static_cast<int>(sizeof(BITMAP)))
            return 0;
        std::memcpy(buffer, &bm, sizeof bm);
        return sizeof bm;
    }
    if (auto* f = dynamic_cast<Font*>(o)) {
        if (wide) {
            if (!buffer)
                return sizeof(LOGFONTW);
            if (size < static_cast<int>(sizeof(LOGFONTW)))
                return 0;
            std::memcpy(buffer, &f->logfont, sizeof(LOGFONTW));
            return sizeof(LOGFONTW);
        }
        if (!buffer)
            return sizeof(LOGFONTA);
        if (size < static_cast<int>(sizeof(LOGFONTA)))
            return 0;
        LOGFONTA a {};
        // Up to the face name both LOGFONT kinds have the same layout, so that part is copied in
        // one piece.
        std::memcpy(&a, &f->logfont, offsetof(LOGFONTA, lfFaceName));
        std::string face = win32::detail::narrow(f->logfont.lfFaceName);
        // One byte is left for the terminator, which is already there because the structure starts
        // zeroed.
        face.resize(win32::detail::utf8_prefix(face, LF_FACESIZE - 1));
        std::memcpy(a.lfFaceName, face.data(), face.size());
        std::memcpy(buffer, &a, sizeof a);
        return sizeof a;
    }
    if (auto* b = dynamic_cast<Brush*>(o)) {
        if (!buffer)
            return sizeof(LOGBRUSH);
        if (size < static_cast<int>(sizeof(LOGBRUSH)))
            return 0;
        LOGBRUSH lb { b->hollow ? BS_NULL : BS_SOLID, b->color, 0 };
        std::memcpy(buffer, &lb, sizeof lb);
        return sizeof lb;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

}

// The one lock over the table and every object in it. It is not recursive, so code that holds it
// must not call the exported functions that take it. Like the table it is never destroyed.
std::mutex& lock()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

// Reads one pixel as a COLORREF in any of the supported depths; CLR_INVALID outside the bitmap.
// The caller holds the lock.
COLORREF Bitmap::get(int x, int y)
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return CLR_INVALID;
    const BYTE* r = row(y);
    switch (bpp) {
    case 1:
    case 4:
    case 8: {
        // The leftmost pixel sits in the highest bits of a byte. At 1 bit, x 10 is in byte 1 with
        // a shift of 5; at 4 bits, x 3 is the low half of byte 1.
        int per_byte = 8 / bpp;
        int shift = (per_byte - 1 - x % per_byte) * bpp;
        int index = (r[x / per_byte] >> shift) & ((1 << bpp) - 1);
        // A palette may be shorter than the depth allows, since CreateDIBSection honours
        // biClrUsed; an index beyond it reads as black.
        if (index >= static_cast<int>(palette.size()))
            return 0;
        const RGBQUAD& q = palette[index];
        return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
    case 16: {
        // The low byte comes first.
        DWORD v = r[x * 2] | (r[x * 2 + 1] << 8);
        auto m = compression == BI_BITFIELDS ? masks : default_masks(16);
        return RGB(channel(v, m[0]), channel(v, m[1]), channel(v, m[2]));
    }
    case 24:
        // Stored as blue, green, red, the opposite of the order RGB takes.
        return RGB(r[x * 3 + 2], r[x * 3 + 1], r[x * 3]);
    case 32: {
        DWORD v;
        std::memcpy(&v, r + x * 4, 4);
        auto m = compression == BI_BITFIELDS ? masks : default_masks(32);
        return RGB(channel(v, m[0]), channel(v, m[1]), channel(v, m[2]));
    }
    default:
        return 0;
    }
}

// Writes the nearest colour the format can hold, so get may return a different one afterwards.
// Points outside the bitmap are ignored.
void Bitmap::set(int x, int y, COLORREF c)
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return;
    BYTE* r = row(y);
    int red = GetRValue(c), green = GetGValue(c), blue = GetBValue(c);
    switch (bpp) {
    case 1:
    case 4:
    case 8: {
        // Finds the palette entry with the smallest squared distance; on a tie the first one
        // stays. The search runs for each pixel, so filling an 8-bit bitmap costs up to 256
        // comparisons a pixel.
        int best = 0;
        long best_distance = -1;
        for (std::size_t i = 0; i < palette.size(); ++i) {
            const RGBQUAD& q = palette[i];
            long d = (q.rgbRed - red) * (q.rgbRed - red) + (q.rgbGreen - green) * (q.rgbGreen - green)
                + (q.rgbBlue - blue) * (q.rgbBlue - blue);
            if (best_distance < 0 || d < best_distance) {
                best_distance = d;
                best = static_cast<int>(i);
            }
        }
        int per_byte = 8 / bpp;
        int shift = (per_byte - 1 - x % per_byte) * bpp;
        BYTE mask = static_cast<BYTE>(((1 << bpp) - 1) << shift);
        BYTE& cell = r[x / per_byte];
        // Replaces only this pixel's bits, since the byte holds its neighbours too.
        cell = static_cast<BYTE>((cell & ~mask) | ((best << shift) & mask));
        break;
    }
    case 16: {
        auto m = compression == BI_BITFIELDS ? masks : default_masks(16);
        DWORD v = pack(red, m[0]) | pack(green, m[1]) | pack(blue, m[2]);
        r[x * 2] = static_cast<BYTE>(v & 0xFF);
        r[x * 2 + 1] = static_cast<BYTE>((v >> 8) & 0xFF);
        break;
    }
    case 24:
        r[x * 3] = static_cast<BYTE>(blue);
        r[x * 3 + 1] = static_cast<BYTE>(green);
        r[x * 3 + 2] = static_cast<BYTE>(red);
        break;
    case 32: {
        // The top byte of a BI_RGB pixel is unused: drawing leaves 0 there,
        // which is how callers tell drawn pixels from those they marked.
        // Bits outside explicit masks are kept.
        auto m = compression == BI_BITFIELDS ? masks : default_masks(32);
        DWORD keep = 0;
        if (compression == BI_BITFIELDS) {
            DWORD old;
            std::memcpy(&old, r + x * 4, 4);
            keep = old & ~(m[0] | m[1] | m[2]);
        }
        DWORD v = keep | pack(red, m[0]) | pack(green, m[1]) | pack(blue, m[2]);
        std::memcpy(r + x * 4, &v, 4);
        break;
    }
    default:
        break;
    }
}

// A window's backing store, made or resized to the client size; the handle
// stays the same across sizes, so the window's device contexts follow.
HGDIOBJ backing_store(HWND window, int width, int height)
{
    // The caller holds the lock and passes a width and height above 0, as window_dc does.
    Table& t = table();
    auto found = t.stores.find(window);
    Bitmap* old = found == t.stores.end() ? nullptr : get<Bitmap>(found->second);
    if (old && old->width == width && old->height == height)
        return found->second;
    auto b = std::make_shared<Bitmap>();
    b->width = width;
    b->height = height;
    b->bpp = 32;
    b->stride = width * 4;
    b->top_down = true;
    b->dib = true;
    b->masks = default_masks(32);
    // All bytes 0xFF make a new store, or the part added by growing, white.
    b->storage.assign(static_cast<std::size_t>(b->stride) * height, 0xFF);
    if (old) {
        // Keeps the top left part common to both sizes. The rows can be copied whole, as both
        // bitmaps have 32-bit pixels.
        const int w = std::min(width, old->width);
        for (int y = 0; y < std::min(height, old->height); ++y)
            std::memcpy(b->row(y), old->row(y), static_cast<std::size_t>(w) * 4);
        // Putting the new bitmap under the old handle frees the old one, so the pointer old must
        // not be used after this line.
        t.objects[found->second] = std::move(b);
        return found->second;
    }
    HGDIOBJ handle = add(std::move(b));
    t.stores.emplace(window, handle);
    return handle;
}

// Pixels of a window's store (or white where it has none) with the stores of
// the given windows (client origin and clip in the first window's client
// coordinates, bottom first) composed over them.
struct Layer {
    HWND window;
    POINT origin;
    RECT clip;
};

// Builds a new bitmap that is not in the table yet; BitBlt adds it. The caller holds the lock,
// since the stores are read here, and has gathered the layers beforehand. Later layers cover
// earlier ones.
std::shared_ptr<Bitmap> compose(const std::vector<Layer>& layers, int width, int height)
{
    auto out = std::make_shared<Bitmap>();
    out->width = std::max(width, 1);
    out->height = std::max(height, 1);
    out->bpp = 32;
    out->stride = out->width * 4;
    out->top_down = true;
    out->dib = true;
    out->masks = default_masks(32);
    out->storage.assign(static_cast<std::size_t>(out->stride) * out->height, 0xFF);
    for (const Layer& layer : layers) {
        auto found = table().stores.find(layer.window);
        Bitmap* from = found == table().stores.end() ? nullptr : get<Bitmap>(found->second);
        // A window that was never drawn to has no store and lets what lies below show through.
        if (!from)
            continue;
        const int ox = static_cast<int>(layer.origin.x), oy = static_cast<int>(layer.origin.y);
        // The part to copy is the overlap of the output, the layer's clip and the store's own
        // extent. With the origin at 50 and the clip starting at 60, copying starts at output
        // column 60 and store column 10.
        const int x0 = std::max({ 0, static_cast<int>(layer.clip.left), ox });
        const int y0 = std::max({ 0, static_cast<int>(layer.clip.top), oy });
        const int x1 = std::min({ out->width, static_cast<int>(layer.clip.right), ox + from->width });
        const int y1 = std::min({ out->height, static_cast<int>(layer.clip.bottom), oy + from->height });
        for (int y = y0; y < y1; ++y)
            if (x0 < x1)
                std::memcpy(out->row(y) + x0 * 4, from->row(y - oy) + (x0 - ox) * 4,
                    static_cast<std::size_t>(x1 - x0) * 4);
    }
    return out;
}

// The window and its visible descendants, bottom first, each clipped to its
// ancestors' client areas (read through the window calls, before the GDI lock).
void collect_layers(HWND window, POINT origin, RECT clip, std::vector<Layer>& layers)
{
    // The parent goes in before its children so that they are painted over it.
    layers.push_back({ window, origin, clip });
    std::vector<HWND> children;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    // GetWindow lists siblings from the top of the z-order down, so the list is walked backwards
    // to put the lowest first.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (!IsWindowVisible(*it))
            continue;
        RECT client {};
        GetClientRect(*it, &client);
        POINT at {};
        MapWindowPoints(*it, window, &at, 1);
        POINT child_origin { origin.x + at.x, origin.y + at.y };
        RECT child_clip { std::max(clip.left, child_origin.x), std::max(clip.top, child_origin.y),
            std::min(clip.right, child_origin.x + client.right), std::min(clip.bottom, child_origin.y + client.bottom) };
        // A child that is clipped away entirely ends the descent, because its own children are
        // clipped to it.
        if (child_clip.left < child_clip.right && child_clip.top < child_clip.bottom)
            collect_layers(*it, child_origin, child_clip, layers);
    }
}

// Makes a device context that draws into the window's backing store. Each call gives a new handle,
// but all contexts of one window share the one store, so what one draws the next one sees.
HDC window_dc(HWND window, int width, int height)
{
    Guard g(lock());
    auto d = std::make_shared<DC>(false);
    d->window = window;
    // With an empty client area the context gets no bitmap; text and fills then fail with
    // ERROR_NOT_SUPPORTED.
    if (window && width > 0 && height > 0)
        d->bitmap = backing_store(window, width, height);
    d->font = stock(SYSTEM_FONT);
    d->brush = stock(WHITE_BRUSH);
    d->pen = stock(BLACK_PEN);
    return static_cast<HDC>(add(std::move(d)));
}

// Only the context goes; the store and its pixels stay until drop_backing_store. Memory contexts
// are refused here, as they belong to DeleteDC.
bool release_window_dc(HDC dc)
{
    Guard g(lock());
    DC* d = find_dc(dc);
    if (!d || d->type != OBJ_DC)
        return false;
    table().objects.erase(dc);
    return true;
}

// Ends the window's pixels. A context still open on the window keeps the handle, which then finds
// no bitmap.
void drop_backing_store(HWND window)
{
    Guard g(lock());
    auto found = table().stores.find(window);
    if (found == table().stores.end())
        return;
    table().objects.erase(found->second);
    table().stores.erase(found);
}

// Takes the lock just for the lookup, so it must be called without it. An unknown handle gives
// null.
HWND dc_window(HDC dc)
{
    Guard g(lock());
    DC* d = find_dc(dc);
    return d ? d->window : nullptr;
}

BOOL scroll_dc(HDC dc, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update_region, LPRECT update)
{
    // Update regions are not supported; a caller that asks for one is refused before anything
    // moves.
    if (update_region) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The window's client area is read before the GDI lock is taken.
    RECT client {};
    if (HWND window = dc_window(dc))
        GetClientRect(window, &client);
    Guard g(lock());
    DC* d = find_dc(dc);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Bitmap* bitmap = get<Bitmap>(d->bitmap);
    // The area is the given rectangle, else the whole bitmap, else the client area, and is then
    // cut to the clip.
    RECT area = client;
    if (scroll)
        area = *scroll;
    else if (bitmap)
        area = RECT { 0, 0, bitmap->width, bitmap->height };
    if (clip)
        area = RECT { std::max(area.left, clip->left), std::max(area.top, clip->top),
            std::min(area.right, clip->right), std::min(area.bottom, clip->bottom) };
    const bool empty = area.left >= area.right || area.top >= area.bottom;
    // Where the moved pixels land inside the area; the rest of the area is uncovered.
    RECT moved { std::max(area.left, area.left + dx), std::max(area.top, area.top + dy),
        std::min(area.right, area.right + dx), std::min(area.bottom, area.bottom + dy) };
    const bool none_moved = empty || moved.left >= moved.right || moved.top >= moved.bottom;
    // The strip that the move leaves without fresh pixels. For an area from 0 to 100 and dx 10,
    // the pixels land in 10 to 100 and the strip is 0 to 10; with dx -10 it is 90 to 100. A
    // diagonal move uncovers an L shape, and a single rectangle can only describe that as the
    // whole area.
    RECT uncovered {};
    if (empty || (dx == 0 && dy == 0))
        uncovered = RECT {};
    else if (none_moved || (dx != 0 && dy != 0))
        uncovered = area;
    else if (dx > 0)
        uncovered = RECT { area.left, area.top, moved.left, area.bottom };
    else if (dx < 0)
        uncovered = RECT { moved.right, area.top, area.right, area.bottom };
    else if (dy > 0)
        uncovered = RECT { area.left, area.top, area.right, moved.top };
    else
        uncovered = RECT { area.left, moved.bottom, area.right, area.bottom };
    // Filled in before the early return below, so the caller learns the uncovered part even when
    // no pixel moves.
    if (update)
        *update = uncovered;
    if (!bitmap || none_moved || (dx == 0 && dy == 0))
        return TRUE;
    // Clip the moved rectangle to the bitmap, then copy rows in the order that
    // never reads a row or pixel already overwritten.
    moved = RECT { std::max<LONG>(moved.left, std::max(0, dx)), std::max<LONG>(moved.top, std::max(0, dy)),
        std::min<LONG>(moved.right, bitmap->width + std::min(0, dx)),
        std::min<LONG>(moved.bottom, bitmap->height + std::min(0, dy)) };
    if (moved.left >= moved.right || moved.top >= moved.bottom || bitmap->bpp < 8)
        return TRUE;
    const int bytes = bitmap->bpp / 8;
    const std::size_t span = static_cast<std::size_t>(moved.right - moved.left) * bytes;
    auto copy_row = [&](int y) {
        // memmove, because with a purely horizontal move source and target overlap within the same
        // row.
        std::memmove(bitmap->row(y) + moved.left * bytes, bitmap->row(y - dy) + (moved.left - dx) * bytes, span);
    };
    if (dy > 0)
        for (int y = moved.bottom - 1; y >= moved.top; --y)
            copy_row(y);
    else
        for (int y = moved.top; y < moved.bottom; ++y)
            copy_row(y);
    return TRUE;
}

}

using namespace win32::gdi;

extern "C" {

// The given context is only checked, and null is allowed; nothing is taken over from it. The new
// one starts with the stock font, brush and pen.
HDC CreateCompatibleDC(HDC dc)
{
    Guard g(lock());
    if (dc && !find_dc(dc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto d = std::make_shared<DC>(true);
    d->font = stock(SYSTEM_FONT);
    d->brush = stock(WHITE_BRUSH);
    d->pen = stock(BLACK_PEN);
    auto handle = static_cast<HDC>(add(std::move(d)));
    // As in Windows, a new memory context holds a one-pixel monochrome bitmap until another is
    // selected. It is marked as selected, so DeleteObject refuses it meanwhile.
    auto mono = monochrome(1, 1);
    mono->selected_in = handle;
    get<DC>(handle)->bitmap = add(mono);
    return handle;
}

BOOL DeleteDC(HDC dc)
{
    Guard g(lock());
    DC* d = find_dc(dc);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Releases whatever bitmap is selected, so that the caller can delete it or select it
    // elsewhere afterwards.
    if (Bitmap* b = get<Bitmap>(d->bitmap)) {
        b->selected_in = nullptr;
        // The default bitmap of a memory device context goes with it.
        if (b->bpp == 1 && b->width == 1 && b->height == 1 && !b->dib)
            table().objects.erase(d->bitmap);
    }
    table().objects.erase(dc);
    return TRUE;
}

// Puts the object in the slot for its type and returns what was there, which callers select again
// when they are done. The context does not own the object; it only remembers the handle.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    Guard g(lock());
    DC* d = find_dc(dc);
    auto& objects = table().objects;
    auto it = objects.find(object);
    if (!d || it == objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    Object* o = it->second.get();
    switch (o->type) {
    case OBJ_BITMAP: {
        auto* b = static_cast<Bitmap*>(o);
        // Bitmaps go into memory contexts only, and into one at a time; selecting one again where
        // it already is remains allowed.
        if (d->type != OBJ_MEMDC || (b->selected_in && b->selected_in != dc)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        HGDIOBJ old = d->bitmap;
        // The old bitmap is released before the new one is marked, so that reselecting the same
        // bitmap ends up marked and not released.
        if (Bitmap* ob = get<Bitmap>(old))
            ob->selected_in = nullptr;
        b->selected_in = dc;
        d->bitmap = object;
        return old;
    }
    case OBJ_FONT: {
        HGDIOBJ old = d->font;
        d->font = object;
        return old;
    }
    case OBJ_BRUSH: {
        HGDIOBJ old = d->brush;
        d->brush = object;
        return old;
    }
    case OBJ_PEN: {
        HGDIOBJ old = d->pen;
        d->pen = object;
        return old;
    }
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

// Returns the handle as it is stored, without looking whether the object still exists.
HGDIOBJ GetCurrentObject(HDC dc, UINT type)
{
    Guard g(lock());
    DC* d = find_dc(dc);
    if (!d)
        return nullptr;
    switch (type) {
    case OBJ_BITMAP:
        return d->bitmap;
    case OBJ_FONT:
        return d->font;
    case OBJ_BRUSH:
        return d->brush;
    case OBJ_PEN:
        return d->pen;
    default:
        return nullptr;
    }
}

int GetDeviceCaps(HDC dc, int index)
{
    {
        // The lock covers only the check of the handle and is released before the desktop is asked
        // for its size.
        Guard g(lock());
        if (!find_dc(dc)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
    }
    constexpr int kDpi = 96;
    RECT desk = win32::sdl::desktop();
    int width = desk.right - desk.left, height = desk.bottom - desk.top;
    switch (index) {
    case DRIVERVERSION:
        return 0x4000;
    case TECHNOLOGY:
        return DT_RASDISPLAY;
    case HORZSIZE:
        // Pixels to millimetres at the fixed 96 dots an inch: 1920 pixels give 1920 * 25.4 / 96 =
        // 508.
        return static_cast<int>(std::lround(width * 25.4 / kDpi));
    case VERTSIZE:
        return static_cast<int>(std::lround(height * 25.4 / kDpi));
    case HORZRES:
    case DESKTOPHORZRES:
        return width;
    case VERTRES:
    case DESKTOPVERTRES:
        return height;
    case BITSPIXEL:
        return 32;
    case PLANES:
        return 1;
    case NUMBRUSHES:
    case NUMPENS:
    case NUMCOLORS:
        // -1 is the customary answer of a device with more than 256 colours.
        return -1;
    case RASTERCAPS:
        return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV;
    case LOGPIXELSX:
    case LOGPIXELSY:
        return kDpi;
    case VREFRESH:
        return 60;
    default:
        return 0;
    }
}

// Drawing writes to the bitmaps at once, so no batch is waiting.
BOOL GdiFlush()
{
    return TRUE;
}

// Device contexts are refused here, as DeleteDC has more to undo. Fonts, brushes and pens are
// deleted even while selected: dc_font then falls back to the system font, LineTo draws nothing
// without its pen, and brush_color treats the lost brush as hollow.
BOOL DeleteObject(HGDIOBJ object)
{
    Guard g(lock());
    auto& objects = table().objects;
    auto it = objects.find(object);
    if (it == objects.end() || dynamic_cast<DC*>(it->second.get())) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Deleting a stock object reports success and does nothing, so callers need not tell stock
    // handles from their own.
    if (is_stock(object))
        return TRUE;
    if (auto* b = dynamic_cast<Bitmap*>(it->second.get()); b && b->selected_in)
        return FALSE; // a bitmap selected into a device context stays
    objects.erase(it);
    return TRUE;
}

int GetObjectA(HGDIOBJ object, int size, LPVOID buffer)
{
    return object_info(object, size, buffer, false);
}

int GetObjectW(HGDIOBJ object, int size, LPVOID buffer)
{
    return object_info(object, size, buffer, true);
}

// 0 for an unknown handle, without setting an error code.
DWORD GetObjectType(HGDIOBJ object)
{
    Guard g(lock());
    auto& objects = table().objects;
    auto it = objects.find(object);
    return it == objects.end() ? 0 : it->second->type;
}

HGDIOBJ GetStockObject(int index)
{
    Guard g(lock());
    return stock(index);
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD)
{
    // Cleared first, so every failure below leaves the caller with null instead of an old pointer.
    if (bits)
        *bits = nullptr;
    if (!info || section || usage != DIB_RGB_COLORS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    int bpp = h.biBitCount;
    bool valid_depth = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    // Explicit colour masks are accepted only at 16 and 32 bits.
    bool valid_compression
        = h.biCompression == BI_RGB || (h.biCompression == BI_BITFIELDS && (bpp == 16 || bpp == 32));
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1 || !valid_depth
        || !valid_compression || static_cast<long long>(h.biWidth) * std::llabs(h.biHeight) > (1LL << 28)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto b = std::make_shared<Bitmap>();
    b->width = h.biWidth;
    b->height = static_cast<int>(std::llabs(h.biHeight));
    // A negative height means rows stored from the top; the height itself is kept positive.
    b->top_down = h.biHeight < 0;
    b->bpp = bpp;
    b->dib = true;
    // Rows are padded to 32 bits: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4 gives
    // 16 bytes.
    b->stride = ((h.biWidth * bpp + 31) / 32) * 4;
    b->compression = h.biCompression;
    const auto* after_header = reinterpret_cast<const BYTE*>(info) + h.biSize;
    if (h.biCompression == BI_BITFIELDS)
        std::memcpy(b->masks.data(), after_header, sizeof(DWORD) * 3);
    if (bpp <= 8) {
        // A biClrUsed of 0 means the full table, 256 colours at 8 bits, and a larger count is cut
        // to that. info must be followed by as many entries.
        std::size_t colours = h.biClrUsed ? std::min<std::size_t>(h.biClrUsed, 1u << bpp) : (1u << bpp);
        b->palette.resize(colours);
        std::memcpy(b->palette.data(), after_header, colours * sizeof(RGBQUAD));
    }
    b->storage.assign(static_cast<std::size_t>(b->stride) * b->height, 0);
    // Taken before b is moved into the table. The move passes on the shared pointer and not the
    // Bitmap, so the address stays right for as long as the object exists.
    void* data = b->storage.data();
    Guard g(lock());
    if (dc && !find_dc(dc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HBITMAP handle = static_cast<HBITMAP>(add(std::move(b)));
    // The caller writes pixels through this pointer without the lock; it is good until the bitmap
    // is deleted.
    if (bits)
        *bits = data;
    return handle;
}

// The result depends on what is selected in the context: for a memory context that still has its
// initial monochrome bitmap, it is monochrome too. For 32-bit pixels pass a window's context or
// select a colour bitmap first.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height)
{
    Guard g(lock());
    DC* d = find_dc(dc);
    if (!d || width < 0 || height < 0) {
        SetLastError(d ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    Bitmap* current = get<Bitmap>(d->bitmap);
    if (width == 0 || height == 0 || (d->type == OBJ_MEMDC && current && current->bpp == 1))
        return static_cast<HBITMAP>(add(monochrome(width ? width : 1, height ? height : 1)));
    auto b = std::make_shared<Bitmap>();
    b->width = width;
    b->height = height;
    b->bpp = 32;
    b->stride = width * 4;
    b->top_down = true;
    // Starts out black. The dib flag stays unset, so GetObject gives out no pixel pointer for it.
    b->storage.assign(static_cast<std::size_t>(b->stride) * height, 0);
    return static_cast<HBITMAP>(add(std::move(b)));
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits)
{
    bool valid = planes == 1
        && (bits_per_pixel == 1 || bits_per_pixel == 4 || bits_per_pixel == 8 || bits_per_pixel == 16
            || bits_per_pixel == 24 || bits_per_pixel == 32);
    if (!valid || width < 0 || height < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<Bitmap> b;
    if (bits_per_pixel == 1 || width == 0 || height == 0) {
        b = monochrome(width, height);
    } else {
        b = std::make_shared<Bitmap>();
        b->width = width;
        b->height = height;
        b->bpp = static_cast<int>(bits_per_pixel);
        // CreateBitmap pads rows to 16 bits, not 32: 3 pixels of 24 bits are 72 bits, and (72 +
        // 15) / 16 * 2 gives 10 bytes.
        b->stride = ((width * b->bpp + 15) / 16) * 2;
        b->top_down = true;
        if (b->bpp <= 8)
            for (int i = 0; i < (1 << b->bpp); ++i) {
                // With no colour table to copy, the palette is an even grey ramp: at 4 bits entry
                // 1 is 255 / 15 = 17 and entry 15 is 255.
                BYTE v = static_cast<BYTE>(i * 255 / ((1 << b->bpp) - 1));
                b->palette.push_back(RGBQUAD { v, v, v, 0 });
            }
        b->storage.assign(static_cast<std::size_t>(b->stride) * height, 0);
    }
    // The caller's data must have the same row padding and fill the whole storage, as it is copied
    // in one piece.
    if (bits && width > 0 && height > 0)
        std::memcpy(b->storage.data(), bits, b->storage.size());
    Guard g(lock());
    return static_cast<HBITMAP>(add(std::move(b)));
}

// A window as source takes a detour: its picture is first composed into a temporary bitmap, and
// the function calls itself with that as source. The second call has a memory context, which
// belongs to no window, and so goes straight to the copying below.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop)
{
    // From a window: its pixels with its visible children's over them.
    if (HWND window = uses_source(rop) ? dc_window(source) : nullptr) {
        RECT client {};
        GetClientRect(window, &client);
        std::vector<Layer> layers;
        // Uses window calls and so runs before the lock is taken; composing and adding the picture
        // then happen under it.
        collect_layers(window, POINT {}, client, layers);
        HGDIOBJ picture = nullptr;
        {
            Guard g(lock());
            picture = add(compose(layers, client.right, client.bottom));
        }
        HDC composed = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(composed, picture);
        BOOL done = BitBlt(dest, x, y, width, height, composed, sx, sy, rop);
        // The old bitmap has to go back before the clean-up: DeleteObject refuses a selected
        // bitmap, and DeleteDC removes the context's initial one only while it is selected.
        SelectObject(composed, old);
        DeleteDC(composed);
        DeleteObject(picture);
        return done;
    }
    Guard g(lock());
    DC* d = find_dc(dest);
    if (!d || !known_rop(rop)) {
        SetLastError(d ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Bitmap* target = get<Bitmap>(d->bitmap);
    Bitmap* from = nullptr;
    if (uses_source(rop)) {
        DC* s = find_dc(source);
        if (!s) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        from = get<Bitmap>(s->bitmap);
        if (!from) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
    }
    if (!target) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    bool hollow = false;
    COLORREF pattern = brush_color(static_cast<HBRUSH>(d->brush), hollow);
    // Clip to the target and, with a source, to the source.
    int x0 = std::max(0, x), y0 = std::max(0, y);
    int x1 = std::min(target->width, x + width), y1 = std::min(target->height, y + height);
    // The source's edges are turned into target coordinates by adding x - sx. With x 5 and sx -3
    // the source begins at column 8, so copying starts there and reads source column 0.
    if (from) {
        x0 = std::max(x0, x - sx);
        y0 = std::max(y0, y - sy);
        x1 = std::min(x1, x - sx + from->width);
        y1 = std::min(y1, y - sy + from->height);
    }
    // Nothing left after clipping counts as success.
    if (x0 >= x1 || y0 >= y1)
        return TRUE;
    // Bytes can be copied as they are only when depth, compression, masks and palette all match.
    // Below 8 bits a pixel does not start on a byte, so those depths go pixel by pixel.
    bool same_format = from && from->bpp == target->bpp && from->bpp >= 8 && from->compression == target->compression
        && from->masks == target->masks && from->palette.size() == target->palette.size()
        && (from->palette.empty() || std::memcmp(from->palette.data(), target->palette.data(), from->palette.size() * sizeof(RGBQUAD)) == 0);
    if (rop == SRCCOPY && same_format) {
        int bytes = target->bpp / 8;
        std::size_t span = static_cast<std::size_t>(x1 - x0) * bytes;
        for (int row = y0; row < y1; ++row)
            std::memmove(target->row(row) + x0 * bytes, from->row(row - y + sy) + (x0 - x + sx) * bytes, span);
        return TRUE;
    }
    if (rop == SRCCOPY && from && from->bpp == 32 && from->compression == BI_RGB && target->bpp == 24
        && target->compression == BI_RGB) {
        // 32-bit pixels (blue, green, red, unused) to 24-bit ones: the commonest
        // conversion, that of a picture into a capture bitmap.
        for (int row = y0; row < y1; ++row) {
            const BYTE* in = from->row(row - y + sy) + (x0 - x + sx) * 4;
            BYTE* out = target->row(row) + x0 * 3;
            for (int col = x0; col < x1; ++col, in += 4, out += 3) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
            }
        }
        return TRUE;
    }
    // The general way: each pixel is read as a COLORREF, combined and stored again, which also
    // converts between depths. Operations without a source see 0 for it.
    for (int row = y0; row < y1; ++row)
        for (int col = x0; col < x1; ++col) {
            COLORREF src = from ? from->get(col - x + sx, row - y + sy) : 0;
            COLORREF dst = target->get(col, row);
            target->set(col, row, apply_rop(rop, src, dst, pattern));
        }
    return TRUE;
}

// Accepts a brush handle or a system colour index plus one, as brush_color reads them. The
// context's own brush plays no part.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Guard g(lock());
    DC* d = find_dc(dc);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    Bitmap* target = get<Bitmap>(d->bitmap);
    if (!target) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    bool hollow = false;
    COLORREF colour = brush_color(brush, hollow);
    // A hollow brush leaves the pixels alone, and the call still reports success.
    if (!hollow)
        fill(*target, *rect, colour);
    return 1;
}

COLORREF GetPixel(HDC dc, int x, int y)
{
    Guard g(lock());
    DC* d = find_dc(dc);
    Bitmap* b = d ? get<Bitmap>(d->bitmap) : nullptr;
    return b ? b->get(x, y) : CLR_INVALID;
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color)
{
    Guard g(lock());
    DC* d = find_dc(dc);
    Bitmap* b = d ? get<Bitmap>(d->bitmap) : nullptr;
    if (!b || x < 0 || y < 0 || x >= b->width || y >= b->height)
        return CLR_INVALID;
    b->set(x, y, color);
    // Reads the pixel back, because the format may not hold the exact colour: a red of 130 in a
    // 5-5-5 bitmap is stored as 16 and returned as 132.
    return b->get(x, y);
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    auto b = std::make_shared<Brush>();
    // Drops the top byte, which is no part of the colour.
    b->color = color & 0xFFFFFF;
    Guard g(lock());
    return static_cast<HBRUSH>(add(std::move(b)));
}

HPEN CreatePen(int style, int width, COLORREF color)
{
    auto pen = std::make_shared<Pen>();
    pen->style = style;
    // A width of 0 asks for a pen of one pixel.
    pen->width = std::max(width, 1);
    pen->color = color;
    Guard g(lock());
    return static_cast<HPEN>(add(std::move(pen)));
}

BOOL MoveToEx(HDC dc, int x, int y, LPPOINT old)
{
    Guard g(lock());
    DC* d = find_dc(dc);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The old position is handed out before it is overwritten.
    if (old)
        *old = d->position;
    d->position = POINT { x, y };
    return TRUE;
}

BOOL LineTo(HDC dc, int x, int y)
{
    Guard g(lock());
    DC* d = find_dc(dc);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const POINT from = d->position;
    // The current position moves even when there is no bitmap or no visible pen, so a chain of
    // LineTo calls keeps its shape.
    d->position = POINT { x, y };
    Bitmap* target = get<Bitmap>(d->bitmap);
    Pen* pen = get<Pen>(d->pen);
    if (!target || !pen || pen->style == PS_NULL)
        return TRUE;
    // Bresenham's walk, the end point left out; wide pens are squares centred on the line.
    const int dx = std::abs(x - from.x), dy = -std::abs(y - from.y);
    const int sx = from.x < x ? 1 : -1, sy = from.y < y ? 1 : -1;
    // Width 3 covers -1 to 1 around the line. An even width has no middle and reaches one further
    // right and down: width 4 covers -1 to 2.
    const int half = (pen->width - 1) / 2;
    // dy is kept negative, so a single error value serves both directions. From (0, 0) to (3, 1)
    // it starts at 3 - 1 = 2 and the pixels are (0, 0), (1, 0) and (2, 1); a line to its own
    // starting point draws nothing.
    int error = dx + dy;
    int px = static_cast<int>(from.x), py = static_cast<int>(from.y);
    while (px != x || py != y) {
        for (int oy = -half; oy < pen->width - half; ++oy)
            for (int ox = -half; ox < pen->width - half; ++ox) {
                const int cx = px + ox, cy = py + oy;
                if (cx >= 0 && cy >= 0 && cx < target->width && cy < target->height)
                    target->set(cx, cy, pen->color);
            }
        // Computed once for both tests; the first test changes error, and using the new value in
        // the second would bend the line.
        const int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            px += sx;
        }
        if (twice <= dx) {
            error += dx;
            py += sy;
        }
    }
    return TRUE;
}

HFONT CreateFontIndirectA(const LOGFONTA* font)
{
    return create_font(font);
}

HFONT CreateFontIndirectW(const LOGFONTW* font)
{
    return create_font(font);
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
    DWORD strike_out, DWORD char_set, DWORD out_precision, DWORD clip_precision, DWORD quality,
    DWORD pitch_and_family, LPCSTR face)
{
    LOGFONTA lf { height, width, escapement, orientation, weight, static_cast<BYTE>(italic),
        static_cast<BYTE>(underline), static_cast<BYTE>(strike_out), static_cast<BYTE>(char_set),
        static_cast<BYTE>(out_precision), static_cast<BYTE>(clip_precision), static_cast<BYTE>(quality),
        static_cast<BYTE>(pitch_and_family), {} };
    // One place fewer than the array holds: strncpy adds no terminator to a name that is too long,
    // and the zeroed structure supplies it.
    if (face)
        std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    return create_font(&lf);
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
    DWORD strike_out, DWORD char_set, DWORD out_precision, DWORD clip_precision, DWORD quality,
    DWORD pitch_and_family, LPCWSTR face)
{
    LOGFONTW lf { height, width, escapement, orientation, weight, static_cast<BYTE>(italic),
        static_cast<BYTE>(underline), static_cast<BYTE>(strike_out), static_cast<BYTE>(char_set),
        static_cast<BYTE>(out_precision), static_cast<BYTE>(clip_precision), static_cast<BYTE>(quality),
        static_cast<BYTE>(pitch_and_family), {} };
    if (face)
        std::wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    return create_font(&lf);
}

BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics)
{
    return text_metrics(dc, metrics);
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics)
{
    return text_metrics(dc, metrics);
}

// Returns the count with the terminator, and for a null face the count needed. For "Tahoma" that
// is 7; a buffer of 4 receives "Tah" and a terminator, and the result is 4.
int GetTextFaceA(HDC dc, int size, LPSTR face)
{
    Guard g(lock());
    DC* d = find_dc(dc);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::string name = win32::detail::narrow(font_face_name(*dc_font(*d)));
    if (!face)
        return static_cast<int>(name.size() + 1);
    if (size <= 0)
        return 0;
    // The narrow name is measured in bytes, so the cut is left to utf8_prefix and not made at a
    // fixed byte.
    std::size_t keep = win32::detail::utf8_prefix(name, static_cast<std::size_t>(size - 1));
    std::memcpy(face, name.data(), keep);
    face[keep] = '\0';
    return static_cast<int>(keep + 1);
}

int GetTextFaceW(HDC dc, int size, LPWSTR face)
{
    Guard g(lock());
    DC* d = find_dc(dc);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::wstring name = font_face_name(*dc_font(*d));
    if (!face)
        return static_cast<int>(name.size() + 1);
    if (size <= 0)
        return 0;
    std::size_t keep = std::min<std::size_t>(name.size(), static_cast<std::size_t>(size - 1));
    std::copy_n(name.data(), keep, face);
    face[keep] = L'\0';
    return static_cast<int>(keep + 1);
}

DWORD GetKerningPairsA(HDC dc, DWORD count, KERNINGPAIR* pairs)
{
    return kerning_pairs(dc, count, pairs, true);
}

DWORD GetKerningPairsW(HDC dc, DWORD count, KERNINGPAIR* pairs)
{
    return kerning_pairs(dc, count, pairs, false);
}

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, SIZE* size)
{
    // Refused here, because text_of would read a negative length as up to the terminator.
    if (length < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return text_extent(dc, text_of(text, length), size);
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, SIZE* size)
{
    if (length < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return text_extent(dc, text_of(text, length), size);
}

// Like the other setters below, returns the previous value so that the caller can put it back.
COLORREF SetTextColor(HDC dc, COLORREF color)
{
    Guard g(lock());
    DC* d = find_dc(dc);
    if (!d)
        return CLR_INVALID;
    COLORREF old = d->text_color;
    d->text_color = color & 0xFFFFFF;
    return old;
}

COLORREF GetTextColor(HDC dc)
{
    Guard g(lock());
    DC* d = find_dc(dc);
    return d ? d->text_color : CLR_INVALID;
}

COLORREF SetBkColor(HDC dc, COLORREF color)
{
    Guard g(lock());
    DC* d = find_dc(dc);
    if (!d)
        return CLR_INVALID;
    COLORREF old = d->bk_color;
    // Used by text_out alone, for opaque text and for ETO_OPAQUE rectangles.
    d->bk_color = color & 0xFFFFFF;
    return old;
}

COLORREF GetBkColor(HDC dc)
{
    Guard g(lock());
    DC* d = find_dc(dc);
    return d ? d->bk_color : CLR_INVALID;
}

int SetBkMode(HDC dc, int mode)
{
    Guard g(lock());
    DC* d = find_dc(dc);
    // 0 is neither mode, so it tells the caller that the call failed.
    if (!d || (mode != TRANSPARENT && mode != OPAQUE)) {
        SetLastError(d ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return 0;
    }
    int old = d->bk_mode;
    d->bk_mode = mode;
    return old;
}

int GetBkMode(HDC dc)
{
    Guard g(lock());
    DC* d = find_dc(dc);
    return d ? d->bk_mode : 0;
}

UINT SetTextAlign(HDC dc, UINT align)
{
    Guard g(lock());
    DC* d = find_dc(dc);
    if (!d)
        return GDI_ERROR;
    UINT old = d->align;
    // Stored as given, without a check; text_out takes the flags apart when it draws.
    d->align = align;
    return old;
}

UINT GetTextAlign(HDC dc)
{
    Guard g(lock());
    DC* d = find_dc(dc);
    return d ? d->align : GDI_ERROR;
}

BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT length, const INT* dx)
{
    std::wstring wide = text_of(text, static_cast<int>(length));
    // Per-character advances refer to the bytes of the narrow text: the
    // advances of a character's bytes add up.
    std::vector<INT> advances;
    if (dx && text) {
        std::size_t byte = 0;
        while (byte < length) {
            INT sum = dx[byte++];
            // Bytes of the form 10xxxxxx continue a UTF-8 character. A two-byte character with
            // advances 6 and 0 thus becomes one advance of 6.
            while (byte < length && (static_cast<unsigned char>(text[byte]) & 0xC0) == 0x80)
                sum += dx[byte++];
            advances.push_back(sum);
        }
        if (advances.size() != wide.size())
            advances.clear(); // malformed text: the font's own advances
    }
    return text_out(dc, x, y, options, rect, wide, advances.empty() ? nullptr : advances.data());
}

BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT length, const INT* dx)
{
    // dx needs no conversion here, since it already holds one advance for each wide character.
    return text_out(dc, x, y, options, rect, text_of(text, static_cast<int>(length)), dx);
}

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length)
{
    // A negative length becomes 0 and draws no characters.
    return ExtTextOutA(dc, x, y, 0, nullptr, text, static_cast<UINT>(std::max(length, 0)), nullptr);
}

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int length)
{
    return ExtTextOutW(dc, x, y, 0, nullptr, text, static_cast<UINT>(std::max(length, 0)), nullptr);
}

}
