#include "src/plugin_scan.h"

#include "platform/win32/library.h"
#include "src/context.h"
#include "src/rtl/trace.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <utility>

namespace kav {

namespace {

bool has_plugin_extension(std::string_view name)
{
    constexpr std::string_view extension = ".plg";
    if (name.size() < extension.size())
        return false;
    return std::equal(extension.begin(), extension.end(), name.end() - extension.size(), [](char a, char b) {
        return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
    });
}

/// Entries of folder named *.plg, folders included, in byte order.
std::vector<std::string> plugin_entries(const std::string& folder)
{
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir.get())) {
        if (has_plugin_extension(entry->d_name))
            names.emplace_back(entry->d_name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string folder_of(const std::string& path)
{
    auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool is_folder(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct ErrorModeGuard {
    UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS);
    ~ErrorModeGuard() { SetErrorMode(old_mode); }
};

/// Frees the library unless released.
struct LibraryGuard {
    HMODULE module;
    ~LibraryGuard()
    {
        if (module)
            FreeLibrary(module);
    }
    HMODULE release() { return std::exchange(module, nullptr); }
};

}

std::string plugin_folder(const std::string& module)
{
    if (const char* named = std::getenv("KAV_PLUGIN_FOLDER"); named && *named) {
        // Only a full path: a relative one would be read from the current folder.
        if (*named != '/') {
            tracef("KAV_PLUGIN_FOLDER \"%.200s\" is not a full path: no plug-ins are loaded\n", named);
            return {};
        }
        std::string folder = named;
        if (folder.back() != '/')
            folder += '/';
        return folder;
    }
    const std::string beside = folder_of(module);
    return beside.empty() || beside.front() != '/' ? std::string() : beside + "Plugins/";
}

std::vector<std::string> plugin_files(const std::string& module)
{
    const std::string folder = plugin_folder(module);
    std::vector<std::string> files;
    if (folder.empty())
        return files;
    for (const std::string& name : plugin_entries(folder)) {
        std::string path = folder + name;
        if (!is_folder(path))
            files.push_back(std::move(path));
    }
    return files;
}

const kav_plugin_info* plugin_info(HMODULE module)
{
    auto get_info = reinterpret_cast<get_kav_plugin_info_fn>(GetProcAddress(module, "get_kav_plugin_info"));
    return get_info ? get_info() : nullptr;
}

std::string program_file()
{
    std::string path(4096, '\0');
    DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size())
        return {};
    path.resize(length);
    return path;
}

HMODULE scan_module_manager(const std::string& module)
{
    using create_fn = std::shared_ptr<KAVModuleManager> (*)();

    kavContext& context = kavContext::instance();
    ErrorModeGuard error_mode;
    for (const std::string& path : plugin_files(module)) {
        LibraryGuard library { LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH) };
        if (!library.module)
            continue;
        auto create = reinterpret_cast<create_fn>(GetProcAddress(library.module, "CreateModuleManager"));
        if (!create)
            continue;
        context.module_manager = create();
        if (context.module_manager)
            return library.release();
    }
    return nullptr;
}

}
