#pragma once

// Turns a list of face names into a font that is installed.

#include "platform/win32/wingdi.h"
#include "yarro3d/core/comstring.h"

namespace yarro3d {

/// The full name of the first installed family of the list (names separated
/// by ':', ',' or ';'), else "Arial Cyr".
KAV_EXPORT CComString resolve_font_face(HDC dc, const char* faces);

/// The enumeration callback: keeps the first font's full name and stops.
KAV_EXPORT int collect_font_name(const LOGFONTA* font, const TEXTMETRICA* metrics, DWORD type, LPARAM found);

} // namespace yarro3d
