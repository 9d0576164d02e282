#pragma once

// Content plug-in libraries come inside modules, which are outside input: a
// library is run only when the SHA-256 digest of its bytes is on the allow-list
// that an administrator or the user keeps outside every module, as string
// values (the digest in hexadecimal, any value name) under
//   HKEY_LOCAL_MACHINE\Software\Halvik\KAV\KavPlayer\TrustedPlugins
//   HKEY_CURRENT_USER\Software\Halvik\KAV\KavPlayer\TrustedPlugins
// The file's bytes are copied into a sealed memory file first; the digest is
// taken of that copy and the copy is what the dynamic linker loads, so the
// bytes checked are the bytes run.

#include "platform/win32/library.h"

#include <cstddef>
#include <memory>
#include <set>
#include <span>
#include <string>

namespace rm {

/// The registry key under each root that holds the trusted digests.
inline constexpr char trusted_plugins_key[] = "Software\\Halvik\\KAV\\KavPlayer\\TrustedPlugins";
/// Libraries above this size are never read, and so never trusted.
inline constexpr std::size_t max_plugin_library_size = 64u << 20;

/// A loaded, trusted content plug-in library. The library stays loaded as long
/// as anyone holds it.
class KAV_EXPORT PluginLibrary {
public:
    /// Outcome of open.
    enum class Status { loaded, not_found, not_trusted };

    /// Loads the library at the UTF-8 path when its bytes are trusted. Null,
    /// with the reason in status, when the file cannot be read or loaded
    /// (not_found) or is not trusted (not_trusted).
    static std::shared_ptr<PluginLibrary> open(const std::string& path, Status* status = nullptr);

    /// Frees the library.
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    HMODULE handle() const { return m_module; }
    /// The exported symbol; null when the library lacks it.
    FARPROC symbol(const char* name) const;
    /// The lower-case hexadecimal SHA-256 digest of the library's bytes.
    const std::string& digest() const { return m_digest; }

private:
    PluginLibrary(HMODULE module, int memory_file, std::string digest);

    HMODULE m_module;
    int m_memory_file;
    std::string m_digest;
};

/// The lower-case hexadecimal SHA-256 digest of the bytes.
KAV_EXPORT std::string sha256_hex(std::span<const unsigned char> bytes);

/// The trusted digests (lower case), from the machine's list and then the user's.
KAV_EXPORT std::set<std::string> trusted_plugin_digests();

}
