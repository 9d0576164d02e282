#pragma once

#include <memory>

namespace kav {
class KAVModule;
class Stream;
}

namespace kav::storage {

/// A module's LOM record, read through the module's own open_stream, from the
/// first of: the lom:lom element inside the metadata of "/imsmanifest.xml"
/// (copied into a document of its own and written out indented, as UTF-8),
/// the file that the manifest's adlcp:location names, and
/// "META-INF/manifest.xml". A manifest that is not well-formed counts as
/// missing. Empty when the module has none of them.
std::shared_ptr<Stream> open_lom_record(KAVModule& module);

}
