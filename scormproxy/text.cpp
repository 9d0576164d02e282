#include "scormproxy/text.h"

#include "src/rtl/convert.h"
#include "src/rtl/unicode.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <stdexcept>

namespace Scorm {

namespace {

constexpr int piece = 32;

// Runs a converter of the run-time library piece by piece until the input is
// used up (true), or the converter reports an error or makes no progress
// (false: out holds what was converted before).
template <class From, class To, class Convert>
bool convertPieces(const From* begin, const From* end, std::basic_string<To>& out, Convert convert)
{
    To buffer[piece];
    const From* from = begin;
    while (from != end) {
        const From* from_next = from;
        To* to_next = buffer;
        const int result = convert(from, end, from_next, buffer, buffer + piece, to_next);
        out.append(buffer, static_cast<std::size_t>(to_next - buffer));
        if ((result != 0 && result != 1) || from_next == from)
            return false;
        from = from_next;
    }
    return true;
}

// Whether a wide unit is a character: not a surrogate, not beyond U+10FFFF.
bool isCharacter(wchar_t unit)
{
    const auto value = static_cast<uint32_t>(unit);
    return value <= 0x10ffff && (value < 0xd800 || value > 0xdfff);
}

// Wide text into a narrow encoding: all of it, or an error naming the encoding.
template <class Convert>
std::string narrowed(const wchar_t* begin, const wchar_t* end, const char* encoding, Convert convert)
{
    std::string out;
    if (!std::all_of(begin, end, isCharacter) || !convertPieces(begin, end, out, convert))
        throw std::runtime_error(std::string("Text holds a character that cannot be converted to ") + encoding);
    return out;
}

}

std::string utf8FromWide(const std::wstring& text)
{
    // Every character has a UTF-8 form, so only the check can refuse; encoding
    // directly spares opening a converter for each of the many short texts
    // the stores write.
    if (!std::all_of(text.begin(), text.end(), isCharacter))
        throw std::runtime_error("Text holds a character that cannot be converted to UTF-8");
    return kav::to_utf8(text);
}

std::wstring wideFromUtf8(const std::string& text)
{
    std::wstring out;
    convertPieces(text.data(), text.data() + text.size(), out,
                  [](auto&&... a) { return kav::intenal::utf8_2_ucs2(a...); });
    return out;
}

void cp866FromWide(const wchar_t* text, std::string& out)
{
    if (!text)
        return;
    const wchar_t* end = text;
    while (*end)
        ++end;
    out += narrowed(text, end, "code page 866", [](auto&&... a) { return kav::intenal::ucs2_2_ansi(a...); });
}

std::string localFromWide(const std::wstring& text)
{
    return narrowed(text.data(), text.data() + text.size(), "the local encoding",
                    [](auto&&... a) { return kav::intenal::ucs2_2_any("char", a...); });
}

std::string decimalText(long long value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld", value);
    return text;
}

std::string pathFromWide(const std::wstring& path)
{
    std::string out = utf8FromWide(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

void writeWidened(std::wostream& stream, std::string_view text)
{
    for (const char c : text)
        stream.put(static_cast<wchar_t>(static_cast<unsigned char>(c)));
}

}
