#pragma once

// A device drawing off screen into a small back buffer, with helpers to read
// its pixels back as D3DCOLOR values.

#include "platform/d3d8/d3d8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace d3d8_test {

inline constexpr UINT k_width = 64;
inline constexpr UINT k_height = 64;

inline D3DPRESENT_PARAMETERS windowed_parameters(UINT width = k_width, UINT height = k_height)
{
    D3DPRESENT_PARAMETERS p {};
    p.BackBufferWidth = width;
    p.BackBufferHeight = height;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_FLIP;
    p.Windowed = TRUE;
    p.EnableAutoDepthStencil = TRUE;
    p.AutoDepthStencilFormat = D3DFMT_D24S8;
    return p;
}

/// The pixels of a surface as A8R8G8B8 values, row by row.
inline std::vector<D3DCOLOR> read_surface(IDirect3DSurface8* surface)
{
    D3DSURFACE_DESC description {};
    surface->GetDesc(&description);
    std::vector<D3DCOLOR> pixels;
    D3DLOCKED_RECT locked {};
    if (FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        return pixels;
    for (UINT y = 0; y < description.Height; ++y) {
        const BYTE* row = static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch;
        for (UINT x = 0; x < description.Width; ++x) {
            const BYTE* p = row + x * 4;
            pixels.push_back(D3DCOLOR_ARGB(description.Format == D3DFMT_X8R8G8B8 ? 255 : p[3], p[2], p[1], p[0]));
        }
    }
    surface->UnlockRect();
    return pixels;
}

/// The device's back buffer as 0xRRGGBB values (alpha left out), row by row;
/// empty when it cannot be read.
inline std::vector<D3DCOLOR> read_back_buffer(IDirect3DDevice8* device)
{
    IDirect3DSurface8* back = nullptr;
    if (!device || FAILED(device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back)) || !back)
        return {};
    std::vector<D3DCOLOR> pixels = read_surface(back);
    back->Release();
    for (D3DCOLOR& pixel : pixels)
        pixel &= 0xFFFFFF;
    return pixels;
}

/// True when every channel of a and b differ by at most tolerance.
inline bool near_color(D3DCOLOR a, D3DCOLOR b, int tolerance)
{
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

/// A vertex in screen pixels with colours and one pair of texture coordinates.
struct ScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    D3DCOLOR specular;
    float u, v;
};
inline constexpr DWORD k_screen_fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

/// The four corners of the pixels [x1, x2) x [y1, y2) as a triangle strip.
inline void screen_rectangle(ScreenVertex (&v)[4], float x1, float y1, float x2, float y2, D3DCOLOR diffuse,
                             D3DCOLOR specular = 0, float z = 0.5f)
{
    const float l = x1 - 0.5f, t = y1 - 0.5f, r = x2 - 0.5f, b = y2 - 0.5f;
    v[0] = { l, t, z, 1.0f, diffuse, specular, 0.0f, 0.0f };
    v[1] = { r, t, z, 1.0f, diffuse, specular, 1.0f, 0.0f };
    v[2] = { l, b, z, 1.0f, diffuse, specular, 0.0f, 1.0f };
    v[3] = { r, b, z, 1.0f, diffuse, specular, 1.0f, 1.0f };
}

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_direct3d = Direct3DCreate8(D3D_SDK_VERSION);
        ASSERT_NE(m_direct3d, nullptr);
        D3DPRESENT_PARAMETERS p = windowed_parameters();
        ASSERT_EQ(m_direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                           D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &p,
                                           &m_device),
                  D3D_OK);
        ASSERT_NE(m_device, nullptr);
    }

    void TearDown() override
    {
        if (m_device) {
            EXPECT_EQ(m_device->Release(), 0u);
        }
        if (m_direct3d) {
            EXPECT_EQ(m_direct3d->Release(), 0u);
        }
    }

    /// The back buffer's pixels.
    std::vector<D3DCOLOR> frame()
    {
        IDirect3DSurface8* back = nullptr;
        EXPECT_EQ(m_device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        std::vector<D3DCOLOR> pixels = read_surface(back);
        back->Release();
        return pixels;
    }

    D3DCOLOR pixel(const std::vector<D3DCOLOR>& pixels, UINT x, UINT y, UINT width = k_width)
    {
        return pixels.at(y * width + x);
    }

    /// Draws the pixels [x1, x2) x [y1, y2) with the current states.
    void rectangle(float x1, float y1, float x2, float y2, D3DCOLOR diffuse, D3DCOLOR specular = 0, float z = 0.5f)
    {
        ScreenVertex v[4];
        screen_rectangle(v, x1, y1, x2, y2, diffuse, specular, z);
        ASSERT_EQ(m_device->SetVertexShader(k_screen_fvf), D3D_OK);
        ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex)), D3D_OK);
    }

    /// A managed A8R8G8B8 texture filled with one colour per texel, row by row.
    IDirect3DTexture8* texture(UINT width, UINT height, const std::vector<D3DCOLOR>& texels)
    {
        IDirect3DTexture8* result = nullptr;
        EXPECT_EQ(m_device->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &result), D3D_OK);
        if (!result)
            return nullptr;
        D3DLOCKED_RECT locked {};
        EXPECT_EQ(result->LockRect(0, &locked, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < height; ++y)
            for (UINT x = 0; x < width; ++x)
                reinterpret_cast<D3DCOLOR*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] =
                    texels.at(y * width + x);
        EXPECT_EQ(result->UnlockRect(0), D3D_OK);
        return result;
    }

    IDirect3D8* m_direct3d = nullptr;
    IDirect3DDevice8* m_device = nullptr;
};

}
