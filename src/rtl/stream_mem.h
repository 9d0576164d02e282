#pragma once

#include "platform/win32/uninitialised.h"
#include "src/rtl/stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kav::intenal {

/// A stream over one growable, contiguous byte buffer whose length is the
/// stream's size. Writes past the end grow it (zero-filled between); its
/// capacity grows geometrically. Copies are independent.
class KAV_EXPORT StreamMem : public Stream {
public:
    StreamMem(const std::wstring& name, std::uint64_t initial_size);
    StreamMem(const StreamMem& other);
    StreamMem& operator=(const StreamMem& other);
    ~StreamMem() override;

    /// Fixed-width reads that do not fit before the end answer 0 and leave
    /// the read position where it was.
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

    std::uint64_t size() const override;
    /// Sets the length (new bytes are zero). A read position past the new last
    /// byte moves to it (0 when empty); a write position past the new end
    /// moves to the end.
    std::uint64_t resize(std::uint64_t new_size) override;
    void reserve(std::uint64_t capacity) override;

    /// Writes the rest of source, from its read position to its end, at the
    /// write position, reading it straight into the buffer: the count written.
    /// Room for what source says is left is made first; more is read as it comes.
    std::uint64_t write_rest_of(Stream& source);

    /// Whether count more bytes can be read from the read position.
    bool is_can_read(long count) const;

private:
    template <class Value>
    Value read_value();
    template <class Value>
    std::uint64_t write_value(Value value);
    /// Grows (or cuts) the buffer to new_size; new bytes before written_from
    /// are zeroed, those from it on are left for the caller to write.
    void grow_to(std::uint64_t new_size, std::uint64_t written_from = UINT64_MAX);

    /// New bytes are left uninitialised: bytes about to be written are not cleared first.
    std::vector<std::uint8_t, win32::Uninitialised<std::uint8_t>> m_buffer;
};

}
