#pragma once

#include "src/zel/rich_format/rf_parser.h"

#include <iconv.h>

#include <string>
#include <vector>

namespace zel::rf {

/// Reads UTF-16 (either byte order) or UTF-8 text into a document of one
/// paragraph per line. Without a byte-order mark the text is UTF-16LE.
class KAV_EXPORT PTParser : public Parser {
public:
    PTParser();
    ~PTParser() override;

    /// Throws std::logic_error without a source.
    bool parse() override;
    /// The next line without its line break. CR, LF and CR LF end a line; LF CR is two breaks.
    /// A break at the very end of the text ends the last line and starts none.
    std::wstring read_line();

private:
    /// Appends UTF-16LE code units to the pending text, a surrogate pair as one character.
    void append_units(const unsigned char* bytes, std::size_t count);
    /// Moves the pending text up to its first line break into line; false without a break.
    bool take_line(std::wstring& line);

    std::string m_source_encoding;
    iconv_t m_converter = reinterpret_cast<iconv_t>(-1);
    std::vector<char> m_buffer;
    unsigned long m_buffered = 0;
    std::wstring m_pending;
    bool m_end = false;
    /// Set when the source ran out with nothing read after the last line break:
    /// the break ended the text and starts no further line.
    bool m_nothing_after_break = false;
    /// A high surrogate whose partner has not been read yet; 0 when none.
    wchar_t m_high_surrogate = 0;
};

}
