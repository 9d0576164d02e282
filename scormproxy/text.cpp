#include "scormproxy/text.h"

#include "src/rtl/convert.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace Scorm {

namespace {

constexpr int piece = 32;

// Runs a converter of the run-time library piece by piece until the input is
// used up, the converter reports an error or it makes no progress.
template <class From, class To, class Convert>
void convertPieces(const From* begin, const From* end, std::basic_string<To>& out, Convert convert)
{
    To buffer[piece];
    const From* from = begin;
    while (from != end) {
        const From* from_next = from;
        To* to_next = buffer;
        const int result = convert(from, end, from_next, buffer, buffer + piece, to_next);
        out.append(buffer, static_cast<std::size_t>(to_next - buffer));
        if ((result != 0 && result != 1) || from_next == from)
            return;
        from = from_next;
    }
}

}

std::string utf8FromWide(const std::wstring& text)
{
    std::string out;
    convertPieces(text.data(), text.data() + text.size(), out,
                  [](auto&&... a) { return kav::intenal::ucs2_2_utf8(a...); });
    return out;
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
    convertPieces(text, end, out, [](auto&&... a) { return kav::intenal::ucs2_2_ansi(a...); });
}

std::string localFromWide(const std::wstring& text)
{
    std::string out;
    convertPieces(text.data(), text.data() + text.size(), out,
                  [](auto&&... a) { return kav::intenal::ucs2_2_any("char", a...); });
    return out;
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
