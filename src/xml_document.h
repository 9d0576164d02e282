#pragma once

#include <cstdint>
#include <libxml/tree.h>
#include <memory>

namespace kav {

class Stream;

/// The most bytes read from one XML entry of a module or a repository (a
/// manifest, metadata, technical data, a search record, a scene) before it
/// is parsed: 4 MiB. A larger one is refused as malformed.
inline constexpr std::uint64_t max_xml_entry_size = 4 * 1024 * 1024;

/// Reads the rest of a stream as one XML document; the encoding comes from the
/// document. Empty when the stream is null, fails, holds more than
/// max_xml_entry_size bytes (with a trace line) or no well-formed XML.
/// Nothing is fetched while parsing: no network, no external DTD, and
/// external entities are left unexpanded. The pointer frees the document.
KAV_EXPORT std::shared_ptr<xmlDoc> read_xml_document(const std::shared_ptr<Stream>& stream);

}
