#pragma once

#include <set>
#include <string>

namespace webbrowser {

// The URL rules of the web browser control, between the texts the host hands
// over and the URLs the HTML engine takes.

/// A module URL "kav-module://catalog:entry/path" as the engine can take it,
/// "kav-module:///catalog:entry/path" (its authority would hold a colon that is
/// no port); an absolute file path without a scheme as a "file://" URL; any
/// other text unchanged.
KAV_EXPORT std::wstring to_engine_url(const std::wstring& url);

/// The engine's form of a module URL back to the host's, with the escapes the
/// engine adds decoded: "%20" and the escaped UTF-8 bytes of non-ASCII
/// characters. Other escapes ("%2F", "%25", ...) stay as they are. Other URLs
/// are unchanged.
KAV_EXPORT std::wstring from_engine_url(const std::wstring& url);

/// Whether the URL is module content (scheme "kav-module", any letter case).
KAV_EXPORT bool is_module_url(const std::wstring& url);

/// The URL's origin: the lower-case scheme, host and port (the scheme's
/// default port when none is written) as "scheme://host:port"; for a URL
/// without an authority, the scheme and the rest as written. Empty for a text
/// without a scheme.
KAV_EXPORT std::wstring origin_of(const std::wstring& url);

/// Whether a script in a frame may call the host through window.external:
/// only when the frame has the origin of its top document, and the top
/// document is module content or has the origin of a URL the host itself
/// handed to the control (host_origins holds their origins).
KAV_EXPORT bool external_call_allowed(const std::wstring& frame_url, const std::wstring& top_url,
    const std::set<std::wstring>& host_origins);

}
