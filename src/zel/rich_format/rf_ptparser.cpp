/*
 * Turns plain text into a document with one paragraph per line. The byte-order mark picks the
 * path: UTF-16LE is taken as it stands, while UTF-16BE and UTF-8 pass through iconv first. Bytes
 * go from the source into m_buffer, become characters in m_pending and leave it a line at a time;
 * what a read leaves incomplete waits in m_buffer or m_high_surrogate for the next one. parse has
 * to settle the converter before it calls read_line, which reports the end through m_end and
 * m_nothing_after_break.
 */
#include "src/zel/rich_format/rf_ptparser.h"

#include "src/rtl/stream.h"
#include "src/rtl/trace.h"
#include "src/zel/rich_format/rf_document.h"

#include <cstring>
#include <stdexcept>

namespace zel::rf {

namespace {

constexpr std::size_t buffer_size = 1024;
// Twice the input is enough: UTF-8 grows most for ASCII, one byte to two, so 1024 bytes give at
// most 2048 and iconv does not run out of room.
constexpr std::size_t output_size = 2048;
const iconv_t no_converter = reinterpret_cast<iconv_t>(-1);

bool is_high_surrogate(unsigned unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(unsigned unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}

PTParser::PTParser() = default;

PTParser::~PTParser()
{
    if (m_converter != no_converter)
        iconv_close(m_converter);
}

bool PTParser::parse()
{
    if (!m_source)
        KAV_THROW(std::logic_error("don't set source"));
    m_end = false;
    if (m_converter != no_converter)
        iconv_close(m_converter);
    m_converter = no_converter;

    unsigned char mark[3] {};
    const auto n = static_cast<long>(m_source->read(mark, 3));
    if (n >= 2 && mark[0] == 0xFE && mark[1] == 0xFF) {
        // Swapping the bytes of every code unit turns big-endian text into little-endian.
        m_converter = iconv_open("UTF-16LE", "UTF-16BE");
        m_source_encoding = "UCS-2LE";
        // Of three bytes read only two are the mark; the third belongs to the text and goes back.
        m_source->rseek(-1, kav::seek_current);
    } else if (n >= 2 && mark[0] == 0xFF && mark[1] == 0xFE) {
        m_source->rseek(-1, kav::seek_current);
    } else if (n >= 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) {
        m_converter = iconv_open("UTF-16LE", "UTF-8");
        m_source_encoding = "UTF-8";
    } else {
        m_source->rseek(-n, kav::seek_current);
    }
    // The encoding is named only where a converter is asked for, so little-endian text passes
    // without one.
    if (!m_source_encoding.empty() && m_converter == no_converter)
        KAV_THROW(std::runtime_error("can't open converter"));

    m_document = DocumentCell::create();
    m_previous_word = nullptr;
    open_container(m_document);
    m_nothing_after_break = false;
    bool first = true;
    while (!m_end) {
        const std::wstring line = read_line();
        // An empty text still has its one empty line; a final break adds none.
        if (m_nothing_after_break && !first)
            break;
        first = false;
        const std::shared_ptr<ContainerCell> paragraph = open_paragraph();
        paragraph->set_height(unit(1.0, unit_font_height));
        add_text(line.c_str(), static_cast<long>(line.size()));
        close_container();
    }
    return true;
}

void PTParser::append_units(const unsigned char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i + 2 <= count; i += 2) {
        const unsigned unit = bytes[i] | (bytes[i + 1] << 8);
        if (m_high_surrogate) {
            const wchar_t high = m_high_surrogate;
            m_high_surrogate = 0;
            if (is_low_surrogate(unit)) {
                // For D83D and DE00, 0x10000 + (0x3D << 10) + 0x200 gives 0x1F600.
                m_pending += static_cast<wchar_t>(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            // The partner did not come: the high surrogate is kept alone and the present unit is
            // handled as usual.
            m_pending += high;
        }
        if (is_high_surrogate(unit)) {
            m_high_surrogate = static_cast<wchar_t>(unit);
            continue;
        }
        m_pending += static_cast<wchar_t>(unit);
    }
}

bool PTParser::take_line(std::wstring& line)
{
    const std::size_t at = m_pending.find_first_of(L"\r\n");
    if (at == std::wstring::npos)
        return false;
    line.append(m_pending, 0, at);
    m_pending.erase(0, at);
    // CR is tried before LF, so CR LF goes as one break, while LF CR leaves the CR to end another,
    // empty line.
    if (!m_pending.empty() && m_pending.front() == L'\r')
        m_pending.erase(0, 1);
    if (!m_pending.empty() && m_pending.front() == L'\n')
        m_pending.erase(0, 1);
    return true;
}

std::wstring PTParser::read_line()
{
    if (m_buffer.empty()) {
        m_buffer.assign(buffer_size, 0);
        m_buffered = 0;
    }
    std::wstring line;
    for (;;) {
        // The bytes carried over stay below buffer_size, so there is room to read into and a count
        // of 0 means the source has ended.
        const auto n = m_source->read(m_buffer.data() + m_buffered, buffer_size - m_buffered);
        if (n == 0) {
            // A high surrogate that the source ends on stays one unit.
            if (m_high_surrogate) {
                m_pending += m_high_surrogate;
                m_high_surrogate = 0;
            }
            if (!take_line(line)) {
                m_nothing_after_break = line.empty() && m_pending.empty();
                line += m_pending;
                m_pending.clear();
            }
            // Several lines may still be pending; each further call takes one of them, and m_end
            // waits until none is left.
            if (m_pending.empty())
                m_end = true;
            return line;
        }
        m_buffered += n;
        std::size_t left = 0;
        if (m_converter != no_converter) {
            char output[output_size];
            char* in = m_buffer.data();
            std::size_t in_left = m_buffered;
            char* out = output;
            std::size_t out_left = output_size;
            iconv(m_converter, &in, &in_left, &out, &out_left);
            append_units(reinterpret_cast<const unsigned char*>(output), output_size - out_left);
            // Bytes that cannot be converted go with the rest of the buffer.
            left = in_left == m_buffered ? 0 : in_left;
        } else {
            // A code unit split between two reads waits for its second byte: of 1023 bytes 1022
            // are taken and 1 is kept.
            append_units(reinterpret_cast<const unsigned char*>(m_buffer.data()), m_buffered & ~1ul);
            left = m_buffered & 1ul;
        }
        if (left > 0 && left < m_buffered)
            std::memmove(m_buffer.data(), m_buffer.data() + (m_buffered - left), left);
        m_buffered = left;
        if (take_line(line))
            return line;
        line += m_pending;
        m_pending.clear();
    }
}

}
