#pragma once

// Lists the functions a shared library exports, from its file and without
// loading it, so that no foreign code runs before the library is known to be
// an organizer plug-in.

#include <string>
#include <vector>

namespace organizer {

/// The names of the defined global or weak function symbols of default
/// visibility in the dynamic symbol table of a 64-bit little-endian ELF file
/// for this machine. A file that is not one, or whose tables do not lie
/// wholly inside it, yields no names.
std::vector<std::string> ListExportNames(const std::wstring& file_name);

}
