#include "storage/common/repository_root.h"

#include "platform/win32/library.h"
#include "platform/win32/profile.h"
#include "platform/win32/registry.h"
#include "src/rtl/unicode.h"
#include "storage/common/repository_path.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace kav::storage {

namespace {

constexpr DWORD max_registry_characters = 260;
constexpr std::size_t max_full_path = 520;

bool is_separator(wchar_t c)
{
    return c == L'/' || c == L'\\';
}

std::wstring from_ini()
{
    std::vector<wchar_t> buffer(32768);
    DWORD length = GetPrivateProfileStringW(L"common", L"root", L"", buffer.data(),
        static_cast<DWORD>(buffer.size()), L".\\depot.ini");
    return std::wstring(buffer.data(), length);
}

/// The value, also when it is an empty string; nothing when there is no
/// usable value.
std::optional<std::wstring> from_registry(HKEY root_key, const wchar_t* registry_key)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root_key, registry_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    wchar_t buffer[max_registry_characters] = {};
    DWORD type = REG_NONE;
    DWORD size = sizeof(buffer);
    LSTATUS status = RegQueryValueExW(key, L"root", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    if (size == 0 || size % sizeof(wchar_t) != 0)
        return std::nullopt;
    std::size_t count = size / sizeof(wchar_t);
    if (buffer[count - 1] != L'\0')
        return std::nullopt;
    return std::wstring(buffer, count - 1);
}

std::wstring program_folder()
{
    std::vector<wchar_t> buffer(4096);
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    std::wstring program(buffer.data(), length < buffer.size() ? length : 0);
    std::size_t slash = program.find_last_of(L"/\\");
    return slash == std::wstring::npos ? std::wstring() : program.substr(0, slash + 1);
}

std::wstring made_full(const std::wstring& root)
{
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(native_path(root), error);
    if (error)
        return root;
    std::wstring text = from_utf8(full.lexically_normal().string());
    if (text.size() > max_full_path)
        return root;
    return text;
}

/// root made full when asked, "./" for an empty one, with a closing separator.
std::wstring finished(std::wstring root, bool full_path)
{
    if (full_path && !root.empty())
        root = made_full(root);
    if (root.empty())
        root = L"./";
    if (!is_separator(root.back()))
        root += L'/';
    return root;
}

}

std::optional<std::wstring> configured_repository_root(const wchar_t* registry_key, bool full_path)
{
    // An empty value in depot.ini does not count; a usable registry value does,
    // even an empty one (it stands for the current folder).
    std::optional<std::wstring> root = from_ini();
    if (root->empty()) {
        root = from_registry(HKEY_CURRENT_USER, registry_key);
        if (!root)
            root = from_registry(HKEY_LOCAL_MACHINE, registry_key);
    }
    if (!root)
        return std::nullopt;
    return finished(*root, full_path);
}

std::wstring find_repository_root(const wchar_t* registry_key, bool full_path)
{
    const std::optional<std::wstring> root = configured_repository_root(registry_key, full_path);
    return root ? *root : finished(program_folder(), full_path);
}

}
