/*
 * Walks a separated list of names, asks GDI to enumerate each family and returns the full name the
 * callback stored for the first one found, falling back to a fixed name.
 */
#include "yarro3d/render/font_face.h"

#include <algorithm>
#include <string>

namespace yarro3d {

int collect_font_name(const LOGFONTA* font, const TEXTMETRICA*, DWORD, LPARAM found)
{
    const auto* full = reinterpret_cast<const ENUMLOGFONTA*>(font)->elfFullName;
    // The search for the terminator stops at LF_FULLFACESIZE, so a name filling the whole array is
    // still read within its bounds.
    const std::string name(reinterpret_cast<const char*>(full),
        std::find(full, full + LF_FULLFACESIZE, BYTE(0)) - full);
    *reinterpret_cast<std::string*>(found) = name;
    return 0;
}

CComString resolve_font_face(HDC dc, const char* faces)
{
    const std::string list = faces ? faces : "";
    size_t start = 0;
    for (;;) {
        const size_t end = list.find_first_of(":,;", start);
        const std::string name = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string found;
        EnumFontFamiliesA(dc, name.c_str(), collect_font_name, reinterpret_cast<LPARAM>(&found));
        if (!found.empty())
            return CComString(found.c_str());
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return CComString("Arial Cyr");
}

} // namespace yarro3d
