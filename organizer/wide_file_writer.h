#pragma once

// Writes a UTF-16LE text file with the byte-order mark FF FE and CR LF line
// ends. A file that cannot be created writes nothing and reports nothing.

#include <cstdio>
#include <string>

namespace organizer {

class TWideFileWriter {
public:
    /// Creates the file anew and writes the byte-order mark.
    explicit TWideFileWriter(const std::wstring& file_name);
    ~TWideFileWriter();
    TWideFileWriter(const TWideFileWriter&) = delete;
    TWideFileWriter& operator=(const TWideFileWriter&) = delete;

    void WriteLine(const std::wstring& text);

private:
    std::FILE* m_file = nullptr;
};

}
