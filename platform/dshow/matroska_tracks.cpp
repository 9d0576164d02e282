#include "platform/dshow/matroska_tracks.h"

#include <algorithm>

namespace dshow::av {

namespace {

constexpr uint32_t ebml_header_id = 0x1A45DFA3;
constexpr uint32_t segment_id = 0x18538067;
constexpr uint32_t tracks_id = 0x1654AE6B;
constexpr uint32_t track_entry_id = 0xAE;
constexpr uint32_t cluster_id = 0x1F43B675;
/// Element headers read; each costs a read of the reader. Real files have a
/// few dozen level-one elements besides their clusters (some thousands in a
/// film of hours) and a few track entries. A file with more is not counted to
/// its end, and is taken for one with too many entries: FFmpeg would find a
/// Tracks element beyond them through the seek head.
constexpr int max_headers = 1 << 16;

/// An element's header: its identifier with the length marker, and the size
/// of its body (unknown: all size bits set).
struct element {
    uint32_t id = 0;
    uint64_t size = 0;
    bool unknown_size = false;
    LONGLONG body = 0;
    LONGLONG end = 0;
};

class walker {
public:
    walker(IAsyncReader* reader, LONGLONG length)
        : m_reader(reader)
        , m_length(length)
    {
    }

    /// The header at position; false when it is not a whole, sound header,
    /// or when max_headers were read.
    bool read(LONGLONG position, LONGLONG limit, element& out)
    {
        if (m_read++ == max_headers) {
            m_exhausted = true;
            return false;
        }
        BYTE bytes[12] = {};
        const LONG count = static_cast<LONG>(std::min<LONGLONG>(sizeof bytes, m_length - position));
        if (count < 2 || m_reader->SyncRead(position, count, bytes) != S_OK)
            return false;
        const int id_length = marker_length(bytes[0]);
        if (id_length == 0 || id_length > 4 || id_length >= count)
            return false;
        for (int i = 0; i < id_length; ++i)
            out.id = (i == 0 ? 0 : out.id << 8) | bytes[i];
        const int size_length = marker_length(bytes[id_length]);
        if (size_length == 0 || id_length + size_length > count)
            return false;
        uint64_t size = bytes[id_length] & (0xFFu >> size_length);
        bool all_ones = size == (0xFFu >> size_length);
        for (int i = 1; i < size_length; ++i) {
            size = size << 8 | bytes[id_length + i];
            all_ones = all_ones && bytes[id_length + i] == 0xFF;
        }
        out.size = size;
        out.unknown_size = all_ones;
        out.body = position + id_length + size_length;
        out.end = all_ones || size > static_cast<uint64_t>(limit - out.body) ? limit
                                                                               : out.body + static_cast<LONGLONG>(size);
        return out.body <= limit;
    }

    bool exhausted() const { return m_exhausted; }

private:
    /// The length a first byte announces by its leading zeros; 0 for none.
    static int marker_length(BYTE first)
    {
        for (int length = 1; length <= 8; ++length)
            if (first & (0x80 >> (length - 1)))
                return length;
        return 0;
    }

    IAsyncReader* m_reader;
    LONGLONG m_length;
    int m_read = 0;
    bool m_exhausted = false;
};

}

uint64_t matroska_track_entries(IAsyncReader* reader, LONGLONG length, uint64_t limit)
{
    walker walk(reader, length);
    element header;
    if (!walk.read(0, length, header) || header.id != ebml_header_id || header.unknown_size)
        return 0;
    // Elements of other kinds before the segment are passed over, as FFmpeg does.
    element segment;
    for (LONGLONG at = header.end; segment.id != segment_id; at = segment.end)
        if (at >= length || !walk.read(at, length, segment) || (segment.unknown_size && segment.id != segment_id))
            return walk.exhausted() ? limit + 1 : 0;
    uint64_t entries = 0;
    LONGLONG position = segment.body;
    while (position < segment.end && entries <= limit) {
        element child;
        if (!walk.read(position, segment.end, child))
            break;
        if (child.id == tracks_id) {
            for (LONGLONG at = child.body; at < child.end && entries <= limit;) {
                element entry;
                if (!walk.read(at, child.end, entry) || entry.unknown_size)
                    break;
                entries += entry.id == track_entry_id;
                at = entry.end;
            }
        }
        if (child.unknown_size && child.id == cluster_id)
            break;
        position = child.end;
    }
    return walk.exhausted() ? std::max(entries, limit + 1) : entries;
}

}
