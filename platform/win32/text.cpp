/*
 * Converts between UTF-8 and wide text, cuts text to fit caller buffers and brings paths into one
 * form. The widening loops share decode, which moves the index itself. widen gives up malformed
 * bytes, while widen_bytes and narrow_bytes form a pair that keeps them. The narrow copy_truncated
 * relies on utf8_prefix for its cut, and absolute_path on slashes.
 */
#include "platform/win32/text.h"

#include "platform/win32/utf8.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace win32::detail {

namespace {

// Decodes one sequence at text[i]; advances i past it, or one byte past an
// invalid one (U+FFFD, and valid false when asked).
char32_t decode(std::string_view text, std::size_t& i, bool* valid = nullptr)
{
    const utf8::Decoded decoded = utf8::decode(text, i);
    if (valid)
        *valid = decoded.valid;
    i += decoded.valid ? decoded.length : 1;
    return decoded.value;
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
        utf8::append(out, static_cast<char32_t>(c));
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
        // decode has already moved i, so the bad byte is read at the saved position. 0xFF becomes
        // U+DCFF, and narrow_bytes subtracts 0xDC00 to get it back.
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
            utf8::append(out, static_cast<char32_t>(c));
    }
    return out;
}

std::size_t utf8_prefix(std::string_view text, std::size_t max_bytes)
{
    if (max_bytes >= text.size())
        return text.size();
    // text[end] is the first byte left out, and it exists because of the return above. For two
    // 2-byte letters and a limit of 3, text[3] is a continuation byte, so the cut moves back to 2.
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
    // Strictly less, to leave room for the NUL: 4 bytes do not fit a size of 4.
    if (text.size() < size) {
        text.copy(buffer, text.size());
        buffer[text.size()] = '\0';
        return static_cast<DWORD>(text.size());
    }
    std::size_t keep = utf8_prefix(text, size - 1);
    text.copy(buffer, keep);
    buffer[keep] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    // A result equal to size means the text was cut, since a full copy returns less.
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
    // Slashes come first, as std::filesystem may take a backslash for an ordinary character.
    std::filesystem::path p(slashes(path));
    if (p.is_relative()) {
        std::error_code ec;
        std::filesystem::path cwd = std::filesystem::current_path(ec);
        if (ec)
            return {};
        p = cwd / p;
    }
    // Works on the text alone: "/a/b/../c" becomes "/a/c" without looking at the disk or following
    // links.
    return p.lexically_normal().string();
}

}
