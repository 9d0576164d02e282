#pragma once

#include <string>

namespace kav {

/// A URL split into its parts, by the system's own rules (which are looser
/// than the URL standard: "ui:ui.xml" has the scheme "ui", "C:\dir\x.xml" the
/// scheme "C"). Every constructor parses the combination of a base and a
/// relative reference; either text may be null.
class KAV_EXPORT url {
public:
    url(const wchar_t* base, const wchar_t* relative);
    url(const url& base, const wchar_t* relative);
    url(const url& other) = default;
    url& operator=(const url& other) = default;

    /// Resolves relative against this URL and takes the result.
    void navigate(const wchar_t* relative);
    /// Scheme ":" ["//"] authority path ["?" params]; "//" also stands between
    /// a scheme and a path that does not begin with '/'.
    std::wstring to_string() const;
    void clear();

    std::wstring fragment() const { return m_fragment; }
    std::wstring scheme() const { return m_scheme; }
    std::wstring authority() const { return m_authority; }
    std::wstring host() const { return m_host; }
    std::wstring path() const { return m_path; }
    /// The query, without its '?'.
    std::wstring params() const { return m_params; }
    int port() const { return m_port; }

    /// Resolves a relative reference against a base (null counts as empty).
    /// Backslashes of the reference become slashes. A root-relative reference
    /// on a "file://" base (not "file:///") keeps the base's first component;
    /// everything else is resolved in the manner of RFC 3986, dot segments
    /// removed, without percent-encoding or decoding anything.
    static std::wstring combine(const wchar_t* base, const wchar_t* relative);

protected:
    bool parse(const std::wstring& text);

private:
    std::wstring m_fragment;
    std::wstring m_scheme;
    std::wstring m_authority;
    std::wstring m_host;
    std::wstring m_path;
    std::wstring m_params;
    int m_port = 0;
};

}
