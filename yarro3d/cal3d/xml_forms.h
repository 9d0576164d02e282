#pragma once

// Cal3D's XML files (.xsf, .xmf, .xrf, .xaf) turned into the binary forms
// (.csf, .cmf, .crf, .caf) that the engine checks and loads, so that both
// forms pass the same bounds.

#include <string>

namespace yarro3d {

enum class cal3d_form { skeleton, mesh, material, animation };

/// The most bytes of an XML form that are read. libxml2 builds a tree of the
/// whole file before any count can be checked, at up to about 50 times its
/// bytes for a file of tiny elements; Cal3D's exports of a character take a
/// few MiB.
inline constexpr int max_xml_form_size = 8 << 20;

/// The most nodes (elements, attributes and texts, blanks between elements
/// included) an XML form may hold, counted while streaming through it before
/// the tree is built. Cal3D's saver writes every value in an element or an
/// attribute of its own, a node for every 9 bytes or more, so every export of
/// the size above passes; a tree of this many nodes costs about 140 MB.
inline constexpr int max_xml_form_nodes = 1 << 20;

/// Whether the bytes are XML (they start, after blanks, with '<').
KAV_EXPORT bool is_xml_form(const void* buffer, int size);

/// The binary file of the same content as the XML file of that kind; empty,
/// with a trace line, when the XML is larger than max_xml_form_size bytes or
/// max_xml_form_nodes nodes, is malformed, holds a document type, is of
/// another kind, or its counts differ from the elements it holds.
KAV_EXPORT std::string binary_from_xml(const void* buffer, int size, cal3d_form form);

} // namespace yarro3d
