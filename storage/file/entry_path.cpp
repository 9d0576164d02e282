#include "storage/file/entry_path.h"

#include <vector>

namespace kav::file {

std::optional<std::wstring> inside_path(std::wstring_view path)
{
    std::vector<std::wstring_view> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of(L"/\\", start);
        if (end == std::wstring_view::npos)
            end = path.size();
        std::wstring_view segment = path.substr(start, end - start);
        if (segment == L"..") {
            if (segments.empty())
                return std::nullopt;
            segments.pop_back();
        } else if (!segment.empty() && segment != L".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::wstring inside;
    for (std::wstring_view segment : segments) {
        if (!inside.empty())
            inside += L'/';
        inside += segment;
    }
    if (!inside.empty() && !path.empty() && (path.back() == L'/' || path.back() == L'\\'))
        inside += L'/';
    return inside;
}

std::wstring join(std::wstring_view folder, std::wstring_view inside)
{
    // Without a folder the path counts from the current folder.
    if (folder.empty())
        return std::wstring(inside);
    std::wstring path(folder);
    if (path.back() != L'/' && path.back() != L'\\')
        path += L'/';
    path += inside;
    return path;
}

}
