// The font engine: faces found through fontconfig, sized, measured and drawn
// with FreeType, with Windows' metrics rules.

#include "platform/win32/gdi_state.h"
#include "platform/win32/text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include <map>
#include <unordered_map>

namespace win32::gdi {

namespace {

// The faces the system names, on free faces with the same metrics (or the
// closest ones available), and the name the font then reports.
struct Substitute {
    // Compared with the folded request, so it must be written in lower case; an entry with an
    // ASCII capital could never match.
    const wchar_t* requested;
    const char* family;
    // Becomes FontFace::name, so a font opened on Liberation Sans still calls itself Arial.
    const wchar_t* reported;
    // Takes effect only when the LOGFONT asks for DEFAULT_CHARSET; an explicit charset overrides
    // it.
    BYTE charset;
};

// open_face takes the first row that matches, and a name with no row goes to fontconfig as it was
// given. The "cyr" rows differ from their base rows only in the charset.
constexpr Substitute kSubstitutes[] = {
    { L"arial", "Liberation Sans", L"Arial", ANSI_CHARSET },
    { L"arial cyr", "Liberation Sans", L"Arial", RUSSIAN_CHARSET },
    { L"times new roman", "Liberation Serif", L"Times New Roman", ANSI_CHARSET },
    { L"times new roman cyr", "Liberation Serif", L"Times New Roman", RUSSIAN_CHARSET },
    { L"courier new", "Liberation Mono", L"Courier New", ANSI_CHARSET },
    { L"courier new cyr", "Liberation Mono", L"Courier New", RUSSIAN_CHARSET },
    { L"verdana", "DejaVu Sans", L"Verdana", ANSI_CHARSET },
    { L"tahoma", "DejaVu Sans Condensed", L"Tahoma", ANSI_CHARSET },
    { L"ms shell dlg", "DejaVu Sans Condensed", L"MS Shell Dlg", ANSI_CHARSET },
};

// The initialiser runs on the first call only, and open_face opens its faces on this one handle.
FT_Library library()
{
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        FT_Init_FreeType(&l);
        FcInit();
        return l;
    }();
    return lib;
}

// Halves round away from zero: 14.5 gives 15 and -2.5 gives -3.
LONG round_l(double v)
{
    return static_cast<LONG>(std::lround(v));
}

}

// One face opened at one size, with what was measured from it. It owns the FreeType handle, so a
// copy would release that handle twice; it is passed around by shared_ptr instead.
class FontFace {
public:
    // Stays null until FT_New_Face succeeds, and open_face may drop the object before that, hence
    // the test in the destructor.
    FT_Face face = nullptr;
    std::wstring name;
    BYTE charset = ANSI_CHARSET;
    bool synthetic_bold = false;
    bool synthetic_italic = false;
    bool monochrome = false;
    // Pixels per em, kept fractional because a cell height rarely converts to a whole em. The two
    // axes differ only when the LOGFONT asks for a width.
    double ppem_x = 16;
    double ppem_y = 16;
    TEXTMETRICW metrics {};
    // Offsets are in pixels from the baseline, positive downwards: the underline is positive,
    // while a strike line above the baseline is negative.
    int underline = 0, underline_size = 1, strike = 0, strike_size = 1;
    std::unordered_map<wchar_t, int> advances;
    // Tells "not read yet" from "read, and the font has no pairs"; an empty vector alone could
    // not.
    bool have_kerning = false;
    std::vector<KERNINGPAIR> kerning;

    ~FontFace()
    {
        if (face)
            FT_Done_Face(face);
    }

    // Widths are measured on first use and then served from the map. They hold for the size set in
    // open_face, so changing the size of the face later would leave stale entries.
    int advance(wchar_t c)
    {
        auto it = advances.find(c);
        if (it != advances.end())
            return it->second;
        int width = 0;
        if (FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_DEFAULT) == 0) {
            // The advance is in 1/64 pixel, and adding 32 before the shift rounds to the nearest
            // pixel: 480 (7.5 pixels) becomes 512 >> 6 = 8. The extra pixel for synthetic bold
            // matches the one font_draw adds to the outline.
            width = static_cast<int>((face->glyph->advance.x + 32) >> 6);
            if (synthetic_bold)
                width += 1;
        }
        // A character that failed to load is stored with width 0, so it is not tried again.
        advances.emplace(c, width);
        return width;
    }
};

namespace {

// Folds ASCII letters only and does not depend on the locale; other characters pass through
// unchanged.
std::wstring folded(const std::wstring& name)
{
    std::wstring out = name;
    for (wchar_t& c : out)
        if (c >= L'A' && c <= L'Z')
            c = c - L'A' + L'a';
    return out;
}

// Finds a font file for a family, weight and slant through fontconfig.
bool match(const std::string& family, int weight, bool italic, std::string& file, int& index, std::wstring& matched,
    bool& embolden, bool& oblique)
{
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Both substitutions must come before the match: the first applies the configured aliases, the
    // second fills in properties the pattern leaves open.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    // The result is the closest font, not necessarily the family asked for, which is why the
    // family found is handed back in matched.
    FcPattern* found = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!found)
        return false;
    FcChar8* path = nullptr;
    FcChar8* name = nullptr;
    FcBool bold = FcFalse;
    int slant = FC_SLANT_ROMAN;
    // The strings fetched here belong to the found pattern, so they are copied out before it is
    // destroyed.
    bool ok = FcPatternGetString(found, FC_FILE, 0, &path) == FcResultMatch;
    if (ok) {
        file = reinterpret_cast<const char*>(path);
        if (FcPatternGetInteger(found, FC_INDEX, 0, &index) != FcResultMatch)
            index = 0;
        if (FcPatternGetString(found, FC_FAMILY, 0, &name) == FcResultMatch)
            matched = win32::detail::widen(reinterpret_cast<const char*>(name));
        FcPatternGetBool(found, FC_EMBOLDEN, 0, &bold);
        FcPatternGetInteger(found, FC_SLANT, 0, &slant);
        embolden = bold == FcTrue;
        // Shearing is wanted only when italic was requested and the font found is upright; a true
        // italic must not be slanted twice.
        oblique = italic && slant == FC_SLANT_ROMAN;
    }
    FcPatternDestroy(found);
    return ok;
}

// Fixed pitch is tested first and wins over the serif style. Within PANOSE Latin text, serif
// styles 11 to 13 are sans serif, the other values from 2 up count as roman, and 0 and 1 say
// nothing about the shape.
BYTE family_bits(FT_Face face, const TT_OS2* os2)
{
    if (FT_IS_FIXED_WIDTH(face))
        return FF_MODERN;
    if (os2 && os2->panose[0] == 2) {
        int serif = os2->panose[1];
        if (serif >= 11 && serif <= 13)
            return FF_SWISS;
        if (serif >= 2)
            return FF_ROMAN;
    }
    return FF_DONTCARE;
}

// Resolves the name, opens the file, sets the size and then derives the metrics. Returns null when
// no font is matched or the file cannot be opened.
std::shared_ptr<FontFace> open_face(const LOGFONTW& lf)
{
    auto f = std::make_shared<FontFace>();
    // The name may fill the whole array without a terminator, so the length is bounded by
    // LF_FACESIZE.
    std::wstring requested(lf.lfFaceName, wcsnlen(lf.lfFaceName, LF_FACESIZE));
    if (requested.empty())
        requested = L"Arial";
    // Zero or a negative weight means normal; anything above 1000 is cut to 1000.
    int weight = lf.lfWeight > 0 ? std::clamp<int>(lf.lfWeight, 1, 1000) : FW_NORMAL;
    bool italic = lf.lfItalic != 0;
    std::string family = win32::detail::narrow(requested);
    std::wstring reported;
    BYTE charset = ANSI_CHARSET;
    std::wstring key = folded(requested);
    for (const Substitute& s : kSubstitutes) {
        if (key == s.requested) {
            family = s.family;
            reported = s.reported;
            charset = s.charset;
            break;
        }
    }
    std::string file;
    int index = 0;
    std::wstring matched;
    bool embolden = false, oblique = false;
    if (!match(family, weight, italic, file, index, matched, embolden, oblique))
        return nullptr;
    if (FT_New_Face(library(), file.c_str(), index, &f->face) != 0)
        return nullptr;
    // Characters are looked up as Unicode from here on, in drawing and measuring as well as in the
    // charmap walks.
    FT_Select_Charmap(f->face, FT_ENCODING_UNICODE);
    f->name = reported.empty() ? matched : reported;
    f->charset = lf.lfCharSet != DEFAULT_CHARSET ? lf.lfCharSet : charset;
    // Bold is imitated when fontconfig asks for it, or when the weight is semibold or more and the
    // file is not itself a bold face.
    f->synthetic_bold = embolden || (weight >= FW_SEMIBOLD && !(f->face->style_flags & FT_STYLE_FLAG_BOLD));
    f->synthetic_italic = oblique;
    f->monochrome = lf.lfQuality == NONANTIALIASED_QUALITY;

    FT_Face face = f->face;
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
    // The fallback keeps the divisions below away from zero for a face that gives no em size.
    double upm = face->units_per_EM ? face->units_per_EM : 2048;
    double win_ascent = os2 && os2->usWinAscent ? os2->usWinAscent : face->ascender;
    // FreeType's descender is negative below the baseline while usWinDescent is positive, hence
    // the minus sign.
    double win_descent = os2 && os2->usWinDescent ? os2->usWinDescent : -face->descender;
    double cell = win_ascent + win_descent;
    // A negative height is the character height (the em), a positive one the
    // cell height; 0 takes a 16-pixel cell.
    LONG height = lf.lfHeight == 0 ? 16 : lf.lfHeight;
    // With an ascent of 1854, a descent of 434 and 2048 units per em, the cell is 2288 units.
    // Height 16 then gives 16 * 2048 / 2288 = 14.32 pixels per em, while height -16 gives exactly
    // 16.
    f->ppem_y = height < 0 ? -height : height * upm / cell;
    f->ppem_x = f->ppem_y;
    // Stretches the face so that its average character becomes lfWidth pixels wide: with 2048
    // units per em and an average of 1024, a width of 10 needs 20 pixels per em.
    if (lf.lfWidth > 0 && os2 && os2->xAvgCharWidth > 0)
        f->ppem_x = lf.lfWidth * upm / os2->xAvgCharWidth;
    // Sizes are in 1/64 point, and at 72 dpi a point is one pixel, so the fractional em survives.
    // Nothing may be measured from glyphs before this call.
    FT_Set_Char_Size(face, static_cast<FT_F26Dot6>(std::lround(f->ppem_x * 64)),
        static_cast<FT_F26Dot6>(std::lround(f->ppem_y * 64)), 72, 72);

    double sy = f->ppem_y / upm, sx = f->ppem_x / upm;
    TEXTMETRICW& tm = f->metrics;
    tm.tmAscent = round_l(win_ascent * sy);
    tm.tmDescent = round_l(win_descent * sy);
    // For a cell height the descent takes what the ascent leaves, so the total is exactly the
    // height asked for. In a 20-pixel cell, 15.5 and 4.5 would round separately to 16 and 5, one
    // too many; here the descent becomes 4.
    if (height > 0)
        tm.tmDescent = std::max<LONG>(0, height - tm.tmAscent);
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    // The part of the cell beyond the em: a 16-pixel cell with 14.32 pixels per em has 16 - 14 =
    // 2.
    tm.tmInternalLeading = std::max<LONG>(0, tm.tmHeight - round_l(f->ppem_y));
    double line_gap = hhea ? hhea->Line_Gap : 0;
    double hhea_extent = hhea ? hhea->Ascender - hhea->Descender : cell;
    // The line gap counts only as far as the Windows cell has not already used it up by being
    // taller than the hhea extent. With equal extents, a gap of 67 units at 32 pixels per em and
    // 2048 units gives 1 pixel.
    tm.tmExternalLeading = std::max<LONG>(0, round_l((line_gap - (cell - hhea_extent)) * sy));
    tm.tmAveCharWidth = os2 && os2->xAvgCharWidth > 0 ? round_l(os2->xAvgCharWidth * sx) : f->advance(L'x');
    tm.tmMaxCharWidth = round_l((face->bbox.xMax - face->bbox.xMin) * sx);
    tm.tmWeight = weight;
    tm.tmOverhang = 0;
    tm.tmDigitizedAspectX = 96;
    tm.tmDigitizedAspectY = 96;
    FT_UInt glyph = 0;
    FT_ULong first = FT_Get_First_Char(face, &glyph), last = first;
    // The walk goes up through the character codes and ends when the glyph index comes back 0.
    // Codes above 0xFFFF are passed over because tmLastChar holds 16 bits.
    for (FT_ULong c = first; glyph != 0; c = FT_Get_Next_Char(face, c, &glyph))
        if (c <= 0xFFFF)
            last = c;
    tm.tmFirstChar = static_cast<WCHAR>(first);
    tm.tmLastChar = static_cast<WCHAR>(last);
    tm.tmDefaultChar = static_cast<WCHAR>(os2 && os2->usDefaultChar ? os2->usDefaultChar : 0x1F);
    tm.tmBreakChar = static_cast<WCHAR>(os2 && os2->usBreakChar ? os2->usBreakChar : 0x20);
    tm.tmItalic = lf.lfItalic ? 1 : 0;
    tm.tmUnderlined = lf.lfUnderline ? 1 : 0;
    tm.tmStruckOut = lf.lfStrikeOut ? 1 : 0;
    // TMPF_FIXED_PITCH means the opposite of its name: Windows sets the bit for variable-pitch
    // fonts.
    tm.tmPitchAndFamily
        = static_cast<BYTE>((FT_IS_FIXED_WIDTH(face) ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR | TMPF_TRUETYPE | family_bits(face, os2));
    tm.tmCharSet = f->charset;

    if (post) {
        // The table counts upwards from the baseline, so the sign is flipped. The minimum of 1
        // keeps the line below the baseline at small sizes.
        f->underline = std::max<int>(1, static_cast<int>(std::lround(-post->underlinePosition * sy)));
        f->underline_size = std::max<int>(1, static_cast<int>(std::lround(post->underlineThickness * sy)));
    }
    if (os2 && os2->yStrikeoutSize > 0) {
        f->strike = -static_cast<int>(std::lround(os2->yStrikeoutPosition * sy));
        f->strike_size = std::max<int>(1, static_cast<int>(std::lround(os2->yStrikeoutSize * sy)));
    } else {
        // Without a strikeout size in the font, the line sits a third of the ascent above the
        // baseline: an ascent of 13 gives -4. The thickness stays at its initial 1.
        f->strike = -tm.tmAscent / 3;
    }
    return f;
}

// Opens the face on first use and keeps it in the Font, so the functions below share one size, one
// advance cache and one kerning list.
FontFace& face_of(Font& font)
{
    if (!font.face) {
        font.face = open_face(font.logfont);
        if (!font.face) {
            // The face cannot be had: the default face stands in.
            LOGFONTW fallback = font.logfont;
            // An empty name makes open_face ask for Arial, while the size, weight and style of the
            // request are kept.
            std::fill(std::begin(fallback.lfFaceName), std::end(fallback.lfFaceName), L'\0');
            font.face = open_face(fallback);
        }
    }
    return *font.face;
}

// Font tables are big-endian. The caller must have checked that two bytes can be read.
std::uint16_t be16(const FT_Byte* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Glyph pairs of the font's 'kern' table: the horizontal format-0 subtables
// of the Windows layout (version 0).
std::map<std::pair<FT_UInt, FT_UInt>, int> kern_table(FT_Face face)
{
    std::map<std::pair<FT_UInt, FT_UInt>, int> pairs;
    FT_ULong length = 0;
    // With a null buffer the call only reports the length. Less than 4 bytes cannot hold the
    // version and the table count.
    if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, nullptr, &length) != 0 || length < 4)
        return pairs;
    std::vector<FT_Byte> data(length);
    if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, data.data(), &length) != 0)
        return pairs;
    if (be16(data.data()) != 0)
        return pairs;
    std::size_t tables = be16(data.data() + 2);
    std::size_t at = 4;
    // The count comes from the font, so each 6-byte subtable header is also checked against the
    // data really loaded.
    for (std::size_t t = 0; t < tables && at + 6 <= data.size(); ++t) {
        std::size_t sub_length = be16(data.data() + at + 2);
        std::uint16_t coverage = be16(data.data() + at + 4);
        bool horizontal = coverage & 1, minimum = coverage & 2, cross = coverage & 4;
        // The high byte of the coverage word is the format; the low bits are flags.
        int format = coverage >> 8;
        if (horizontal && !minimum && !cross && format == 0 && at + 14 <= data.size()) {
            std::size_t n = be16(data.data() + at + 6);
            // The pairs start after the 6-byte subtable header and 8 more bytes, the first two of
            // which hold the pair count.
            std::size_t p = at + 14;
            // A count larger than the data ends at the last complete 6-byte pair.
            for (std::size_t i = 0; i < n && p + 6 <= data.size(); ++i, p += 6) {
                FT_UInt left = be16(data.data() + p);
                FT_UInt right = be16(data.data() + p + 2);
                // Going through a signed 16-bit type restores negative kerning: 0xFFB3 becomes
                // -77.
                int value = static_cast<std::int16_t>(be16(data.data() + p + 4));
                // A pair that occurs again replaces the earlier value; values are not added up.
                pairs[{ left, right }] = value;
            }
        }
        // A length shorter than the header itself would make the next round read inside this same
        // header.
        if (sub_length < 6)
            break;
        at += sub_length;
    }
    return pairs;
}

}

void font_metrics(Font& font, TEXTMETRICW& metrics)
{
    metrics = face_of(font).metrics;
}

std::wstring font_face_name(Font& font)
{
    return face_of(font).name;
}

// Turns the font's glyph pairs into character pairs in pixels, once per face; later calls return
// the stored list.
std::vector<KERNINGPAIR> font_kerning(Font& font)
{
    FontFace& f = face_of(font);
    if (f.have_kerning)
        return f.kerning;
    f.have_kerning = true;
    auto glyph_pairs = kern_table(f.face);
    if (glyph_pairs.empty())
        return f.kerning;
    // The charmap turned round: one glyph can serve several characters, so each glyph keeps a
    // list. Only 16-bit codes fit a KERNINGPAIR.
    std::unordered_map<FT_UInt, std::vector<WORD>> characters;
    FT_UInt glyph = 0;
    for (FT_ULong c = FT_Get_First_Char(f.face, &glyph); glyph != 0; c = FT_Get_Next_Char(f.face, c, &glyph))
        if (c <= 0xFFFF)
            characters[glyph].push_back(static_cast<WORD>(c));
    double scale = f.ppem_x / (f.face->units_per_EM ? f.face->units_per_EM : 2048);
    for (const auto& [glyphs, value] : glyph_pairs) {
        auto first = characters.find(glyphs.first);
        auto second = characters.find(glyphs.second);
        if (first == characters.end() || second == characters.end())
            continue;
        // Font units become whole pixels: -77 at 32 pixels per em and 2048 units is -1.2, so -1.
        // Small values can round to 0 and are still listed.
        int amount = static_cast<int>(std::lround(value * scale));
        // Every character of the left glyph pairs with every one of the right: 2 and 3 characters
        // give 6 entries.
        for (WORD a : first->second)
            for (WORD b : second->second)
                f.kerning.push_back(KERNINGPAIR { a, b, amount });
    }
    // The pairs arrive in glyph order, which need not be character order.
    std::sort(f.kerning.begin(), f.kerning.end(), [](const KERNINGPAIR& x, const KERNINGPAIR& y) {
        return x.wFirst != y.wFirst ? x.wFirst < y.wFirst : x.wSecond < y.wSecond;
    });
    return f.kerning;
}

int font_advance(Font& font, wchar_t c)
{
    return face_of(font).advance(c);
}

// The positions are offsets to add to the baseline's y, and the sizes are at least 1 pixel.
void font_lines(Font& font, int& underline, int& underline_size, int& strike, int& strike_size)
{
    FontFace& f = face_of(font);
    underline = f.underline;
    underline_size = f.underline_size;
    strike = f.strike;
    strike_size = f.strike_size;
}

// xs holds the pen position of each character and needs an entry for every one in text; no advance
// is added here, so spacing and kerning are the caller's choice.
void font_draw(Font& font, Bitmap& target, const std::wstring& text, const std::vector<int>& xs, int baseline,
    COLORREF color, const RECT* clip)
{
    FontFace& f = face_of(font);
    RECT area { 0, 0, target.width, target.height };
    // The clip can only shrink the bitmap's own area, so the pixel tests below also keep writes
    // inside the bitmap. Rectangles that do not overlap draw nothing.
    if (clip)
        area = RECT { std::max(area.left, clip->left), std::max(area.top, clip->top), std::min(area.right, clip->right),
            std::min(area.bottom, clip->bottom) };
    // The hinting target has to agree with the render mode used below.
    FT_Int32 flags = FT_LOAD_DEFAULT | (f.monochrome ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (FT_Load_Char(f.face, static_cast<FT_ULong>(text[i]), flags) != 0)
            continue;
        FT_GlyphSlot slot = f.face->glyph;
        if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
            if (f.synthetic_italic) {
                // A 16.16 matrix: 0x366A is about 0.2126, the tangent of 12 degrees. A point 10
                // pixels above the baseline moves about 2 pixels right, and points on the baseline
                // stay put.
                FT_Matrix shear { 0x10000, 0x0366A, 0, 0x10000 };
                FT_Outline_Transform(&slot->outline, &shear);
            }
            // 64 is one pixel in outline units, applied to the width only, so the height still
            // fits the metrics.
            if (f.synthetic_bold)
                FT_Outline_EmboldenXY(&slot->outline, 64, 0);
        }
        if (FT_Render_Glyph(slot, f.monochrome ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0)
            continue;
        const FT_Bitmap& bm = slot->bitmap;
        int left = xs[i] + slot->bitmap_left;
        // bitmap_top counts upwards from the baseline while y grows downwards: baseline 20 and top
        // 12 start at row 8.
        int top = baseline - slot->bitmap_top;
        for (unsigned row = 0; row < bm.rows; ++row) {
            int y = top + static_cast<int>(row);
            if (y < area.top || y >= area.bottom)
                continue;
            // The pitch may be negative, so the row is made signed before multiplying.
            const unsigned char* line = bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch;
            for (unsigned col = 0; col < bm.width; ++col) {
                int x = left + static_cast<int>(col);
                if (x < area.left || x >= area.right)
                    continue;
                // Monochrome rows pack eight pixels to a byte, leftmost in the highest bit: column
                // 10 is bit 5 of byte 1. The bit is spread to 0 or 255 so both bitmap kinds share
                // the blending below.
                int coverage = bm.pixel_mode == FT_PIXEL_MODE_MONO ? ((line[col / 8] >> (7 - col % 8)) & 1) * 255
                                                                    : line[col];
                if (coverage == 0)
                    continue;
                COLORREF out = color;
                if (coverage < 255) {
                    COLORREF under = target.get(x, y);
                    // Weighted average per channel, where 127 rounds to nearest: 0 under 200 at
                    // coverage 128 gives (25600 + 127) / 255 = 100.
                    auto mix = [&](int a, int b) { return static_cast<BYTE>((a * (255 - coverage) + b * coverage + 127) / 255); };
                    out = RGB(mix(GetRValue(under), GetRValue(color)), mix(GetGValue(under), GetGValue(color)),
                        mix(GetBValue(under), GetBValue(color)));
                }
                target.set(x, y, out);
            }
        }
    }
}

}

namespace {

// The names the stand-in maps to free faces, as fonts report them.
constexpr const char* kMappedFamilies[] = { "Arial", "Arial Cyr", "Times New Roman", "Times New Roman Cyr",
    "Courier New", "Courier New Cyr", "Verdana", "Tahoma" };

bool same_name(const std::string& a, const std::string& b)
{
    // The sizes must be compared first, because the comparison reads as many characters from b as
    // a has.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

/// Fontconfig's family names, each once.
std::vector<std::string> installed_families()
{
    std::vector<std::string> names;
    // An empty pattern selects every font, and the object set limits the answer to the family
    // property.
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    if (fonts) {
        for (int i = 0; i < fonts->nfont; ++i) {
            FcChar8* name = nullptr;
            if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &name) != FcResultMatch || !name)
                continue;
            // Copied because the string belongs to the font set, which is destroyed before the
            // names are returned.
            const std::string family(reinterpret_cast<const char*>(name));
            if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return n == family; }))
                names.push_back(family);
        }
        FcFontSetDestroy(fonts);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// A null family lists the mapped names and then the installed ones. A given name is sought among
// the installed families only if no mapped name fits, so "arial" yields one entry even where a
// font of that name is installed.
int EnumFontFamiliesA(HDC, LPCSTR family, FONTENUMPROCA proc, LPARAM parameter)
{
    if (!proc)
        return 0;
    std::vector<std::string> matches;
    for (const char* mapped : kMappedFamilies)
        if (!family || same_name(mapped, family))
            matches.emplace_back(mapped);
    if (!family || matches.empty()) {
        for (const std::string& name : installed_families())
            if (!family || same_name(name, family))
                matches.push_back(name);
    }
    // Returned unchanged when nothing matches and the callback is never called.
    int answer = 1;
    for (const std::string& name : matches) {
        ENUMLOGFONTA font {};
        font.elfLogFont.lfWeight = FW_NORMAL;
        font.elfLogFont.lfCharSet = name.ends_with(" Cyr") ? RUSSIAN_CHARSET : ANSI_CHARSET;
        font.elfLogFont.lfOutPrecision = OUT_DEFAULT_PRECIS;
        font.elfLogFont.lfQuality = DEFAULT_QUALITY;
        // The structure starts zeroed and at most LF_FACESIZE - 1 characters are copied, so a
        // longer name is cut but still terminated.
        std::strncpy(font.elfLogFont.lfFaceName, name.c_str(), LF_FACESIZE - 1);
        std::strncpy(reinterpret_cast<char*>(font.elfFullName), name.c_str(), LF_FULLFACESIZE - 1);
        std::strncpy(reinterpret_cast<char*>(font.elfStyle), "Regular", LF_FACESIZE - 1);
        TEXTMETRICA metrics {};
        metrics.tmWeight = FW_NORMAL;
        metrics.tmCharSet = font.elfLogFont.lfCharSet;
        // The callback decides whether to go on: 0 stops the listing, and its last answer becomes
        // the result.
        answer = proc(&font.elfLogFont, &metrics, TRUETYPE_FONTTYPE, parameter);
        if (answer == 0)
            break;
    }
    return answer;
}
