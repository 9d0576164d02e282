#pragma once

// Walking Cal3D's binary files before Cal3D reads them: little-endian words
// taken from a buffer, never past its end.

#include "platform/win32/debugapi.h"

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>

namespace yarro3d {

/// Traces why a file is not handed to Cal3D; always false, for returning.
inline bool refused(const char* reason)
{
    OutputDebugStringA(("Cal3D file refused: " + std::string(reason) + "\n").c_str());
    return false;
}

class file_reader {
public:
    file_reader(const void* data, int size)
        : m_data(static_cast<const unsigned char*>(data))
        , m_left(size > 0 ? static_cast<size_t>(size) : 0)
    {
    }

    /// False (nothing read) when fewer than four bytes are left.
    bool word(int32_t& value)
    {
        if (m_left < 4)
            return false;
        value = static_cast<int32_t>(uint32_t(m_data[0]) | uint32_t(m_data[1]) << 8 | uint32_t(m_data[2]) << 16
            | uint32_t(m_data[3]) << 24);
        m_data += 4;
        m_left -= 4;
        return true;
    }

    bool skip(size_t bytes)
    {
        if (m_left < bytes)
            return false;
        m_data += bytes;
        m_left -= bytes;
        return true;
    }

    /// A name as Cal3D writes it: its length with the NUL, then the bytes. Cal3D
    /// reads the bytes as a C string, so a name that does not end in its NUL is
    /// false, like one past the end.
    bool name()
    {
        int32_t length;
        if (!word(length) || length <= 0 || m_left < static_cast<size_t>(length))
            return false;
        if (m_data[length - 1] != 0)
            return refused("a name without its NUL");
        return skip(static_cast<size_t>(length));
    }

    size_t left() const { return m_left; }

    /// The file versions whose layout the checks know (Cal3D 0.11 writes 1100).
    static bool known_version(int32_t version) { return version >= 699 && version <= 1100; }

private:
    const unsigned char* m_data;
    size_t m_left;
};

/// A read-only stream buffer over a block of memory.
class memory_stream_buffer : public std::streambuf {
public:
    memory_stream_buffer(const void* data, int size)
    {
        char* begin = const_cast<char*>(static_cast<const char*>(data));
        setg(begin, begin, begin + (size > 0 ? size : 0));
    }
};

} // namespace yarro3d
