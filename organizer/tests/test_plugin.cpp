// An organizer plug-in for the host's tests, built in several variants by
// compile definitions: TEST_PLUGIN_NAME (its short name), TEST_PLUGIN_TYPE,
// TEST_PLUGIN_WITHOUT_TYPE (no get_kav_plugin_type; loading it leaves a marker
// file), TEST_PLUGIN_WITHOUT_QUERY_COUNT and TEST_PLUGIN_LINK_FAILS. Every call
// is appended to "plugin_calls.log" in the test's folder as "<name> <call>".
//
// As a local storage it holds one catalog "test" of modules whose metadata
// streams behave by entry: "whole" reads 2500 bytes, "zero" claims 300 bytes
// and reads none, "over" claims 5000 bytes and answers 4096 to every read.
#define KAV_ORGANIZER_DECLARE_EXPORTS
#include "organizer/plugin_interface.h"
#include "src/tests/test_folder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Narrows text for the log, one byte per character: anything from 128 up becomes '?', and a null
// pointer becomes "null", so a test can tell a missing argument from an empty one.
std::string ascii(const wchar_t* text)
{
    if (!text)
        return "null";
    std::string out;
    for (; *text; ++text)
        out += *text < 128 ? static_cast<char>(*text) : '?';
    return out;
}

// Opens, appends and closes for every call, so a line is in the file as soon as the call returns
// and several plug-in variants can share one log. Without a test folder nothing is written.
void record(const std::string& call)
{
    const std::filesystem::path folder = kav::testing::test_folder();
    if (folder.empty())
        return;
    const std::string path = (folder / "plugin_calls.log").string();
    if (std::FILE* log = std::fopen(path.c_str(), "a")) {
        std::fprintf(log, "%s %s\n", ascii(TEST_PLUGIN_NAME).c_str(), call.c_str());
        std::fclose(log);
    }
}

// Handle tables: a handle is an index; closing empties the slot and trims
// empty slots from the end.
template<typename T>
struct Table {
    // Both vectors have the same length. After a successful close the last slot is in use or the
    // table is empty.
    std::vector<T> slots;
    std::vector<bool> used;

    // Appends and never refills a gap, so handle numbers are predictable. With 0, 1 and 2 open,
    // closing 1 leaves a gap and the next open gives 3. Had 2 been closed as well, both slots
    // would be trimmed and the next open would give 1 again.
    std::int32_t open(T value)
    {
        slots.push_back(value);
        used.push_back(true);
        return static_cast<std::int32_t>(slots.size() - 1);
    }
    // Returns null for negative, out-of-range and closed handles. The pointer holds only until the
    // table is next changed, since open may reallocate the vector and close may drop slots.
    T* find(std::int32_t handle)
    {
        if (handle < 0 || static_cast<std::size_t>(handle) >= slots.size() || !used[static_cast<std::size_t>(handle)])
            return nullptr;
        return &slots[static_cast<std::size_t>(handle)];
    }
    // Reports false for a handle that is not open, which makes a second close by the host visible.
    bool close(std::int32_t handle)
    {
        if (!find(handle))
            return false;
        used[static_cast<std::size_t>(handle)] = false;
        while (!used.empty() && !used.back()) {
            used.pop_back();
            slots.pop_back();
        }
        return true;
    }
};

// The kind is the module's entry name. Length and reading behaviour are both derived from it;
// position counts the bytes delivered so far.
struct Stream {
    std::wstring kind;
    std::uint64_t position = 0;
};

struct Element {
    std::wstring entry, catalog, language, title;
};

// Every query yields these two hits whatever was searched for. "over" can be opened as a module
// but is not listed here.
const std::vector<Element> kHits = {
    { L"whole", L"test", L"en", L"Whole module" },
    { L"zero", L"test", L"de", L"Nichts" },
};

// A storage has no state of its own; the int is a filler and only the validity of the handle
// matters.
Table<int> g_storages;
Table<std::wstring> g_modules;
Table<Stream> g_streams;
Table<std::vector<Element>> g_queries;
// Filled by init_plugin and null before it. deinit_plugin leaves all three as they are.
void* g_host = nullptr;
host_set_option_fn g_set_option = nullptr;
host_get_option_fn g_get_option = nullptr;

// Marked maybe_unused because builds of type 0 leave out the stream functions that call it. Any
// kind other than "whole" and "zero" counts as 5000, which in practice is "over", as module_open
// admits no fourth entry.
[[maybe_unused]] std::uint64_t stream_length(const Stream& stream)
{
    return stream.kind == L"whole" ? 2500 : stream.kind == L"zero" ? 300 : 5000;
}

#ifdef TEST_PLUGIN_WITHOUT_TYPE
// Runs while the library is being loaded, before the host can look up a single export, so the
// marker appears even if the host then turns the plug-in down.
__attribute__((constructor)) void leave_marker()
{
    if (const std::filesystem::path folder = kav::testing::test_folder(); !folder.empty())
        if (std::FILE* marker = std::fopen((folder / "untyped.marker").c_str(), "w"))
            std::fclose(marker);
}
#endif

// Two-step text protocol. With a null buffer it stores the needed length, terminator included, and
// returns 0; "test" needs 5. With a buffer it copies text and terminator, or returns too_small and
// leaves buffer and length untouched.
[[maybe_unused]] std::int32_t copy_field(wchar_t* buffer, std::int32_t& length, const std::wstring& text, std::int32_t too_small)
{
    auto needed = static_cast<std::int32_t>(text.size() + 1);
    if (!buffer) {
        length = needed;
        return 0;
    }
    if (length < needed)
        return too_small;
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

}

#ifndef TEST_PLUGIN_WITHOUT_TYPE
std::int32_t get_kav_plugin_type()
{
    record("get_kav_plugin_type");
    return TEST_PLUGIN_TYPE;
}
#endif

void* init_plugin(void* host, host_set_option_fn set_option, host_get_option_fn get_option, host_translate_fn)
{
    g_host = host;
    g_set_option = set_option;
    g_get_option = get_option;
    // The first call passes no buffer and only asks for the length. A result of zero or less still
    // gives a string of one null character, so the greeting is logged as empty.
    std::int32_t length = get_option(host, L"greeting", nullptr, 0);
    std::wstring greeting(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
    get_option(host, L"greeting", greeting.data(), length);
    record("init_plugin greeting=" + ascii(greeting.c_str()));
    return host;
}

void deinit_plugin()
{
    record("deinit_plugin");
}

// Shows nothing and reports -1 on every call; the log line is what a test can look for.
std::int32_t create_option_dialog()
{
    record("create_option_dialog");
    return -1;
}

void end_option_dialog()
{
    record("end_option_dialog");
}

// The log tells the length query (" null") from the call that fetches the text (" buffer") and
// includes the language id, so a test can check how the host asks.
std::int32_t get_short_plugin_name(std::uint32_t lcid, wchar_t* buffer, std::int32_t size)
{
    record("get_short_plugin_name " + std::to_string(lcid) + (buffer ? " buffer" : " null"));
    return organizer::plugin_text_result(TEST_PLUGIN_NAME, buffer, size);
}

std::int32_t get_long_plugin_name(std::uint32_t, wchar_t* buffer, std::int32_t size)
{
    // Joined by the preprocessor's neighbour, literal concatenation, so TEST_PLUGIN_NAME has to be
    // a wide string literal and not a pointer.
    return organizer::plugin_text_result(L"Test plug-in " TEST_PLUGIN_NAME, buffer, size);
}

/// Lets a test send an option through the host callback the plug-in was given.
extern "C" __attribute__((visibility("default"))) std::int32_t test_plugin_set_option(const wchar_t* key,
    const wchar_t* value)
{
    // Gives -1 as long as init_plugin has not supplied the callback.
    return g_set_option ? g_set_option(g_host, key, value) : -1;
}

#if TEST_PLUGIN_TYPE == 0
// Builds of type 0 export these player commands in place of the storage functions in the other
// branch.
std::int32_t send_player_command_open(const wchar_t* identifier)
{
    record("send_player_command_open " + ascii(identifier));
    return 0;
}

std::int32_t send_player_command_close(const wchar_t*)
{
    return 0;
}
#else
// The call is logged before the result is chosen, so a refused link leaves its line too.
plugin_bool link_storage(const wchar_t* folder)
{
    record("link_storage " + ascii(folder));
#ifdef TEST_PLUGIN_LINK_FAILS
    return 0;
#else
    return 1;
#endif
}

plugin_bool unlink_storage()
{
    record("unlink_storage");
    return 1;
}

// Path and flags are logged but not judged: every call opens a new storage with its own handle.
std::int32_t storage_open(const char* path, std::int32_t flags)
{
    record(std::string("storage_open ") + (path ? path : "null") + " " + std::to_string(flags));
    return g_storages.open(0);
}

plugin_bool storage_close(std::int32_t storage)
{
    record("storage_close " + std::to_string(storage));
    return g_storages.close(storage);
}

// The package is not read; any open storage answers with the same identifier. "test:put" takes 9
// bytes with its terminator, and snprintf cuts it to fit a smaller buffer.
std::int32_t storage_put_module(std::int32_t storage, const char* package, char* identifier, std::int32_t size)
{
    record("storage_put_module " + std::to_string(storage) + " " + package + " " + std::to_string(size));
    if (!g_storages.find(storage))
        return -1;
    std::snprintf(identifier, static_cast<std::size_t>(size), "test:put");
    return 0;
}

// Removes nothing. The result depends only on whether the storage handle is open.
std::int32_t storage_del_module(std::int32_t storage, const wchar_t* identifier)
{
    record("storage_del_module " + std::to_string(storage) + " " + ascii(identifier));
    return g_storages.find(storage) ? 0 : -1;
}

// Accepts catalog "test" with one of the three known entries, compared exactly. The table keeps
// the entry name, which later decides how the module's stream behaves.
std::int32_t module_open(std::int32_t storage, const module_key* key)
{
    record("module_open " + ascii(key->catalog) + ":" + ascii(key->entry));
    std::wstring entry = key->entry;
    if (!g_storages.find(storage) || std::wstring(key->catalog) != L"test"
        || (entry != L"whole" && entry != L"zero" && entry != L"over"))
        return -1;
    return g_modules.open(entry);
}

plugin_bool module_close(std::int32_t module)
{
    record("module_close " + std::to_string(module));
    return g_modules.close(module);
}

// The stream receives its own copy of the entry name, so it stays usable after the module handle
// is closed. Each call starts a new stream at position 0.
std::int32_t module_open_metadata(std::int32_t module)
{
    record("module_open_metadata " + std::to_string(module));
    std::wstring* entry = g_modules.find(module);
    return entry ? g_streams.open(Stream { *entry }) : -1;
}

std::int32_t module_open_tech_data(std::int32_t)
{
    return -3;
}

plugin_bool stream_close(std::int32_t stream)
{
    record("stream_close " + std::to_string(stream));
    return g_streams.close(stream);
}

// An unknown handle gives all bits set. "whole" read in blocks of 1024 yields 1024, 1024, 452 and
// then 0. "over" writes no more than count bytes but always answers 4096, so a request for 1000
// gets 1000 bytes and a claim of 4096.
std::uint64_t stream_read(std::int32_t handle, void* buffer, std::uint64_t count)
{
    record("stream_read " + std::to_string(count));
    Stream* stream = g_streams.find(handle);
    if (!stream)
        return ~std::uint64_t(0);
    if (stream->kind == L"zero")
        return 0;
    // Cannot wrap below zero, because position only ever grows by n, which is at most what was
    // left.
    std::uint64_t left = stream_length(*stream) - stream->position;
    std::uint64_t n = count < left ? count : left;
    // Each byte is its stream offset modulo 251. As 251 does not divide the usual power-of-two
    // block sizes, a repeated or skipped block shows up as wrong content.
    for (std::uint64_t i = 0; i < n; ++i)
        static_cast<unsigned char*>(buffer)[i] = static_cast<unsigned char>((stream->position + i) % 251);
    stream->position += n;
    return stream->kind == L"over" ? 4096 : n;
}

// States the claimed length, which for "zero" is 300 although reading delivers nothing.
std::uint64_t stream_size(std::int32_t handle)
{
    Stream* stream = g_streams.find(handle);
    return stream ? stream_length(*stream) : ~std::uint64_t(0);
}

// Search text, mode and language only reach the log. Each query holds its own copy of the hits, so
// queries can be freed in any order.
std::int32_t query_create(std::int32_t storage, const wchar_t* search, std::int32_t mode, const wchar_t* language)
{
    record("query_create " + ascii(search) + " " + std::to_string(mode) + " " + ascii(language));
    if (!g_storages.find(storage))
        return -1;
    return g_queries.open(kHits);
}

plugin_bool query_free(std::int32_t query)
{
    record("query_free " + std::to_string(query));
    return g_queries.close(query);
}

#ifndef TEST_PLUGIN_WITHOUT_QUERY_COUNT
// In the variant without this export, the -1 that query_get_element returns past the last index is
// the only sign of the end.
std::int32_t query_count(std::int32_t query)
{
    auto* hits = g_queries.find(query);
    return hits ? static_cast<std::int32_t>(hits->size()) : -1;
}
#endif

// Fields are handled in a fixed order and the first short buffer ends the call with its own code,
// -2 to -5; fields before it are already filled by then. With all buffers null, hit 0 reports the
// lengths 5, 6, 3 and 13.
std::int32_t query_get_element(std::int32_t query, std::int32_t index, query_element* element)
{
    auto* hits = g_queries.find(query);
    if (!element || !hits || index < 0 || static_cast<std::size_t>(index) >= hits->size())
        return -1;
    const Element& hit = (*hits)[static_cast<std::size_t>(index)];
    if (std::int32_t code = copy_field(element->catalog, element->catalog_length, hit.catalog, -2))
        return code;
    if (std::int32_t code = copy_field(element->entry, element->entry_length, hit.entry, -3))
        return code;
    if (std::int32_t code = copy_field(element->language, element->language_length, hit.language, -4))
        return code;
    return copy_field(element->title, element->title_length, hit.title, -5);
}
#endif
