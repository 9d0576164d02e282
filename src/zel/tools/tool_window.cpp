#include "src/zel/tools/tool_window.h"

#include <png.h>

#include <vector>

namespace zel_tools {

LRESULT quit_on_destroy(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcW(window, message, wparam, lparam);
}

bool write_back_buffer_png(IDirect3DDevice8* d3d, const std::string& file)
{
    IDirect3DSurface8* back = nullptr;
    if (FAILED(d3d->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back)) || !back)
        return false;
    D3DSURFACE_DESC description {};
    back->GetDesc(&description);
    D3DLOCKED_RECT locked {};
    bool written = false;
    if (SUCCEEDED(back->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        std::vector<unsigned char> rgb(static_cast<std::size_t>(description.Width) * description.Height * 3);
        for (UINT y = 0; y < description.Height; ++y) {
            const BYTE* row = static_cast<const BYTE*>(locked.pBits) + static_cast<std::size_t>(y) * locked.Pitch;
            for (UINT x = 0; x < description.Width; ++x) {
                unsigned char* out = &rgb[(static_cast<std::size_t>(y) * description.Width + x) * 3];
                out[0] = row[x * 4 + 2];
                out[1] = row[x * 4 + 1];
                out[2] = row[x * 4];
            }
        }
        back->UnlockRect();
        png_image image {};
        image.version = PNG_IMAGE_VERSION;
        image.width = description.Width;
        image.height = description.Height;
        image.format = PNG_FORMAT_RGB;
        written = png_image_write_to_file(&image, file.c_str(), 0, rgb.data(), 0, nullptr) != 0;
    }
    back->Release();
    return written;
}

}
