#pragma once

// What the benchmarks that draw through a Direct3D device share: the device
// and the wait for its queue.

#include "platform/d3d8/d3d8.h"

/// A windowed device of the size on the HAL, with a 24-bit depth buffer and
/// vertex processing in hardware, usable from any thread: false without one.
inline bool make_device(UINT width, UINT height, IDirect3D8*& direct3d, IDirect3DDevice8*& device)
{
    direct3d = Direct3DCreate8(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS p {};
    p.BackBufferWidth = width;
    p.BackBufferHeight = height;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.SwapEffect = D3DSWAPEFFECT_FLIP;
    p.Windowed = TRUE;
    p.EnableAutoDepthStencil = TRUE;
    p.AutoDepthStencilFormat = D3DFMT_D24S8;
    return direct3d
        && SUCCEEDED(direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
            D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &p, &device));
}

/// Waits until the device drew everything queued: a read-back of one pixel
/// of the back buffer goes through the whole queue. Without a back buffer
/// there is nothing to wait for.
inline void wait_for_queue(IDirect3DDevice8* device)
{
    IDirect3DSurface8* back = nullptr;
    if (FAILED(device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back)) || !back)
        return;
    D3DLOCKED_RECT locked {};
    const RECT one { 0, 0, 1, 1 };
    if (SUCCEEDED(back->LockRect(&locked, &one, D3DLOCK_READONLY)))
        back->UnlockRect();
    back->Release();
}
