/*
 * Turns the C exports of a loaded library into methods that take C++ strings. Constructors bind
 * the exports by name and settle m_valid: the base class binds the common ones, each derived class
 * its own, and a storage plug-in must also link. The storage wrapper remembers a current storage
 * and one query, which its methods use implicitly: open a storage, create a query, get elements,
 * open a module from an element, read its metadata. Destruction closes storages, unlinks, shuts
 * the plug-in down and frees the library last.
 */
#include "organizer/plugin_wrappers.h"

#include "organizer/locale_text.h"
#include "organizer/plugin_owner.h"

#include <cstring>
#include <cwchar>
#include <vector>

namespace organizer {

namespace {

// Buffers and streams a plug-in asks the host to allocate are bounded: no
// identifier part or title comes near the first, no metadata record near the
// second.
constexpr std::int32_t kMaxElementChars = 1 << 20;
constexpr std::uint64_t kMaxMetadataBytes = 64 << 20;
// Size of one read from a metadata stream and of the stack buffer that receives it.
constexpr std::uint64_t kMetadataBlock = 1024;

std::wstring element_text(const wchar_t* buffer, std::int32_t length)
{
    if (!buffer || length <= 0)
        return {};
    // The length is a capacity that includes the terminator, so 6 for "title" gives 5 characters;
    // wcsnlen stops at the capacity if no terminator is found.
    return std::wstring(buffer, wcsnlen(buffer, static_cast<std::size_t>(length)));
}

}

TKAVCustomPlugin::TKAVCustomPlugin(TKAVPluginOwner& owner, HMODULE library)
    : m_owner(owner)
    , m_library(library)
    , m_host_set_option(host_set_option)
    , m_host_get_option(host_get_option)
    , m_host_translate(host_translate)
{
    m_init_plugin = Bind<init_plugin_fn>("init_plugin");
    m_deinit_plugin = Bind<deinit_plugin_fn>("deinit_plugin");
    m_create_option_dialog = Bind<create_option_dialog_fn>("create_option_dialog");
    m_end_option_dialog = Bind<end_option_dialog_fn>("end_option_dialog");
    m_get_short_plugin_name = Bind<get_short_plugin_name_fn>("get_short_plugin_name");
    m_get_long_plugin_name = Bind<get_long_plugin_name_fn>("get_long_plugin_name");
    // One missing export makes the whole plug-in invalid; the flag is tested before the pointers
    // are used.
    m_valid = m_init_plugin && m_deinit_plugin && m_create_option_dialog && m_end_option_dialog
        && m_get_short_plugin_name && m_get_long_plugin_name;
}

TKAVCustomPlugin::~TKAVCustomPlugin()
{
    // The function pointers lead into the library, so it is freed after these calls. An invalid
    // wrapper calls nothing and only frees its library.
    if (m_valid) {
        m_end_option_dialog();
        m_deinit_plugin();
    }
    if (m_library)
        FreeLibrary(m_library);
}

std::wstring TKAVCustomPlugin::ShortName() const
{
    if (!m_valid)
        return {};
    // The first call asks for the length with terminator, the second fills the buffer: "abc" gives
    // 4, then a buffer of 4 and a result of 3 characters. A length out of range or a failed copy
    // gives an empty name.
    std::int32_t length = m_get_short_plugin_name(m_owner.LCID(), nullptr, 0);
    if (length <= 0 || length > kMaxElementChars)
        return {};
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length), L'\0');
    if (m_get_short_plugin_name(m_owner.LCID(), buffer.data(), length) != 0)
        return {};
    return std::wstring(buffer.data(), wcsnlen(buffer.data(), buffer.size()));
}

void TKAVCustomPlugin::InitPlugin()
{
    // The first argument is the host value the callbacks look up, so it must equal the pointer
    // LoadPlugins put in the list.
    if (m_valid)
        m_init_plugin(this, m_host_set_option, m_host_get_option, m_host_translate);
}

void TKAVCustomPlugin::SetOption(const std::wstring& key, const std::wstring& value)
{
    int index = m_options.IndexOfName(key);
    if (index >= 0)
        m_options.Put(index, key + L"=" + value);
    else
        m_options.Add(key + L"=" + value);
}

std::wstring TKAVCustomPlugin::GetOption(const std::wstring& key) const
{
    int index = m_options.IndexOfName(key);
    // The marker lets a plug-in tell a missing key from one stored with an empty value.
    return index >= 0 ? m_options.ValueFromIndex(index) : std::wstring(DEFAULT_OPTION_VALUE);
}

TKAVLocalStoragePlugin::TKAVLocalStoragePlugin(TKAVPluginOwner& owner, HMODULE library)
    : TKAVCustomPlugin(owner, library)
{
    if (!m_valid)
        return;
    m_storage_open = Bind<storage_open_fn>("storage_open");
    m_storage_close = Bind<storage_close_fn>("storage_close");
    m_storage_put_module = Bind<storage_put_module_fn>("storage_put_module");
    m_storage_del_module = Bind<storage_del_module_fn>("storage_del_module");
    m_module_open = Bind<module_open_fn>("module_open");
    m_module_close = Bind<module_close_fn>("module_close");
    m_stream_close = Bind<stream_close_fn>("stream_close");
    m_module_open_tech_data = Bind<module_open_tech_data_fn>("module_open_tech_data");
    m_module_open_metadata = Bind<module_open_metadata_fn>("module_open_metadata");
    m_stream_read = Bind<stream_read_fn>("stream_read");
    m_stream_size = Bind<stream_size_fn>("stream_size");
    m_link_storage = Bind<link_storage_fn>("link_storage");
    m_unlink_storage = Bind<unlink_storage_fn>("unlink_storage");
    m_query_create = Bind<query_create_fn>("query_create");
    m_query_free = Bind<query_free_fn>("query_free");
    m_query_count_export = Bind<query_count_fn>("query_count");
    m_query_get_element = Bind<query_get_element_fn>("query_get_element");
    m_valid = m_storage_open && m_storage_close && m_storage_put_module && m_storage_del_module && m_module_open
        && m_module_close && m_stream_close && m_module_open_tech_data && m_module_open_metadata && m_stream_read
        && m_stream_size && m_link_storage && m_unlink_storage && m_query_create && m_query_free
        && m_query_count_export && m_query_get_element;
    // Linking calls into the plug-in, so it waits until the exports are bound. If it fails, the
    // wrapper is invalid and the destructors skip unlink_storage and deinit_plugin.
    if (m_valid)
        m_valid = LinkStorage();
}

TKAVLocalStoragePlugin::~TKAVLocalStoragePlugin()
{
    CloseAllStorages();
    if (m_valid)
        m_unlink_storage();
}

bool TKAVLocalStoragePlugin::LinkStorage()
{
    return m_link_storage(nullptr) != 0;
}

int TKAVLocalStoragePlugin::OpenStorage(const std::string& path, std::int32_t flags)
{
    if (!m_valid)
        return -1;
    std::int32_t handle = m_storage_open(path.empty() ? nullptr : path.c_str(), flags);
    if (handle < 0)
        return -1;
    // The result is a slot in m_storages, not the plug-in's handle: a first handle of 7 gives 0.
    // Closed slots are not reused, so slot numbers hold until CloseAllStorages empties the list.
    m_storages.push_back(handle);
    m_current_storage = static_cast<int>(m_storages.size()) - 1;
    return m_current_storage;
}

// A refused close leaves the handle and the current slot as they were. After a successful one no
// storage is current, even if others are open; -1 marks the slot because valid handles are not
// negative.
bool TKAVLocalStoragePlugin::CloseSlot(std::size_t index)
{
    if (m_storage_close(m_storages[index]) == 0)
        return false;
    m_storages[index] = -1;
    m_current_storage = -1;
    return true;
}

bool TKAVLocalStoragePlugin::CloseStorage()
{
    if (!m_valid || m_current_storage < 0)
        return false;
    return CloseSlot(static_cast<std::size_t>(m_current_storage));
}

bool TKAVLocalStoragePlugin::CloseAllStorages()
{
    if (!m_valid)
        return false;
    for (std::size_t i = 0; i < m_storages.size(); ++i) {
        if (m_storages[i] == -1)
            continue;
        // If the close is refused, the loop stops with this slot current and the list kept; a
        // later call skips closed slots and tries this one again.
        m_current_storage = static_cast<int>(i);
        if (!CloseSlot(i))
            return false;
    }
    m_storages.clear();
    return true;
}

int TKAVLocalStoragePlugin::PutModule(const std::string& package, std::string& identifier)
{
    if (!m_valid || m_current_storage < 0)
        return -5;
    // The zeroed buffer makes the identifier empty when the plug-in writes nothing; the identifier
    // is assigned whatever the result is.
    char buffer[1024] = {};
    std::int32_t result = m_storage_put_module(m_storages[static_cast<std::size_t>(m_current_storage)],
        package.c_str(), buffer, sizeof buffer);
    identifier.assign(buffer, strnlen(buffer, sizeof buffer));
    return result;
}

int TKAVLocalStoragePlugin::DeleteModule(const query_element& element)
{
    if (!m_valid || m_current_storage < 0)
        return -5;
    // Both parts are joined by a colon, so catalog "a" and entry "b" become "a:b".
    std::wstring identifier = ElementCatalog(element) + L":" + ElementEntry(element);
    return m_storage_del_module(m_storages[static_cast<std::size_t>(m_current_storage)], identifier.c_str());
}

int TKAVLocalStoragePlugin::CreateQuery(const std::wstring& search, std::int32_t flags)
{
    if (!m_valid || m_current_storage < 0)
        return -2;
    // One query is held at a time, so a new one ends the last. A call without a current storage
    // returns earlier and keeps the old query.
    FreeQuery();
    std::wstring language = GetLocaleText(m_owner.LCID(), LOCALE_SISO639LANGNAME);
    if (language.empty())
        language = L"ru";
    m_query = m_query_create(m_storages[static_cast<std::size_t>(m_current_storage)], search.c_str(), flags,
        language.c_str());
    m_query_count = m_query >= 0 ? m_query_count_export(m_query) : -1;
    return m_query;
}

// Works in two passes: null buffers make the plug-in report lengths, then arrays of those lengths
// receive the texts. Old pointers in element are overwritten without being freed, so pass one that
// owns nothing; after success, release it with FreeElement.
bool TKAVLocalStoragePlugin::GetElement(query_element& element, int index)
{
    if (!m_valid || m_query < 0 || index < 0 || index >= m_query_count)
        return false;
    element = query_element {};
    if (m_query_get_element(m_query, index, &element) != 0)
        return false;
    std::int32_t lengths[] = { element.entry_length, element.catalog_length, element.language_length,
        element.title_length };
    // Checked before allocating, because a negative length would turn into a huge size_t.
    for (std::int32_t length : lengths)
        if (length < 0 || length > kMaxElementChars) {
            element = query_element {};
            return false;
        }
    // The trailing parentheses zero the arrays, so characters the plug-in leaves alone read as
    // terminators.
    element.entry = new wchar_t[static_cast<std::size_t>(element.entry_length)]();
    element.catalog = new wchar_t[static_cast<std::size_t>(element.catalog_length)]();
    element.language = new wchar_t[static_cast<std::size_t>(element.language_length)]();
    element.title = new wchar_t[static_cast<std::size_t>(element.title_length)]();
    if (m_query_get_element(m_query, index, &element) == 0)
        return true;
    FreeElement(element);
    return false;
}

void TKAVLocalStoragePlugin::FreeElement(query_element& element)
{
    delete[] element.entry;
    delete[] element.catalog;
    delete[] element.language;
    delete[] element.title;
    // Cleared pointers make a second call harmless, as delete[] ignores null.
    element = query_element {};
}

std::wstring TKAVLocalStoragePlugin::ElementEntry(const query_element& element)
{
    return element_text(element.entry, element.entry_length);
}

std::wstring TKAVLocalStoragePlugin::ElementCatalog(const query_element& element)
{
    return element_text(element.catalog, element.catalog_length);
}

std::wstring TKAVLocalStoragePlugin::ElementTitle(const query_element& element)
{
    return element_text(element.title, element.title_length);
}

void TKAVLocalStoragePlugin::FreeQuery()
{
    if (!m_valid || m_query < 0)
        return;
    m_query_free(m_query);
    // With both reset, GetElement refuses and a second FreeQuery does nothing.
    m_query = -1;
    m_query_count = -1;
}

int TKAVLocalStoragePlugin::OpenModule(const query_element& element)
{
    if (!m_valid || m_current_storage < 0)
        return -1;
    // The key only points into these strings, so they must live until module_open returns.
    std::wstring catalog = ElementCatalog(element);
    std::wstring entry = ElementEntry(element);
    module_key key { catalog.c_str(), entry.c_str() };
    return m_module_open(m_storages[static_cast<std::size_t>(m_current_storage)], &key);
}

void TKAVLocalStoragePlugin::CloseModule(int module)
{
    if (m_valid)
        m_module_close(module);
}

int TKAVLocalStoragePlugin::OpenMetadata(int module)
{
    if (!m_valid)
        return -1;
    return m_module_open_metadata(module);
}

// memory keeps its old content when module is -1, the stream does not open or its size exceeds the
// limit.
void TKAVLocalStoragePlugin::ReadMetadata(int module, std::string& memory)
{
    if (module == -1)
        return;
    int stream = OpenMetadata(module);
    if (stream < 0)
        return;
    std::uint64_t size = m_stream_size(stream);
    if (size <= kMaxMetadataBytes) {
        memory.assign(static_cast<std::size_t>(size), '\0');
        std::size_t position = 0;
        char block[kMetadataBlock];
        // A size of 1500 takes reads of 1024 and 476. If the second read returns 1024 instead,
        // memory grows to 2048 and the loop ends, since position then equals the new size. A
        // stream that ends early leaves zero bytes in the rest.
        while (position != memory.size()) {
            std::uint64_t count = m_stream_read(stream, block, kMetadataBlock);
            // A count beyond the block would copy memory the plug-in never wrote.
            if (count == 0 || count > kMetadataBlock)
                break;
            if (position + count > memory.size())
                memory.resize(position + static_cast<std::size_t>(count));
            std::memcpy(memory.data() + position, block, static_cast<std::size_t>(count));
            position += static_cast<std::size_t>(count);
        }
    }
    // Also reached when the size was over the limit, so the stream opened above is closed then
    // too.
    m_stream_close(stream);
}

TKAVPlayerAccessPlugin::TKAVPlayerAccessPlugin(TKAVPluginOwner& owner, HMODULE library)
    : TKAVCustomPlugin(owner, library)
{
    if (!m_valid)
        return;
    m_send_player_command_open = Bind<send_player_command_open_fn>("send_player_command_open");
    m_send_player_command_close = Bind<send_player_command_close_fn>("send_player_command_close");
    m_valid = m_send_player_command_open && m_send_player_command_close;
}

int TKAVPlayerAccessPlugin::OpenInPlayer(const std::wstring& catalog, const std::wstring& entry)
{
    if (!m_valid)
        return -1;
    // The identifier has the same colon form that DeleteModule builds.
    std::wstring identifier = catalog + L":" + entry;
    return m_send_player_command_open(identifier.c_str());
}

}
