#include "res_fixture.h"

#include "resmgr/resource_manager.h"
#include "resmgr/storage_plugins.h"
#include "src/module.h"

#include <chrono>
#include <future>
#include <istream>
#include <thread>

namespace res_test {
namespace {

using Manager = ResTest;

TEST_F(Manager, ModuleBaseOfAStoredModule)
{
    EXPECT_TRUE(manager().set_module_base(L"kav-module://cat:mod"));
    EXPECT_EQ(manager().get_module(L"kav-module://alt:mod/"), manager().get_module(nullptr));
    kav::KAVModule* locked = nullptr;
    EXPECT_EQ(manager().lock_module(L"kav-module://cat:mod/", nullptr, &locked), S_OK);
    EXPECT_EQ(locked, manager().get_module(nullptr).get());
    EXPECT_EQ(fetch(L"ten.bin"), "0123456789");

    EXPECT_TRUE(manager().set_module_base(L"kav-module://cat2:mod2/"));
    EXPECT_EQ(resolved(L"b.png"), L"kav-module://cat2:mod2/b.png");
    EXPECT_EQ(fetch(L"b.png"), "bee");

    EXPECT_TRUE(manager().set_module_base(nullptr));
    EXPECT_EQ(manager().get_module(nullptr), nullptr);
    EXPECT_EQ(fetch(L"b.png"), "<miss>");
}

TEST_F(Manager, ModuleBasesOfPlainFoldersAndPages)
{
    const fs::path mods = folder() / "mods";
    fs::create_directories(mods / "m1" / "META-INF");
    fs::create_directories(mods / "m1" / "sub");
    kav::testing::write_file(mods / "m1" / "META-INF" / "manifest.xml", "<lom/>");
    const std::wstring root = wide(mods);
    struct Case {
        std::wstring url;
        std::wstring resolved;
    };
    const Case cases[] = {
        { root + L"/m1/sub/page.xml", L"\\" + root.substr(1) + L"\\m1/x.png" },
        { root + L"/m1/sub/page.XmL", L"\\" + root.substr(1) + L"\\m1/x.png" },
        { root + L"/a.XmL", root + L"/a.XmL/x.png" },
        { root + L"/m1/sub", root + L"/m1/sub/x.png" },
        { root + L"/m1/sub/", root + L"/m1/sub/x.png" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kav::to_utf8(c.url));
        EXPECT_TRUE(manager().set_module_base(c.url.c_str()));
        // Resolution turns the base's backslashes into slashes.
        std::wstring expected = c.resolved;
        std::replace(expected.begin(), expected.end(), L'\\', L'/');
        EXPECT_EQ(resolved(L"x.png"), expected);
    }
    kav::testing::write_file(mods / "m1" / "x.png", "png");
    manager().set_module_base((root + L"/m1/sub/page.xml").c_str());
    EXPECT_EQ(fetch(L"x.png"), "png");
    EXPECT_EQ(manager().lock_module((root + L"/m1/").c_str(), nullptr, nullptr), res::RES_E_NOT_FOUND);
}

TEST_F(Manager, OpenModuleCompletesBareReferences)
{
    struct Case {
        const wchar_t* reference;
        std::wstring resolved;
    };
    const Case cases[] = {
        { L"cat:mod", L"kav-module://cat:mod/f" },
        { L"kav-module://cat:mod", L"kav-module://cat:mod/f" },
        { L"kav-module:foo", L"kav-module://x-kav-module:foo/f" },
        { L"foo", L"kav-module://x-kav-module:foo/f" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kav::to_utf8(c.reference));
        EXPECT_TRUE(manager().open_module(c.reference));
        EXPECT_EQ(resolved(L"f"), c.resolved);
    }
}

TEST_F(Manager, UiBase)
{
    EXPECT_FALSE(manager().set_ui_base(nullptr));
    EXPECT_FALSE(manager().set_ui_base(L""));
    EXPECT_TRUE(manager().set_ui_base(L"kav-module://cat:ui"));
    EXPECT_EQ(fetch(L"ui:ui.xml"), "<ui/>");
    EXPECT_TRUE(manager().set_ui_base(L"kav-module://cat2:mod2/"));
    EXPECT_EQ(fetch(L"ui:ui.xml"), "<miss>");
    EXPECT_EQ(resolved(L"ui:b.png"), L"kav-module://cat2:mod2/b.png");
}

TEST_F(Manager, AliasesRewriteReferencesUntilCleared)
{
    EXPECT_EQ(manager().register_alias(L"lib", L"cat:mod", L"cat:mod"), S_OK);
    EXPECT_EQ(manager().register_alias(L"lib", L"cat:mod", L"cat:mod"), S_OK);
    EXPECT_EQ(manager().register_alias(L"lib", L"cat:mod", L"cat:other"), E_INVALIDARG);
    EXPECT_EQ(resolved(L"lib:ten.bin"), L"kav-module://cat:mod/ten.bin");
    EXPECT_EQ(manager().register_alias(L"lib", nullptr, L"cat:mod"), E_INVALIDARG);
    EXPECT_EQ(resolved(L"lib:ten.bin"), L"kav-module://cat:mod/ten.bin");
    EXPECT_EQ(manager().register_alias(L"lib", L"cat:mod", nullptr), S_OK);
    EXPECT_EQ(resolved(L"lib:ten.bin"), L"lib://ten.bin");
    EXPECT_EQ(manager().register_alias(L"lib", L"cat:mod", L"cat:other"), S_OK);
    EXPECT_EQ(manager().register_alias(nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(resolved(L"lib:ten.bin"), L"lib://ten.bin");
}

TEST_F(Manager, LockAndUnlockAnswers)
{
    struct Case {
        const wchar_t* url;
        HRESULT lock;
        HRESULT unlock;
    };
    const Case cases[] = {
        { nullptr, E_INVALIDARG, E_INVALIDARG },
        { L"", E_INVALIDARG, E_INVALIDARG },
        { L"kav-module://cat:mod/", S_OK, S_OK },
        { L"kav-module://cat:none/", res::RES_E_NOT_FOUND, S_OK },
        { L"file:///tmp/", res::RES_E_NOT_FOUND, E_INVALIDARG },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url ? kav::to_utf8(c.url) : "null");
        kav::KAVModule* module = nullptr;
        EXPECT_EQ(manager().lock_module(c.url, nullptr, &module), c.lock);
        EXPECT_EQ(module != nullptr, c.lock == S_OK);
        EXPECT_EQ(manager().unlock_module(c.url, 0), c.unlock);
    }
}

TEST_F(Manager, IsModule)
{
    const std::pair<const wchar_t*, bool> cases[] = {
        { L"kav-module://cat:mod", true },
        { L"kav-module://alt:mod/", false },
        { L"cat:mod", true },
        { L"alt:mod", true },
        { L"cat:none", false },
        { L"mod", false },
        { L"", false },
        { nullptr, false },
    };
    for (const auto& [reference, expected] : cases) {
        SCOPED_TRACE(reference ? kav::to_utf8(reference) : "null");
        EXPECT_EQ(manager().is_module(reference), expected);
    }
}

TEST_F(Manager, OpenFileCreatesPlainPathsAndOnlyReadsFileUrls)
{
    const std::wstring path = wide(folder() / "written.bin");
    res::resIResource* resource = nullptr;
    ASSERT_EQ(manager().open_file(path.c_str(), &resource), S_OK);
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(resource->write("abcdef", 6), 6);
    resource->release();
    EXPECT_EQ(read_file(folder() / "written.bin"), "abcdef");

    ASSERT_EQ(manager().open_file((L"file://" + path).c_str(), &resource), S_OK);
    EXPECT_EQ(read_all(*resource), "abcdef");
    EXPECT_EQ(resource->write("xy", 2), 0);
    resource->release();
    EXPECT_EQ(read_file(folder() / "written.bin"), "abcdef");

    ASSERT_EQ(manager().open_file(path.c_str(), &resource), S_OK);
    resource->release();
    EXPECT_EQ(read_file(folder() / "written.bin"), "") << "a plain path is emptied";

    ASSERT_EQ(manager().open_file(wide(folder() / "no" / "such.bin").c_str(), &resource), S_OK);
    kav::Stream* stream = reinterpret_cast<kav::Stream*>(1);
    EXPECT_EQ(resource->get_raw_stream(&stream), S_OK);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(resource->read(&stream, 1), 0);
    std::istream* input = nullptr;
    EXPECT_EQ(resource->get_stream(&input), res::RES_E_NO_STREAM);
    resource->release();
}

TEST_F(Manager, StreamResourceReadsSeeksAndStreams)
{
    res::resIResource* resource = nullptr;
    ASSERT_EQ(manager().get_resource(L"kav-module://cat:mod/ten.bin", &resource, 0), S_OK);
    EXPECT_EQ(std::wstring(resource->name()), L"kav-module://cat:mod/ten.bin");
    EXPECT_EQ(resource->size(), 10);
    char bytes[8] = {};
    EXPECT_EQ(resource->read(bytes, 4), 4);
    EXPECT_EQ(std::string(bytes, 4), "0123");
    EXPECT_EQ(resource->tell(), 4);
    EXPECT_EQ(resource->read(bytes, -1), 0) << "a negative count reads nothing";
    EXPECT_TRUE(resource->seek(7, 0));
    EXPECT_EQ(resource->read(bytes, 8), 3);
    EXPECT_EQ(std::string(bytes, 3), "789");
    EXPECT_EQ(resource->read(bytes, 8), 0);
    ASSERT_NE(resource->get_shared_stream(), nullptr);

    resource->seek(0, 0);
    std::istream* input = nullptr;
    ASSERT_EQ(resource->get_stream(&input), S_OK);
    std::string text((std::istreambuf_iterator<char>(*input)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "0123456789");
    EXPECT_EQ(input->rdbuf()->in_avail(), 10) << "the source's whole size counts as available";
    input->clear();
    EXPECT_EQ(input->tellg(), std::streampos(-1)) << "a stream resource's istream cannot seek";
    resource->release();
}

/// A provider handing out fixed bytes for every file, the manifest and the tech data.
class FixedProvider final : public res::resIResourceProvider {
public:
    LONG get_file_data(const wchar_t* path, void** data) override
    {
        paths.emplace_back(path);
        *data = file;
        return sizeof(file) - 1;
    }
    LONG get_manifest_data(void** data) override
    {
        *data = manifest;
        return sizeof(manifest) - 1;
    }
    LONG get_tech_data(void** data) override
    {
        *data = nullptr;
        return 5;
    }
    std::vector<std::wstring> paths;
    char file[12] = "from memory";
    char manifest[9] = "manifest";
};

TEST_F(Manager, ProviderBytesComeFirstAsMemoryResources)
{
    FixedProvider provider;
    m_context.resource_provider = &provider;
    res::resIResource* resource = nullptr;
    ASSERT_EQ(manager().get_resource(L":kav-module://cat:mod/ten.bin", &resource, 0), S_OK);
    EXPECT_EQ(std::wstring(resource->name()), L"kav-module://cat:mod/ten.bin");
    EXPECT_EQ(resource->size(), 11);
    EXPECT_EQ(provider.paths.size(), 1u);
    kav::Stream* stream = nullptr;
    EXPECT_EQ(resource->get_raw_stream(&stream), E_NOTIMPL);
    EXPECT_EQ(resource->get_shared_stream(), nullptr);
    EXPECT_FALSE(resource->seek(0, 0));
    EXPECT_EQ(resource->write("x", 1), 0);
    char head[4];
    EXPECT_EQ(resource->read(head, 4), 4);
    std::istream* input = nullptr;
    ASSERT_EQ(resource->get_stream(&input), S_OK);
    std::string rest((std::istreambuf_iterator<char>(*input)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, " memory");
    input->clear();
    EXPECT_EQ(input->tellg(), std::streampos(11));
    resource->release();

    provider.file[0] = 'F';
    ASSERT_EQ(manager().open_manifest(&resource, L"kav-module://cat:mod/"), S_OK);
    EXPECT_EQ(std::wstring(resource->name()), L"Manifest");
    EXPECT_EQ(read_all(*resource), "manifest");
    resource->release();
    ASSERT_EQ(manager().open_tech_data(&resource, L"kav-module://cat:mod/"), S_OK);
    EXPECT_TRUE(read_all(*resource).starts_with("<tech-data>")) << "a null pointer from the provider is nothing";
    resource->release();
    m_context.resource_provider = nullptr;
}

TEST_F(Manager, SearchOverTheDepot)
{
    res::SearchHandle* never_reset = manager().create_search(L"", 0);
    const kav::find_result* hit = manager().next_search(never_reset);
    ASSERT_NE(hit, nullptr) << "a handle that was never reset starts at the first storage";
    manager().free_search(never_reset);

    res::SearchHandle* search = manager().create_search(L"", 0);
    std::vector<std::wstring> found;
    for (hit = manager().reset_search(search); hit; hit = manager().next_search(search))
        found.push_back(std::wstring(hit->identifiers[0][1]) + L":" + hit->identifiers[0][0]);
    std::sort(found.begin(), found.end());
    const std::vector<std::wstring> all { L"cat2:mod2", L"cat:mod", L"cat:ui" };
    EXPECT_EQ(found, all);
    EXPECT_EQ(manager().next_search(search), nullptr);
    EXPECT_NE(manager().reset_search(search), nullptr);
    manager().free_search(search);
    manager().free_search(nullptr);
    EXPECT_EQ(manager().next_search(nullptr), nullptr);
    EXPECT_EQ(manager().reset_search(nullptr), nullptr);
}

TEST_F(Manager, ReservedOperationsAndRepositoryLists)
{
    EXPECT_EQ(manager().reserved6(), S_OK);
    EXPECT_EQ(manager().reserved13(1, 2), E_NOTIMPL);
    EXPECT_EQ(manager().reserved16(1, 2), E_NOTIMPL);
    EXPECT_EQ(manager().reserved17(1), E_NOTIMPL);
    EXPECT_EQ(manager().reserved18(1), S_OK);
    EXPECT_EQ(manager().add_additional_repository(nullptr, L"x"), E_INVALIDARG);
    EXPECT_EQ(manager().add_additional_repository(L"", L"x"), E_INVALIDARG);
    EXPECT_EQ(manager().add_additional_repository(L"extra", wide(folder()).c_str()), S_OK);
    EXPECT_EQ(manager().remove_additional_repository(nullptr, L"x"), E_INVALIDARG);
    EXPECT_EQ(manager().remove_additional_repository(L"extra", wide(folder()).c_str()), S_OK);
    EXPECT_EQ(manager().clear_additional_repository_list(), S_OK);
    manager().set_repository_base(nullptr);
    manager().set_repository_base(L"");
    EXPECT_EQ(fetch(L"kav-module://cat:mod/ten.bin"), "0123456789") << "empty repository bases are ignored";
}

TEST_F(Manager, ANewManagerReplacesTheOldOneAndDestroyClearsTheSlot)
{
    res::resIResourceManager* first = m_context.resource_manager;
    ASSERT_EQ(CreateResourceManager(&m_context), 0);
    EXPECT_NE(m_context.resource_manager, nullptr);
    EXPECT_NE(m_context.resource_manager, first);
    EXPECT_EQ(fetch(L"kav-module://cat2:mod2/b.png"), "bee");
    DestroyResourceManager();
    EXPECT_EQ(m_context.resource_manager, nullptr);
    DestroyResourceManager();
    ASSERT_EQ(CreateResourceManager(&m_context), 0);
}

TEST_F(Manager, TheSceneManagerMayCallBackFromAnotherThreadWhileAMissIsReported)
{
    m_scene.hook = [&] {
        // Another thread using the manager while the report runs: it must not
        // wait for the reporting operation.
        auto other = std::async(std::launch::async, [&] { return manager().exists(L"kav-module://cat:mod/ten.bin"); });
        ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_TRUE(other.get());
    };
    EXPECT_EQ(fetch(L"kav-module://cat:mod/none"), "<miss>");
    m_scene.hook = nullptr;
    EXPECT_EQ(m_scene.events().size(), 1u);
}

TEST_F(Manager, ThreadsShareOneManager)
{
    manager().set_module_base(L"kav-module://cat:mod");
    std::vector<std::future<int>> workers;
    for (int t = 0; t < 4; ++t) {
        workers.push_back(std::async(std::launch::async, [&, t] {
            int wrong = 0;
            for (int i = 0; i < 100; ++i) {
                wrong += fetch(L"ten.bin") != "0123456789";
                wrong += fetch(L"kav-module://cat2:mod2/b.png") != "bee";
                wrong += fetch(L"none") != "<miss>";
                if (t == 0 && i % 10 == 0)
                    manager().set_module_base(L"kav-module://cat:mod");
            }
            return wrong;
        }));
    }
    for (auto& worker : workers) {
        ASSERT_EQ(worker.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(worker.get(), 0);
    }
}

/// The scan of the "Plugins" folder beside a module in a folder of its own,
/// with the manager made over the plug-ins found.
class Scan : public ::testing::Test {
protected:
    Scan()
        : m_folder(kav::testing::fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name()))
        , m_current(m_folder)
    {
        fs::create_directories(m_folder / "Plugins" / "folder.plg");
        fs::copy_file(KAV_RES_TEST_STORAGE, m_folder / "Plugins" / "first_0.plg");
        fs::copy_file(KAV_RES_TEST_STORAGE, m_folder / "Plugins" / "second_2.plg");
        fs::copy_file(KAV_RES_TEST_NO_OPEN, m_folder / "Plugins" / "aaa_5.plg");
        kav::testing::write_file(m_folder / "Plugins" / "broken.plg", "not a library");
        m_plugins.scan((m_folder / "kav_res.so").string());
    }

    fs::path m_folder;
    kav::testing::CurrentFolder m_current;
    res::StoragePlugins m_plugins;
};

TEST_F(Scan, OnlyStoragePluginsWithOpenStorageAreKeptInFileOrder)
{
    ASSERT_EQ(m_plugins.plugins().size(), 2u);
    EXPECT_TRUE(m_plugins.plugins()[0].library->get_file_name().ends_with("first_0.plg"));
    EXPECT_TRUE(m_plugins.plugins()[1].library->get_file_name().ends_with("second_2.plg"));
}

TEST_F(Scan, BasesAndAliasesHoldTheirModulesUnderEveryIdentifier)
{
    res::ResourceManager manager(nullptr, m_plugins);
    const fs::path log = m_folder / "opened.log";
    auto opened = [&] {
        std::vector<std::string> lines = kav::testing::read_lines(log);
        fs::remove(log);
        return lines;
    };
    using Lines = std::vector<std::string>;

    EXPECT_TRUE(manager.set_module_base(L"kav-module://one:mod"));
    EXPECT_EQ(opened(), Lines { "one|mod" });
    ASSERT_NE(manager.get_module(L"kav-module://one:mod/"), nullptr);
    ASSERT_NE(manager.get_module(L"kav-module://alt:mod/"), nullptr);
    EXPECT_EQ(manager.get_module(L"kav-module://alt:mod/"), manager.get_module(L"kav-module://one:mod/"));
    EXPECT_TRUE(manager.is_module(L"kav-module://one:mod"));
    EXPECT_EQ(opened(), Lines {}) << "the base's module and identifiers come from the table";

    EXPECT_TRUE(manager.set_module_base(L"kav-module://two:mod/"));
    EXPECT_EQ(opened(), Lines { "two|mod" });
    manager.get_module(L"kav-module://one:mod/");
    EXPECT_EQ(opened(), Lines { "one|mod" }) << "the previous base is released";

    EXPECT_TRUE(manager.set_ui_base(L"kav-module://ui:mod"));
    EXPECT_TRUE(manager.set_module_base(nullptr));
    EXPECT_EQ(opened(), Lines { "ui|mod" });
    manager.get_module(L"kav-module://ui:mod/");
    manager.get_module(L"kav-module://two:mod/");
    EXPECT_EQ(opened(), Lines { "two|mod" });

    EXPECT_EQ(manager.register_alias(L"lib", L"lib:mod", L"lib:mod"), S_OK);
    EXPECT_EQ(opened(), Lines { "lib|mod" });
    manager.get_module(L"kav-module://lib:mod/");
    EXPECT_EQ(opened(), Lines {});
}

TEST_F(Scan, SearchMovesOnFromAStorageWithoutHits)
{
    {
        res::ResourceManager manager(nullptr, m_plugins);
        res::SearchHandle* search = manager.create_search(L"q", 0);
        std::vector<std::wstring> hits;
        for (auto* hit = manager.reset_search(search); hit; hit = manager.next_search(search))
            hits.push_back(std::wstring(hit->identifiers[0][1]) + L":" + hit->identifiers[0][0]);
        const std::vector<std::wstring> expected { L"second:hit0", L"second:hit1" };
        EXPECT_EQ(hits, expected);
        EXPECT_EQ(manager.next_search(search), nullptr);
        auto* again = manager.reset_search(search);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(std::wstring(again->identifiers[0][0]), L"hit0");
        manager.free_search(search);

        // Module references split at their first ':'; every storage is asked in order.
        EXPECT_FALSE(manager.is_module(L"kav-module://cat:mod:x"));
        EXPECT_FALSE(manager.is_module(L"nomod"));
    }
    const std::vector<std::string> opened {
        "cat|mod:x", "cat|mod:x", "|nomod", "|nomod",
    };
    EXPECT_EQ(kav::testing::read_lines(m_folder / "opened.log"), opened);
}

}
}
