#include "platform/win32/text.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace win32::detail {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_scalar(char32_t c)
{
    return c < 0x110000 && (c < 0xD800 || c > 0xDFFF);
}

void append_utf8(std::string& out, char32_t c)
{
    if (!is_scalar(c))
        c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one sequence at text[i]; advances i past it (one byte on error,
// which is reported through valid when given).
char32_t decode(std::string_view text, std::size_t& i, bool* valid = nullptr)
{
    if (valid)
        *valid = false;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        if (valid)
            *valid = true;
        return lead;
    }
    int extra = lead >= 0xF5 ? -1 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
    if (extra < 0 || text.size() - i <= static_cast<std::size_t>(extra)) {
        ++i;
        return kReplacement;
    }
    char32_t c = lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        c = (c << 6) | (next & 0x3F);
    }
    static constexpr char32_t kMinimum[] = { 0, 0x80, 0x800, 0x10000 };
    if (c < kMinimum[extra] || !is_scalar(c)) {
        ++i;
        return kReplacement;
    }
    i += extra + 1;
    if (valid)
        *valid = true;
    return c;
}

}

std::wstring widen(std::string_view utf8)
{
    std::wstring out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();)
        out += static_cast<wchar_t>(decode(utf8, i));
    return out;
}

std::string narrow(std::wstring_view wide)
{
    std::string out;
    out.reserve(wide.size());
    for (wchar_t c : wide)
        append_utf8(out, static_cast<char32_t>(c));
    return out;
}

std::wstring widen_bytes(std::string_view bytes)
{
    std::wstring out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t at = i;
        bool valid = false;
        char32_t c = decode(bytes, i, &valid);
        out += valid ? static_cast<wchar_t>(c) : static_cast<wchar_t>(0xDC00 + static_cast<unsigned char>(bytes[at]));
    }
    return out;
}

std::string narrow_bytes(std::wstring_view wide)
{
    std::string out;
    out.reserve(wide.size());
    for (wchar_t c : wide) {
        if (c >= 0xDC80 && c <= 0xDCFF)
            out += static_cast<char>(c - 0xDC00);
        else
            append_utf8(out, static_cast<char32_t>(c));
    }
    return out;
}

std::size_t utf8_prefix(std::string_view text, std::size_t max_bytes)
{
    if (max_bytes >= text.size())
        return text.size();
    std::size_t end = max_bytes;
    // Step back over continuation bytes to the start of the cut sequence.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

DWORD copy_truncated(std::string_view text, char* buffer, DWORD size)
{
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (text.size() < size) {
        text.copy(buffer, text.size());
        buffer[text.size()] = '\0';
        return static_cast<DWORD>(text.size());
    }
    std::size_t keep = utf8_prefix(text, size - 1);
    text.copy(buffer, keep);
    buffer[keep] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

DWORD copy_truncated(std::wstring_view text, wchar_t* buffer, DWORD size)
{
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (text.size() < size) {
        text.copy(buffer, text.size());
        buffer[text.size()] = L'\0';
        return static_cast<DWORD>(text.size());
    }
    text.copy(buffer, size - 1);
    buffer[size - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

std::string slashes(std::string_view path)
{
    std::string out(path);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

std::string absolute_path(std::string_view path)
{
    std::filesystem::path p(slashes(path));
    if (p.is_relative()) {
        std::error_code ec;
        std::filesystem::path cwd = std::filesystem::current_path(ec);
        if (ec)
            return {};
        p = cwd / p;
    }
    return p.lexically_normal().string();
}

}
