/*
 * Gives the user's temporary folder and forms or creates numbered file names, each in a narrow and
 * a wide variant. The exported functions check their pointers where needed and leave the work to
 * shared code: temp_path is a template over the character type, while temp_file_name works in
 * UTF-8 and deliver copies its result into the caller's buffer. A number of 0 means failure all
 * the way through, with the last error set where the failure was found.
 */
#include "platform/win32/tempfile.h"

#include "platform/win32/folders.h"
#include "platform/win32/text.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

template <typename Char>
DWORD temp_path(DWORD size, Char* buffer)
{
    std::string folder = win32::temp_folder();
    if (folder.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    folder += '/';
    std::basic_string<Char> text;
    if constexpr (sizeof(Char) == 1)
        text = folder;
    else
        text = win32::detail::widen(folder);
    // Too short a buffer is left untouched and the answer counts the NUL. For a text of 7
    // characters, size 7 returns 8, while size 8 copies it and returns 7.
    if (!buffer || text.size() + 1 > size)
        return static_cast<DWORD>(text.size() + 1);
    text.copy(buffer, text.size());
    buffer[text.size()] = Char(0);
    return static_cast<DWORD>(text.size());
}

// Forms (and with unique 0 makes) the file; the name is UTF-8.
UINT temp_file_name(const std::string& folder, const std::string& prefix, UINT unique, std::string& name)
{
    std::string base = win32::detail::slashes(folder);
    if (base.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (base.back() != '/')
        base += '/';
    std::string start = prefix.substr(0, win32::detail::utf8_prefix(prefix, 3));
    auto form = [&](UINT number) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%X", number);
        return base + start + digits + ".TMP";
    };
    // Only the low 16 bits go into the name, but the caller gets its own number back: 0x12345
    // forms "2345" and returns 0x12345. The disk is not touched.
    if (unique != 0) {
        name = form(unique & 0xFFFF);
        return unique;
    }
    auto seed = static_cast<UINT>(std::chrono::steady_clock::now().time_since_epoch().count() ^ getpid());
    for (UINT attempt = 0; attempt < 0xFFFF; ++attempt) {
        // Stays within 1 to 0xFFFF, since 0 would read as failure: a sum of 0xFFFE gives 0xFFFF,
        // and 0xFFFF gives 1.
        UINT number = (seed + attempt) % 0xFFFF + 1;
        name = form(number);
        // O_EXCL makes the test for an existing file and its creation one step, so two callers
        // cannot both get the same name.
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            close(fd);
            return number;
        }
        // Only a taken name is worth another number; a missing folder or a refused access would
        // fail again.
        if (errno != EEXIST) {
            SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

template <typename Char>
UINT deliver(UINT number, const std::basic_string<Char>& name, Char* buffer)
{
    if (number == 0)
        return 0;
    if (name.size() + 1 > MAX_PATH) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    name.copy(buffer, name.size());
    buffer[name.size()] = Char(0);
    return number;
}

}

extern "C" DWORD GetTempPathA(DWORD size, LPSTR buffer)
{
    return temp_path(size, buffer);
}

extern "C" DWORD GetTempPathW(DWORD size, LPWSTR buffer)
{
    return temp_path(size, buffer);
}

extern "C" UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR file_name)
{
    if (!folder || !file_name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string name;
    UINT number = temp_file_name(folder, prefix ? prefix : "", unique, name);
    return deliver(number, name, file_name);
}

extern "C" UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR file_name)
{
    if (!folder || !file_name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string name;
    UINT number = temp_file_name(win32::detail::narrow(folder), prefix ? win32::detail::narrow(prefix) : "", unique, name);
    return deliver(number, win32::detail::widen(name), file_name);
}
