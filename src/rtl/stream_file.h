#pragma once

#include "src/rtl/stream.h"

#include <cstdio>
#include <string>

namespace kav::intenal {

/// A stream over a disk file. It holds the file open for its whole life and
/// cannot be copied (a copy would close the file twice). Block reads and
/// writes work at their own positions; the typed writes and the transfers
/// between streams are not supported here and answer 0.
class KAV_EXPORT StreamFile : public Stream {
public:
    /// Throws std::logic_error "don't open file" (after a throw trace line)
    /// when the path cannot be opened as a regular file. Anything else (a
    /// named pipe, a device, a socket) is refused without waiting on it, with
    /// a trace line.
    StreamFile(const std::string& path, bool read_only);
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;
    ~StreamFile() override;

    char read_byte() override;
    std::int16_t read_word() override;
    std::int32_t read_dword() override;
    std::int64_t read_qword() override;
    std::uint64_t read(Stream& destination, std::uint64_t count) override;
    std::uint64_t read(void* buffer, std::uint64_t count) override;

    std::uint64_t write_byte(char value) override;
    std::uint64_t write_word(std::int16_t value) override;
    std::uint64_t write_dword(std::int32_t value) override;
    std::uint64_t write_qword(std::int64_t value) override;
    std::uint64_t write(const Stream& source, std::uint64_t count) override;
    std::uint64_t write(const void* buffer, std::uint64_t count) override;

    /// The file's length, including what was written and not yet flushed;
    /// 0 when it cannot be examined.
    std::uint64_t size() const override;

private:
    enum class Access { none, reading, writing };

    bool position(std::int64_t at, Access access);
    /// The regular file at path, opened to read, or to read and write emptied
    /// (made when missing); null for anything else.
    static std::FILE* open_regular(const std::string& path, bool read_only);

    std::FILE* m_file = nullptr;
    std::string m_path;
    // Where the C file stands after the last block access, so that runs of
    // reads (or of writes) need no seek between them.
    Access m_access = Access::none;
    std::int64_t m_file_pos = 0;
};

}
