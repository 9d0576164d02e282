#pragma once

#include "src/zel/host_window.h"

#include <memory>

namespace zel {

/// The browser maker zelInit installs in the host window: hosts the control
/// named by prog_id in the popup window through the ActiveX host (the popup
/// then stands for the control's own top-level host window) and navigates it
/// through IWebBrowser2. Null when the control cannot be made or has no
/// IWebBrowser2, so that the popup is neither shown nor remembered.
KAV_EXPORT std::unique_ptr<popup_browser> make_popup_browser(HWND host, const wchar_t* prog_id);

}
