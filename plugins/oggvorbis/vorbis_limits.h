#pragma once

#include <cstdint>

namespace kav {
class Stream;
}

/// What the Vorbis headers of a file may cost to decode, in bytes: vorbisfile
/// keeps every link's setup, and a few bytes of codebook description can ask
/// libvorbis for hundreds of megabytes. Real files stay far below it.
inline constexpr std::uint64_t max_vorbis_header_cost = 256ull << 20;

/// The most entries a codebook may have. libvorbis sorts a book's codewords in
/// a table on the stack, 8 bytes an entry, so a book of 2^20 entries
/// overflows a thread's stack; the books of real encoders have fewer than a
/// thousand entries.
inline constexpr long max_codebook_entries = 8192;

/// An estimate (from above) of the memory libvorbis takes for the headers of
/// every logical bitstream in the source: a fixed part per link and the
/// tables its codebooks expand to; above every limit when a codebook has more
/// than max_codebook_entries entries. Reads the source from its read position to
/// the end, stops counting once past limit, and puts the position back.
std::uint64_t vorbis_header_cost(kav::Stream& source, std::uint64_t limit = max_vorbis_header_cost);
