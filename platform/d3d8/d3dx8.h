#pragma once

// The D3DX utility functions of the Direct3D stand-in: fonts, surface loads
// and texture creation, vectors and matrices.

#include "platform/d3d8/d3dx8core.h"
#include "platform/d3d8/d3dx8math.h"
#include "platform/d3d8/d3dx8tex.h"
