#pragma once

// The SCORM run-time API as a module's web pages reach it. The web browser
// control runs, in every frame of module content, the script that its host
// gives module frames (platform/webbrowser/module_frames.h); for the pages of
// the module being played that is frame_script(), which puts the object
// API_1484_11 where SCORM 2004 content looks for it, its eight operations
// calling the page's window.external at once, under the member names
// "API_1484_11.<operation>". The page's script sink hands those calls here,
// with the URL of the page's top document (the control lets only frames of
// that document's origin call), and the answer goes back as the call's return
// value. The bridge forwards a call to the context's API object (slots 11-12)
// only when the page is content of the module being played (identifiers
// compared as module identity has it, src/identifier.h); any other page
// (another module's, the interface's, the network's) gets no script and
// reaches nothing.
//
// When a module is opened, the run-time is told which module it is
// (SetModuleInfo with its identifier and title), so that its sessions are its
// own; when it closes, the run-time is told of none.
//
// Calls come from the GUI thread, module changes from the render thread: one
// lock orders them, and the API object is only called under it.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plix {

class KAV_EXPORT ScormBridge {
public:
    /// What the member names of the page's API calls begin with.
    static constexpr std::wstring_view member_prefix = L"API_1484_11.";
    /// The longest text argument passed on: SCORM's longest values (the
    /// suspend data) hold 64000 characters. A longer one is refused with the
    /// general argument error, not held.
    static constexpr std::size_t max_argument = 65536;
    /// SCORM's general error codes the bridge answers on its own.
    static constexpr int general_exception = 101;
    static constexpr int general_argument_error = 201;

    /// The module now played: the module its pages' URLs name (page_module,
    /// as page_module_of gives it), its identifier and its title, which the
    /// run-time is told.
    void module_opened(const std::wstring& page_module, const std::wstring& identifier, const std::wstring& title);
    /// No module is played any more: the run-time is told of none (which
    /// ends an open session), and no page reaches the API.
    void module_closed();

    /// A call that a page's script made through window.external: nullopt when
    /// the name is none of the API's, else the answer. page_url is the URL of
    /// the page's top document; arguments come first first.
    std::optional<std::wstring> call(const std::wstring& page_url, std::wstring_view name,
        const std::vector<std::wstring>& arguments);

    /// The script the frames of the page run at their start: the API's for a
    /// page of the module played, else none (empty). page_url is the URL of
    /// the page's top document.
    std::wstring frame_script(const std::wstring& page_url) const;

    /// The module whose pages reach the API; empty when none.
    std::wstring played_module() const;

private:
    std::wstring answer(std::wstring_view operation, const std::vector<std::wstring>& arguments);
    static std::wstring refusal(std::wstring_view operation, int code);

    mutable std::mutex m_lock;
    /// The module whose pages reach the API.
    std::wstring m_module;
    /// An error of the bridge's own that the error queries report until the
    /// next call reaches the API; 0 when none.
    int m_own_error = 0;
};

/// The module a page's URL names ("catalog:entry"; the module whose origin
/// the page has), empty for a URL that is no module content.
KAV_EXPORT std::wstring page_module_of(const std::wstring& url);

/// The bridge of the process.
KAV_EXPORT ScormBridge& scorm_bridge();

}
