// Bitmap resources and TransparentBlt (see image.h).

#include "platform/win32/image.h"
#include "platform/win32/windows.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace {

// Keeps packed DIBs in a table keyed by module and integer id, and builds a new DIB section from
// the stored bytes at each load. A bitmap has to be registered with add_bitmap_resource before
// LoadImageA can find it. The mutex guards the table alone: the load copies the bytes out under it
// and decodes them after letting go. TransparentBlt uses none of this and works on two device
// contexts, pixel by pixel.
std::mutex g_lock;
std::map<std::pair<HMODULE, WORD>, std::vector<BYTE>> g_bitmaps;

// A DIB section from a packed DIB, or null when the bytes do not hold one.
HBITMAP from_packed_dib(const std::vector<BYTE>& bytes)
{
    BITMAPINFOHEADER h {};
    if (bytes.size() < sizeof h)
        return nullptr;
    std::memcpy(&h, bytes.data(), sizeof h);
    const int bpp = h.biBitCount;
    // A negative height marks a top-down DIB. Widening before taking the magnitude keeps the
    // smallest 32-bit value from overflowing.
    const long long height = std::llabs(static_cast<long long>(h.biHeight));
    if (h.biSize < sizeof h || h.biSize > bytes.size() || h.biWidth <= 0
        || h.biWidth > win32::max_resource_bitmap_side || height == 0 || height > win32::max_resource_bitmap_side
        || h.biCompression != BI_RGB || !(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24 || bpp == 32))
        return nullptr;
    // A biClrUsed of zero means a full table, so 8 bpp gives 256 entries; at 4 bpp a claimed 20 is
    // cut to 16.
    const std::size_t colours
        = bpp <= 8 ? (h.biClrUsed ? std::min<std::size_t>(h.biClrUsed, std::size_t { 1 } << bpp) : std::size_t { 1 } << bpp) : 0;
    // Rows are padded to four bytes: 5 pixels at 24 bpp are 120 bits, which gives 16 bytes.
    const std::size_t stride = ((static_cast<std::size_t>(h.biWidth) * bpp + 31) / 32) * 4;
    const std::size_t table = h.biSize + colours * sizeof(RGBQUAD);
    const std::size_t pixels = stride * static_cast<std::size_t>(height);
    if (table + pixels > bytes.size())
        return nullptr;
    std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + std::max<std::size_t>(colours, 1) * sizeof(RGBQUAD));
    // The source header may be longer than BITMAPINFOHEADER, but the copy has its colours right
    // after the plain one. With biSize overwritten here, the colour offset below is worked back
    // from table.
    h.biSize = sizeof h;
    h.biClrUsed = static_cast<DWORD>(colours);
    std::memcpy(info.data(), &h, sizeof h);
    std::memcpy(info.data() + sizeof h, bytes.data() + (table - colours * sizeof(RGBQUAD)), colours * sizeof(RGBQUAD));
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS,
        &bits, nullptr, 0);
    if (bitmap && bits)
        std::memcpy(bits, bytes.data() + table, pixels);
    return bitmap;
}

}

namespace win32 {

void add_bitmap_resource(HMODULE module, WORD id, std::vector<BYTE> packed_dib)
{
    std::lock_guard lock(g_lock);
    g_bitmaps[{ module, id }] = std::move(packed_dib);
}

}

extern "C" {

HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags)
{
    // An integer id travels in the pointer value itself, so anything above 0xFFFF is a real string
    // and is refused.
    const auto id = reinterpret_cast<ULONG_PTR>(name);
    if (type != IMAGE_BITMAP || cx != 0 || cy != 0 || (flags & LR_LOADFROMFILE) || id > 0xFFFF) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    std::vector<BYTE> bytes;
    {
        std::lock_guard lock(g_lock);
        auto found = g_bitmaps.find({ instance, static_cast<WORD>(id) });
        if (found == g_bitmaps.end()) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        bytes = found->second;
    }
    HBITMAP bitmap = from_packed_dib(bytes);
    if (!bitmap)
        SetLastError(ERROR_INVALID_DATA);
    return bitmap;
}

BOOL TransparentBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int swidth,
    int sheight, UINT key)
{
    if (width <= 0 || height <= 0 || swidth <= 0 || sheight <= 0 || GetObjectType(dest) == 0
        || GetObjectType(source) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (int row = 0; row < height; ++row) {
        // Scaling truncates to the nearest lower source row: 2 rows stretched to 4 are read as 0,
        // 0, 1, 1. The 64-bit product keeps large sizes from overflowing.
        const int from_y = sy + static_cast<int>(static_cast<long long>(row) * sheight / height);
        for (int col = 0; col < width; ++col) {
            const int from_x = sx + static_cast<int>(static_cast<long long>(col) * swidth / width);
            const COLORREF c = GetPixel(source, from_x, from_y);
            // GetPixel gives CLR_INVALID outside the source, so those destination pixels stay as
            // they are.
            if (c != CLR_INVALID && c != (key & 0xFFFFFF))
                SetPixel(dest, x + col, y + row, c);
        }
    }
    return TRUE;
}

}
