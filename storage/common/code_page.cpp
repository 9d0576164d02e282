#include "storage/common/code_page.h"

#include "src/rtl/convert.h"
#include "src/rtl/unicode.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace kav::storage {

namespace {

bool is_ascii(std::wstring_view text)
{
    return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= 0 && c < 0x80; });
}

bool is_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}

std::optional<std::string> to_code_page_866(std::wstring_view text)
{
    std::string out;
    if (!to_code_page_866(text, out))
        return std::nullopt;
    return out;
}

bool to_code_page_866(std::wstring_view text, std::string& out)
{
    // Names are nearly always ASCII, which the code page keeps as it is.
    if (is_ascii(text)) {
        out.assign(text.begin(), text.end());
        return true;
    }
    // One byte per character.
    out.assign(text.size(), '\0');
    const wchar_t* from_next = nullptr;
    char* to_next = nullptr;
    int result = intenal::ucs2_2_ansi(text.data(), text.data() + text.size(), from_next, out.data(),
        out.data() + out.size(), to_next);
    if (result != 0)
        return false;
    out.resize(static_cast<std::size_t>(to_next - out.data()));
    return true;
}

std::wstring from_code_page_866(std::string_view text)
{
    if (is_ascii(text))
        return std::wstring(text.begin(), text.end());
    iconv_t converter = iconv_open("UTF-8", "866");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::wstring(text.size(), static_cast<wchar_t>(replacement_character));
    // Each byte becomes at most three bytes of UTF-8.
    std::string utf8(text.size() * 3, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    char* out = utf8.data();
    std::size_t out_left = utf8.size();
    while (in_left > 0) {
        if (iconv(converter, &in, &in_left, &out, &out_left) != static_cast<std::size_t>(-1))
            break;
        if (errno != EILSEQ && errno != EINVAL)
            break;
        // Code page 866 maps every byte, so this is only a guard.
        ++in;
        --in_left;
    }
    iconv_close(converter);
    utf8.resize(utf8.size() - out_left);
    return from_utf8(utf8);
}

}
