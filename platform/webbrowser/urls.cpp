#include "platform/webbrowser/urls.h"

#include <cstdint>
#include <cwctype>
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
    const int lead = escaped_byte(text, i);
    int count = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 1;
        code = static_cast<std::uint32_t>(lead & 0x1F);
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 2;
        code = static_cast<std::uint32_t>(lead & 0x0F);
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 3;
        code = static_cast<std::uint32_t>(lead & 0x07);
    } else {
        return 0;
    }
    for (int k = 1; k <= count; ++k) {
        const int next = escaped_byte(text, i + 3 * static_cast<std::size_t>(k));
        if (next < 0x80 || next > 0xBF)
            return 0;
        code = (code << 6) | static_cast<std::uint32_t>(next & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are no characters.
    if ((count == 2 && code < 0x800) || (count == 3 && code < 0x10000) || code > 0x10FFFF
        || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    out = static_cast<wchar_t>(code);
    return 3 * static_cast<std::size_t>(count + 1);
}

}

bool is_module_url(const std::wstring& url)
{
    return starts_with_nocase(url, module_scheme);
}

std::wstring to_engine_url(const std::wstring& url)
{
    if (is_module_url(url)) {
        std::wstring_view rest = std::wstring_view(url).substr(module_scheme.size());
        if (rest.starts_with(L"///"))
            return url;
        if (rest.starts_with(L"//"))
            rest.remove_prefix(2);
        return std::wstring(module_scheme) + L"///" + std::wstring(rest);
    }
    if (!url.empty() && url[0] == L'/' && !url.starts_with(L"//"))
        return L"file://" + url;
    return url;
}

std::wstring from_engine_url(const std::wstring& url)
{
    if (!is_module_url(url))
        return url;
    std::wstring_view rest = std::wstring_view(url).substr(module_scheme.size());
    if (rest.starts_with(L"///"))
        rest.remove_prefix(3);
    else if (rest.starts_with(L"//"))
        rest.remove_prefix(2);
    std::wstring out(module_scheme);
    out += L"//";
    for (std::size_t i = 0; i < rest.size();) {
        const int byte = escaped_byte(rest, i);
        if (byte == 0x20) {
            out += L' ';
            i += 3;
            continue;
        }
        wchar_t decoded = 0;
        if (byte >= 0x80) {
            if (const std::size_t used = decode_utf8_escape(rest, i, decoded)) {
                out += decoded;
                i += used;
                continue;
            }
        }
        out += rest[i];
        ++i;
    }
    return out;
}

std::wstring origin_of(const std::wstring& url)
{
    const std::size_t scheme_end = scheme_length(url);
    if (!scheme_end)
        return {};
    const std::wstring scheme = lower(std::wstring_view(url).substr(0, scheme_end));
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
