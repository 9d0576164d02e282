#pragma once

// What the benchmarks that draw through a Direct3D device share.

#include "platform/d3d8/d3d8.h"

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
