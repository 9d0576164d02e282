#pragma once

// The DirectX error-name table: the symbolic name of a result code.

#include "platform/d3d8/d3d8types.h"

extern "C" {

/// The name of a Direct3D 8 or COM result code as a constant text ("S_OK",
/// "D3DERR_DEVICELOST", ...); "Unknown" for a code the table does not list.
KAV_EXPORT const char* DXGetErrorString8A(HRESULT result);

}

inline const char* DXGetErrorString8(HRESULT result) { return DXGetErrorString8A(result); }
