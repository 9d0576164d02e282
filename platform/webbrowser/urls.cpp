#include "platform/webbrowser/urls.h"

#include "platform/win32/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <string>
#include <string_view>

namespace webbrowser {

namespace {

constexpr std::wstring_view module_scheme = L"kav-module:";

bool starts_with_nocase(std::wstring_view text, std::wstring_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::towlower(text[i]) != std::towlower(prefix[i]))
            return false;
    return true;
}

std::wstring lower(std::wstring_view text)
{
    std::wstring out(text);
    for (wchar_t& c : out)
        c = static_cast<wchar_t>(std::towlower(c));
    return out;
}

/// The scheme's length (without the colon), or 0 when the text has none.
std::size_t scheme_length(std::wstring_view url)
{
    if (url.empty() || !std::iswalpha(url[0]))
        return 0;
    for (std::size_t i = 1; i < url.size(); ++i) {
        const wchar_t c = url[i];
        if (c == L':')
            return i;
        if (!(c < 128 && (std::iswalnum(c) || c == L'+' || c == L'-' || c == L'.')))
            return 0;
    }
    return 0;
}

int hex_value(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

/// The byte of the escape at position i ("%XY"), or -1 when there is none.
int escaped_byte(std::wstring_view text, std::size_t i)
{
    if (i + 2 >= text.size() || text[i] != L'%')
        return -1;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

/// Decodes one escaped UTF-8 character starting at i; the characters consumed, or 0 when the bytes are no
/// well-formed character.
std::size_t decode_utf8_escape(std::wstring_view text, std::size_t i, wchar_t& out)
{
    std::string bytes;
    for (std::size_t at = i; bytes.size() < 4; at += 3) {
        const int byte = escaped_byte(text, at);
        if (byte < 0)
            break;
        bytes += static_cast<char>(byte);
    }
    if (bytes.empty())
        return 0;
    const utf8::Decoded decoded = utf8::decode(bytes, 0);
    if (!decoded.valid || decoded.length < 2)
        return 0;
    out = static_cast<wchar_t>(decoded.value);
    return 3 * decoded.length;
}

/// The identifier's characters as UTF-8 bytes (wide characters are UTF-32 here).
std::string utf8(std::wstring_view text)
{
    std::string out;
    for (const wchar_t c : text)
        utf8::append(out, static_cast<char32_t>(c));
    return out;
}

/// UTF-8 bytes as wide characters; false when they are no well-formed UTF-8.
bool from_utf8(std::string_view bytes, std::wstring& out)
{
    out.clear();
    for (std::size_t i = 0; i < bytes.size();) {
        const utf8::Decoded decoded = utf8::decode(bytes, i);
        if (!decoded.valid)
            return false;
        out += static_cast<wchar_t>(decoded.value);
        i += decoded.length;
    }
    return true;
}

// The letters of a module's host in the engine: 'a' + each half of a byte.
// Letters only, so that no label reads as a number (an IPv4 address) or as an
// international name ("xn--"), and no canonical form changes them.
constexpr std::size_t letters_per_label = 62;

std::wstring module_host(std::wstring_view module)
{
    std::wstring host;
    std::size_t in_label = 0;
    for (const char byte : utf8(module)) {
        if (in_label == letters_per_label) {
            host += L'.';
            in_label = 0;
        }
        const auto b = static_cast<unsigned char>(byte);
        host += static_cast<wchar_t>(L'a' + (b >> 4));
        host += static_cast<wchar_t>(L'a' + (b & 0x0F));
        in_label += 2;
    }
    return host;
}

/// The module a host spells, or empty when it is not exactly as module_host writes one.
std::wstring host_module(std::wstring_view host)
{
    std::string bytes;
    std::size_t in_label = 0;
    for (std::size_t i = 0; i < host.size();) {
        if (in_label == letters_per_label) {
            if (host[i] != L'.')
                return {};
            ++i;
            in_label = 0;
            continue;
        }
        if (i + 1 >= host.size())
            return {};
        const wchar_t high = host[i];
        const wchar_t low = host[i + 1];
        if (high < L'a' || high > L'p' || low < L'a' || low > L'p')
            return {};
        bytes += static_cast<char>(((high - L'a') << 4) | (low - L'a'));
        i += 2;
        in_label += 2;
    }
    std::wstring module;
    if (bytes.empty() || !from_utf8(bytes, module))
        return {};
    return module;
}

/// A module URL in the host's form split at its module: the identifier and the
/// rest from the first '/' after it (empty when there is none).
bool split_module_url(std::wstring_view url, std::wstring_view& module, std::wstring_view& rest)
{
    if (!starts_with_nocase(url, module_scheme))
        return false;
    std::wstring_view text = url.substr(module_scheme.size());
    while (text.starts_with(L'/'))
        text.remove_prefix(1);
    const std::size_t slash = text.find(L'/');
    module = text.substr(0, slash);
    rest = slash == std::wstring_view::npos ? std::wstring_view() : text.substr(slash);
    return !module.empty();
}

/// An engine URL's host (between "//" and the next '/', '?' or '#').
std::wstring_view engine_host(std::wstring_view url, std::wstring_view& rest)
{
    std::wstring_view text = url.substr(module_scheme.size());
    if (!text.starts_with(L"//"))
        return {};
    text.remove_prefix(2);
    const std::size_t end = text.find_first_of(L"/?#");
    rest = end == std::wstring_view::npos ? std::wstring_view() : text.substr(end);
    return text.substr(0, end);
}

/// Whether the engine's escape of this byte is taken back: printable ASCII
/// that neither separates nor escapes in a path, and that the resource
/// manager reads as the character itself.
bool decoded_in_path(int byte)
{
    return byte >= 0x20 && byte < 0x7F && byte != '/' && byte != '?' && byte != '#' && byte != '%' && byte != '\\';
}

}

bool is_module_url(const std::wstring& url)
{
    return starts_with_nocase(url, module_scheme);
}

std::wstring module_of_url(const std::wstring& url)
{
    std::wstring_view module;
    std::wstring_view rest;
    if (!split_module_url(url, module, rest))
        return {};
    return std::wstring(module);
}

std::wstring module_of_engine_url(const std::wstring& url)
{
    if (!is_module_url(url))
        return {};
    std::wstring_view rest;
    return host_module(engine_host(url, rest));
}

std::wstring to_engine_url(const std::wstring& url)
{
    if (is_module_url(url)) {
        std::wstring_view module;
        std::wstring_view rest;
        if (!split_module_url(url, module, rest))
            return url;
        return std::wstring(module_scheme) + L"//" + module_host(module) + std::wstring(rest);
    }
    if (!url.empty() && url[0] == L'/' && !url.starts_with(L"//"))
        return L"file://" + url;
    return url;
}

std::wstring from_engine_url(const std::wstring& url)
{
    if (!is_module_url(url))
        return url;
    std::wstring_view rest;
    const std::wstring module = host_module(engine_host(url, rest));
    if (module.empty())
        return url;
    std::wstring out(module_scheme);
    out += L"//";
    out += module;
    // Only the path's escapes: a query or fragment keeps what it was given.
    const std::size_t path_end = std::min(rest.find_first_of(L"?#"), rest.size());
    for (std::size_t i = 0; i < path_end;) {
        const int byte = escaped_byte(rest, i);
        if (decoded_in_path(byte) && i + 3 <= path_end) {
            out += static_cast<wchar_t>(byte);
            i += 3;
            continue;
        }
        wchar_t decoded = 0;
        if (byte >= 0x80) {
            if (const std::size_t used = decode_utf8_escape(rest, i, decoded); used && i + used <= path_end) {
                out += decoded;
                i += used;
                continue;
            }
        }
        out += rest[i];
        ++i;
    }
    out += rest.substr(path_end);
    return out;
}

std::wstring origin_of(const std::wstring& url)
{
    const std::size_t scheme_end = scheme_length(url);
    if (!scheme_end)
        return {};
    const std::wstring scheme = lower(std::wstring_view(url).substr(0, scheme_end));
    if (is_module_url(url)) {
        const std::wstring module = module_of_url(url);
        return module.empty() ? std::wstring() : std::wstring(module_scheme) + L"//" + module_host(module);
    }
    std::wstring_view rest = std::wstring_view(url).substr(scheme_end + 1);
    if (!rest.starts_with(L"//"))
        return scheme + L":" + std::wstring(rest);
    rest.remove_prefix(2);
    std::wstring_view authority = rest.substr(0, rest.find_first_of(L"/?#"));
    if (const std::size_t at = authority.rfind(L'@'); at != std::wstring_view::npos)
        authority.remove_prefix(at + 1);
    std::wstring_view host = authority;
    std::wstring port;
    const std::size_t bracket = authority.rfind(L']');
    const std::size_t colon = authority.rfind(L':');
    if (colon != std::wstring_view::npos && (bracket == std::wstring_view::npos || colon > bracket)) {
        host = authority.substr(0, colon);
        port = std::wstring(authority.substr(colon + 1));
    }
    if (port.empty()) {
        if (scheme == L"http")
            port = L"80";
        else if (scheme == L"https")
            port = L"443";
    }
    std::wstring origin = scheme + L"://" + lower(host);
    if (!port.empty())
        origin += L":" + port;
    return origin;
}

bool external_call_allowed(const std::wstring& frame_url, const std::wstring& top_url,
    const std::set<std::wstring>& host_origins)
{
    const std::wstring top = origin_of(top_url);
    if (top.empty() || origin_of(frame_url) != top)
        return false;
    return is_module_url(top_url) || host_origins.count(top) != 0;
}

}
