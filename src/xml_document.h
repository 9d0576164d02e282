#pragma once

#include <libxml/tree.h>
#include <memory>

namespace kav {

class Stream;

/// Reads the rest of a stream as one XML document; the encoding comes from the
/// document. Empty when the stream is null, fails, or holds no well-formed XML.
/// Nothing is fetched while parsing: no network, no external DTD, and
/// external entities are left unexpanded. The pointer frees the document.
KAV_EXPORT std::shared_ptr<xmlDoc> read_xml_document(const std::shared_ptr<Stream>& stream);

}
