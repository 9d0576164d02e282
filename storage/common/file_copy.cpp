#include "storage/common/file_copy.h"

#include "src/rtl/stream.h"

#include <cstdio>
#include <cstdint>

namespace kav::storage {

bool write_stream_to_file(Stream& source, const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    char block[4096];
    bool written = true;
    while (std::uint64_t count = source.read(block, sizeof(block))) {
        if (std::fwrite(block, 1, count, file) != count) {
            written = false;
            break;
        }
    }
    // A read that stops early (a damaged entry) must not pass for the whole file.
    written = written && source.is_eos();
    written = std::fflush(file) == 0 && written;
    written = std::fclose(file) == 0 && written;
    if (!written)
        std::remove(path.c_str());
    return written;
}

}
