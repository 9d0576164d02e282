#pragma once

// What the web browser control gives the frames of module content (pages of
// the "kav-module" scheme, and their frames of the same module): at its
// start, before any script of the page runs, each such frame asks its host
// for a script through window.external, calling the member named
// module_frame_script with no arguments, and runs the text the host answers
// at once in the frame's own global scope. A host that answers anything but
// a non-empty text, or does not answer that frame (see external_call_allowed,
// urls.h), has nothing run. The script reaches the host through
// window.external as the page's own scripts do.

namespace webbrowser {

inline constexpr wchar_t module_frame_script[] = L"kavelin.moduleFrameScript";

}
