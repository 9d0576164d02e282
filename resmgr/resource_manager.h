#pragma once

#include "src/interfaces/res_interfaces.h"
#include "src/identifier.h"
#include "src/rtl/self_allocate.h"

#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

namespace kav {
class kavContext;
class KAVModule;
class KAVModuleManager;
class url;
}

namespace res {

class StoragePlugins;
class TmpStorage;

/// A module search across the storages, made by create_search.
class SearchHandle : public kav::self_allocate {
public:
    void* find = nullptr;
    std::wstring query;
    LONG mode = 0;
    std::size_t position = 0;
    bool first = true;
    const kav::find_result* hit = nullptr;
};

/// The resource manager: one storage per storage plug-in, the current and UI
/// module bases, aliases, the open-module table and the temporary storage.
///
/// One recursive lock serialises its operations, so the render thread, the
/// scene manager's thread and the browser's thread may call it. Misses are
/// reported to the scene manager after the lock is released. Resources it
/// hands out belong to one thread at a time.
class KAV_EXPORT ResourceManager final : public resIResourceManager, public kav::self_allocate {
public:
    /// Opens one storage per plug-in of the list, in list order.
    ResourceManager(kav::kavContext* context, const StoragePlugins& plugins);
    ~ResourceManager() override;

    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    void set_repository_base(const wchar_t* folder) override;
    HRESULT get_resource(const wchar_t* reference, resIResource** out, LONG flags) override;
    HRESULT open_file(const wchar_t* path, resIResource** out) override;
    bool exists(const wchar_t* reference) override;
    bool is_module(const wchar_t* reference) override;
    BSTR resolve_bstr(const wchar_t* reference) override;
    HRESULT reserved6() override { return S_OK; }
    bool set_module_base(const wchar_t* url) override;
    bool open_module(const wchar_t* reference) override;
    bool set_ui_base(const wchar_t* url) override;
    HRESULT register_alias(const wchar_t* alias, const wchar_t* module, const wchar_t* target) override;
    HRESULT open_manifest(resIResource** out, const wchar_t* url) override;
    HRESULT open_tech_data(resIResource** out, const wchar_t* url) override;
    HRESULT reserved13(LONG, LONG) override { return E_NOTIMPL; }
    HRESULT lock_module(const wchar_t* url, const wchar_t* alias, kav::KAVModule** out) override;
    HRESULT unlock_module(const wchar_t* url, LONG unused) override;
    HRESULT reserved16(LONG, LONG) override { return E_NOTIMPL; }
    HRESULT reserved17(LONG) override { return E_NOTIMPL; }
    HRESULT reserved18(LONG) override { return S_OK; }
    void resolve(const wchar_t* reference, wchar_t* buffer, int length) override;
    LONG extract_to_temp(const wchar_t* url, const wchar_t* name) override;
    void remove_temp(LONG key) override;
    std::wstring get_temp_url(LONG key) override;
    SearchHandle* create_search(const wchar_t* query, LONG mode) override;
    void free_search(SearchHandle* handle) override;
    const kav::find_result* next_search(SearchHandle* handle) override;
    const kav::find_result* reset_search(SearchHandle* handle) override;
    HRESULT add_additional_repository(const wchar_t* name, const wchar_t* folder) override;
    HRESULT remove_additional_repository(const wchar_t* name, const wchar_t* folder) override;
    HRESULT clear_additional_repository_list() override;
    HRESULT reset_temp_storage() override;
    HRESULT clear_temp() override;
    std::shared_ptr<kav::KAVModule> get_module(const wchar_t* url) override;
    LONG extract_file_to_temp(const wchar_t* url, std::uint64_t limit) override;

    /// The absolute URL a reference stands for (empty for null or empty).
    std::wstring normalise(const wchar_t* reference);
    kav::kavContext* context() const { return m_context; }

private:
    class Serial;
    struct Alias {
        std::wstring alias;
        std::wstring module;
        LONG target_length;
        std::wstring target;
    };

    std::shared_ptr<kav::KAVModule> find_module(const std::wstring& reference);
    void enter_module(const std::wstring& key, const std::shared_ptr<kav::KAVModule>& module);
    HRESULT open_module_file(resIResource** out, const wchar_t* url, bool manifest);
    /// extract_to_temp of a normalised kav-module URL, stored under the
    /// folder name when there is one. With a limit, only a file no larger
    /// than the limit is copied (see extract_file_to_temp).
    LONG extract_from_module(TmpStorage& storage, std::wstring n, const std::wstring& folder,
        std::optional<std::uint64_t> limit = std::nullopt);
    void close_search(SearchHandle& handle);

    kav::kavContext* m_context;
    std::vector<std::shared_ptr<kav::KAVModuleManager>> m_storages;
    std::wstring m_current_base;
    std::wstring m_ui_base;
    std::vector<Alias> m_aliases;
    std::shared_ptr<TmpStorage> m_temp_storage;
    std::map<std::wstring, std::shared_ptr<kav::KAVModule>> m_open_modules;
    /// The module an extraction works on, found by its authority while it runs.
    std::wstring m_held_key;
    std::shared_ptr<kav::KAVModule> m_held_module;

    std::recursive_mutex m_lock;
    int m_depth = 0;
    /// Set while a reference is tried inside the current module.
    bool m_in_nested_attempt = false;
    std::vector<std::wstring> m_pending_reports;
};

}
