#pragma once

// The stored form of the registry: one tree of keys per root key, kept in a
// hive file. Not exported (but for reading and writing the text form); the
// Reg functions are the interface.

#include "platform/win32/wintypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace win32::detail {

/// Key paths are at most this many names deep, counted from the root key.
inline constexpr std::size_t kMaxKeyDepth = 512;

class KAV_EXPORT RegValue {
public:
    explicit RegValue(std::wstring name = {})
        : m_name(std::move(name))
    {
    }

    const std::wstring& name() const { return m_name; }
    DWORD type() const { return m_type; }
    /// Strings as wchar_t units, as the W functions see them.
    const std::vector<BYTE>& data() const { return m_data; }
    void set(DWORD type, std::vector<BYTE> data)
    {
        m_type = type;
        m_data = std::move(data);
        m_line.clear();
    }

    /// The value's line in the text form of its tree, made once and kept
    /// until the value changes (see serialize).
    const std::string& line() const;

private:
    std::wstring m_name;
    DWORD m_type = 0;
    std::vector<BYTE> m_data;
    mutable std::string m_line; // empty until made
};

struct KAV_EXPORT RegKey {
    std::wstring name;
    std::vector<std::unique_ptr<RegKey>> subkeys; // in name order
    bool system = false;                          // describes the machine: read-only, never stored

    RegKey() = default;
    RegKey(RegKey&&) = default;
    RegKey& operator=(RegKey&&) = default;
    /// Frees the subtree level by level, whatever its depth.
    ~RegKey();

    RegKey* subkey(std::wstring_view name) const;
    /// The subkey of that name, made when missing.
    RegKey& add_subkey(std::wstring_view name);
    bool remove_subkey(std::wstring_view name);

    /// The values in the order they were made.
    const std::vector<RegValue>& values() const { return m_values; }
    RegValue* value(std::wstring_view name);
    const RegValue* value(std::wstring_view name) const;
    /// The value of that name, made (empty, last in order) when missing.
    RegValue& add_value(std::wstring_view name);
    bool remove_value(std::wstring_view name);
    void clear_values();

private:
    // Hashing and equality of names without regard to case.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::wstring_view name) const;
    };
    struct NameEqual {
        using is_transparent = void;
        bool operator()(std::wstring_view a, std::wstring_view b) const;
    };

    void index_values();

    std::vector<RegValue> m_values;
    // Value name to position, kept once a key has many values.
    std::unordered_map<std::wstring, std::size_t, NameHash, NameEqual> m_index;
};

enum class Root { classes, user, machine };

/// What identifies one version of a hive file.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long mtime_ns = 0;

    bool operator==(const FileStamp&) const = default;
};

/// One hive file and the tree last read from it. The tree is read again only
/// when the file changed (a change of its stamp, or a write into it), so reads
/// see the file as the last writer of any process left it; writes hold a lock
/// shared by all processes from reading the file to replacing it.
class Hive {
public:
    static Hive& of(Root root);

    /// Runs f on the current tree; a hive that cannot be read gives its error.
    template <typename F>
    LONG read(F&& f)
    {
        std::lock_guard guard(m_lock);
        if (LONG status = refresh(); status != ERROR_SUCCESS)
            return status;
        return f(std::as_const(m_tree));
    }
    /// Runs f on the current tree under the writers' lock and stores the tree
    /// when f succeeded and said it changed something.
    LONG write(const std::function<LONG(RegKey&, bool& changed)>& f);
    /// The time of the hive file's last change (zero when it has none).
    FILETIME last_write();
    /// Changes whenever the tree may have changed: keys found in the tree stay
    /// where they are while it is the same. Asked while the tree is read.
    std::uint64_t generation() const { return m_generation; }

private:
    struct Place {
        std::string path;
        mode_t mode = 0600;
    };

    explicit Hive(Root root)
        : m_root_key(root)
    {
    }
    const Place& place();
    LONG refresh();
    LONG load();
    LONG store();
    void reset(const std::string& path);

    Root m_root_key;
    std::mutex m_lock;
    Place m_place;
    std::string m_place_from; // the registry folder variable m_place was worked out from
    std::string m_path;       // the file m_tree belongs to
    FileStamp m_stamp;        // the version of the file m_tree was read from
    bool m_loaded = false;
    bool m_corrupt = false;
    std::uint64_t m_generation = 1;
    RegKey m_tree;
    std::string m_text; // room for the text of the tree when it is stored
};

/// The text form of a tree, in out (its room is kept); system keys are left out.
/// Exported, with parse, for the tests of the hive file's reader alone.
KAV_EXPORT void serialize(const RegKey& tree, std::string& out);
/// Reads a tree from its text form; false when the text is malformed (keys
/// deeper than kMaxKeyDepth included).
KAV_EXPORT bool parse(std::string_view text, RegKey& tree);

}
