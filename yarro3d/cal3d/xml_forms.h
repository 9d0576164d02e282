#pragma once

// Cal3D's XML files (.xsf, .xmf, .xrf, .xaf) turned into the binary forms
// (.csf, .cmf, .crf, .caf) that the engine checks and loads, so that both
// forms pass the same bounds.

#include <string>

namespace yarro3d {

enum class cal3d_form { skeleton, mesh, material, animation };

/// Whether the bytes are XML (they start, after blanks, with '<').
KAV_EXPORT bool is_xml_form(const void* buffer, int size);

/// The binary file of the same content as the XML file of that kind; empty,
/// with a trace line, when the XML is malformed, holds a document type, is of
/// another kind, or its counts differ from the elements it holds.
KAV_EXPORT std::string binary_from_xml(const void* buffer, int size, cal3d_form form);

} // namespace yarro3d
