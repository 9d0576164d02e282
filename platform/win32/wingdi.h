#pragma once

// Drawing: device contexts, bitmaps and DIB sections, brushes, fonts and
// text, with Windows' names and numeric values.
//
// Memory device contexts draw into the bitmap selected into them (DIB
// sections of 1, 4, 8, 16, 24 or 32 bits per pixel). Window and screen
// device contexts report the display's capabilities (96 pixels per inch,
// the desktop's size) and measure text but hold no pixels.
//
// Fonts come from FreeType and fontconfig. The faces the system names stand
// on metric-compatible free faces: Arial (and Arial Cyr) on Liberation Sans,
// Times New Roman on Liberation Serif, Courier New on Liberation Mono,
// Verdana on DejaVu Sans and Tahoma on DejaVu Sans Condensed; the font
// reports the requested name as its face. Other names go to fontconfig.
// Metrics follow the font's own tables the way Windows reads them (the
// OS/2 "win" ascent and descent, the external leading from the line gap);
// kerning pairs come from the font's 'kern' table.

#include "platform/win32/wintypes.h"

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct PALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};

struct DIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    HANDLE dshSection;
    DWORD dsOffset;
};

inline constexpr int LF_FACESIZE = 32;

struct LOGFONTA {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
};

struct LOGFONTW {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
};

struct TEXTMETRICA {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};

struct TEXTMETRICW {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    WCHAR tmFirstChar;
    WCHAR tmLastChar;
    WCHAR tmDefaultChar;
    WCHAR tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};

inline constexpr int LF_FULLFACESIZE = 64;
inline constexpr DWORD TRUETYPE_FONTTYPE = 0x4;

/// What EnumFontFamiliesA hands its callback as the LOGFONTA.
struct ENUMLOGFONTA {
    LOGFONTA elfLogFont;
    BYTE elfFullName[LF_FULLFACESIZE];
    BYTE elfStyle[LF_FACESIZE];
};

using FONTENUMPROCA = int (*)(const LOGFONTA* font, const TEXTMETRICA* metrics, DWORD type, LPARAM parameter);

struct KERNINGPAIR {
    WORD wFirst;
    WORD wSecond;
    int iKernAmount;
};

struct LOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    ULONG_PTR lbHatch;
};

// Bitmap compression and colour tables.
inline constexpr DWORD BI_RGB = 0;
inline constexpr DWORD BI_RLE8 = 1;
inline constexpr DWORD BI_RLE4 = 2;
inline constexpr DWORD BI_BITFIELDS = 3;
inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr UINT DIB_PAL_COLORS = 1;

// GetDeviceCaps.
inline constexpr int DRIVERVERSION = 0;
inline constexpr int TECHNOLOGY = 2;
inline constexpr int HORZSIZE = 4;
inline constexpr int VERTSIZE = 6;
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int BITSPIXEL = 12;
inline constexpr int PLANES = 14;
inline constexpr int NUMBRUSHES = 16;
inline constexpr int NUMPENS = 18;
inline constexpr int NUMFONTS = 22;
inline constexpr int NUMCOLORS = 24;
inline constexpr int RASTERCAPS = 38;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
inline constexpr int SIZEPALETTE = 104;
inline constexpr int VREFRESH = 116;
inline constexpr int DESKTOPVERTRES = 117;
inline constexpr int DESKTOPHORZRES = 118;
inline constexpr int DT_RASDISPLAY = 1;
inline constexpr int RC_BITBLT = 0x0001;
inline constexpr int RC_BITMAP64 = 0x0008;
inline constexpr int RC_DI_BITMAP = 0x0080;
inline constexpr int RC_DIBTODEV = 0x0200;

// Font weights, character sets, qualities and pitches.
inline constexpr LONG FW_DONTCARE = 0;
inline constexpr LONG FW_THIN = 100;
inline constexpr LONG FW_EXTRALIGHT = 200;
inline constexpr LONG FW_LIGHT = 300;
inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_MEDIUM = 500;
inline constexpr LONG FW_SEMIBOLD = 600;
inline constexpr LONG FW_BOLD = 700;
inline constexpr LONG FW_EXTRABOLD = 800;
inline constexpr LONG FW_HEAVY = 900;
inline constexpr BYTE ANSI_CHARSET = 0;
inline constexpr BYTE DEFAULT_CHARSET = 1;
inline constexpr BYTE SYMBOL_CHARSET = 2;
inline constexpr BYTE RUSSIAN_CHARSET = 204;
inline constexpr BYTE EASTEUROPE_CHARSET = 238;
inline constexpr BYTE OEM_CHARSET = 255;
inline constexpr BYTE OUT_DEFAULT_PRECIS = 0;
inline constexpr BYTE OUT_TT_PRECIS = 4;
inline constexpr BYTE CLIP_DEFAULT_PRECIS = 0;
inline constexpr BYTE DEFAULT_QUALITY = 0;
inline constexpr BYTE DRAFT_QUALITY = 1;
inline constexpr BYTE PROOF_QUALITY = 2;
inline constexpr BYTE NONANTIALIASED_QUALITY = 3;
inline constexpr BYTE ANTIALIASED_QUALITY = 4;
inline constexpr BYTE CLEARTYPE_QUALITY = 5;
inline constexpr BYTE DEFAULT_PITCH = 0;
inline constexpr BYTE FIXED_PITCH = 1;
inline constexpr BYTE VARIABLE_PITCH = 2;
inline constexpr BYTE FF_DONTCARE = 0x00;
inline constexpr BYTE FF_ROMAN = 0x10;
inline constexpr BYTE FF_SWISS = 0x20;
inline constexpr BYTE FF_MODERN = 0x30;
inline constexpr BYTE FF_SCRIPT = 0x40;
inline constexpr BYTE FF_DECORATIVE = 0x50;
// tmPitchAndFamily bits (the pitch bit is set for variable-pitch fonts).
inline constexpr BYTE TMPF_FIXED_PITCH = 0x01;
inline constexpr BYTE TMPF_VECTOR = 0x02;
inline constexpr BYTE TMPF_TRUETYPE = 0x04;
inline constexpr BYTE TMPF_DEVICE = 0x08;

// Text drawing.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
inline constexpr UINT TA_NOUPDATECP = 0;
inline constexpr UINT TA_UPDATECP = 1;
inline constexpr UINT TA_LEFT = 0;
inline constexpr UINT TA_RIGHT = 2;
inline constexpr UINT TA_CENTER = 6;
inline constexpr UINT TA_TOP = 0;
inline constexpr UINT TA_BOTTOM = 8;
inline constexpr UINT TA_BASELINE = 24;
inline constexpr UINT ETO_OPAQUE = 0x0002;
inline constexpr UINT ETO_CLIPPED = 0x0004;
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
inline constexpr UINT GDI_ERROR = 0xFFFFFFFF;

// Raster operations.
inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr DWORD SRCPAINT = 0x00EE0086;
inline constexpr DWORD SRCAND = 0x008800C6;
inline constexpr DWORD SRCINVERT = 0x00660046;
inline constexpr DWORD NOTSRCCOPY = 0x00330008;
inline constexpr DWORD DSTINVERT = 0x00550009;
inline constexpr DWORD PATCOPY = 0x00F00021;
inline constexpr DWORD BLACKNESS = 0x00000042;
inline constexpr DWORD WHITENESS = 0x00FF0062;

// Stock objects.
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int DKGRAY_BRUSH = 3;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int SYSTEM_FONT = 13;
inline constexpr int DEFAULT_GUI_FONT = 17;

// Brush styles.
inline constexpr UINT BS_SOLID = 0;
inline constexpr UINT BS_NULL = 1;

// Pen styles.
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_NULL = 5;

// Object types (GetObjectType).
inline constexpr DWORD OBJ_PEN = 1;
inline constexpr DWORD OBJ_BRUSH = 2;
inline constexpr DWORD OBJ_DC = 3;
inline constexpr DWORD OBJ_FONT = 6;
inline constexpr DWORD OBJ_BITMAP = 7;
inline constexpr DWORD OBJ_MEMDC = 10;

extern "C" {

// Device contexts.
/// A memory device context holding a 1x1 monochrome bitmap until another is
/// selected. The argument may be null (the screen) or any device context.
KAV_EXPORT HDC CreateCompatibleDC(HDC dc);
KAV_EXPORT BOOL DeleteDC(HDC dc);
/// Selects a bitmap, font, brush or pen and returns the previous one. A bitmap
/// can be selected into one memory device context at a time.
KAV_EXPORT HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
KAV_EXPORT HGDIOBJ GetCurrentObject(HDC dc, UINT type);
/// 96 pixels per inch; resolution and size of the desktop; 32 bits per pixel.
KAV_EXPORT int GetDeviceCaps(HDC dc, int index);
KAV_EXPORT BOOL GdiFlush();

// Objects.
KAV_EXPORT BOOL DeleteObject(HGDIOBJ object);
KAV_EXPORT int GetObjectA(HGDIOBJ object, int size, LPVOID buffer);
KAV_EXPORT int GetObjectW(HGDIOBJ object, int size, LPVOID buffer);
KAV_EXPORT DWORD GetObjectType(HGDIOBJ object);
KAV_EXPORT HGDIOBJ GetStockObject(int index);

// Bitmaps.
/// Rows are padded to 4 bytes; a positive height is bottom-up. BI_BITFIELDS
/// takes its three masks after the header. A file-mapping section is not
/// supported (null only).
KAV_EXPORT HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
KAV_EXPORT HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
KAV_EXPORT HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits);
/// Between device contexts with bitmaps; converts between pixel formats.
KAV_EXPORT BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop);
KAV_EXPORT int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
KAV_EXPORT COLORREF GetPixel(HDC dc, int x, int y);
KAV_EXPORT COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);

// Brushes.
KAV_EXPORT HBRUSH CreateSolidBrush(COLORREF color);

// Pens and lines. A device context starts with the stock black pen at (0, 0).
/// Solid and null pens; other styles are drawn solid.
KAV_EXPORT HPEN CreatePen(int style, int width, COLORREF color);
/// Moves the current position; the previous one goes to old when given.
KAV_EXPORT BOOL MoveToEx(HDC dc, int x, int y, LPPOINT old);
/// Draws with the current pen from the current position up to, not
/// including, (x, y), which becomes the current position.
KAV_EXPORT BOOL LineTo(HDC dc, int x, int y);

// Fonts and text.
KAV_EXPORT HFONT CreateFontIndirectA(const LOGFONTA* font);
KAV_EXPORT HFONT CreateFontIndirectW(const LOGFONTW* font);
KAV_EXPORT HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
    DWORD underline, DWORD strike_out, DWORD char_set, DWORD out_precision, DWORD clip_precision, DWORD quality,
    DWORD pitch_and_family, LPCSTR face);
KAV_EXPORT HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
    DWORD underline, DWORD strike_out, DWORD char_set, DWORD out_precision, DWORD clip_precision, DWORD quality,
    DWORD pitch_and_family, LPCWSTR face);
KAV_EXPORT BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics);
/// Calls proc for each installed family named family (every family for null)
/// until it answers 0; the faces the stand-in maps to free fonts count as
/// installed. The last answer, or 1 when nothing was reported.
KAV_EXPORT int EnumFontFamiliesA(HDC dc, LPCSTR family, FONTENUMPROCA proc, LPARAM parameter);
KAV_EXPORT BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);
/// Copies the face name (with its NUL, truncated to size) and returns the
/// number of characters copied; with a null buffer, the length with the NUL.
KAV_EXPORT int GetTextFaceA(HDC dc, int size, LPSTR face);
KAV_EXPORT int GetTextFaceW(HDC dc, int size, LPWSTR face);
/// With a null array or a count of 0, the number of pairs; otherwise copies
/// at most count pairs, sorted by first then second character.
KAV_EXPORT DWORD GetKerningPairsA(HDC dc, DWORD count, KERNINGPAIR* pairs);
KAV_EXPORT DWORD GetKerningPairsW(HDC dc, DWORD count, KERNINGPAIR* pairs);
/// The advance widths of the characters summed (no kerning), and the font's
/// height.
KAV_EXPORT BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, SIZE* size);
KAV_EXPORT BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, SIZE* size);
KAV_EXPORT COLORREF SetTextColor(HDC dc, COLORREF color);
KAV_EXPORT COLORREF GetTextColor(HDC dc);
KAV_EXPORT COLORREF SetBkColor(HDC dc, COLORREF color);
KAV_EXPORT COLORREF GetBkColor(HDC dc);
KAV_EXPORT int SetBkMode(HDC dc, int mode);
KAV_EXPORT int GetBkMode(HDC dc);
KAV_EXPORT UINT SetTextAlign(HDC dc, UINT align);
KAV_EXPORT UINT GetTextAlign(HDC dc);
/// Draws into the selected bitmap: antialiased unless the font asks for
/// NONANTIALIASED_QUALITY, blended in the text colour over what is there
/// (the alpha byte of 32-bit pixels is left as it was), with an opaque
/// background in OPAQUE mode, underline and strike-out, per-character
/// advances from dx when given.
KAV_EXPORT BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT length, const INT* dx);
KAV_EXPORT BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT length, const INT* dx);
KAV_EXPORT BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length);
KAV_EXPORT BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int length);

}

// The unsuffixed names take narrow texts.
inline HFONT CreateFontIndirect(const LOGFONTA* font) { return CreateFontIndirectA(font); }
inline int GetObject(HGDIOBJ object, int size, LPVOID buffer) { return GetObjectA(object, size, buffer); }
inline BOOL GetTextMetrics(HDC dc, TEXTMETRICA* metrics) { return GetTextMetricsA(dc, metrics); }
inline int GetTextFace(HDC dc, int size, LPSTR face) { return GetTextFaceA(dc, size, face); }
inline BOOL GetTextExtentPoint32(HDC dc, LPCSTR text, int length, SIZE* size)
{
    return GetTextExtentPoint32A(dc, text, length, size);
}
inline BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT length, const INT* dx)
{
    return ExtTextOutA(dc, x, y, options, rect, text, length, dx);
}
