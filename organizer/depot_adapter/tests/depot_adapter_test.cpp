/*
 * Drives the adapter through its exported functions, with a copy of the fake depot beside it as
 * storage. FakeAdapter tests start unlinked, so they call link_storage before storage_open expects
 * a handle. Control then runs from the storage handle to queries and modules, and from a module to
 * its streams. The expected numbers pin how the adapter reports bad handles, refusals and
 * exceptions thrown by the storage. Two tests also open depot.plg themselves and read its
 * counters, to see that searches and objects are released.
 */
#include "organizer/depot_adapter/tests/adapter_fixture.h"

#include "organizer/plugin_owner.h"
#include "organizer/tests/plugin_conformance.h"
#include "organizer/wide_text.h"

#include <cstring>
#include <cwchar>

using namespace adapter_test;

namespace {

/// The fake storage's counters, through a handle of its own.
class FakeDepot {
public:
    // dlopen returns the mapping already in the process when the same file is opened again, so
    // these functions read the very counters that the adapter's calls change.
    explicit FakeDepot(const fs::path& file)
        : m_library(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        live = reinterpret_cast<int (*)()>(dlsym(m_library, "fake_depot_live_objects"));
        searches = reinterpret_cast<int (*)()>(dlsym(m_library, "fake_depot_open_searches"));
    }
    // Gives up one reference only. The two function pointers must not be called after this.
    ~FakeDepot() { dlclose(m_library); }
    int (*live)() = nullptr;
    int (*searches)() = nullptr;

private:
    // Holding this reference keeps depot.plg mapped, so live() can still be called once the
    // adapter itself is unloaded.
    void* m_library;
};

class FakeAdapter : public ::testing::Test {
protected:
    FakeAdapter()
        : m_file(install_adapter(test_folder(""), KAV_FAKE_DEPOT))
        , m_adapter(m_file)
    {
    }

    fs::path folder() const { return m_file.parent_path(); }

    /// An element with four buffers of the given sizes.
    struct Element {
        // Zero-filled, so a buffer the adapter left alone reads as an empty string. A test may
        // announce fewer than 64 characters to play a short buffer, but must not announce more.
        wchar_t entry[64] = {}, catalog[64] = {}, language[64] = {}, title[64] = {};
        // Holds the addresses of this object's own arrays, so a copied Element would still write
        // into the buffers of the first one.
        query_element record {};
        Element(int entry_length, int catalog_length, int language_length, int title_length)
            : record { entry, catalog, language, title, entry_length, catalog_length, language_length, title_length }
        {
        }
    };

    // Must stay declared before m_adapter: members are initialised in declaration order, and the
    // adapter is loaded from this path.
    fs::path m_file;
    Adapter m_adapter;
};

}

// Closing 1 trims the table to one slot, so the next open gives 1 again. Closing 0 while 1 is open
// leaves an empty slot in a table of two, so the next open gives 2. Closing 0 a second time is
// refused although the number still lies inside the table.
TEST_F(FakeAdapter, HandlesComeBackOnlyAfterTrims)
{
    ASSERT_TRUE(m_adapter->link_storage(nullptr));
    EXPECT_EQ(m_adapter->storage_open(nullptr, 0), 0);
    EXPECT_EQ(m_adapter->storage_open(nullptr, 0), 1);
    EXPECT_TRUE(m_adapter->storage_close(1));
    EXPECT_EQ(m_adapter->storage_open(nullptr, 0), 1);
    EXPECT_TRUE(m_adapter->storage_close(0));
    EXPECT_EQ(m_adapter->storage_open(nullptr, 0), 2) << "0 stays empty while 1 is open";
    EXPECT_FALSE(m_adapter->storage_close(0));
    // The fake's open_storage returns null for this path, which is a failure of its own and
    // differs from the -2 of an unlinked adapter.
    EXPECT_EQ(m_adapter->storage_open("refuse", 0), -1);

    // A module and a stream may carry one number and still be two objects.
    module_key key { L"test", L"m" };
    std::int32_t module = m_adapter->module_open(1, &key);
    std::int32_t stream = m_adapter->module_open_metadata(module);
    EXPECT_EQ(module, 0);
    EXPECT_EQ(stream, 0);
    EXPECT_TRUE(m_adapter->module_close(module));
    // The 12 bytes are "<lom>m</lom>": 5 for the opening tag, 1 for the entry, 6 for the closing
    // tag.
    EXPECT_EQ(m_adapter->stream_size(stream), 12u) << "closing the module leaves its stream open";
    EXPECT_TRUE(m_adapter->stream_close(stream));
    EXPECT_FALSE(m_adapter->stream_close(stream)) << "trimmed away";
    EXPECT_FALSE(m_adapter->module_close(module));
}

TEST_F(FakeAdapter, LinkAndUnlink)
{
    EXPECT_EQ(m_adapter->storage_open(nullptr, 0), -2);
    EXPECT_FALSE(m_adapter->unlink_storage());
    std::wstring missing = organizer::WideFromAnsi(folder().string()); // no trailing separator: no such file
    EXPECT_FALSE(m_adapter->link_storage(missing.c_str()));
    // The folder text needs its separator at the end; the same folder without it was refused just
    // above.
    std::wstring with_separator = missing + L"/";
    EXPECT_TRUE(m_adapter->link_storage(with_separator.c_str()));
    EXPECT_FALSE(m_adapter->link_storage(nullptr)) << "a second link";
    // Unlinking returns the adapter to its first state: a second unlink fails, opening gives -2
    // again, and a new link is accepted.
    EXPECT_TRUE(m_adapter->unlink_storage());
    EXPECT_FALSE(m_adapter->unlink_storage());
    EXPECT_EQ(m_adapter->storage_open(nullptr, 0), -2);
    EXPECT_TRUE(m_adapter->link_storage(nullptr));
}

// The player plug-in is copied in under the name depot.plg. Both link attempts fail, and unlinking
// and opening then answer just as they do before any link.
TEST(AdapterLink, LibraryWithoutOpenStorageStaysBound)
{
    fs::path folder = test_folder("");
    Adapter adapter(install_adapter(folder, KAV_PLAYER_ACCESS));
    EXPECT_FALSE(adapter->link_storage(nullptr));
    EXPECT_FALSE(adapter->link_storage(nullptr));
    EXPECT_FALSE(adapter->unlink_storage());
    EXPECT_EQ(adapter->storage_open(nullptr, 0), -2);
}

TEST_F(FakeAdapter, NamesThroughTheHostsTranslation)
{
    wchar_t buffer[64];
    // With no buffer the result is the size needed: "DEPOT compat DLL" has 16 characters, plus the
    // terminator makes 17.
    EXPECT_EQ(m_adapter->get_short_plugin_name(1049, nullptr, 0), 17) << "no translation handed over yet";
    EXPECT_EQ(m_adapter->get_long_plugin_name(1033, buffer, 64), 0);
    EXPECT_EQ(std::wstring(buffer), L"Local Storage Compatibility DLL");

    // Static because the translation must be a plain function pointer: a lambda converts to one
    // only without captures, and static variables need none.
    static int host;
    static void* seen = nullptr;
    static bool have_table = true;
    host_translate_fn translate = [](void* h, const wchar_t* text, wchar_t* out, std::int32_t size) -> std::int32_t {
        seen = h;
        std::wstring answer = have_table ? L"[" + std::wstring(text) + L"]" : L"";
        // A null buffer asks for the size with the terminator. Answering 0 stands for having no
        // language table, the case switched on further down.
        if (!out)
            return have_table ? static_cast<std::int32_t>(answer.size() + 1) : 0;
        std::wcsncpy(out, answer.c_str(), static_cast<std::size_t>(size));
        return 0;
    };
    EXPECT_EQ(m_adapter->init_plugin(&host, nullptr, nullptr, translate), &host);
    EXPECT_EQ(m_adapter->get_short_plugin_name(1049, buffer, 64), 0);
    EXPECT_EQ(std::wstring(buffer), L"[DEPOT compat DLL]");
    EXPECT_EQ(seen, &host);
    // The brackets make the translation 18 characters, so it needs 19 with the terminator. A
    // buffer of 18 is refused with 2.
    EXPECT_EQ(m_adapter->get_short_plugin_name(1049, buffer, 18), 2) << "one short of the translation";
    // Language 1033 yields the name without brackets although a translation is installed, so the
    // host's answer is not used for it.
    EXPECT_EQ(m_adapter->get_short_plugin_name(1033, buffer, 64), 0);
    EXPECT_EQ(std::wstring(buffer), L"DEPOT compat DLL");
    have_table = false;
    EXPECT_EQ(m_adapter->get_short_plugin_name(1049, buffer, 64), 0);
    EXPECT_EQ(std::wstring(buffer), L"DEPOT compat DLL") << "no language table: the English name";
    EXPECT_EQ(m_adapter->create_option_dialog(), -1);
}

// Covers the whole life of a query: creation, title choice, the two-step copy with sizes first,
// short buffers, and a search that fails halfway.
TEST_F(FakeAdapter, QueriesChooseTitlesAndCopyByField)
{
    FakeDepot depot(folder() / "depot.plg");
    ASSERT_TRUE(m_adapter->link_storage(nullptr));
    std::int32_t storage = m_adapter->storage_open(nullptr, 0);
    EXPECT_EQ(m_adapter->query_create(-1, L"x", 0, L"en"), -2);
    EXPECT_EQ(m_adapter->query_create(5, L"x", 0, L"en"), -1);

    // "none" opens a search without hits, while for "null" open_find returns no search at all.
    // Both must still give a valid query with a count of 0.
    for (const wchar_t* search : { L"none", L"null" }) {
        std::int32_t query = m_adapter->query_create(storage, search, 0, L"en");
        ASSERT_GE(query, 0);
        EXPECT_EQ(m_adapter->query_count(query), 0);
        EXPECT_TRUE(m_adapter->query_free(query));
    }
    // No hit has a Russian title, so this query shows the fallback. The first hit offers de and en
    // and gives the English "Title"; the second offers de and fr and gives its first, "Zwei".
    std::int32_t query = m_adapter->query_create(storage, L"<search/>", 0, L"ru");
    // All hits were gathered inside query_create, so the elements read below no longer depend on
    // an open search.
    EXPECT_EQ(depot.searches(), 0) << "every search is closed";
    ASSERT_EQ(m_adapter->query_count(query), 4);

    struct Expected {
        const wchar_t *entry, *catalog, *language, *title;
    } expected[] = {
        { L"e1", L"c1", L"en", L"Title" },
        { L"e2", L"c2", L"de", L"Zwei" },
        { L"e3", L"c3", L"", L"" },
        { L"", L"", L"en", L"Orphan" },
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        Element lengths(0, 0, 0, 0);
        // Null buffers with zero lengths make the call report the sizes needed, terminators
        // included: 3 for "e1", 6 for "Title", and 1 for an empty text.
        query_element none {};
        ASSERT_EQ(m_adapter->query_get_element(query, i, &none), 0);
        EXPECT_EQ(none.entry_length, static_cast<int>(std::wcslen(expected[i].entry) + 1));
        EXPECT_EQ(none.title_length, static_cast<int>(std::wcslen(expected[i].title) + 1));
        // Uses exactly the reported sizes, so a size that came out one too small would fail the
        // second call.
        Element element(none.entry_length, none.catalog_length, none.language_length, none.title_length);
        ASSERT_EQ(m_adapter->query_get_element(query, i, &element.record), 0);
        EXPECT_EQ(std::wstring(element.entry), expected[i].entry);
        EXPECT_EQ(std::wstring(element.catalog), expected[i].catalog);
        EXPECT_EQ(std::wstring(element.language), expected[i].language);
        EXPECT_EQ(std::wstring(element.title), expected[i].title);
    }

    // The same hit now gives its German title, so the requested language goes before the English
    // fallback.
    std::int32_t german = m_adapter->query_create(storage, L"<search/>", 0, L"de");
    Element first(64, 64, 64, 64);
    ASSERT_EQ(m_adapter->query_get_element(german, 0, &first.record), 0);
    EXPECT_EQ(std::wstring(first.title), L"Titel");

    // The first element needs 3, 3, 3 and 6 characters. A catalog buffer of 2 is refused with -2,
    // and the entry stays empty although its own buffer was large enough.
    Element short_catalog(3, 2, 3, 6);
    EXPECT_EQ(m_adapter->query_get_element(query, 0, &short_catalog.record), -2);
    EXPECT_EQ(short_catalog.entry[0], L'\0');
    // Only the title is short, 5 where 6 are needed. The result is -5, and the other three texts
    // have been copied by then.
    Element short_title(3, 3, 3, 5);
    EXPECT_EQ(m_adapter->query_get_element(query, 0, &short_title.record), -5);
    EXPECT_EQ(std::wstring(short_title.catalog), L"c1");
    EXPECT_EQ(std::wstring(short_title.entry), L"e1");
    EXPECT_EQ(std::wstring(short_title.language), L"en");
    EXPECT_EQ(short_title.title[0], L'\0');
    // Four elements have the positions 0 to 3, so 4 is the first one outside.
    EXPECT_EQ(m_adapter->query_get_element(query, 4, &first.record), -1);
    EXPECT_EQ(m_adapter->query_get_element(query, 0, nullptr), -1);

    // A search that throws: -3, the search is closed, its query stays in the table.
    EXPECT_EQ(m_adapter->query_create(storage, L"throw", 0, L"en"), -3);
    EXPECT_EQ(depot.searches(), 0);
    EXPECT_EQ(m_adapter->query_create(storage, L"none", 0, L"en"), 3) << "after 0, 1 and the failed 2";
    EXPECT_TRUE(m_adapter->query_free(query));
    EXPECT_EQ(m_adapter->query_count(query), -1);
    EXPECT_FALSE(m_adapter->query_free(query));
}

// Codes returned by the storage pass through unchanged, such as -7 for the deletion. Exceptions
// thrown by it arrive as -3 and must not leave the adapter.
TEST_F(FakeAdapter, StorageAndModuleCodes)
{
    ASSERT_TRUE(m_adapter->link_storage(nullptr));
    std::int32_t storage = m_adapter->storage_open(nullptr, 0);
    char id[64] = {};
    EXPECT_EQ(m_adapter->storage_put_module(storage, "a.kav", id, 64), 0);
    EXPECT_STREQ(id, "test:put");
    EXPECT_EQ(m_adapter->storage_put_module(storage, "throw.kav", id, 64), -3);
    EXPECT_EQ(m_adapter->storage_put_module(7, "a.kav", id, 64), -1);
    EXPECT_EQ(m_adapter->storage_del_module(storage, L"test:missing"), -7);
    EXPECT_EQ(m_adapter->storage_del_module(storage, L"test:throw"), -3);
    EXPECT_EQ(m_adapter->storage_del_module(-1, L"test:m"), -1);
    EXPECT_EQ(m_adapter->storage_check_module_status(storage, "test:missing"), -2);
    EXPECT_EQ(m_adapter->storage_check_module_status(storage, "test:throw"), -3);

    module_key missing { L"test", L"missing" }, throwing { L"test", L"throw" }, plain { L"test", L"m" },
        nometa { L"test", L"nometa" };
    // The fake returns an empty pointer for this entry, which gives the same -1 as a bad storage
    // handle; only the throwing entry gives -3.
    EXPECT_EQ(m_adapter->module_open(storage, &missing), -1);
    EXPECT_EQ(m_adapter->module_open(storage, &throwing), -3);
    EXPECT_EQ(m_adapter->module_open(9, &plain), -1);
    std::int32_t module = m_adapter->module_open(storage, &plain);
    std::int32_t bare = m_adapter->module_open(storage, &nometa);
    EXPECT_EQ(m_adapter->module_get_status(module), 5);
    // An unknown module has status 0, so the fake's fixed 5 shows that the call above reached the
    // module.
    EXPECT_EQ(m_adapter->module_get_status(42), 0);
    EXPECT_EQ(m_adapter->module_extract(module, L"a", L"b"), 11);
    EXPECT_EQ(m_adapter->module_insert_file(module, L"a", L"b"), 12);
    EXPECT_EQ(m_adapter->module_extract(42, L"a", L"b"), -1);
    // The two calls report absence differently: no metadata is -1, but no technical data is -3,
    // the same code as for a bad handle.
    EXPECT_EQ(m_adapter->module_open_metadata(bare), -1);
    EXPECT_EQ(m_adapter->module_open_tech_data(bare), -3);
    EXPECT_EQ(m_adapter->module_open_tech_data(42), -3);
    EXPECT_EQ(m_adapter->module_open_stream(module, L"none"), -1);
    EXPECT_EQ(m_adapter->module_open_stream(module, L"throw"), -3);

    // Identifier parts up to 1,024 characters with the terminator.
    std::vector<wchar_t> catalog(1024, L'#'), entry(1024, L'#');
    module_identifier_out out { catalog.data(), entry.data() };
    EXPECT_TRUE(m_adapter->module_get_identifier(module, &out, 0));
    EXPECT_EQ(std::wstring(catalog.data()), L"test");
    // Identifier 1 has a catalog of 1,023 characters and just fills the buffer with its
    // terminator. Identifier 2 has 1,024, would need 1,025, and is refused.
    EXPECT_TRUE(m_adapter->module_get_identifier(module, &out, 1));
    EXPECT_EQ(std::wcslen(catalog.data()), 1023u);
    std::fill(catalog.begin(), catalog.end(), L'#');
    EXPECT_FALSE(m_adapter->module_get_identifier(module, &out, 2));
    EXPECT_EQ(catalog[0], L'#') << "nothing copied";
    EXPECT_FALSE(m_adapter->module_get_identifier(42, &out, 0));

    std::int32_t stream = m_adapter->module_open_stream(module, L"abcdef");
    char bytes[16] = {};
    // Sixteen bytes are asked for and only six exist. The zeroed array supplies the terminator for
    // the comparison.
    EXPECT_EQ(m_adapter->stream_read(stream, bytes, 16), 6u);
    EXPECT_STREQ(bytes, "abcdef");
    // Seeking returns the new position; the byte at position 2 of "abcdef" is 'c'.
    EXPECT_EQ(m_adapter->stream_rseek(stream, 2, PLUGIN_SEEK_BEGIN), 2);
    EXPECT_EQ(m_adapter->stream_read_byte(stream), 'c');
}

// No storage is linked for the first half, so bad handles must be answered without one. Each
// result has all its bits set, in its own width: 0xFF for a byte, 0xFFFF for a word, -1 for the
// signed types.
TEST_F(FakeAdapter, BadStreamHandlesAndThrowingStreams)
{
    const std::uint64_t all = ~std::uint64_t(0);
    char byte = 0;
    EXPECT_EQ(static_cast<unsigned char>(m_adapter->stream_read_byte(3)), 0xFF);
    EXPECT_EQ(static_cast<std::uint16_t>(m_adapter->stream_read_word(3)), 0xFFFF);
    EXPECT_EQ(m_adapter->stream_read_dword(3), -1);
    EXPECT_EQ(m_adapter->stream_read_qword(3), -1);
    EXPECT_EQ(m_adapter->stream_rseek(3, 0, PLUGIN_SEEK_BEGIN), -1);
    EXPECT_EQ(m_adapter->stream_wseek(-1, 0, PLUGIN_SEEK_BEGIN), -1);
    for (std::uint64_t result : { m_adapter->stream_read(3, &byte, 1), m_adapter->stream_write(3, &byte, 1),
             m_adapter->stream_write_byte(3, 'a'), m_adapter->stream_write_word(3, 1),
             m_adapter->stream_write_dword(3, 1), m_adapter->stream_write_qword(3, 1), m_adapter->stream_size(3),
             m_adapter->stream_resize(3, 1) })
        EXPECT_EQ(result, all);
    // There is no result to compare; the call only has to return.
    m_adapter->stream_reserve(3, 10);

    ASSERT_TRUE(m_adapter->link_storage(nullptr));
    std::int32_t storage = m_adapter->storage_open(nullptr, 0);
    module_key key { L"test", L"throwing_stream" };
    std::int32_t stream = m_adapter->module_open_metadata(m_adapter->module_open(storage, &key));
    ASSERT_GE(stream, 0);
    // An exception from the stream becomes 0, which a caller can tell from the all-ones value of a
    // bad handle.
    EXPECT_EQ(m_adapter->stream_read(stream, &byte, 1), 0u);
    EXPECT_EQ(m_adapter->stream_size(stream), 0u);
    EXPECT_EQ(m_adapter->stream_resize(stream, 10), 0u);
}

TEST_F(FakeAdapter, CloseAfterUnlinkKeepsTheStorageCode)
{
    ASSERT_TRUE(m_adapter->link_storage(nullptr));
    std::int32_t storage = m_adapter->storage_open(nullptr, 0);
    module_key key { L"test", L"m" };
    std::int32_t module = m_adapter->module_open(storage, &key);
    std::int32_t stream = m_adapter->module_open_metadata(module);
    // Unlinking leaves the storage, module and stream handles open; only new storages are refused,
    // as the last check shows.
    ASSERT_TRUE(m_adapter->unlink_storage());
    // Nothing else holds depot.plg: these run its code, which must still be there.
    char text[32] = {};
    EXPECT_EQ(m_adapter->stream_read(stream, text, sizeof text), 12u);
    EXPECT_STREQ(text, "<lom>m</lom>");
    EXPECT_TRUE(m_adapter->module_close(module));
    EXPECT_TRUE(m_adapter->stream_close(stream));
    EXPECT_TRUE(m_adapter->storage_close(storage));
    EXPECT_EQ(m_adapter->storage_open(nullptr, 0), -2);
}

TEST_F(FakeAdapter, UnloadingReleasesOpenObjectsFirst)
{
    // Opened first and held to the end, so the counter can still be read after the adapter has
    // gone.
    FakeDepot depot(folder() / "depot.plg");
    ASSERT_TRUE(m_adapter->link_storage(nullptr));
    std::int32_t storage = m_adapter->storage_open(nullptr, 0);
    module_key key { L"test", L"m" };
    std::int32_t module = m_adapter->module_open(storage, &key);
    m_adapter->module_open_metadata(module);
    // The storage and the module are counted. The metadata stream of entry "m" is a plain memory
    // stream and adds nothing.
    EXPECT_GT(depot.live(), 0);
    ASSERT_TRUE(m_adapter->unlink_storage());
    m_adapter.unload();
    EXPECT_EQ(depot.live(), 0) << "the adapter released what it held when it unloaded";
}

// Goes through the host's own plug-in classes instead of the raw exports, to show what the host
// makes of a read that throws.
TEST_F(FakeAdapter, HostReadsNothingFromAThrowingStream)
{
    fs::path program = test_folder("program");
    install_adapter(program / "plugins", KAV_FAKE_DEPOT);
    auto owner = organizer::TKAVPluginOwner::Start(organizer::WideFromAnsi(program.string()));
    auto* plugin = dynamic_cast<organizer::TKAVLocalStoragePlugin*>(owner->PluginByName(L"DEPOT compat DLL"));
    ASSERT_NE(plugin, nullptr);
    ASSERT_EQ(plugin->OpenStorage("", 0), 0);
    std::wstring catalog = L"test", entry = L"throwing_stream";
    // The lengths include the terminators: 15 characters plus 1 for the entry, 4 plus 1 for the
    // catalog.
    query_element element { entry.data(), catalog.data(), nullptr, nullptr, 16, 5, 0, 0 };
    int module = plugin->OpenModule(element);
    ASSERT_GE(module, 0);
    // Starts with text in it, so an empty result proves that the old content was cleared.
    std::string memory = "old";
    plugin->ReadMetadata(module, memory);
    EXPECT_EQ(memory, "");
    plugin->CloseModule(module);
}

// Runs the shared plug-in checks with values the fake can answer: module "m" is stored in catalog
// "test", and the search text finds four hits.
TEST_F(FakeAdapter, Conforms)
{
    organizer::testing::ConformanceSetup setup;
    setup.library = m_file.string();
    setup.catalog = L"test";
    setup.entry = L"m";
    setup.search = L"<search/>";
    organizer::testing::check_plugin_contract(setup);
}
