#pragma once

// The stored form of the registry: one tree of keys per root key, kept in a
// hive file. Not exported; the Reg functions are the interface.

#include "platform/win32/wintypes.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace win32::detail {

struct RegValue {
    std::wstring name;
    DWORD type = 0;
    std::vector<BYTE> data; // strings as wchar_t units, as the W functions see them
};

struct RegKey {
    std::wstring name;
    std::vector<RegValue> values;                 // in the order they were made
    std::vector<std::unique_ptr<RegKey>> subkeys; // in name order
    bool system = false;                          // describes the machine: read-only, never stored

    RegKey* subkey(std::wstring_view name) const;
    /// The subkey of that name, made when missing.
    RegKey& add_subkey(std::wstring_view name);
    bool remove_subkey(std::wstring_view name);
    RegValue* value(std::wstring_view name);
    const RegValue* value(std::wstring_view name) const;
};

enum class Root { classes, user, machine };

/// One hive file and the tree last read from it. Reads see the file as the
/// last writer of any process left it; writes hold a lock shared by all
/// processes from reading the file to replacing it.
class Hive {
public:
    static Hive& of(Root root);

    /// Runs f on the current tree; a hive that cannot be read gives its error.
    LONG read(const std::function<LONG(const RegKey&)>& f);
    /// Runs f on the current tree under the writers' lock and stores the tree
    /// when f succeeded and said it changed something.
    LONG write(const std::function<LONG(RegKey&, bool& changed)>& f);
    /// The time of the hive file's last change (zero when it has none).
    FILETIME last_write();

private:
    explicit Hive(Root root)
        : m_root_key(root)
    {
    }
    LONG refresh();
    LONG store();
    void reset(const std::string& path);

    Root m_root_key;
    std::mutex m_lock;
    std::string m_path;
    std::string m_content; // the file's bytes that m_tree was read from
    bool m_loaded = false;
    bool m_corrupt = false;
    RegKey m_tree;
};

/// The text form of a tree (also used by the tests); system keys are left out.
std::string serialize(const RegKey& tree);
/// Reads a tree from its text form; false when the text is malformed.
bool parse(std::string_view text, RegKey& tree);

}
