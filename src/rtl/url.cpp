#include "src/rtl/url.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace kav {

namespace {

using Text = std::wstring;
using View = std::wstring_view;

Text slashes(View text)
{
    Text out(text);
    std::replace(out.begin(), out.end(), L'\\', L'/');
    return out;
}

bool is_alpha(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

bool is_scheme(View text)
{
    if (text.empty() || !is_alpha(text[0]))
        return false;
    return std::all_of(text.begin() + 1, text.end(), [](wchar_t c) {
        return is_alpha(c) || (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.';
    });
}

// A reference split in the manner of RFC 3986 (appendix B), each part
// remembered as present or absent.
struct Reference {
    std::optional<Text> scheme;
    std::optional<Text> authority;
    Text path;
    std::optional<Text> query;
    std::optional<Text> fragment;
};

Reference split(View text)
{
    Reference r;
    if (auto hash = text.find(L'#'); hash != View::npos) {
        r.fragment = Text(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    if (auto question = text.find(L'?'); question != View::npos) {
        r.query = Text(text.substr(question + 1));
        text = text.substr(0, question);
    }
    if (auto colon = text.find(L':'); colon != View::npos && is_scheme(text.substr(0, colon))) {
        r.scheme = Text(text.substr(0, colon));
        text = text.substr(colon + 1);
    }
    if (text.starts_with(L"//")) {
        text = text.substr(2);
        auto slash = std::min(text.find(L'/'), text.size());
        r.authority = Text(text.substr(0, slash));
        text = text.substr(slash);
    }
    r.path = Text(text);
    return r;
}

Text remove_dot_segments(View input)
{
    Text output;
    while (!input.empty()) {
        if (input.starts_with(L"../")) {
            input.remove_prefix(3);
        } else if (input.starts_with(L"./")) {
            input.remove_prefix(2);
        } else if (input.starts_with(L"/./")) {
            input.remove_prefix(2);
        } else if (input == L"/.") {
            input = L"/";
        } else if (input.starts_with(L"/../") || input == L"/..") {
            input = input.size() == 3 ? View(L"/") : input.substr(3);
            auto last = output.rfind(L'/');
            output.erase(last == Text::npos ? 0 : last);
        } else if (input == L"." || input == L"..") {
            input = {};
        } else {
            auto next = input.find(L'/', input[0] == L'/' ? 1 : 0);
            if (next == View::npos)
                next = input.size();
            output += input.substr(0, next);
            input.remove_prefix(next);
        }
    }
    return output;
}

Text merge(const Reference& base, const Text& path)
{
    if (base.authority && base.path.empty())
        return L"/" + path;
    auto slash = base.path.rfind(L'/');
    if (slash == Text::npos)
        return path;
    return base.path.substr(0, slash + 1) + path;
}

Text recompose(const Reference& r)
{
    Text out;
    if (r.scheme)
        out += *r.scheme + L":";
    if (r.authority)
        out += L"//" + *r.authority;
    out += r.path;
    if (r.query)
        out += L"?" + *r.query;
    if (r.fragment)
        out += L"#" + *r.fragment;
    return out;
}

// Resolution of a reference against a base (RFC 3986, section 5.2), taking
// every character as it stands: nothing is percent-encoded or decoded.
Text resolve(View base_text, View reference_text)
{
    const Reference base = split(slashes(base_text));
    const Reference reference = split(reference_text);
    Reference target;
    if (reference.scheme) {
        target = reference;
        target.path = remove_dot_segments(reference.path);
    } else if (reference.authority) {
        target = reference;
        target.scheme = base.scheme;
        target.path = remove_dot_segments(reference.path);
    } else {
        target.scheme = base.scheme;
        target.authority = base.authority;
        target.fragment = reference.fragment;
        if (reference.path.empty()) {
            target.path = base.path;
            target.query = reference.query ? reference.query : base.query;
        } else {
            target.path = remove_dot_segments(reference.path.starts_with(L'/') ? reference.path
                                                                               : merge(base, reference.path));
            target.query = reference.query;
        }
    }
    return recompose(target);
}

}

url::url(const wchar_t* base, const wchar_t* relative)
{
    parse(combine(base, relative));
}

url::url(const url& base, const wchar_t* relative)
{
    parse(combine(base.to_string().c_str(), relative));
}

void url::navigate(const wchar_t* relative)
{
    parse(combine(to_string().c_str(), relative));
}

void url::clear()
{
    m_fragment.clear();
    m_scheme.clear();
    m_authority.clear();
    m_host.clear();
    m_path.clear();
    m_params.clear();
    m_port = 0;
}

bool url::parse(const std::wstring& text)
{
    clear();
    const auto colon = text.find(L':');
    if (colon == Text::npos) {
        m_path = text;
    } else {
        std::size_t at = colon;
        const bool slash_after = colon + 1 < text.size() && (text[colon + 1] == L'/' || text[colon + 1] == L'\\');
        if (text.compare(colon + 1, 2, L"//") == 0 || !slash_after) {
            m_scheme = text.substr(0, colon);
            at = colon + 1;
        }
        if (at < text.size() && text.compare(at, 2, L"//") == 0) {
            at += 2;
            auto end = text.find(L'/', at);
            if (end == Text::npos)
                end = text.find(L'\\', at);
            if (end != Text::npos) {
                m_authority = text.substr(at, end - at);
                m_path = text.substr(end);
            } else {
                m_path = text.substr(at);
            }
        } else {
            const auto last = text.rfind(L':');
            m_scheme = text.substr(0, last);
            m_path = text.substr(last + 1);
        }
    }
    if (auto question = m_path.find(L'?'); question != Text::npos) {
        m_params = m_path.substr(question + 1);
        m_path.erase(question);
    }
    return true;
}

std::wstring url::to_string() const
{
    Text out;
    if (!m_scheme.empty()) {
        out += m_scheme + L":";
        if (!m_authority.empty() || (!m_path.empty() && m_path[0] != L'/'))
            out += L"//";
        out += m_authority;
    }
    out += m_path;
    if (!m_params.empty())
        out += L"?" + m_params;
    return out;
}

std::wstring url::combine(const wchar_t* base_text, const wchar_t* relative_text)
{
    const View base = base_text ? View(base_text) : View();
    const Text relative = slashes(relative_text ? View(relative_text) : View());
    if (relative.empty())
        return slashes(base);

    const auto file = base.find(L"file://");
    if (file != View::npos && base.find(L"file:///") == View::npos && relative[0] == L'/') {
        if (auto slash = base.find(L'/', file + 7); slash != View::npos)
            return Text(base.substr(file, slash - file)) + relative;
        if (base.back() == L'\\')
            return Text(base.substr(0, base.size() - 1)) + relative;
        auto backslash = base.rfind(L'\\');
        if (backslash == View::npos)
            return Text(base) + relative;
        return Text(base.substr(file, backslash - file)) + relative;
    }
    return resolve(base, relative);
}

}
