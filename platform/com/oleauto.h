#pragma once

// Automation strings. A BSTR points at the first character of a NUL-ended
// wide text whose length is stored in front of it, so it may hold NULs.

#include "platform/win32/wintypes.h"

using OLECHAR = wchar_t;
using BSTR = OLECHAR*;

extern "C" {
/// A new string of length characters copied from text (zeros when text is
/// null), NUL-ended; null when memory is exhausted. Free it with SysFreeString.
KAV_EXPORT BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
/// A new copy of a NUL-ended text; null for a null text.
KAV_EXPORT BSTR SysAllocString(const OLECHAR* text);
/// Frees a string of SysAllocString(Len); null is ignored.
KAV_EXPORT void SysFreeString(BSTR text);
/// The stored length in characters; 0 for null.
KAV_EXPORT UINT SysStringLen(BSTR text);
}
