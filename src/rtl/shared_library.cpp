/*
 * Owns one module reference per object, taken by LoadLibraryExA and given back by FreeLibrary in
 * close. The full path is recorded at open, and copies load by that path to get a reference of
 * their own.
 */
#include "src/rtl/shared_library.h"

#include "platform/win32/library.h"

#include <climits>
#include <vector>

namespace kav::win32 {

namespace {

HMODULE as_module(void* module)
{
    return static_cast<HMODULE>(module);
}

HMODULE load(const std::string& path)
{
    return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

std::string module_path(HMODULE module)
{
    // Paths here may be longer than the 260 characters of the old limit.
    std::vector<char> buffer(PATH_MAX + 1);
    DWORD length = GetModuleFileNameA(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A path cut short is reported as the full buffer size, so that length counts as a failure
    // too.
    if (length == 0 || length >= buffer.size())
        return {};
    return std::string(buffer.data(), length);
}

}

win32SharedLibrary::win32SharedLibrary(const char* path)
{
    open(path);
}

win32SharedLibrary::win32SharedLibrary(const win32SharedLibrary& other)
{
    load_copy_of(other);
}

win32SharedLibrary& win32SharedLibrary::operator=(const win32SharedLibrary& other)
{
    // Without this test, close would empty the very path that is to be loaded again.
    if (this != &other) {
        close();
        load_copy_of(other);
    }
    return *this;
}

win32SharedLibrary::~win32SharedLibrary()
{
    close();
}

// Expects no module to be held here, since m_module is overwritten without a release; assignment
// therefore calls close first.
void win32SharedLibrary::load_copy_of(const win32SharedLibrary& other)
{
    m_file_name = other.m_file_name;
    m_file_path = other.m_file_path;
    if (!m_file_path.empty())
        m_module = load(m_file_path);
}

bool win32SharedLibrary::open(const char* path)
{
    close();
    if (!path || !*path)
        return false;
    HMODULE module = load(path);
    if (!module)
        return false;
    std::string full_path = module_path(module);
    // Copies could not be loaded without the full path, so the module is released again and the
    // open fails.
    if (full_path.empty()) {
        FreeLibrary(module);
        return false;
    }
    m_module = module;
    m_file_name = path;
    m_file_path = std::move(full_path);
    return true;
}

void* win32SharedLibrary::function(const char* name) const
{
    if (!m_module || !name)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(as_module(m_module), name));
}

void win32SharedLibrary::close()
{
    if (m_module)
        FreeLibrary(as_module(m_module));
    m_module = nullptr;
    m_file_name.clear();
    m_file_path.clear();
}

}
