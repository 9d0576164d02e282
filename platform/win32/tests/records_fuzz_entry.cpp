// Feeds one input, cut into the pieces a socket might deliver, to the command
// pipe's message framer and to the window server's record reader, answering
// each record as the server does. No window exists in the process, so no
// record may be answered with one. Built as a libFuzzer target with clang,
// and called by the ordinary tests over the saved malformed inputs
// (fuzz/records).

#include "platform/win32/pipe.h"
#include "platform/win32/window_peers.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Each piece: a byte giving its length (1-256), then that many bytes.
    win32::Utf16MessageFramer framer;
    win32::Utf16MessageFramer short_framer(8);
    win32::detail::WindowRecordReader reader;
    bool reading = true;
    for (std::size_t at = 0; at < size;) {
        const std::size_t length = std::min<std::size_t>(data[at] + 1u, size - at - 1);
        const char* piece = reinterpret_cast<const char*>(data + at + 1);
        at += 1 + length;
        for (const std::u16string& message : framer.feed(piece, length)) {
            if (message.size() > 4094)
                __builtin_trap();
        }
        for (const std::u16string& message : short_framer.feed(piece, length)) {
            if (message.size() > 8)
                __builtin_trap();
        }
        if (!reading)
            continue;
        reading = reader.feed(piece, length, [](const win32::WindowRecordHeader& header, std::string& bytes) {
            if (bytes.size() != header.size || win32::detail::answer_window_record(header, bytes) != 0)
                __builtin_trap();
            return true;
        });
    }
    return 0;
}
