#include "storage/common/repository_path.h"

#include "src/rtl/unicode.h"

#include <algorithm>

namespace kav::storage {

Identifier split_identifier(std::wstring_view text)
{
    std::size_t colon = text.find(L':');
    if (colon == std::wstring_view::npos)
        return { {}, std::wstring(text) };
    return { std::wstring(text.substr(0, colon)), std::wstring(text.substr(colon + 1)) };
}

namespace {

bool is_plain_part(std::wstring_view part)
{
    return part.find_first_of(L"\\/:") == std::wstring_view::npos && part != L"." && part != L"..";
}

bool is_separator(wchar_t c)
{
    return c == L'/' || c == L'\\';
}

}

bool is_plain_name(const Identifier& id)
{
    return id.catalog != file_catalog && is_plain_part(id.catalog) && is_plain_part(id.entry);
}

std::wstring file_catalog_path(std::wstring_view entry)
{
    std::wstring path(entry);
    std::replace(path.begin(), path.end(), L'|', L'/');
    return path;
}

std::wstring below(std::wstring_view root, std::wstring_view rest)
{
    std::wstring path(root);
    if (!path.empty() && !is_separator(path.back()))
        path += L'/';
    else if (path.empty())
        path = L"/";
    path += rest;
    return path;
}

std::string native_path(std::wstring_view path)
{
    std::string native = to_utf8(path);
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
}

std::wstring normalise_entry_path(std::wstring_view path)
{
    std::wstring normal;
    append_entry_path(normal, path);
    return normal;
}

void append_entry_path(std::wstring& out, std::wstring_view path)
{
    const std::size_t start = out.size();
    out.reserve(start + path.size());
    for (wchar_t c : path) {
        if (is_separator(c)) {
            // A leading one goes, and so does each that follows another.
            if (out.size() == start || out.back() == L'/')
                continue;
            c = L'/';
        }
        out += c;
    }
}

bool is_contained_path(std::string_view path)
{
    if (path.empty() || path.front() == '/' || path.front() == '\\')
        return false;
    if (path.size() >= 2 && path[1] == ':'
        && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = path.size();
        if (path.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

}
