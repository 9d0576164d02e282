#pragma once

#include <string>

namespace kav::win32 {

/// A loaded shared library: the one way the libraries load others at run time.
/// Each object holds a reference of its own; copies load the same file again.
/// Used by one thread at a time.
class KAV_EXPORT win32SharedLibrary {
public:
    /// Opens the path; a null path leaves nothing loaded.
    explicit win32SharedLibrary(const char* path = nullptr);
    win32SharedLibrary(const win32SharedLibrary& other);
    win32SharedLibrary& operator=(const win32SharedLibrary& other);
    virtual ~win32SharedLibrary();

    /// Unloads what is loaded, then loads the library (its dependencies are
    /// looked for beside it first). False, with nothing loaded, for a null or
    /// empty path or a failed load.
    bool open(const char* path);
    /// The address of an export; null when it is missing or nothing is loaded.
    void* function(const char* name) const;
    /// Unloads the library, if one is loaded, and empties both strings.
    void close();

    /// The name as it was given to open; empty when nothing is loaded.
    const std::string& get_file_name() const { return m_file_name; }
    /// The full path of the loaded library; empty when nothing is loaded.
    const std::string& get_file_path() const { return m_file_path; }

private:
    void load_copy_of(const win32SharedLibrary& other);

    void* m_module = nullptr;
    std::string m_file_name;
    std::string m_file_path;
};

}
