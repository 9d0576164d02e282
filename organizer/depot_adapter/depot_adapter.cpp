#include "organizer/depot_adapter/depot_adapter.h"

#include "platform/win32/library.h"
#include "platform/win32/stringapiset.h"
#include "src/identifier.h"
#include "src/module.h"
#include "src/module_manager.h"
#include "src/rtl/stream.h"

#include <cstring>
#include <cwchar>
#include <dlfcn.h>

namespace depot_adapter {

namespace {

constexpr std::size_t kMaxLibraryPath = 65535;

/// The folder of this library, ending in a separator.
std::wstring own_folder()
{
    Dl_info info {};
    if (!dladdr(reinterpret_cast<void*>(&own_folder), &info) || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    path.erase(path.rfind('/') + 1);
    int needed = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    if (needed <= 0)
        return {};
    std::wstring folder(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, folder.data(), needed);
    folder.resize(static_cast<std::size_t>(needed - 1));
    return folder;
}

/// Copies one field of a query element into the caller's record: a null
/// buffer gets the length; a short one ends the copy with its code.
bool copy_field(wchar_t* buffer, std::int32_t& length, const std::wstring& text)
{
    auto needed = static_cast<std::int32_t>(text.size() + 1);
    if (!buffer) {
        length = needed;
        return true;
    }
    if (length < needed)
        return false;
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// A hit with no identifier pair or no title pair (depot gives a null title
// list for a record without a title) yields empty texts for what it lacks.
QueryElement element_of(const kav::find_result& hit, const std::wstring& language)
{
    QueryElement element;
    if (hit.identifiers && hit.identifiers[0]) {
        element.entry = hit.identifiers[0][0] ? hit.identifiers[0][0] : L"";
        element.catalog = hit.identifiers[0][1] ? hit.identifiers[0][1] : L"";
    }
    if (!hit.titles || !hit.titles[0])
        return element;
    const wchar_t* const* chosen = nullptr;
    for (auto wanted : { language, std::wstring(L"en") }) {
        for (auto title = hit.titles; *title && !chosen; ++title)
            if ((*title)[0] && wanted == (*title)[0])
                chosen = *title;
        if (chosen)
            break;
    }
    if (!chosen)
        chosen = hit.titles[0];
    element.language = chosen[0] ? chosen[0] : L"";
    element.title = chosen[1] ? chosen[1] : L"";
    return element;
}

}

StorageLibrary::~StorageLibrary()
{
    FreeLibrary(static_cast<HMODULE>(m_handle));
}

Adapter::~Adapter()
{
    // Objects of depot.plg go before the library they hold.
    m_streams.clear();
    m_modules.clear();
    m_storages.clear();
}

void Adapter::init(void* host, host_translate_fn translate)
{
    m_host = host;
    m_translate = translate;
}

std::int32_t Adapter::name(bool long_name, std::uint32_t lcid, wchar_t* buffer, std::int32_t size) const
{
    std::wstring english = long_name ? kLongName : kShortName;
    if (lcid == organizer::kEnglishLcid || !m_translate)
        return organizer::plugin_text_result(english, buffer, size);
    std::int32_t length = m_translate(m_host, english.c_str(), nullptr, 0);
    // Without a language table the host answers 0: keep the English name.
    if (length <= 0)
        return organizer::plugin_text_result(english, buffer, size);
    std::vector<wchar_t> text(static_cast<std::size_t>(length), L'\0');
    m_translate(m_host, english.c_str(), text.data(), length);
    return organizer::plugin_text_result(std::wstring(text.data(), wcsnlen(text.data(), text.size())), buffer, size);
}

bool Adapter::link(const wchar_t* folder)
{
    if (m_library)
        return false;
    std::wstring file = (folder ? std::wstring(folder) : own_folder()) + L"depot.plg";
    if (file.size() > kMaxLibraryPath)
        return false;
    HMODULE handle = LoadLibraryW(file.c_str());
    if (!handle)
        return false;
    m_library = std::make_shared<StorageLibrary>(handle);
    m_open_storage = reinterpret_cast<OpenStorage>(GetProcAddress(handle, "open_storage"));
    return m_open_storage != nullptr;
}

bool Adapter::unlink()
{
    if (!m_open_storage)
        return false;
    m_open_storage = nullptr;
    m_library.reset();
    return true;
}

std::int32_t Adapter::storage_open(const char* path, std::int32_t flags)
{
    if (!m_open_storage)
        return -2;
    // depot.plg takes both values as pointer-size arguments.
    kav::KAVModuleManager* made = m_open_storage(const_cast<char*>(path),
        reinterpret_cast<void*>(static_cast<std::intptr_t>(flags)));
    if (!made)
        return -1;
    return m_storages.open(StorageSlot { m_library, std::unique_ptr<kav::KAVModuleManager>(made) });
}

bool Adapter::storage_close(std::int32_t storage)
{
    if (!m_storages.find(storage))
        return false;
    try {
        return m_storages.close(storage);
    } catch (...) {
        return false;
    }
}

kav::KAVModuleManager* Adapter::storage(std::int32_t handle)
{
    StorageSlot* slot = m_storages.find(handle);
    return slot ? slot->storage.get() : nullptr;
}

std::int32_t Adapter::module_open(std::int32_t storage_handle, const module_key* key)
{
    kav::KAVModuleManager* owner = storage(storage_handle);
    if (!owner || !key)
        return -1;
    kav::Identifier id { key->catalog ? key->catalog : L"", key->entry ? key->entry : L"" };
    std::shared_ptr<kav::KAVModule> opened = owner->open_module(&id);
    if (!opened)
        return -1;
    return m_modules.open(ModuleSlot { m_storages.find(storage_handle)->library, std::move(opened) });
}

bool Adapter::module_close(std::int32_t module_handle)
{
    return m_modules.close(module_handle);
}

kav::KAVModule* Adapter::module(std::int32_t handle)
{
    ModuleSlot* slot = m_modules.find(handle);
    return slot ? slot->module.get() : nullptr;
}

bool Adapter::module_get_identifier(std::int32_t module_handle, module_identifier_out* out, std::int32_t index)
{
    kav::KAVModule* opened = module(module_handle);
    if (!opened || !out || !out->catalog || !out->entry)
        return false;
    kav::Identifier id = opened->get_identifier(index);
    if (id.catalog.size() >= kMaxIdentifierPart || id.entry.size() >= kMaxIdentifierPart)
        return false;
    std::wmemcpy(out->catalog, id.catalog.c_str(), id.catalog.size() + 1);
    std::wmemcpy(out->entry, id.entry.c_str(), id.entry.size() + 1);
    return true;
}

std::int32_t Adapter::add_stream(std::int32_t module_handle, const std::shared_ptr<kav::Stream>& stream)
{
    ModuleSlot* slot = m_modules.find(module_handle);
    if (!stream || !slot)
        return -1;
    return m_streams.open(StreamSlot { slot->library, stream });
}

bool Adapter::stream_close(std::int32_t stream_handle)
{
    return m_streams.close(stream_handle);
}

kav::Stream* Adapter::stream(std::int32_t handle)
{
    StreamSlot* slot = m_streams.find(handle);
    return slot ? slot->stream.get() : nullptr;
}

std::int32_t Adapter::query_create(std::int32_t storage_handle, const wchar_t* search, std::int32_t mode,
    const wchar_t* language)
{
    if (storage_handle < 0)
        return -2;
    kav::KAVModuleManager* owner = storage(storage_handle);
    if (!owner)
        return -1;
    std::int32_t handle = m_queries.open(Query {});
    void* find = owner->open_find(search ? search : L"", mode);
    if (!find)
        return handle;
    std::wstring wanted = language ? language : L"";
    try {
        for (const kav::find_result* hit = owner->first_find(find); hit; hit = owner->next_find(find))
            m_queries.find(handle)->push_back(element_of(*hit, wanted));
    } catch (...) {
        owner->close_find(find);
        throw;
    }
    owner->close_find(find);
    return handle;
}

std::int32_t Adapter::query_count(std::int32_t query)
{
    Query* found = m_queries.find(query);
    return found ? static_cast<std::int32_t>(found->size()) : -1;
}

std::int32_t Adapter::query_get_element(std::int32_t query, std::int32_t index, query_element* record)
{
    Query* found = m_queries.find(query);
    if (!record || !found || index < 0 || static_cast<std::size_t>(index) >= found->size())
        return -1;
    const QueryElement& element = (*found)[static_cast<std::size_t>(index)];
    if (!copy_field(record->catalog, record->catalog_length, element.catalog))
        return -2;
    if (!copy_field(record->entry, record->entry_length, element.entry))
        return -3;
    if (!copy_field(record->language, record->language_length, element.language))
        return -4;
    if (!copy_field(record->title, record->title_length, element.title))
        return -5;
    return 0;
}

bool Adapter::query_free(std::int32_t query)
{
    if (!m_queries.find(query))
        return false;
    return m_queries.close(query);
}

Adapter& adapter()
{
    static Adapter instance;
    return instance;
}

}
