/*
 * Puts one plug-in through a scripted host session and reports departures from the contract as
 * test failures. The export names are read from the file first, then the library is loaded, and
 * its type picks the list of required exports; calls beyond the type happen only if the test has
 * no failure so far. The stub callbacks share one flag, g_wrong_host, cleared before init_plugin
 * and judged after deinit_plugin. Function pointers fetched from the loaded library are usable
 * only while its Library object lives.
 */
#include "organizer/tests/plugin_conformance.h"

#include "organizer/export_names.h"
#include "organizer/plugin_interface.h"
#include "organizer/wide_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <dlfcn.h>
#include <iterator>
#include <vector>

namespace organizer::testing {

namespace {

// get_kav_plugin_type is absent because it is checked on its own first: its answer decides which
// list is added. A local storage needs 6 + 17 = 23 of these names, a player 6 + 2 = 8.
constexpr const char* kCommon[] = { "init_plugin", "deinit_plugin", "create_option_dialog", "end_option_dialog",
    "get_short_plugin_name", "get_long_plugin_name" };
constexpr const char* kStorage[] = { "storage_open", "storage_close", "storage_put_module", "storage_del_module",
    "module_open", "module_close", "stream_close", "module_open_tech_data", "module_open_metadata", "stream_read",
    "stream_size", "link_storage", "unlink_storage", "query_create", "query_free", "query_count",
    "query_get_element" };
constexpr const char* kPlayer[] = { "send_player_command_open", "send_player_command_close" };

int g_host_marker = 0;

// A null buffer asks for the length with terminator; a short buffer gets a cut but terminated
// text. For the 11 characters of {_DEFAULT_}, null answers 12, size 12 answers 0, and size 11
// stores 10 characters and answers 2.
std::int32_t host_text(const wchar_t* text, wchar_t* buffer, std::int32_t size)
{
    std::size_t length = std::wcslen(text);
    if (!buffer)
        return static_cast<std::int32_t>(length + 1);
    // Must precede the subtraction below: size 0 would give -1, a huge size_t after the cast, and
    // the whole text would be written.
    if (size <= 0)
        return 2;
    std::size_t copied = std::min(length, static_cast<std::size_t>(size - 1));
    std::wmemcpy(buffer, text, copied);
    buffer[copied] = L'\0';
    return length < static_cast<std::size_t>(size) ? 0 : 2;
}
bool g_wrong_host = false;

std::int32_t set_option(void* host, const wchar_t*, const wchar_t*)
{
    // The |= makes a mismatch stick, so one bad call among many still shows at the final check.
    g_wrong_host |= host != &g_host_marker;
    return 0;
}

std::int32_t get_option(void* host, const wchar_t*, wchar_t* buffer, std::int32_t size)
{
    g_wrong_host |= host != &g_host_marker;
    return host_text(L"{_DEFAULT_}", buffer, size);
}

std::int32_t translate(void* host, const wchar_t*, wchar_t* buffer, std::int32_t size)
{
    g_wrong_host |= host != &g_host_marker;
    if (!buffer)
        return 0;
    if (size > 0)
        buffer[0] = L'\0';
    return 0;
}

class Library {
public:
    // RTLD_NOW resolves undefined symbols while loading, so an unresolved one fails here and not
    // in the middle of a check.
    explicit Library(const std::string& path)
        : m_handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
    }
    ~Library()
    {
        if (m_handle)
            dlclose(m_handle);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    explicit operator bool() const { return m_handle != nullptr; }
    // A missing symbol comes back as null, and the cast verifies no signature, so the caller must
    // name the type that matches the export.
    template<typename Function>
    Function get(const char* name) const
    {
        return reinterpret_cast<Function>(dlsym(m_handle, name));
    }

private:
    void* m_handle;
};

void check_name_protocol(const char* what, get_short_plugin_name_fn name)
{
    SCOPED_TRACE(what);
    // The length counts the terminator. For a name of 8 characters the query gives 9, size 8 must
    // answer 2 and size 9 must answer 0.
    std::int32_t length = name(kEnglishLcid, nullptr, 0);
    ASSERT_GT(length, 0);
    ASSERT_LT(length, 4096);
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'#');
    EXPECT_EQ(name(kEnglishLcid, buffer.data(), length - 1), 2);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](wchar_t c) { return c == L'#'; }))
        << "a short buffer must stay untouched";
    EXPECT_EQ(name(kEnglishLcid, buffer.data(), length), 0);
    EXPECT_EQ(buffer[static_cast<std::size_t>(length) - 1], L'\0');
    // Catches a terminator placed too early, which the check of the last element alone would let
    // through.
    EXPECT_EQ(std::wcslen(buffer.data()), static_cast<std::size_t>(length) - 1);
}

void check_storage(const Library& plugin, const ConformanceSetup& setup)
{
    auto storage_open = plugin.get<storage_open_fn>("storage_open");
    auto storage_close = plugin.get<storage_close_fn>("storage_close");
    auto module_open = plugin.get<module_open_fn>("module_open");
    auto module_close = plugin.get<module_close_fn>("module_close");
    auto open_metadata = plugin.get<module_open_metadata_fn>("module_open_metadata");
    auto stream_size = plugin.get<stream_size_fn>("stream_size");
    auto stream_read = plugin.get<stream_read_fn>("stream_read");
    auto stream_close = plugin.get<stream_close_fn>("stream_close");
    auto query_create = plugin.get<query_create_fn>("query_create");
    auto query_count = plugin.get<query_count_fn>("query_count");
    auto query_get_element = plugin.get<query_get_element_fn>("query_get_element");
    auto query_free = plugin.get<query_free_fn>("query_free");

    const char* path = setup.storage_path.empty() ? nullptr : setup.storage_path.c_str();
    std::int32_t storage = storage_open(path, setup.storage_flags);
    std::int32_t second = storage_open(path, setup.storage_flags);
    ASSERT_GE(storage, 0);
    ASSERT_GE(second, 0);
    EXPECT_NE(storage, second);

    // Each family numbers its own handles; closing a module leaves its stream open.
    module_key key { setup.catalog.c_str(), setup.entry.c_str() };
    std::int32_t module = module_open(storage, &key);
    ASSERT_GE(module, 0) << "the module to open must be in the storage";
    std::int32_t stream = open_metadata(module);
    ASSERT_GE(stream, 0);
    EXPECT_TRUE(module_close(module));
    std::uint64_t size = stream_size(stream);
    EXPECT_GT(size, 0u);
    char block[1024];
    std::uint64_t read = stream_read(stream, block, sizeof block);
    // A stream of 2500 bytes must fill the block and answer 1024; one of 300 must answer 300.
    EXPECT_EQ(read, std::min<std::uint64_t>(size, sizeof block));
    EXPECT_TRUE(stream_close(stream));
    EXPECT_FALSE(stream_close(stream)) << "a closed stream";
    EXPECT_FALSE(module_close(module)) << "a closed module";

    // The two-call protocol of query_get_element.
    std::int32_t query = query_create(storage, setup.search.c_str(), setup.search_mode, setup.language.c_str());
    ASSERT_GE(query, 0);
    ASSERT_GE(query_count(query), 1) << "the search must find something";
    // Value-initialised, so the text pointers are null and the first call can only report lengths.
    // The second call reuses the element, which then holds both lengths and buffers.
    query_element element {};
    ASSERT_EQ(query_get_element(query, 0, &element), 0);
    std::int32_t lengths[] = { element.entry_length, element.catalog_length, element.language_length,
        element.title_length };
    // A negative length would become a huge size_t in the vector constructors below.
    for (std::int32_t length : lengths)
        ASSERT_GT(length, 0);
    std::vector<wchar_t> entry(static_cast<std::size_t>(lengths[0])), catalog(static_cast<std::size_t>(lengths[1])),
        language(static_cast<std::size_t>(lengths[2])), title(static_cast<std::size_t>(lengths[3]));
    element.entry = entry.data();
    element.catalog = catalog.data();
    element.language = language.data();
    element.title = title.data();
    ASSERT_EQ(query_get_element(query, 0, &element), 0);
    EXPECT_EQ(std::wcslen(entry.data()) + 1, entry.size());
    EXPECT_EQ(std::wcslen(catalog.data()) + 1, catalog.size());
    EXPECT_EQ(std::wcslen(language.data()) + 1, language.size());
    EXPECT_EQ(std::wcslen(title.data()) + 1, title.size());
    // Valid indexes end at count - 1, so the count itself is the first that must be refused.
    EXPECT_LT(query_get_element(query, query_count(query), &element), 0);
    EXPECT_TRUE(query_free(query));
    EXPECT_LT(query_count(query), 0) << "a freed query";

    for (std::int32_t bad : { -1, 1 << 20 }) {
        EXPECT_FALSE(storage_close(bad));
        EXPECT_FALSE(module_close(bad));
        EXPECT_FALSE(stream_close(bad));
        EXPECT_FALSE(query_free(bad));
    }
    EXPECT_TRUE(storage_close(second));
    EXPECT_TRUE(storage_close(storage));
}

}

void check_plugin_contract(const ConformanceSetup& setup)
{
    SCOPED_TRACE(setup.library);
    auto names = ListExportNames(WideFromAnsi(setup.library));
    auto exports = [&](const char* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    ASSERT_TRUE(exports("get_kav_plugin_type")) << "the type export must be readable from the file";

    Library plugin(setup.library);
    ASSERT_TRUE(plugin) << dlerror();
    std::int32_t type = plugin.get<get_kav_plugin_type_fn>("get_kav_plugin_type")();
    ASSERT_TRUE(type == PLUGIN_TYPE_PLAYER_ACCESS || type == PLUGIN_TYPE_LOCAL_STORAGE) << type;
    std::vector<const char*> required(std::begin(kCommon), std::end(kCommon));
    if (type == PLUGIN_TYPE_LOCAL_STORAGE)
        required.insert(required.end(), std::begin(kStorage), std::end(kStorage));
    else
        required.insert(required.end(), std::begin(kPlayer), std::end(kPlayer));
    // EXPECT and not ASSERT, so one run lists every missing name.
    for (const char* name : required) {
        EXPECT_TRUE(exports(name) && plugin.get<void*>(name)) << name;
    }
    // Keeps null function pointers from being called. HasFailure covers the whole running test, so
    // a failure from a plug-in checked earlier in the same test ends this one here too. The
    // leading :: matters because plain testing means organizer::testing here.
    if (::testing::Test::HasFailure())
        return;

    if (type == PLUGIN_TYPE_LOCAL_STORAGE) {
        ASSERT_TRUE(plugin.get<link_storage_fn>("link_storage")(nullptr)) << "link_storage(null) must succeed";
    }
    check_name_protocol("short name", plugin.get<get_short_plugin_name_fn>("get_short_plugin_name"));
    check_name_protocol("long name", plugin.get<get_long_plugin_name_fn>("get_long_plugin_name"));
    g_wrong_host = false;
    void* answer = plugin.get<init_plugin_fn>("init_plugin")(&g_host_marker, set_option, get_option, translate);
    EXPECT_EQ(answer, &g_host_marker) << "init_plugin returns the host value";

    // A failed ASSERT inside check_storage returns from that function only, so unlinking and
    // shutdown still run.
    if (type == PLUGIN_TYPE_LOCAL_STORAGE) {
        check_storage(plugin, setup);
        EXPECT_TRUE(plugin.get<unlink_storage_fn>("unlink_storage")());
    }
    plugin.get<end_option_dialog_fn>("end_option_dialog")();
    plugin.get<deinit_plugin_fn>("deinit_plugin")();
    EXPECT_FALSE(g_wrong_host) << "every callback gets the host value back";
}

}
