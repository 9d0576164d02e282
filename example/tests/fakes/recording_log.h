#pragma once

// Where the recording outside managers write what the player asked of them:
// one line per call, appended to the file named by KAV_PLAYER_TEST_LOG.

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace player_fakes {

inline void log_line(const std::string& text)
{
    const char* path = std::getenv("KAV_PLAYER_TEST_LOG");
    if (!path || !*path)
        return;
    const int file = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (file < 0)
        return;
    const std::string line = text + "\n";
    // One write per line, so lines of different threads never mix.
    [[maybe_unused]] ssize_t written = ::write(file, line.data(), line.size());
    ::close(file);
}

inline std::string narrow(const std::wstring& text)
{
    std::string result;
    for (wchar_t c : text)
        result += c < 0x80 ? static_cast<char>(c) : '?';
    return result;
}

inline const char* flag(const void* pointer)
{
    return pointer ? "1" : "0";
}

}
