#pragma once

#include "src/rtl/self_allocate.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kav {

/// Where a seek measures its offset from.
enum seek_origin : int {
    seek_end = 0,     ///< back from the end: target = size - offset
    seek_current = 1, ///< added to the current position
    seek_begin = 2,   ///< the offset is the position itself
};

/// The byte stream every resource, package entry, decoder input and user file
/// is read (and some are written) through, held by std::shared_ptr. It keeps
/// separate read and write positions; multi-byte integers are big-endian in
/// both directions. A stream has no lock: one thread uses it at a time.
///
/// Read seeks stay inside the data: a target below 0 becomes 0 and one past
/// the last byte becomes the last byte (size - 1), so a seek never makes
/// is_eos() true on a non-empty stream; only reading past the last byte does.
class KAV_EXPORT Stream : public self_allocate {
public:
    explicit Stream(std::wstring name = {});
    Stream(const Stream& other);
    Stream& operator=(const Stream& other);
    ~Stream() override;

    virtual char read_byte() = 0;
    virtual std::int16_t read_word() = 0;
    virtual std::int32_t read_dword() = 0;
    virtual std::int64_t read_qword() = 0;
    /// Moves up to count bytes into destination; returns the count transferred.
    virtual std::uint64_t read(Stream& destination, std::uint64_t count) = 0;
    /// Reads up to count bytes at the read position and advances it; returns
    /// the count read, fewer near the end and 0 at the end.
    virtual std::uint64_t read(void* buffer, std::uint64_t count) = 0;
    virtual std::int64_t rseek(std::int64_t offset, seek_origin origin);
    virtual std::int64_t rtell() const;

    /// The typed and block writes return the count of bytes written.
    virtual std::uint64_t write_byte(char value) = 0;
    virtual std::uint64_t write_word(std::int16_t value) = 0;
    virtual std::uint64_t write_dword(std::int32_t value) = 0;
    virtual std::uint64_t write_qword(std::int64_t value) = 0;
    virtual std::uint64_t write(const Stream& source, std::uint64_t count) = 0;
    virtual std::uint64_t write(const void* buffer, std::uint64_t count) = 0;
    /// Moves the write position; a target past the last byte first asks
    /// resize() for it (a memory stream grows, zero-filled). Below 0 is 0.
    virtual std::int64_t wseek(std::int64_t offset, seek_origin origin);
    virtual std::int64_t wtell() const;

    /// Whether the read position is at or past the end.
    virtual bool is_eos() const;
    virtual std::uint64_t size() const = 0;
    virtual const std::wstring& name() const;
    /// Changes the size where the stream can; returns the size afterwards.
    /// The base changes nothing.
    virtual std::uint64_t resize(std::uint64_t new_size);
    /// Reserves room for capacity bytes where the stream can; the base does nothing.
    virtual void reserve(std::uint64_t capacity);

    /// "application/octet-stream" unless the stream says otherwise.
    const wchar_t* mimetype() const;

protected:
    std::wstring m_name;
    std::int64_t m_read_pos = 0;
    std::int64_t m_write_pos = 0;
    std::wstring m_mimetype;
};

/// Opens a file as a stream: read-only ("rb") or created empty for reading
/// and writing ("w+b"). The narrow path is UTF-8; '\' and '/' both separate.
/// Empty when the file cannot be opened (a throw and a catch line are traced);
/// std::bad_alloc passes through.
KAV_EXPORT std::shared_ptr<Stream> create_file_stream(const std::string& path, bool read_only);
KAV_EXPORT std::shared_ptr<Stream> create_file_stream(const std::wstring& path, bool read_only);

/// A memory stream named "memory_stream" holding initial_size zero bytes.
KAV_EXPORT std::shared_ptr<Stream> create_memory_stream(std::uint64_t initial_size);
/// A memory stream named "memory_stream" holding the rest of source, from its
/// read position to its end, read straight into the new stream's memory (no
/// copy passes between); its read position is at its start.
KAV_EXPORT std::shared_ptr<Stream> create_memory_stream(Stream& source);

}
