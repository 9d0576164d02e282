#include "desktop/orgstub/org_stub_module.h"

#include "desktop/common/current_directory_guard.h"
#include "desktop/common/desktop_files.h"
#include "desktop/common/storage_setup.h"
#include "desktop/orgstub/command_line.h"
#include "platform/win32/handles.h"
#include "platform/win32/library.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "src/identifier.h"
#include "src/metadata.h"
#include "src/module.h"
#include "src/module_manager.h"

#include <filesystem>
#include <memory>

namespace kav::desktop {

namespace {

using open_storage_fn = kav::KAVModuleManager* (*)(void*, void*);

std::string own_folder()
{
    char path[4096] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    if (!length || length >= sizeof(path))
        return {};
    return std::filesystem::path(path).parent_path().string();
}

std::string install_path(HKEY root)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, "Software\\Halvik\\KAV", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    char value[261] = {};
    DWORD size = 260;
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExA(key, "InstallPath", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return {};
    return value;
}

std::string find_in_install_folders(const std::string& tail)
{
    std::string candidate = own_folder() + tail;
    if (IsExistingFile(candidate.c_str()))
        return candidate;
    for (HKEY root : { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE }) {
        const std::string folder = install_path(root);
        if (folder.empty())
            continue;
        candidate = folder + tail;
        if (IsExistingFile(candidate.c_str()))
            return candidate;
    }
    return {};
}

/// The package's full path: the plug-in's and the player's folders become
/// current before the path is used.
std::string full_path(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    return error || path.empty() ? path : full.string();
}

std::string failure(const std::string& package_path, const std::string& reason)
{
    return "Ошибка при помещении модуля " + package_path + " в локальное хранилище" + reason + "\n";
}

/// The storage plug-in loaded by its full path with its folder current, and
/// the storage it made; everything undone in reverse on destruction.
class OpenedStorage {
public:
    explicit OpenedStorage(const std::string& plugin_path)
        : m_guard(plugin_path.c_str())
        , m_library(LoadLibraryExA(plugin_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH))
    {
        if (!m_library)
            return;
        auto open = reinterpret_cast<open_storage_fn>(GetProcAddress(m_library, "open_storage"));
        if (open)
            m_storage.reset(open(nullptr, nullptr));
    }
    ~OpenedStorage()
    {
        m_storage.reset();
        if (m_library)
            FreeLibrary(m_library);
    }
    OpenedStorage(const OpenedStorage&) = delete;
    OpenedStorage& operator=(const OpenedStorage&) = delete;

    kav::KAVModuleManager* storage() const { return m_storage.get(); }

private:
    CurrentDirectoryGuard m_guard;
    HMODULE m_library;
    std::unique_ptr<kav::KAVModuleManager> m_storage;
};

}

CKavOrgStubModule::CKavOrgStubModule(MessageHook message)
    : m_message(std::move(message))
    , m_push(PushForm::Stub)
{
}

std::string CKavOrgStubModule::FindPlayerPath()
{
    return find_in_install_folders("/kavplayer");
}

std::string CKavOrgStubModule::FindStoragePluginPath()
{
    return find_in_install_folders("/Plugins/depot.plg");
}

long CKavOrgStubModule::PushModule(const std::string& package)
{
    m_pushed.clear();
    const std::string package_path = full_path(package);
    const std::string plugin = FindStoragePluginPath();
    if (plugin.empty()) {
        m_message(failure(package_path, " (не найден модуль хранилища Plugins/depot.plg)"), "Ошибка", false);
        return k_fail;
    }
    // A user who has not set a storage up yet gets one of their own rather
    // than the program's folder, where nothing can be stored.
    const std::string root = SetUpStorageRoot();
    OpenedStorage opened(plugin);
    if (!opened.storage()) {
        m_message(failure(package_path, " (локальное хранилище " + root + " не открывается)"), "Ошибка", false);
        return k_fail;
    }
    char identifier[260] = {};
    if (!m_push.PushWithDependencies(opened.storage(), package_path.c_str(), identifier, sizeof(identifier))) {
        m_message(m_push.error_text(), "Ошибка", false);
        return k_fail;
    }
    m_pushed = identifier;
    return k_ok;
}

long CKavOrgStubModule::CanPlayFromFile(const std::string& package, bool& in_storage)
{
    const std::string package_path = full_path(package);
    const std::string plugin = FindStoragePluginPath();
    if (plugin.empty())
        return k_fail;
    SetUpStorageRoot();
    OpenedStorage opened(plugin);
    if (!opened.storage())
        return 1;
    const kav::Identifier file_id { L"file", ToWide(package_path) };
    std::shared_ptr<kav::KAVModule> module = opened.storage()->open_module(&file_id);
    if (!module)
        return 1;
    if (std::shared_ptr<kav::KAVMetaData> metadata = module->metadata()) {
        const kav::Identifier own = metadata->get_id();
        if (!own.empty() && opened.storage()->open_module(&own))
            in_storage = true;
    }
    const char** relations = module->get_relations(0);
    return relations && relations[0] ? 0 : 1;
}

long CKavOrgStubModule::run_player(const std::string& open_argument)
{
    const std::string player = FindPlayerPath();
    if (player.empty())
        return k_fail;
    CurrentDirectoryGuard guard(player.c_str());
    std::string command_line = QuoteArgument(player) + ' ' + QuoteArgument(open_argument);
    const std::string folder = std::filesystem::path(player).parent_path().string();
    STARTUPINFOA startup {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION information {};
    if (!CreateProcessA(player.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
            &startup, &information))
        return k_fail;
    CloseHandle(information.hThread);
    CloseHandle(information.hProcess);
    return k_ok;
}

long CKavOrgStubModule::PlayModule(const std::string& package)
{
    const std::string package_path = full_path(package);
    bool in_storage = false;
    if (CanPlayFromFile(package_path, in_storage) != 0)
        return run_player("-open=kav-module://file:" + package_path);
    if (!in_storage
        && !m_message("Данный модуль может быть воспроизведен только из локального хранилища. \n"
                      "Поместить модуль в локальное хранилище перед запуском?",
            "Предупреждение", true))
        return k_ok;
    if (PushModule(package_path) != k_ok)
        return k_fail;
    return StartPlayer(m_pushed);
}

long CKavOrgStubModule::StartPlayer(const std::string& identifier)
{
    return run_player("-open=kav-module://" + identifier);
}

}
