/*
 * Runs the adapter over the real depot plug-in against a repository in the test's own folder. The
 * fixture sets up the plug-in, the repository and the current folder; package() builds the
 * archives that the tests put into storage, and list() reads a storage back as pairs of entry and
 * title. One test drives the adapter's calls directly from put to delete. The other stores a
 * single package, closes the storage, and then expects the conformance check and the organizer's
 * plug-in owner to find that package again. Both link the storage before opening it and close it
 * before unlinking.
 */
#include "organizer/depot_adapter/tests/adapter_fixture.h"

#include "organizer/plugin_owner.h"
#include "organizer/tests/plugin_conformance.h"
#include "organizer/wide_text.h"
#include "storage/depot/tests/depot_fixture.h"

#include <cwchar>

using namespace adapter_test;

namespace {

const wchar_t kListAll[] = L"<search><simple><string></string></simple></search>";

/// The adapter over the real depot.plg, with a repository in the test's
/// folder (named by its depot.ini, the current folder).
class RealDepot : public ::testing::Test {
protected:
    RealDepot()
        : m_folder(test_folder(""))
        , m_current(m_folder)
        , m_adapter(install_adapter(m_folder / "plugins", KAV_DEPOT_PLUGIN))
    {
        // The folders and depot.ini are written after the adapter is installed, yet before any
        // test body runs, so they are in place by the time link_storage and storage_open are
        // called.
        fs::create_directories(m_folder / "repo" / "db");
        kav::testing::write_file(m_folder / "depot.ini", "[common]\nroot=" + (m_folder / "repo").string() + "\n");
    }

    // Returns the path by value. The tests pass c_str() of that temporary straight to
    // storage_put_module, which works because the temporary lives until the full call expression
    // ends.
    std::string package(const std::string& name, const depot_test::Lom& lom)
    {
        fs::path path = m_folder / name;
        depot_test::write_zip(path, depot_test::package_entries(lom));
        return path.string();
    }

    /// Entry and title of every element of a query, through both calls.
    std::vector<std::pair<std::wstring, std::wstring>> list(std::int32_t storage)
    {
        std::int32_t query = m_adapter->query_create(storage, kListAll, 0, L"en");
        std::vector<std::pair<std::wstring, std::wstring>> out;
        for (std::int32_t i = 0; i < m_adapter->query_count(query); ++i) {
            // The first call passes null buffers and yields only the lengths; the strings are
            // sized from them and the second call fills them.
            query_element element {};
            EXPECT_EQ(m_adapter->query_get_element(query, i, &element), 0);
            std::wstring entry(static_cast<std::size_t>(element.entry_length), L'\0');
            std::wstring catalog(static_cast<std::size_t>(element.catalog_length), L'\0');
            std::wstring language(static_cast<std::size_t>(element.language_length), L'\0');
            std::wstring title(static_cast<std::size_t>(element.title_length), L'\0');
            element = { entry.data(), catalog.data(), language.data(), title.data(), element.entry_length,
                element.catalog_length, element.language_length, element.title_length };
            EXPECT_EQ(m_adapter->query_get_element(query, i, &element), 0);
            // Building from c_str() cuts each string at its first null, so the comparison holds
            // whether or not the reported length counts a terminator.
            out.emplace_back(entry.c_str(), title.c_str());
        }
        m_adapter->query_free(query);
        return out;
    }

    // Declaration order matters: m_current and m_adapter are both initialised from m_folder, and
    // destruction runs in reverse, releasing the adapter first.
    fs::path m_folder;
    kav::testing::CurrentFolder m_current;
    Adapter m_adapter;
};

}

TEST_F(RealDepot, PutListReadAndDelete)
{
    ASSERT_TRUE(m_adapter->link_storage(nullptr));
    std::int32_t storage = m_adapter->storage_open(nullptr, 0);
    ASSERT_GE(storage, 0);
    char id[256] = {};
    ASSERT_EQ(m_adapter->storage_put_module(storage, package("a.kav", depot_test::simple_lom("cat", "alpha")).c_str(),
                  id, sizeof id),
        0);
    EXPECT_STREQ(id, "cat:alpha");
    ASSERT_EQ(m_adapter->storage_put_module(storage, package("b.kav", depot_test::simple_lom("cat", "beta")).c_str(),
                  id, sizeof id),
        0);
    // Only the identifier is filled in. The listing must still show this module, with an empty
    // title.
    depot_test::Lom untitled { { { "cat", "gamma" } }, {}, {}, {} };
    ASSERT_EQ(m_adapter->storage_put_module(storage, package("c.kav", untitled).c_str(), id, sizeof id), 0);
    EXPECT_EQ(m_adapter->storage_check_module_status(storage, "cat:beta"), 0);

    using Listing = std::vector<std::pair<std::wstring, std::wstring>>;
    EXPECT_EQ(list(storage), (Listing { { L"alpha", L"Module alpha" }, { L"beta", L"Module beta" }, { L"gamma", L"" } }));

    module_key key { L"cat", L"beta" };
    std::int32_t module = m_adapter->module_open(storage, &key);
    ASSERT_GE(module, 0);
    std::int32_t stream = m_adapter->module_open_metadata(module);
    ASSERT_GE(stream, 0);
    // The stream's size is taken first so that one read can be required to deliver the whole
    // metadata.
    std::string metadata(static_cast<std::size_t>(m_adapter->stream_size(stream)), '\0');
    EXPECT_EQ(m_adapter->stream_read(stream, metadata.data(), metadata.size()), metadata.size());
    EXPECT_NE(metadata.find("beta"), std::string::npos);
    EXPECT_TRUE(m_adapter->stream_close(stream));
    EXPECT_TRUE(m_adapter->module_close(module));

    // Deletion takes catalog and entry joined by a colon in a wide string, whereas module_open
    // takes them as separate fields.
    EXPECT_EQ(m_adapter->storage_del_module(storage, L"cat:beta"), 0);
    EXPECT_EQ(list(storage), (Listing { { L"alpha", L"Module alpha" }, { L"gamma", L"" } }));
    EXPECT_TRUE(m_adapter->storage_close(storage));
    EXPECT_TRUE(m_adapter->unlink_storage());
}

TEST_F(RealDepot, ConformsAndLoadsInTheHost)
{
    ASSERT_TRUE(m_adapter->link_storage(nullptr));
    std::int32_t storage = m_adapter->storage_open(nullptr, 0);
    char id[256] = {};
    ASSERT_EQ(m_adapter->storage_put_module(storage, package("a.kav", depot_test::simple_lom("cat", "alpha")).c_str(),
                  id, sizeof id),
        0);
    m_adapter->storage_close(storage);
    m_adapter->unlink_storage();

    organizer::testing::ConformanceSetup setup;
    setup.library = (m_folder / "plugins" / "KAV_DEPOT_DLL.so").string();
    setup.catalog = L"cat";
    setup.entry = L"alpha";
    setup.search = kListAll;
    organizer::testing::check_plugin_contract(setup);

    // The organizer's own host finds the adapter and the player-access stand-in.
    fs::copy_file(KAV_PLAYER_ACCESS, m_folder / "plugins" / "player_access.so");
    auto owner = organizer::TKAVPluginOwner::Start(organizer::WideFromAnsi(m_folder.string()));
    organizer::TWideStringList names;
    owner->ListPluginNames(names, PLUGIN_TYPE_LOCAL_STORAGE);
    ASSERT_EQ(names.Count(), 1);
    EXPECT_EQ(names.Get(0), L"DEPOT compat DLL");
    // The list is not cleared in between, so a count of 1 also requires this call to replace the
    // earlier name instead of appending to it.
    owner->ListPluginNames(names, PLUGIN_TYPE_PLAYER_ACCESS);
    ASSERT_EQ(names.Count(), 1);
    EXPECT_EQ(names.Get(0), L"Player access");

    auto* depot = dynamic_cast<organizer::TKAVLocalStoragePlugin*>(owner->PluginOfType(0, PLUGIN_TYPE_LOCAL_STORAGE));
    ASSERT_NE(depot, nullptr);
    ASSERT_EQ(depot->OpenStorage("", 0), 0);
    ASSERT_GE(depot->CreateQuery(kListAll, 0), 0);
    ASSERT_EQ(depot->QueryCount(), 1);
    query_element element {};
    ASSERT_TRUE(depot->GetElement(element, 0));
    EXPECT_EQ(organizer::TKAVLocalStoragePlugin::ElementTitle(element), L"Module alpha");
    int module = depot->OpenModule(element);
    ASSERT_GE(module, 0);
    std::string metadata;
    depot->ReadMetadata(module, metadata);
    EXPECT_NE(metadata.find("alpha"), std::string::npos);
    depot->CloseModule(module);
    // The element is released last because ElementTitle and OpenModule both read it.
    organizer::TKAVLocalStoragePlugin::FreeElement(element);
}
