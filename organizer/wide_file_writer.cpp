/*
 * Encodes each line as UTF-16LE in memory and hands it to the file in one write, after the
 * constructor has put down the byte-order mark.
 */
#include "organizer/wide_file_writer.h"

#include "organizer/wide_text.h"

#include <string>

using namespace std::string_literals;

namespace organizer {

namespace {

void append_unit(std::string& out, std::uint32_t unit)
{
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>((unit >> 8) & 0xFF);
}

}

TWideFileWriter::TWideFileWriter(const std::wstring& file_name)
    : m_file(std::fopen(AnsiFromWide(file_name).c_str(), "wb"))
{
    if (m_file)
        std::fwrite("\xFF\xFE", 1, 2, m_file);
}

TWideFileWriter::~TWideFileWriter()
{
    if (m_file)
        std::fclose(m_file);
}

void TWideFileWriter::WriteLine(const std::wstring& text)
{
    if (!m_file)
        return;
    std::string bytes;
    bytes.reserve(text.size() * 2 + 4);
    for (wchar_t c : text) {
        auto code = static_cast<std::uint32_t>(c);
        // 0x1F600 becomes 0xF600 after the subtraction, giving the pair D83D DE00. Where wchar_t
        // has 16 bits, surrogates already in the text pass through the other branch unchanged.
        if (code >= 0x10000 && code < 0x110000) {
            code -= 0x10000;
            append_unit(bytes, 0xD800 + (code >> 10));
            append_unit(bytes, 0xDC00 + (code & 0x3FF));
        } else {
            append_unit(bytes, code < 0x110000 ? code : 0xFFFD);
        }
    }
    // The s suffix keeps the embedded NULs; a plain literal would end after the CR.
    bytes += "\r\0\n\0"s;
    std::fwrite(bytes.data(), 1, bytes.size(), m_file);
}

}
