#include "plugins/oggvorbis/vorbis_limits.h"

#include "src/rtl/stream.h"
#include "src/rtl/trace.h"

#include <ogg/ogg.h>

#include <cstring>
#include <limits>
#include <map>
#include <memory>

namespace {

/// vorbis_info, its codec setup and the decoder state of one link.
constexpr std::uint64_t link_cost = 64 << 10;
constexpr long read_chunk = 64 << 10;

int ilog(std::uint64_t value)
{
    int bits = 0;
    for (; value != 0; value >>= 1)
        ++bits;
    return bits;
}

/// The largest v with v^dim <= entries, as libvorbis counts the values of a
/// lattice codebook.
std::uint64_t lattice_values(std::uint64_t entries, std::uint64_t dim)
{
    if (dim == 0)
        return 0;
    std::uint64_t low = 0, high = entries;
    while (low < high) {
        const std::uint64_t mid = (low + high + 1) / 2;
        std::uint64_t power = 1;
        for (std::uint64_t i = 0; i < dim && power <= entries; ++i)
            power *= mid;
        if (power <= entries)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

/// Skips bits; false when the packet has fewer left.
bool skip(oggpack_buffer& bits, long bytes, std::uint64_t count)
{
    const std::uint64_t left = static_cast<std::uint64_t>(bytes) * 8 - static_cast<std::uint64_t>(oggpack_bits(&bits));
    if (count > left)
        return false;
    for (; count > 0;) {
        const int step = static_cast<int>(std::min<std::uint64_t>(count, 1 << 20));
        oggpack_adv(&bits, step);
        count -= static_cast<std::uint64_t>(step);
    }
    return true;
}

/// The cost of a setup libvorbis must not see: above every limit, and
/// still far from wrapping when the costs of other links are added.
constexpr std::uint64_t too_costly = std::numeric_limits<std::uint64_t>::max() / 2;

/// The tables libvorbis builds from the codebooks of a setup packet. The
/// count stops at the first malformed codebook, which libvorbis refuses too.
std::uint64_t setup_cost(ogg_packet& packet)
{
    if (packet.bytes < 8 || packet.packet[0] != 5 || std::memcmp(packet.packet + 1, "vorbis", 6) != 0)
        return 0;
    oggpack_buffer bits;
    oggpack_readinit(&bits, packet.packet + 7, static_cast<int>(packet.bytes - 7));
    const long bytes = packet.bytes - 7;
    const long books = oggpack_read(&bits, 8) + 1;
    std::uint64_t cost = 0;
    for (long book = 0; book < books; ++book) {
        if (oggpack_read(&bits, 24) != 0x564342)
            break;
        const long dim = oggpack_read(&bits, 16);
        const long entries = oggpack_read(&bits, 24);
        if (dim < 0 || entries < 0)
            break;
        if (entries > max_codebook_entries) {
            kav::tracef("OggVorbis: a codebook of %ld entries is more than %ld; refused\n", entries,
                max_codebook_entries);
            return too_costly;
        }
        std::uint64_t used = 0;
        const long ordered = oggpack_read(&bits, 1);
        if (ordered == 0) {
            const long sparse = oggpack_read(&bits, 1);
            bool ok = sparse >= 0;
            for (long i = 0; ok && i < entries; ++i) {
                const long present = sparse ? oggpack_read(&bits, 1) : 1;
                ok = present >= 0 && (present == 0 || oggpack_read(&bits, 5) >= 0);
                used += present > 0;
            }
            if (!ok)
                break;
        } else if (ordered == 1) {
            if (oggpack_read(&bits, 5) < 0)
                break;
            long current = 0;
            // libvorbis allows lengths up to 32 bits.
            for (int length = 0; current < entries && length <= 32; ++length) {
                const long number = oggpack_read(&bits, ilog(static_cast<std::uint64_t>(entries - current)));
                if (number < 0 || current + number > entries)
                    break;
                current += number;
            }
            if (current < entries)
                break;
            used = static_cast<std::uint64_t>(entries);
        } else {
            break;
        }
        const long lookup = oggpack_read(&bits, 4);
        // The length list, the decode tables of the used entries and their first-lookup table.
        cost += static_cast<std::uint64_t>(entries) + used * 25 + 64;
        if (lookup == 1 || lookup == 2) {
            oggpack_read(&bits, 32);
            oggpack_read(&bits, 32);
            const long quant_bits = oggpack_read(&bits, 4) + 1;
            if (oggpack_read(&bits, 1) < 0)
                break;
            const std::uint64_t values = lookup == 1
                ? lattice_values(static_cast<std::uint64_t>(entries), static_cast<std::uint64_t>(dim))
                : static_cast<std::uint64_t>(entries) * static_cast<std::uint64_t>(dim);
            if (!skip(bits, bytes, values * static_cast<std::uint64_t>(quant_bits)))
                break;
            cost += values * 8 + used * static_cast<std::uint64_t>(dim) * 4;
        } else if (lookup != 0) {
            break;
        }
    }
    return cost;
}

/// The first packets of one logical bitstream, until its setup header.
struct link_headers {
    ogg_stream_state stream;
    int packets = 0;

    explicit link_headers(int serial) { ogg_stream_init(&stream, serial); }
    ~link_headers() { ogg_stream_clear(&stream); }
};

}

std::uint64_t vorbis_header_cost(kav::Stream& source, std::uint64_t limit)
{
    const std::int64_t start = source.rtell();
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    std::map<int, std::unique_ptr<link_headers>> open_links;
    std::uint64_t cost = 0;
    for (bool more = true; more && cost <= limit;) {
        char* buffer = ogg_sync_buffer(&sync, read_chunk);
        const std::uint64_t got = buffer ? source.read(buffer, read_chunk) : 0;
        ogg_sync_wrote(&sync, static_cast<long>(got));
        more = got > 0;
        ogg_page page;
        for (int found; cost <= limit && (found = ogg_sync_pageout(&sync, &page)) != 0;) {
            // Bytes skipped to find the next page.
            if (found < 0)
                continue;
            const int serial = ogg_page_serialno(&page);
            if (ogg_page_bos(&page)) {
                cost += link_cost;
                open_links[serial] = std::make_unique<link_headers>(serial);
            }
            auto link = open_links.find(serial);
            if (link == open_links.end())
                continue;
            ogg_stream_pagein(&link->second->stream, &page);
            ogg_packet packet;
            bool done = false;
            while (!done && ogg_stream_packetout(&link->second->stream, &packet) == 1) {
                const int index = link->second->packets++;
                // Not Vorbis: vorbisfile skips it, as does the count.
                if (index == 0 && (packet.bytes < 7 || packet.packet[0] != 1))
                    done = true;
                if (index == 2) {
                    cost += setup_cost(packet);
                    done = true;
                }
            }
            if (done)
                open_links.erase(link);
        }
    }
    open_links.clear();
    ogg_sync_clear(&sync);
    source.rseek(start, kav::seek_begin);
    return cost;
}
