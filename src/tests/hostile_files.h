#pragma once

// Small files whose headers claim far more than they hold, shared by the unit
// tests of the readers that refuse them and by the player's tests, which play
// them as a module's media.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kav::hostile {

using bytes = std::vector<std::uint8_t>;

/// A binary Cal3D mesh of one submesh with no vertices, faces or springs that
/// names that many texture maps: 36 bytes, laid out as Cal3D's saver writes.
bytes cal3d_mesh_of_texture_maps(std::int32_t maps);

/// A PNG's bytes with the header's width and height replaced (its checksum mended).
bytes png_claiming(bytes png, std::uint32_t width, std::uint32_t height);

/// An MNG's bytes with its first embedded image's header (IHDR) declaring
/// that width and height (its checksum mended); unchanged without one.
bytes mng_embedding(bytes mng, std::uint32_t width, std::uint32_t height);

/// A baseline JPEG's bytes with the frame header's width and height replaced.
/// Unchanged when the file has no baseline frame header.
bytes jpeg_claiming(bytes jpeg, std::uint16_t width, std::uint16_t height);

/// A Matroska file of the EBML header, a segment of unknown size with its
/// information and one Tracks element of that many entries, each naming only
/// its track number: 5 bytes an entry.
bytes matroska_of_track_entries(std::size_t entries);

}
