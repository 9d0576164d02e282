// Reads one input as a registry hive file; a tree that reads is stored and
// read again, and must give the same text both times (what the registry
// writes back it must be able to read). Built as a libFuzzer target with
// clang, and called by the ordinary tests over the saved malformed inputs
// (fuzz/hive).

#include "platform/win32/hive.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace win32::detail;
    RegKey tree;
    if (!parse(std::string_view(reinterpret_cast<const char*>(data), size), tree))
        return 0;
    std::string stored;
    serialize(tree, stored);
    RegKey again;
    if (!parse(stored, again))
        __builtin_trap();
    std::string restored;
    serialize(again, restored);
    if (restored != stored)
        __builtin_trap();
    return 0;
}
