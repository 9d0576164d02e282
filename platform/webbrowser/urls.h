#pragma once

#include <set>
#include <string>

namespace webbrowser {

// The URL rules of the web browser control, between the texts the host hands
// over and the URLs the HTML engine takes.

/// A module URL "kav-module://module/path" (the module's identifier, as
/// "catalog:entry" or "file:|folder|name.kav", up to the first '/' after the
/// slashes) as the engine takes it: "kav-module://<host>/path", where the host
/// spells the identifier's UTF-8 bytes in the letters 'a' to 'p' (two a byte,
/// in dot-separated labels of at most 62 letters). Each module's pages so have
/// an origin of their own, and the identifier keeps its letter case and
/// characters no host may hold. An absolute file path without a scheme becomes
/// a "file://" URL; any other text stays unchanged.
KAV_EXPORT std::wstring to_engine_url(const std::wstring& url);

/// The engine's form of a module URL back to the host's,
/// "kav-module://module/path", with the path's escapes that the engine adds
/// decoded: every escaped printable ASCII character except '/', '?', '#' and
/// '%' (the engine escapes ' ', '"', '|', ...), and the escaped UTF-8 bytes of
/// non-ASCII characters. Other escapes ("%2F", "%25", ...) stay as they are. A
/// module URL whose host is no module's is unchanged, as are other URLs.
KAV_EXPORT std::wstring from_engine_url(const std::wstring& url);

/// The module of a module URL in the host's form ("kav-module://module/path",
/// also with one or three slashes): its identifier; empty for a URL that is no
/// module URL or names no module. The pages of one module share an origin, and
/// only they. An origin keeps the identifier's letter case: "c:Quiz" and
/// "c:quiz" are two origins, though one module's records (module identity,
/// src/identifier.h).
KAV_EXPORT std::wstring module_of_url(const std::wstring& url);

/// The module whose pages an engine URL (or origin) "kav-module://<host>/..."
/// belongs to; empty when the URL is no module URL or its host spells no module
/// identifier as to_engine_url writes it.
KAV_EXPORT std::wstring module_of_engine_url(const std::wstring& url);

/// Whether the URL is module content (scheme "kav-module", any letter case).
KAV_EXPORT bool is_module_url(const std::wstring& url);

/// The URL's origin: the lower-case scheme, host and port (the scheme's
/// default port when none is written) as "scheme://host:port"; for a module
/// URL in the host's form, "kav-module://<host>" as the engine names the
/// module's origin (empty when it names no module); for a URL without an
/// authority, the scheme and the rest as written. Empty for a text without a
/// scheme.
KAV_EXPORT std::wstring origin_of(const std::wstring& url);

/// Whether a script in a frame may call the host through window.external:
/// only when the frame has the origin of its top document, and the top
/// document is module content or has the origin of a URL the host itself
/// handed to the control (host_origins holds their origins). Both URLs are in
/// the host's form.
KAV_EXPORT bool external_call_allowed(const std::wstring& frame_url, const std::wstring& top_url,
    const std::set<std::wstring>& host_origins);

}
