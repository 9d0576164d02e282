#include "desktop/common/storage_setup.h"

#include "desktop/common/desktop_files.h"
#include "platform/win32/debugapi.h"
#include "platform/win32/profile.h"
#include "platform/win32/registry.h"

#include <filesystem>
#include <system_error>

namespace kav::desktop {

namespace {

namespace fs = std::filesystem;

// The storage plug-in reads at most this many bytes of the value, its NUL
// included.
constexpr DWORD max_root_size = 260;

std::string root_of(HKEY hive)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(hive, storage_root_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    char value[max_root_size + 1] = {};
    DWORD size = max_root_size;
    DWORD type = REG_NONE;
    const LSTATUS status = RegQueryValueExA(key, "root", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    return value;
}

/// The root that the depot.ini of the current folder names, made absolute.
std::string root_of_current_folder()
{
    std::error_code error;
    const fs::path ini = fs::current_path(error) / "depot.ini";
    if (error || !fs::is_regular_file(ini, error))
        return {};
    char value[4096] = {};
    const DWORD length = GetPrivateProfileStringA("common", "root", "", value, sizeof(value), ini.c_str());
    if (!length)
        return {};
    const fs::path root = fs::absolute(value, error);
    return error ? std::string() : root.lexically_normal().string();
}

}

std::string StorageRoot()
{
    std::string root = root_of(HKEY_CURRENT_USER);
    return root.empty() ? root_of(HKEY_LOCAL_MACHINE) : root;
}

std::string SetUpStorageRoot()
{
    if (std::string root = StorageRoot(); !root.empty())
        return root;
    std::string root = root_of_current_folder();
    if (root.empty())
        root = (DataHome() / "kavelin" / "repository").string();
    if (root.size() >= max_root_size) {
        OutputDebugStringA(("storage set-up: the repository path " + root + " is too long for the registry value\n").c_str());
        return {};
    }
    std::error_code error;
    fs::create_directories(fs::path(root) / "db", error);
    if (error) {
        OutputDebugStringA(("storage set-up: " + root + "/db cannot be made: " + error.message() + "\n").c_str());
        return {};
    }
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, storage_root_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return {};
    const LSTATUS status = RegSetValueExA(key, "root", 0, REG_SZ, reinterpret_cast<const BYTE*>(root.c_str()),
        static_cast<DWORD>(root.size() + 1));
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? root : std::string();
}

}
