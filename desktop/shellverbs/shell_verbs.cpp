#include "desktop/shellverbs/shell_verbs.h"

#include "desktop/common/current_directory_guard.h"
#include "desktop/common/storage_setup.h"
#include "desktop/common/desktop_files.h"
#include "platform/win32/handles.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "platform/win32/winuser.h"
#include "src/interfaces/res_interfaces.h"
#include "src/context.h"
#include "src/module_manager.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

namespace kav::desktop {

namespace {

using instance_fn = kav::kavContext& (*)();
using create_manager_fn = int (*)(kav::kavContext*);
using destroy_manager_fn = void (*)();
using open_storage_fn = kav::KAVModuleManager* (*)(void*, void*);

// The workspace's context getter, looked up by its exported (mangled) name.
constexpr const char* k_instance_export = "_ZN3kav10kavContext8instanceEv";

bool is_existing_file(const std::wstring& path)
{
    return IsExistingFile(ToNarrow(path).c_str());
}

std::wstring install_path(HKEY root)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, L"Software\\Halvik\\KAV", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    wchar_t value[261] = {};
    DWORD size = 520;
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(key, L"InstallPath", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return {};
    return value;
}

/// Whether path is a file that its name or its first bytes (a zip archive's
/// signature) give out as a module package.
bool looks_like_package(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".kav" || extension == ".zip")
        return true;
    char signature[4] = {};
    std::ifstream in(path, std::ios::binary);
    return in.read(signature, sizeof signature) && std::string_view(signature, sizeof signature) == "PK\x03\x04";
}

/// While it lives, error boxes for missing media are off (as far as the
/// platform has any) and the previous mode comes back afterwards.
class ErrorModeGuard {
public:
    ErrorModeGuard()
        : m_previous(SetErrorMode(SEM_FAILCRITICALERRORS))
    {
    }
    ~ErrorModeGuard() { SetErrorMode(m_previous); }
    ErrorModeGuard(const ErrorModeGuard&) = delete;
    ErrorModeGuard& operator=(const ErrorModeGuard&) = delete;

private:
    UINT m_previous;
};

}

std::string LoadVerbString(UINT id)
{
    switch (id) {
    case 100:
        return "shellverbs";
    case 101:
        return "Воспроизвести плеером КАВ";
    case 102:
        return "Поместить модуль в локальное хранилище";
    default:
        return {};
    }
}

CKavShellVerbs::CKavShellVerbs(std::string folder, MessageHook message)
    : m_folder(std::move(folder))
    , m_message(std::move(message))
    , m_push(PushForm::ShellVerbs)
{
}

CKavShellVerbs::~CKavShellVerbs()
{
    UnloadWorkspace();
}

HRESULT CKavShellVerbs::Initialize(const std::vector<std::string>& paths)
{
    if (!LoadWorkspace())
        return E_FAIL;
    HRESULT result = E_INVALIDARG;
    if (!paths.empty()) {
        CurrentDirectoryGuard guard((m_folder + "/shellverbs").c_str());
        for (const std::string& path : paths) {
            const std::wstring wide = ToWide(path);
            if (wide.empty() || !IsModulePath(wide.c_str())) {
                if (looks_like_package(path))
                    m_damaged.push_back(path);
                continue;
            }
            m_play.push_back(wide);
            if (IsExistingFile(path.c_str()))
                m_push_list.push_back(wide);
        }
        if (!m_play.empty() || !m_push_list.empty())
            result = S_OK;
    }
    UnloadWorkspace();
    return result;
}

HRESULT CKavShellVerbs::QueryContextMenu(ContextMenu& menu, UINT position, UINT first_id, UINT, UINT flags)
{
    if (flags & CMF_DEFAULTONLY)
        return 0;
    UINT added = 0;
    auto insert = [&](UINT string_id) {
        const std::size_t at = std::min<std::size_t>(position + added, menu.size());
        menu.insert(menu.begin() + static_cast<std::ptrdiff_t>(at), MenuItem { first_id + added, LoadVerbString(string_id) });
        ++added;
    };
    if (!m_play.empty())
        insert(101);
    if (!m_push_list.empty())
        insert(102);
    return static_cast<HRESULT>(added);
}

HRESULT CKavShellVerbs::InvokeCommand(LPCSTR verb)
{
    if (!IS_INTRESOURCE(verb))
        return E_INVALIDARG;
    if (!LoadWorkspace())
        return E_FAIL;
    HRESULT result = E_INVALIDARG;
    switch (reinterpret_cast<ULONG_PTR>(verb)) {
    case 0:
        result = PlaySelection();
        break;
    case 1:
        result = PushSelection();
        break;
    default:
        break;
    }
    UnloadWorkspace();
    return result;
}

HRESULT CKavShellVerbs::GetCommandString(UINT_PTR, UINT, UINT*, LPSTR, UINT)
{
    return E_NOTIMPL;
}

bool CKavShellVerbs::LoadWorkspace()
{
    if (m_context)
        return true;
    CurrentDirectoryGuard guard((m_folder + "/shellverbs").c_str());
    ErrorModeGuard error_mode;
    m_kav = LoadLibraryExW(L"libkav.so", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    m_kav_res = LoadLibraryExW(L"libkav_res.so", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (m_kav && m_kav_res) {
        auto instance = reinterpret_cast<instance_fn>(GetProcAddress(m_kav, k_instance_export));
        auto create = reinterpret_cast<create_manager_fn>(GetProcAddress(m_kav_res, "CreateResourceManager"));
        if (instance && create) {
            kav::kavContext& context = instance();
            if (create(&context) == 0) {
                m_context = &context;
                return true;
            }
        }
    }
    // Nothing is kept of a half-made workspace.
    if (m_kav_res)
        FreeLibrary(m_kav_res);
    if (m_kav)
        FreeLibrary(m_kav);
    m_kav_res = nullptr;
    m_kav = nullptr;
    return false;
}

void CKavShellVerbs::UnloadWorkspace()
{
    if (m_kav_res) {
        if (auto destroy = reinterpret_cast<destroy_manager_fn>(GetProcAddress(m_kav_res, "DestroyResourceManager")))
            destroy();
        FreeLibrary(m_kav_res);
        m_kav_res = nullptr;
    }
    m_context = nullptr;
    if (m_kav) {
        FreeLibrary(m_kav);
        m_kav = nullptr;
    }
}

std::wstring CKavShellVerbs::ModuleUrl(const wchar_t* path)
{
    std::wstring url = L"kav-module://file:";
    for (const wchar_t* c = path; *c; ++c)
        url += *c == L'/' || *c == L'\\' ? L'|' : *c;
    return url + L"/";
}

bool CKavShellVerbs::IsModulePath(const wchar_t* path) const
{
    if (!path || !*path || !m_context || !m_context->resource_manager)
        return false;
    res::resIResource* resource = nullptr;
    const HRESULT result = m_context->resource_manager->open_manifest(&resource, ModuleUrl(path).c_str());
    if (resource)
        resource->release();
    return result == 0;
}

std::wstring CKavShellVerbs::find_installed(const std::wstring& tail) const
{
    std::wstring candidate = ToWide(m_folder) + tail;
    if (is_existing_file(candidate))
        return candidate;
    for (HKEY root : { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE }) {
        const std::wstring folder = install_path(root);
        if (folder.empty())
            continue;
        candidate = folder + tail;
        if (is_existing_file(candidate))
            return candidate;
    }
    return {};
}

bool CKavShellVerbs::StartProcess(const std::wstring& application, const std::wstring& argument)
{
    std::wstring command_line = ToWide(QuoteArgument(ToNarrow(application)) + ' ' + QuoteArgument(ToNarrow(argument)));
    STARTUPINFOW startup {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION information {};
    if (CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
            &startup, &information)) {
        CloseHandle(information.hThread);
        CloseHandle(information.hProcess);
    }
    return true;
}

HRESULT CKavShellVerbs::PlaySelection()
{
    const std::wstring player = find_installed(L"/kavplayer");
    if (player.empty())
        return E_FAIL;
    CurrentDirectoryGuard guard((m_folder + "/shellverbs").c_str());
    for (const std::wstring& path : m_play)
        StartProcess(player, L"-open=" + path);
    return S_OK;
}

HRESULT CKavShellVerbs::PushSelection()
{
    const std::wstring plugin = find_installed(L"/Plugins/depot.plg");
    if (plugin.empty())
        return E_FAIL;
    // A user who has not set a storage up yet gets one of their own.
    SetUpStorageRoot();
    CurrentDirectoryGuard guard((m_folder + "/shellverbs").c_str());
    HMODULE library = LoadLibraryExW(plugin.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library)
        return E_FAIL;
    HRESULT result = E_FAIL;
    auto open = reinterpret_cast<open_storage_fn>(GetProcAddress(library, "open_storage"));
    if (std::unique_ptr<kav::KAVModuleManager> storage { open ? open(nullptr, nullptr) : nullptr }) {
        result = S_OK;
        for (const std::wstring& path : m_push_list) {
            if (!m_push.PushWithDependencies(storage.get(), ToNarrow(path).c_str(), nullptr, 0)) {
                m_message(m_push.error_text(), "Ошибка");
                result = E_FAIL;
            }
        }
    }
    FreeLibrary(library);
    return result;
}

}
