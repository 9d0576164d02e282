#pragma once

#include "platform/win32/windows.h"

namespace player {

/// The About dialog (template 201): the product's name, "Плеер", the version
/// (string 214) and the maker's placeholders, closed by any command 1 to 7.
/// It has no pictures: bitmaps 202 and 208 are not among the program's
/// resources.
class AboutDialog {
public:
    /// Runs it modally, owned by the window; the command that closed it.
    static INT_PTR run(HWND owner);

    static constexpr int version_id = 1005;
};

}
