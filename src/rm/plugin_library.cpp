#include "src/rm/plugin_library.h"

#include "platform/win32/registry.h"
#include "src/rtl/trace.h"

#include <openssl/evp.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <cerrno>
#include <vector>

namespace rm {

namespace {

constexpr std::size_t chunk_size = 64 * 1024;
/// Entries of one list read at most; a list is kept by an administrator or the user.
constexpr DWORD max_entries = 65536;

/// A descriptor closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) { }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(Descriptor&& other) noexcept : m_fd(other.release()) { }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

bool write_all(int fd, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

/// A sealed memory file holding the bytes of the regular file at path; -1 when
/// the file cannot be read or is larger than the limit.
int sealed_copy(const std::string& path)
{
    // Opened without waiting: a named pipe would otherwise hold the open for
    // good. Only a regular file is read.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0)
        return -1;
    if (!S_ISREG(status.st_mode)) {
        kav::tracef("rm: library %s is not a regular file; not read\n", path.c_str());
        return -1;
    }
    if (static_cast<std::uint64_t>(status.st_size) > max_plugin_library_size)
        return -1;
    Descriptor memory(::memfd_create("kav-plugin", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (memory.get() < 0)
        return -1;
    std::vector<unsigned char> buffer(chunk_size);
    std::size_t total = 0;
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        total += static_cast<std::size_t>(got);
        // The file may grow while it is read.
        if (total > max_plugin_library_size || !write_all(memory.get(), buffer.data(), static_cast<std::size_t>(got)))
            return -1;
    }
    if (::fcntl(memory.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
        return -1;
    return memory.release();
}

/// The digest of the memory file's bytes; empty on a read error.
std::string digest_of(int fd)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context)
        return {};
    std::string result;
    if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1) {
        std::vector<unsigned char> buffer(chunk_size);
        off_t offset = 0;
        bool ok = true;
        for (;;) {
            const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 || (got > 0 && EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(got)) != 1)) {
                ok = false;
                break;
            }
            if (got == 0)
                break;
            offset += got;
        }
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
        unsigned int length = 0;
        if (ok && EVP_DigestFinal_ex(context, digest.data(), &length) == 1) {
            static constexpr char hex[] = "0123456789abcdef";
            for (unsigned int i = 0; i < length; ++i) {
                result += hex[digest[i] >> 4];
                result += hex[digest[i] & 15];
            }
        }
    }
    EVP_MD_CTX_free(context);
    return result;
}

std::string lower_trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\0' || std::isspace(static_cast<unsigned char>(text.back()))))
        text.pop_back();
    const auto first = std::find_if(text.begin(), text.end(), [](unsigned char c) { return !std::isspace(c); });
    text.erase(text.begin(), first);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

void read_list(HKEY root, std::set<std::string>& digests)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, trusted_plugins_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0; index < max_entries; ++index) {
        char name[512];
        DWORD name_size = sizeof name;
        DWORD type = 0;
        unsigned char data[256];
        DWORD data_size = sizeof data;
        const LSTATUS status = RegEnumValueA(key, index, name, &name_size, nullptr, &type, data, &data_size);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        // Long names or data hold no digest.
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue;
        std::string digest = lower_trimmed(std::string(reinterpret_cast<const char*>(data), data_size));
        if (digest.size() == 64
            && std::all_of(digest.begin(), digest.end(), [](unsigned char c) { return std::isxdigit(c); }))
            digests.insert(std::move(digest));
    }
    RegCloseKey(key);
}

/// The loader's name for the memory file: the descriptor's path, moved to a
/// fresh descriptor while an earlier library loaded under that same name is
/// still loaded (the loader would answer that one by its name).
std::string loader_path(int& fd, std::vector<Descriptor>& spare)
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string path = "/proc/self/fd/" + std::to_string(fd);
        void* stale = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!stale)
            return path;
        dlclose(stale);
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (moved < 0)
            return {};
        spare.emplace_back(fd);
        fd = moved;
    }
    return {};
}

}

std::string sha256_hex(std::span<const unsigned char> bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string result;
    for (unsigned int i = 0; i < length; ++i) {
        result += hex[digest[i] >> 4];
        result += hex[digest[i] & 15];
    }
    return result;
}

std::set<std::string> trusted_plugin_digests()
{
    std::set<std::string> digests;
    read_list(HKEY_LOCAL_MACHINE, digests);
    read_list(HKEY_CURRENT_USER, digests);
    return digests;
}

std::shared_ptr<PluginLibrary> PluginLibrary::open(const std::string& path, Status* status)
{
    Status ignored;
    Status& outcome = status ? *status : ignored;
    outcome = Status::not_found;
    int fd = sealed_copy(path);
    if (fd < 0) {
        // A file that exists but is too large is never trusted.
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            outcome = Status::not_trusted;
        return nullptr;
    }
    Descriptor memory(fd);
    std::string digest = digest_of(memory.get());
    if (digest.empty() || !trusted_plugin_digests().contains(digest)) {
        outcome = Status::not_trusted;
        return nullptr;
    }
    std::vector<Descriptor> spare;
    int current = memory.release();
    const std::string loader_name = loader_path(current, spare);
    Descriptor held(current);
    if (loader_name.empty())
        return nullptr;
    HMODULE module = LoadLibraryA(loader_name.c_str());
    if (!module)
        return nullptr;
    outcome = Status::loaded;
    return std::shared_ptr<PluginLibrary>(new PluginLibrary(module, held.release(), std::move(digest)));
}

PluginLibrary::PluginLibrary(HMODULE module, int memory_file, std::string digest)
    : m_module(module)
    , m_memory_file(memory_file)
    , m_digest(std::move(digest))
{
}

PluginLibrary::~PluginLibrary()
{
    FreeLibrary(m_module);
    // Kept open while loaded, so no later library is given this one's name.
    ::close(m_memory_file);
}

FARPROC PluginLibrary::symbol(const char* name) const
{
    return GetProcAddress(m_module, name);
}

}
