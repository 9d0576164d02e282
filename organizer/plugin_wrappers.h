#pragma once

// The host's wrappers of loaded organizer plug-ins. A wrapper owns its
// library; it is valid only when every entry point of its kind was found
// (and a local storage linked), and every operation checks that first.

#include "organizer/plugin_interface.h"
#include "organizer/wide_strings.h"
#include "platform/win32/library.h"

#include <cstdint>
#include <string>

namespace organizer {

class TKAVPluginOwner;

class TKAVCustomPlugin {
public:
    /// Takes over a library loaded by the owner's probe.
    TKAVCustomPlugin(TKAVPluginOwner& owner, HMODULE library);
    /// When valid: end_option_dialog, then deinit_plugin. Frees the library.
    virtual ~TKAVCustomPlugin();
    TKAVCustomPlugin(const TKAVCustomPlugin&) = delete;
    TKAVCustomPlugin& operator=(const TKAVCustomPlugin&) = delete;

    bool Valid() const { return m_valid; }
    HMODULE Library() const { return m_library; }
    TKAVPluginOwner& Owner() const { return m_owner; }

    /// The short name in the owner's language, asked now; empty when invalid
    /// or when the plug-in does not answer.
    std::wstring ShortName() const;
    /// init_plugin with this wrapper as the host value and the three callbacks.
    void InitPlugin();

    /// The first option line named key (without regard to case) becomes
    /// key=value; otherwise the line is appended.
    void SetOption(const std::wstring& key, const std::wstring& value);
    /// The value of the first option line named key, or "{_DEFAULT_}".
    std::wstring GetOption(const std::wstring& key) const;
    /// Lines name=value, in the order read or set.
    TWideStringList& Options() { return m_options; }
    const TWideStringList& Options() const { return m_options; }

protected:
    /// The export of that name, or null.
    template<typename Function>
    Function Bind(const char* name) const
    {
        return reinterpret_cast<Function>(GetProcAddress(m_library, name));
    }

    TKAVPluginOwner& m_owner;
    HMODULE m_library = nullptr;
    TWideStringList m_options;
    host_set_option_fn m_host_set_option = nullptr;
    host_get_option_fn m_host_get_option = nullptr;
    host_translate_fn m_host_translate = nullptr;
    init_plugin_fn m_init_plugin = nullptr;
    deinit_plugin_fn m_deinit_plugin = nullptr;
    create_option_dialog_fn m_create_option_dialog = nullptr;
    end_option_dialog_fn m_end_option_dialog = nullptr;
    get_short_plugin_name_fn m_get_short_plugin_name = nullptr;
    get_long_plugin_name_fn m_get_long_plugin_name = nullptr;
    bool m_valid = false;
};

/// A plug-in of the local-storage type. It holds the storages it opened, one
/// of them current, and at most one current query.
class TKAVLocalStoragePlugin : public TKAVCustomPlugin {
public:
    /// Binds the storage exports and links the storage (link_storage(null)).
    TKAVLocalStoragePlugin(TKAVPluginOwner& owner, HMODULE library);
    /// Closes every storage, then unlink_storage when valid.
    ~TKAVLocalStoragePlugin() override;

    /// Opens a storage (null path when empty); its index in the storage list
    /// becomes current and is returned; -1 on failure.
    int OpenStorage(const std::string& path, std::int32_t flags);
    /// Closes the current storage; false when there is none or it stays open.
    bool CloseStorage();
    /// Closes every open storage in order, stopping at the first that fails;
    /// the list is emptied only when all closed.
    bool CloseAllStorages();
    /// Stores a package into the current storage; 0 with its identifier
    /// catalog:entry, the plug-in's negative code, or -5 with no storage.
    int PutModule(const std::string& package, std::string& identifier);
    /// Removes the element's module from the current storage; -5 with no storage.
    int DeleteModule(const query_element& element);
    /// Frees the current query and makes a new one over the current storage in
    /// the owner's language; its handle, or -2 with no storage.
    int CreateQuery(const std::wstring& search, std::int32_t flags);
    /// Hits of the current query; -1 when there is none.
    int QueryCount() const { return m_query_count; }
    /// Fills a zeroed record with hit index of the current query in buffers
    /// that FreeElement frees; false when there is no such hit.
    bool GetElement(query_element& element, int index);
    static void FreeElement(query_element& element);
    static std::wstring ElementEntry(const query_element& element);
    static std::wstring ElementCatalog(const query_element& element);
    static std::wstring ElementTitle(const query_element& element);
    void FreeQuery();
    /// A module handle for the element's module in the current storage, or -1.
    int OpenModule(const query_element& element);
    void CloseModule(int module);
    /// A stream handle of the module's metadata, or -1.
    int OpenMetadata(int module);
    /// The whole metadata of the module; nothing for module -1 or when the
    /// metadata cannot be opened.
    void ReadMetadata(int module, std::string& memory);

    int CurrentStorage() const { return m_current_storage; }
    int CurrentQuery() const { return m_query; }

private:
    bool LinkStorage();
    bool CloseSlot(std::size_t index);

    int m_current_storage = -1;
    std::vector<std::int32_t> m_storages;
    storage_open_fn m_storage_open = nullptr;
    storage_close_fn m_storage_close = nullptr;
    storage_put_module_fn m_storage_put_module = nullptr;
    storage_del_module_fn m_storage_del_module = nullptr;
    module_open_fn m_module_open = nullptr;
    module_close_fn m_module_close = nullptr;
    stream_close_fn m_stream_close = nullptr;
    module_open_tech_data_fn m_module_open_tech_data = nullptr;
    module_open_metadata_fn m_module_open_metadata = nullptr;
    stream_read_fn m_stream_read = nullptr;
    stream_size_fn m_stream_size = nullptr;
    link_storage_fn m_link_storage = nullptr;
    unlink_storage_fn m_unlink_storage = nullptr;
    query_create_fn m_query_create = nullptr;
    query_free_fn m_query_free = nullptr;
    query_count_fn m_query_count_export = nullptr;
    query_get_element_fn m_query_get_element = nullptr;
    int m_query = -1;
    int m_query_count = -1;
};

/// A plug-in that opens modules in the player.
class TKAVPlayerAccessPlugin : public TKAVCustomPlugin {
public:
    TKAVPlayerAccessPlugin(TKAVPluginOwner& owner, HMODULE library);

    /// Asks the player to open catalog:entry; -1 when invalid.
    int OpenInPlayer(const std::wstring& catalog, const std::wstring& entry);

private:
    send_player_command_open_fn m_send_player_command_open = nullptr;
    send_player_command_close_fn m_send_player_command_close = nullptr;
};

}
