#pragma once

#include "src/rtl/stream.h"

#include <cstdint>
#include <minizip/unzip.h>
#include <string>

/// A read-only stream over one entry of a package, decompressing as it reads.
/// It owns a minizip handle of its own with the entry opened as the current
/// file, so streams of one module may be read on different threads; one
/// stream is used by one thread at a time. Multi-byte values are big-endian.
/// Nothing is thrown: reads past the end or of damaged data deliver 0 bytes.
class KAV_EXPORT depotStream : public kav::Stream {
public:
    /// Takes over archive, whose current file must be open.
    depotStream(unzFile archive, std::wstring name);
    depotStream(const depotStream&) = delete;
    depotStream& operator=(const depotStream&) = delete;
    ~depotStream() override;

    char read_byte() override;
    std::int16_t read_word() override;
    std::int32_t read_dword() override;
    std::int64_t read_qword() override;
    /// Copying into another stream is not offered: 0.
    std::uint64_t read(kav::Stream& destination, std::uint64_t count) override;
    std::uint64_t read(void* buffer, std::uint64_t count) override;
    /// Backwards (or to the same place) restarts the entry and decompresses up
    /// to the target; forwards decompresses and drops the bytes between. A
    /// target past the end stops at the end; one before the start is the start.
    std::int64_t rseek(std::int64_t offset, kav::seek_origin origin) override;

    std::uint64_t write_byte(char value) override;
    std::uint64_t write_word(std::int16_t value) override;
    std::uint64_t write_dword(std::int32_t value) override;
    std::uint64_t write_qword(std::int64_t value) override;
    std::uint64_t write(const kav::Stream& source, std::uint64_t count) override;
    std::uint64_t write(const void* buffer, std::uint64_t count) override;
    std::int64_t wseek(std::int64_t offset, kav::seek_origin origin) override;

    /// The entry's uncompressed size from the zip directory.
    std::uint64_t size() const override;
    std::uint64_t resize(std::uint64_t new_size) override;
    void reserve(std::uint64_t capacity) override;

private:
    template <class Value>
    Value read_value();
    std::uint64_t skip(std::uint64_t count);

    unzFile m_archive;
    std::uint64_t m_size = 0;
};
