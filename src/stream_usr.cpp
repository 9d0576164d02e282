#include "src/stream_usr.h"

#include "src/rtl/boundary.h"
#include "src/rtl/unicode.h"
#include "src/user.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace kav::intenal {

namespace {

constexpr std::size_t block_size = 4096;

}

StreamUsr::StreamUsr(std::shared_ptr<User> user, std::string path)
    : StreamMem(from_utf8(path), 0)
    , m_path(std::move(path))
    , m_user(std::move(user))
{
    if (!m_user || !m_user->is_logon())
        return;
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    char block[block_size];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        StreamMem::write(block, static_cast<std::uint64_t>(n));
    }
    ::close(fd);
    m_write_pos = 0;
}

StreamUsr::~StreamUsr()
{
    guarded(0, [&] {
        save();
        return 0;
    });
}

std::uint64_t StreamUsr::write(const void* buffer, std::uint64_t count)
{
    m_changed = true;
    return StreamMem::write(buffer, count);
}

void StreamUsr::save()
{
    if (!m_changed || !m_user || !m_user->is_logon())
        return;
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    m_user->m_changed = true;
    rseek(0, seek_begin);
    std::vector<char> block(64 * 1024);
    for (std::uint64_t n; (n = read(block.data(), block.size())) > 0;) {
        const char* at = block.data();
        while (n > 0) {
            const ssize_t written = ::write(fd, at, n);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                ::close(fd);
                return;
            }
            at += written;
            n -= static_cast<std::uint64_t>(written);
        }
    }
    ::close(fd);
}

}
