#pragma once

// Reads a UTF-16LE text file of sections and name=value lines, handing each
// line to handlers. The file must begin with the byte-order mark FF FE; lines
// end at CR, and the character after a CR is skipped.

#include "organizer/wide_strings.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace organizer {

class TWideFileReader {
public:
    using SectionHandler = std::function<void(TWideFileReader& reader, const std::wstring& section)>;
    using ValueHandler = std::function<void(TWideFileReader& reader, const std::wstring& name,
        const std::wstring& value, bool as_boolean, int as_integer, const std::wstring& line)>;

    /// Opens the file for reading; one that cannot be opened reads as empty.
    /// The reader frees itself through Release.
    static TWideFileReader* Create(const std::wstring& file_name);

    /// Reads every line; lines are cut at the first occurrence of any comment
    /// marker and trimmed, and empty ones are skipped.
    void Parse();
    /// Frees the reader; while Parse runs (from a handler) parsing stops after
    /// the current line and the reader is freed when Parse returns.
    void Release();

    const std::wstring& FileName() const { return m_file_name; }
    std::int64_t FileSize() const { return m_file_size; }

    TWideStringList CommentMarkers;
    SectionHandler OnSection;
    ValueHandler OnValue;

private:
    explicit TWideFileReader(const std::wstring& file_name);
    ~TWideFileReader();
    TWideFileReader(const TWideFileReader&) = delete;
    TWideFileReader& operator=(const TWideFileReader&) = delete;

    /// The next character, or -1 at the end of the data. Surrogate pairs of
    /// the file become one character, also across blocks.
    std::int32_t NextChar();
    std::int32_t NextUnit();
    bool FillBuffer();
    void HandleLine(std::wstring line);

    static constexpr int kBlockChars = 1024;

    std::wstring m_file_name;
    std::FILE* m_file = nullptr;
    std::int64_t m_file_size = 0;
    char16_t m_buffer[kBlockChars] = {};
    int m_buffer_count = 0;
    int m_read_index = 0;
    std::int64_t m_consumed = 0;
    std::int32_t m_pending_unit = -1;
    bool m_release_requested = false;
    bool m_parsing = false;
};

}
