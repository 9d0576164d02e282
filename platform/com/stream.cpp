/*
 * Implements an in-memory byte stream and the function that creates it. Reads, writes and seeks
 * share one position over one vector, and a mutex makes each call atomic, though a seek followed
 * by a read is still two steps that another thread may come between. The position may lie beyond
 * the data: reads there find nothing, and a write fills the gap.
 */
#include "platform/com/objidl.h"

#include "platform/com/com_object.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace {

/// A stream over a growing block of memory of its own.
class MemoryStream final : public com::UnknownImpl<IStream, IID_ISequentialStream, IID_IStream> {
public:
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override
    {
        if (!buffer && count)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        // Comparing first keeps the unsigned subtraction from wrapping when a seek has left the
        // position past the end.
        const size_t available = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
        const size_t taken = std::min<size_t>(count, available);
        if (taken)
            std::memcpy(buffer, m_bytes.data() + m_position, taken);
        m_position += taken;
        if (read)
            *read = static_cast<ULONG>(taken);
        return taken == count ? S_OK : S_FALSE;
    }

    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override
    {
        if (!buffer && count)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        // Cleared before the size check, so a refused write reports 0 bytes; a write is stored
        // whole or not at all.
        if (written)
            *written = 0;
        const size_t end = m_position + count;
        if (end > max_size)
            return STG_E_MEDIUMFULL;
        // New bytes are zero: with 6 bytes held and the position at 10, writing 1 byte grows the
        // block to 11 and leaves bytes 6 to 9 zero.
        if (end > m_bytes.size())
            m_bytes.resize(end);
        if (count)
            std::memcpy(m_bytes.data() + m_position, buffer, count);
        m_position = end;
        if (written)
            *written = count;
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override
    {
        std::lock_guard lock(m_lock);
        long long base;
        switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<long long>(m_position); break;
        case STREAM_SEEK_END: base = static_cast<long long>(m_bytes.size()); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        const long long target = base + move.QuadPart;
        // A refused seek returns before the position changes. The end of the data is no limit
        // here, only max_size is.
        if (target < 0 || static_cast<unsigned long long>(target) > max_size)
            return STG_E_INVALIDFUNCTION;
        m_position = static_cast<size_t>(target);
        if (position)
            position->QuadPart = static_cast<ULONGLONG>(target);
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER size) override
    {
        if (size.QuadPart > max_size)
            return STG_E_MEDIUMFULL;
        std::lock_guard lock(m_lock);
        // Shrinking leaves the position where it was, possibly past the new end.
        m_bytes.resize(static_cast<size_t>(size.QuadPart));
        return S_OK;
    }

private:
    ~MemoryStream() = default;

    // Sizes and positions travel as 32-bit counts in Read and Write.
    static constexpr size_t max_size = std::numeric_limits<LONG>::max();

    std::mutex m_lock;
    std::vector<unsigned char> m_bytes;
    size_t m_position = 0;
};

}

HRESULT CreateStreamOnHGlobal(HGLOBAL global, BOOL, LPSTREAM* stream)
{
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    if (global)
        return E_INVALIDARG;
    *stream = new MemoryStream;
    return S_OK;
}
