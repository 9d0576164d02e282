#include "example/open_argument.h"

#include "src/rtl/url.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <locale>

namespace player {

namespace {

constexpr std::wstring_view open_switch = L"-open=";
constexpr std::wstring_view file_prefix = L"kav-module://file:";
// Separators before this index belong to the "kav-module://" prefix.
constexpr std::size_t first_replaced = 15;

std::wstring trimmed(std::wstring_view text)
{
    const std::locale& classic = std::locale::classic();
    auto space = [&](wchar_t c) { return std::isspace(c, classic); };
    auto begin = std::find_if_not(text.begin(), text.end(), space);
    auto end = std::find_if_not(text.rbegin(), std::wstring_view::reverse_iterator(begin), space).base();
    return std::wstring(begin, end);
}

std::wstring absolute_path(std::wstring path)
{
    std::replace(path.begin(), path.end(), L'\\', L'/');
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
    if (error)
        absolute = std::filesystem::path(path);
    std::wstring text = absolute.lexically_normal().wstring();
    if (text.size() > 1 && (text.back() == L'/' || text.back() == L'\\'))
        text.pop_back();
    return text;
}

}

std::wstring module_from_command_line(const std::wstring& command_line)
{
    const std::size_t found = command_line.find(open_switch);
    if (command_line.empty() || found == std::wstring::npos)
        return {};
    const std::wstring argument = trimmed(std::wstring_view(command_line).substr(found + open_switch.size()));
    if (argument.empty())
        return {};

    std::wstring text;
    try {
        const kav::url url(argument.c_str(), nullptr);
        const std::wstring scheme = url.scheme();
        if (scheme.empty())
            text = std::wstring(file_prefix) + absolute_path(argument);
        else if (scheme == L"kav-module" && url.authority().compare(0, 5, L"file:") == 0)
            text = url.to_string();
        else if (scheme != L"kav-module" && scheme != L"file")
            text = std::wstring(file_prefix) + url.to_string();
        else
            return url.to_string();
    } catch (const std::exception&) {
        return {};
    }
    if (text.size() > first_replaced)
        std::replace_if(text.begin() + first_replaced, text.end(), [](wchar_t c) { return c == L'\\' || c == L'/'; },
            L'|');
    return text;
}

}
