#pragma once

#include "src/rtl/stream.h"
#include "storage/depot/package.h"

#include <cstdint>
#include <memory>
#include <minizip/unzip.h>
#include <string>

/// A read-only stream over one entry of a package, decompressing as it reads.
/// It holds a minizip handle of its own with the entry opened as the current
/// file (given back to the module's pool at its end), or a reader of its own
/// (an entry of a package in memory, or one too large for minizip's sizes), so
/// streams of one module may be read on different threads; one stream is used
/// by one thread at a time.
/// Multi-byte values are big-endian.
/// Nothing is thrown: reads past the end or of damaged data deliver 0 bytes.
class KAV_EXPORT depotStream : public kav::Stream {
public:
    /// Takes over archive, whose current file must be open and hold size
    /// bytes, and gives it back to pool at its end (closes it without a pool).
    depotStream(unzFile archive, std::uint64_t size, std::wstring name,
        std::shared_ptr<kav::depot::ArchivePool> pool = nullptr);
    /// Reads through reader, which must be ready.
    depotStream(std::unique_ptr<kav::depot::EntryReader> reader, std::uint64_t size, std::wstring name);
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

    /// One block read from the entry: the count, 0 at the end, -1 for damaged data.
    std::int64_t read_block(char* buffer, unsigned count);
    bool restart();

    unzFile m_archive = nullptr;
    std::shared_ptr<kav::depot::ArchivePool> m_pool;
    std::unique_ptr<kav::depot::EntryReader> m_reader;
    std::uint64_t m_size = 0;
};
