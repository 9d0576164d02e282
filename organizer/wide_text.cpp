#include "organizer/wide_text.h"

#include "platform/win32/stringapiset.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace organizer {

bool IsWideSpace(wchar_t c)
{
    return (c >= 9 && c <= 13) || c == 32 || c == 133 || c == 160 || c == 5760 || (c >= 8192 && c <= 8202)
        || c == 8232 || c == 8233 || c == 8239 || c == 12288;
}

bool IsWideControl(wchar_t c)
{
    return (c >= 0 && c < 32) || (c >= 127 && c <= 159);
}

bool WideFileExists(const std::wstring& name)
{
    std::filesystem::path path(AnsiFromWide(name));
    std::string last = path.filename().string();
    std::error_code ec;
    if (last.find_first_of("*?") == std::string::npos)
        return !last.empty() && std::filesystem::exists(path, ec);
    std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::wstring mask = WideFromAnsi(last);
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (WideMatchesMask(WideFromAnsi(it->path().filename().string()), mask))
            return true;
    return false;
}

int WidePosOfChar(wchar_t c, const wchar_t* text)
{
    if (!text)
        return -1;
    for (int i = 0; text[i]; ++i)
        if (text[i] == c)
            return i;
    return -1;
}

std::wstring WideTrim(std::wstring_view text, WideCharClassifier classifier)
{
    if (!classifier)
        classifier = IsWideSpace;
    auto trimmed = [&](wchar_t c) { return classifier(c) || IsWideControl(c); };
    std::size_t first = 0, last = text.size();
    while (first < last && trimmed(text[first]))
        ++first;
    while (last > first && trimmed(text[last - 1]))
        --last;
    return std::wstring(text.substr(first, last - first));
}

int WidePosFrom(std::wstring_view pattern, std::wstring_view text, int start)
{
    if (pattern.empty() || start < 1 || static_cast<std::size_t>(start) > text.size())
        return 0;
    std::size_t at = text.find(pattern, static_cast<std::size_t>(start - 1));
    return at == std::wstring_view::npos ? 0 : static_cast<int>(at) + 1;
}

const wchar_t* WideStrScan(const wchar_t* text, wchar_t c)
{
    for (;; ++text) {
        if (*text == c)
            return text;
        if (!*text)
            return nullptr;
    }
}

const wchar_t* WideStrEnd(const wchar_t* text)
{
    return text + std::wcslen(text);
}

std::size_t WideStrLen(const wchar_t* text)
{
    return std::wcslen(text);
}

wchar_t* WideStrMove(wchar_t* destination, const wchar_t* source, std::size_t count)
{
    std::memmove(destination, source, count * sizeof(wchar_t));
    return destination;
}

wchar_t* WideStrAlloc(std::uint32_t count)
{
    std::uint32_t bytes = count * static_cast<std::uint32_t>(sizeof(wchar_t)) + 4;
    auto* block = static_cast<unsigned char*>(std::calloc(1, bytes));
    if (!block)
        throw std::bad_alloc();
    std::memcpy(block, &bytes, 4);
    return reinterpret_cast<wchar_t*>(block + 4);
}

wchar_t* WideStrNew(const wchar_t* text)
{
    if (!text)
        return nullptr;
    std::size_t length = std::wcslen(text);
    wchar_t* copy = WideStrAlloc(static_cast<std::uint32_t>(length + 1));
    std::wmemcpy(copy, text, length + 1);
    return copy;
}

void WideStrDispose(wchar_t* buffer)
{
    if (buffer)
        std::free(reinterpret_cast<unsigned char*>(buffer) - 4);
}

std::uint32_t WideStrBufSize(const wchar_t* buffer)
{
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<const unsigned char*>(buffer) - 4, 4);
    return bytes;
}

wchar_t* WideStrLCopy(wchar_t* destination, const wchar_t* source, std::size_t count)
{
    std::size_t i = 0;
    for (; i < count && source[i]; ++i)
        destination[i] = source[i];
    destination[i] = L'\0';
    return destination;
}

const wchar_t* WideStrPos(const wchar_t* text, const wchar_t* pattern)
{
    if (!text || !pattern || !*text || !*pattern)
        return nullptr;
    return std::wcsstr(text, pattern);
}

int WideLastDelimiter(std::wstring_view delimiters, std::wstring_view text)
{
    std::size_t at = text.find_last_of(delimiters);
    return at == std::wstring_view::npos ? 0 : static_cast<int>(at) + 1;
}

std::wstring WideExtractFilePath(std::wstring_view path)
{
    return std::wstring(path.substr(0, static_cast<std::size_t>(WideLastDelimiter(L"\\/:", path))));
}

std::wstring WideFromAnsi(std::string_view text)
{
    if (text.empty() || text.size() > static_cast<std::size_t>(INT32_MAX))
        return {};
    int length = static_cast<int>(text.size());
    int needed = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    if (needed > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), needed);
    return wide;
}

std::string AnsiFromWide(std::wstring_view text)
{
    if (text.empty() || text.size() > static_cast<std::size_t>(INT32_MAX / 4))
        return {};
    int length = static_cast<int>(text.size());
    int needed = WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(needed), '\0');
    if (needed > 0)
        WideCharToMultiByte(CP_ACP, 0, text.data(), length, narrow.data(), needed, nullptr, nullptr);
    return narrow;
}

wchar_t WideFold(wchar_t c)
{
    if (c >= L'a' && c <= L'z')
        return c - 0x20;
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) || (c >= 0x430 && c <= 0x44F))
        return c - 0x20;
    if (c >= 0x450 && c <= 0x45F)
        return c - 0x50;
    return c;
}

int WideCompareText(std::wstring_view a, std::wstring_view b)
{
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        wchar_t x = WideFold(a[i]), y = WideFold(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool WideMatchesMask(std::wstring_view name, std::wstring_view mask)
{
    if (mask == L"*.*")
        return true;
    // Greedy match with one backtrack point: the last '*' seen.
    std::size_t n = 0, m = 0, star = std::wstring_view::npos, resume = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == L'?' || WideFold(mask[m]) == WideFold(name[n]))) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == L'*') {
            star = m++;
            resume = n;
        } else if (star != std::wstring_view::npos) {
            m = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == L'*')
        ++m;
    return m == mask.size();
}

}
