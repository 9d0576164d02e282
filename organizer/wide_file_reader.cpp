/*
 * Streams a UTF-16LE settings file to callbacks, holding one block and one line at a time. Parse
 * pulls characters from NextChar, which joins surrogate pairs out of NextUnit, which refills
 * m_buffer through FillBuffer. Each finished line goes to HandleLine, which strips comments and
 * calls OnSection or OnValue, so markers and handlers must be set before Parse. A handler may call
 * Release, in which case the object lives until Parse ends.
 */
#include "organizer/wide_file_reader.h"

#include "organizer/wide_text.h"

#include <cstdlib>
#include <cwchar>

namespace organizer {

namespace {

// Longer lines are cut: no line of a settings file comes near this.
constexpr std::size_t kMaxLineChars = 1 << 20;

// Demands that the whole text is a number, because wcstoll and wcstod would also accept a numeric
// prefix such as "12abc". With allow_fraction "5." and ".5" pass, while "", "." and "1e" fail.
bool is_decimal_number(const std::wstring& text, bool allow_fraction)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
        ++i;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9')
        ++i, ++digits;
    if (allow_fraction && i < text.size() && text[i] == L'.') {
        ++i;
        while (i < text.size() && text[i] >= L'0' && text[i] <= L'9')
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (allow_fraction && i < text.size() && (text[i] == L'e' || text[i] == L'E')) {
        ++i;
        if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
            ++i;
        std::size_t exponent = 0;
        while (i < text.size() && text[i] >= L'0' && text[i] <= L'9')
            ++i, ++exponent;
        if (exponent == 0)
            return false;
    }
    return i == text.size();
}

int integer_value(const std::wstring& text)
{
    if (!is_decimal_number(text, false))
        return 0;
    // wcstoll sets errno on overflow but does not clear it on success, so a stale error would turn
    // a good number into 0.
    errno = 0;
    long long value = std::wcstoll(text.c_str(), nullptr, 10);
    // 3000000000 fits a long long but not an int, so it gives 0 instead of a wrapped value.
    if (errno != 0 || value < INT32_MIN || value > INT32_MAX)
        return 0;
    return static_cast<int>(value);
}

bool boolean_value(const std::wstring& text)
{
    std::wstring upper;
    for (wchar_t c : text)
        upper += WideFold(c);
    if (upper == L"TRUE")
        return true;
    if (upper == L"FALSE" || !is_decimal_number(upper, true))
        return false;
    return std::wcstod(upper.c_str(), nullptr) != 0.0;
}

}

TWideFileReader* TWideFileReader::Create(const std::wstring& file_name)
{
    return new TWideFileReader(file_name);
}

TWideFileReader::TWideFileReader(const std::wstring& file_name)
    : m_file_name(file_name)
    , m_file(std::fopen(AnsiFromWide(file_name).c_str(), "rb"))
{
    if (m_file && std::fseek(m_file, 0, SEEK_END) == 0) {
        m_file_size = std::ftell(m_file);
        // Parse reads the byte-order mark from the current position, so the file must be rewound
        // after measuring.
        std::fseek(m_file, 0, SEEK_SET);
    }
}

TWideFileReader::~TWideFileReader()
{
    if (m_file)
        std::fclose(m_file);
}

void TWideFileReader::Release()
{
    // Deleting now would destroy the object under the loop in Parse and the handler it is running.
    if (m_parsing) {
        m_release_requested = true;
        return;
    }
    delete this;
}

void TWideFileReader::Parse()
{
    m_parsing = true;
    unsigned char mark[2] = {};
    if (m_file && std::fread(mark, 1, 2, m_file) == 2 && mark[0] == 0xFF && mark[1] == 0xFE) {
        std::wstring line;
        bool pending = false;
        for (std::int32_t c = NextChar(); c >= 0 && !m_release_requested; c = NextChar()) {
            if (c == L'\r') {
                NextChar();
                HandleLine(std::move(line));
                line.clear();
                pending = false;
                continue;
            }
            // Characters past the limit are dropped, but reading goes on to the CR, so the next
            // line still starts in the right place.
            if (line.size() < kMaxLineChars)
                line += static_cast<wchar_t>(c);
            pending = true;
        }
        // Delivers a last line that has no CR after it.
        if (pending && !m_release_requested)
            HandleLine(std::move(line));
    }
    m_parsing = false;
    // Must stay the last step: no member may be touched afterwards, and the caller's pointer is
    // dead once Parse returns.
    if (m_release_requested)
        delete this;
}

void TWideFileReader::HandleLine(std::wstring line)
{
    // Each marker searches what the previous one left, so the earliest marker wins in any list
    // order. WidePosFrom counts from 1, hence the at - 1.
    for (int i = 0; i < CommentMarkers.Count(); ++i) {
        int at = WidePosFrom(CommentMarkers.Get(i), line, 1);
        if (at > 0)
            line.resize(static_cast<std::size_t>(at - 1));
    }
    line = WideTrim(line);
    if (line.empty())
        return;
    if (line.size() >= 2 && line.front() == L'[' && line.back() == L']') {
        if (OnSection)
            OnSection(*this, line.substr(1, line.size() - 2));
        return;
    }
    std::wstring name, value;
    std::size_t equals = line.find(L'=');
    // Without an equals sign, or with one in first place, name and value stay empty and the
    // handler has only the full line to go by.
    if (equals != std::wstring::npos && equals > 0) {
        name = line.substr(0, equals);
        value = line.substr(equals + 1);
    }
    if (OnValue)
        OnValue(*this, name, value, boolean_value(value), integer_value(value), line);
}

bool TWideFileReader::FillBuffer()
{
    if (!m_file)
        return false;
    m_consumed += m_buffer_count;
    unsigned char bytes[kBlockChars * 2];
    std::size_t got = std::fread(bytes, 1, sizeof bytes, m_file);
    // An odd byte at the end of the file is dropped.
    m_buffer_count = static_cast<int>(got / 2);
    m_read_index = 0;
    for (int i = 0; i < m_buffer_count; ++i)
        m_buffer[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return m_buffer_count > 0;
}

std::int32_t TWideFileReader::NextUnit()
{
    if (m_pending_unit >= 0) {
        std::int32_t unit = m_pending_unit;
        m_pending_unit = -1;
        return unit;
    }
    if (m_read_index >= m_buffer_count && !FillBuffer())
        return -1;
    return m_buffer[m_read_index++];
}

std::int32_t TWideFileReader::NextChar()
{
    std::int32_t unit = NextUnit();
    // Ordinary units and the -1 for end of data both leave here.
    if (unit < 0xD800 || unit > 0xDFFF)
        return unit;
    if (unit >= 0xDC00)
        return 0xFFFD;
    std::int32_t low = NextUnit();
    // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (low >= 0xDC00 && low <= 0xDFFF)
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    // The unit after a lone high surrogate is a character of its own, so it is kept for the next
    // call; a -1 here simply means nothing is kept.
    m_pending_unit = low;
    return 0xFFFD;
}

}
