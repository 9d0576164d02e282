#pragma once

// KAV_DEPOT_DLL: the organizer's local-storage plug-in over depot.plg. It
// loads depot.plg by name, makes storages through its open_storage and turns
// the storages, modules, streams and searches into four tables of integer
// handles. It reaches depot only through open_storage and the interfaces'
// virtual operations, so it links nothing of the storage's libraries.
//
// depot.plg stays loaded while any object it made is held: unlink_storage
// forgets the binding, and the library goes with the last object it made.

#include "organizer/depot_adapter/handle_table.h"
#include "organizer/plugin_interface.h"

#include <memory>
#include <string>
#include <vector>

namespace kav {
class KAVModuleManager;
class KAVModule;
class Stream;
}

namespace depot_adapter {

/// The longest identifier part module_get_identifier copies, terminator
/// included; the caller's buffers must hold this much.
inline constexpr std::size_t kMaxIdentifierPart = 1024;

inline constexpr wchar_t kShortName[] = L"DEPOT compat DLL";
inline constexpr wchar_t kLongName[] = L"Local Storage Compatibility DLL";

/// The loaded depot.plg; unloaded when the last holder lets go.
class StorageLibrary {
public:
    explicit StorageLibrary(void* handle)
        : m_handle(handle)
    {
    }
    ~StorageLibrary();
    StorageLibrary(const StorageLibrary&) = delete;
    StorageLibrary& operator=(const StorageLibrary&) = delete;

    void* handle() const { return m_handle; }

private:
    void* m_handle;
};
using LibraryRef = std::shared_ptr<StorageLibrary>;

/// One hit of a query: the four texts with their terminators.
struct QueryElement {
    std::wstring entry, catalog, language, title;
};

/// Each slot holds its library first, so that the object goes before it.
struct StorageSlot {
    LibraryRef library;
    std::unique_ptr<kav::KAVModuleManager> storage;
};
struct ModuleSlot {
    LibraryRef library;
    std::shared_ptr<kav::KAVModule> module;
};
struct StreamSlot {
    LibraryRef library;
    std::shared_ptr<kav::Stream> stream;
};
using Query = std::vector<QueryElement>;

class Adapter {
public:
    ~Adapter();

    void init(void* host, host_translate_fn translate);
    std::int32_t name(bool long_name, std::uint32_t lcid, wchar_t* buffer, std::int32_t size) const;

    bool link(const wchar_t* folder);
    bool unlink();

    std::int32_t storage_open(const char* path, std::int32_t flags);
    bool storage_close(std::int32_t storage);
    kav::KAVModuleManager* storage(std::int32_t handle);

    std::int32_t module_open(std::int32_t storage, const module_key* key);
    bool module_close(std::int32_t module);
    kav::KAVModule* module(std::int32_t handle);
    bool module_get_identifier(std::int32_t module, module_identifier_out* out, std::int32_t index);
    /// A stream of the module appended to the stream table; -1 for no stream.
    std::int32_t add_stream(std::int32_t module, const std::shared_ptr<kav::Stream>& stream);
    bool stream_close(std::int32_t stream);
    kav::Stream* stream(std::int32_t handle);

    std::int32_t query_create(std::int32_t storage, const wchar_t* search, std::int32_t mode, const wchar_t* language);
    std::int32_t query_count(std::int32_t query);
    std::int32_t query_get_element(std::int32_t query, std::int32_t index, query_element* element);
    bool query_free(std::int32_t query);

    /// The library a new object of depot.plg holds.
    const LibraryRef& library() const { return m_library; }

private:
    using OpenStorage = kav::KAVModuleManager* (*)(void*, void*);

    void* m_host = nullptr;
    host_translate_fn m_translate = nullptr;
    LibraryRef m_library;
    OpenStorage m_open_storage = nullptr;
    // Declared after the library: released first when the adapter unloads.
    HandleTable<StorageSlot> m_storages;
    HandleTable<ModuleSlot> m_modules;
    HandleTable<StreamSlot> m_streams;
    HandleTable<Query> m_queries;
};

/// The adapter's one state of the process.
Adapter& adapter();

}
