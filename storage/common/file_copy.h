#pragma once

#include <string>

namespace kav {
class Stream;
}

namespace kav::storage {

/// Copies the rest of source into the file at path (created, or truncated),
/// in blocks of 4096 bytes. True once every byte is written and the file
/// closed, with the source at its end; on any failure the file is removed and the answer is false.
bool write_stream_to_file(Stream& source, const std::string& path);

}
