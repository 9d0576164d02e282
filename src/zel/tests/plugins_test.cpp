/*
 * Checks how libraries found in a plug-in folder become entries in three process-wide registries,
 * for streams, render devices and image decoders, and how streams and devices are then made from
 * them. A test fills a folder with small libraries or junk, runs the scans and compares the
 * registries by file name. The stream scan fills the device map as well; decoders have a scan of
 * their own. Registries outlast a test, so they are cleared before and after each one, and objects
 * made by a plug-in must be released before its library goes.
 */
#include "src/rtl/stream_mem.h"
#include "src/tests/test_folder.h"
#include "src/zel/multimedia_stream.h"
#include "src/zel/plugins.h"
#include "src/zel/render_device.h"
#include "src/zel/zel_api.h"
#include "src/zel/zel_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The last two values have no library behind them: junk is a text file and folder a directory,
// both under a plug-in's name.
enum class Entry { stream, stream_anonymous, device, record4, kind5, kind6, decoder, null_record, no_record, junk,
    folder };

// The target name is free, so one library can appear under several names in a folder. Copying onto
// a name that already exists throws, so names must differ within a folder.
void add_entry(const fs::path& plugins, const std::string& name, Entry entry)
{
    static const std::map<Entry, const char*> files {
        { Entry::stream, ZEL_TEST_PLUGIN_STREAM },
        { Entry::stream_anonymous, ZEL_TEST_PLUGIN_STREAM_ANONYMOUS },
        { Entry::device, ZEL_TEST_PLUGIN_DEVICE },
        { Entry::record4, ZEL_TEST_PLUGIN_RECORD4 },
        { Entry::kind5, ZEL_TEST_PLUGIN_KIND5 },
        { Entry::kind6, ZEL_TEST_PLUGIN_KIND6 },
        { Entry::decoder, ZEL_TEST_PLUGIN_DECODER },
        { Entry::null_record, ZEL_TEST_PLUGIN_NULL_RECORD },
        { Entry::no_record, ZEL_TEST_PLUGIN_NO_RECORD },
    };
    fs::create_directories(plugins);
    if (entry == Entry::junk)
        std::ofstream(plugins / name) << "not a library\n";
    else if (entry == Entry::folder)
        fs::create_directories(plugins / name);
    else
        fs::copy_file(files.at(entry), plugins / name);
}

using Entries = std::vector<std::pair<std::string, Entry>>;

// Drops the folder, which changes from test to test, so that expected lists need just the file
// names.
std::string file_name(const zel::plugin_library& library)
{
    return fs::path(library.get_file_path()).filename().string();
}

/// Each test runs in a fresh current folder with empty registries, its
/// plug-ins taken from the folder it names.
class PluginScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_old_folder = fs::current_path();
        m_folder = kav::testing::fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The current folder is kept apart from the named plug-in folder, so a scan that wrongly
        // looked here would find nothing unless a test puts plug-ins in it.
        fs::create_directories(m_folder / "cwd");
        fs::current_path(m_folder / "cwd");
        ::setenv("KAV_PLUGIN_FOLDER", named_plugins().c_str(), 1);
        clear();
    }

    // The registries are emptied before the context goes, so a test that leaves a plug-in's device
    // in the context has to release it itself, as CreateDeviceByName does.
    void TearDown() override
    {
        clear();
        zel::zelContext::uninit();
        ::unsetenv("KAV_PLUGIN_FOLDER");
        fs::current_path(m_old_folder);
    }

    // The device map is cleared directly, because unloading the streams and decoders leaves it
    // filled.
    static void clear()
    {
        zel::unload_stream_plugins();
        zel::unload_imagedecoder_plugins();
        zel::render_device_plugins().clear();
    }

    /// The folder KAV_PLUGIN_FOLDER names while a test runs.
    fs::path named_plugins() const { return m_folder / "named" / "Plugins"; }

    /// A loaded library in a folder of its own, whose "Plugins" the scan falls back to.
    HMODULE library_beside(const Entries& entries)
    {
        // The loaded library must lie in this folder, since its own path is where the scan starts
        // from when the variable is unset. With no entries no "Plugins" folder is made, which is
        // the case of a missing folder. The caller owns the returned handle and must free it.
        fs::create_directories(m_folder / "lib");
        fs::copy_file(ZEL_TEST_PLUGIN_RECORD4, m_folder / "lib" / "anchor.so");
        for (const auto& [name, entry] : entries)
            add_entry(m_folder / "lib" / "Plugins", name, entry);
        HMODULE module = LoadLibraryA((m_folder / "lib" / "anchor.so").c_str());
        EXPECT_NE(module, nullptr);
        return module;
    }

    static std::vector<std::string> stream_files()
    {
        std::vector<std::string> names;
        // The built-in DirectShow entry has no library: it is listed by its name.
        for (const auto& entry : zel::stream_plugins())
            names.push_back(entry.library.is_open() ? file_name(entry.library) : entry.name);
        return names;
    }

    // Keyed by the name the device is registered under; the file name beside it tells which of two
    // libraries with the same device name won.
    static std::map<std::wstring, std::string> device_files()
    {
        std::map<std::wstring, std::string> names;
        for (const auto& [name, entry] : zel::render_device_plugins())
            names[name] = file_name(entry.library);
        return names;
    }

    static std::vector<std::string> decoder_files()
    {
        std::vector<std::string> names;
        for (const auto& entry : zel::imagedecoder_plugins())
            names.push_back(file_name(entry.library));
        return names;
    }

    fs::path m_old_folder;
    fs::path m_folder;
};

TEST_F(PluginScan, SortsPluginsByKindAndExports)
{
    const std::string builtin = "Direct Show MultiMedia Stream";
    struct Case {
        const char* what;
        Entries entries;
        std::vector<std::string> streams;
        std::map<std::wstring, std::string> devices;
        std::vector<std::string> decoders;
    };
    // A file may land in several registries, as the kind 5 library does, or in none, as the one
    // without a record export does. In each row the built-in stream comes after the scanned ones.
    const std::vector<Case> cases {
        { "streams in file order", { { "a.plg", Entry::stream }, { "b.plg", Entry::stream_anonymous } },
            { "a.plg", "b.plg", builtin }, {}, {} },
        { "kind 4 with its export is a device, without it nothing",
            { { "d.plg", Entry::device }, { "r.plg", Entry::record4 } }, { builtin }, { { L"TestDevice", "d.plg" } }, {} },
        { "kind 5 is a stream and an image decoder", { { "k.plg", Entry::kind5 } }, { "k.plg", builtin }, {}, { "k.plg" } },
        { "kind 6 is a stream, not a device", { { "k.plg", Entry::kind6 } }, { "k.plg", builtin }, {}, {} },
        { "a decoder without CreateMMStream is no stream", { { "i.plg", Entry::decoder } }, { builtin }, {}, { "i.plg" } },
        { "a null record counts as a stream, a missing record export as nothing",
            { { "n.plg", Entry::null_record }, { "x.plg", Entry::no_record } }, { "n.plg", builtin }, {}, {} },
        { "junk and folders are skipped",
            { { "a.plg", Entry::junk }, { "b.plg", Entry::folder }, { "c.plg", Entry::stream } }, { "c.plg", builtin }, {},
            {} },
        { "a later device of the same name replaces the earlier",
            { { "a.plg", Entry::device }, { "b.plg", Entry::device } }, { builtin }, { { L"TestDevice", "b.plg" } }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder and empty registries; otherwise files and entries
        // of the previous case would show up in its lists.
        fs::remove_all(named_plugins());
        clear();
        for (const auto& [name, entry] : c.entries)
            add_entry(named_plugins(), name, entry);
        // A null module is enough here, because the environment variable names the folder.
        zel::load_stream_plugins(nullptr);
        zel::load_imagedecoder_plugins(nullptr);
        EXPECT_EQ(stream_files(), c.streams);
        EXPECT_EQ(device_files(), c.devices);
        EXPECT_EQ(decoder_files(), c.decoders);
    }
}

TEST_F(PluginScan, StreamEntriesKeepTheirNamesAndFactories)
{
    add_entry(named_plugins(), "a.plg", Entry::stream);
    add_entry(named_plugins(), "b.plg", Entry::stream_anonymous);
    zel::load_stream_plugins(nullptr);
    ASSERT_EQ(zel::stream_plugins().size(), 3u);
    EXPECT_EQ(zel::stream_plugins()[0].name, "zel test stream");
    // A library that gives no name is still registered, with an empty name and a working factory.
    EXPECT_EQ(zel::stream_plugins()[1].name, "");
    EXPECT_EQ(zel::stream_plugins()[2].name, "Direct Show MultiMedia Stream");
    EXPECT_FALSE(zel::stream_plugins()[2].library.is_open());
    for (const auto& entry : zel::stream_plugins()) {
        ASSERT_NE(entry.factory, nullptr);
        // Without a source, each factory, the built-in one included, returns null instead of
        // failing.
        EXPECT_EQ(entry.factory(nullptr), nullptr);
    }
    // A copied entry holds a reference of its own.
    zel::stream_plugin copy = zel::stream_plugins()[0];
    // Empties the registry while the copy lives on. The factory is code inside the library, so the
    // call below works only because the copy keeps that library loaded.
    zel::unload_stream_plugins();
    EXPECT_TRUE(copy.library.is_open());
    EXPECT_EQ(copy.factory(nullptr), nullptr);
}

TEST_F(PluginScan, TakesTheLibraryFolderNeverTheCurrentOne)
{
    ::unsetenv("KAV_PLUGIN_FOLDER");
    HMODULE module = library_beside({ { "beside.plg", Entry::stream }, { "more.plg", Entry::stream } });
    const std::vector<std::string> beside { "beside.plg", "more.plg", "Direct Show MultiMedia Stream" };

    // Taken while the current folder has no "Plugins", as the result that the second scan must
    // repeat.
    zel::load_stream_plugins(module);
    EXPECT_EQ(stream_files(), beside);

    clear();
    // Both files would be picked up if the current folder were searched: one would add a stream,
    // the other a stream and a decoder.
    add_entry(m_folder / "cwd" / "Plugins", "here.plg", Entry::stream);
    add_entry(m_folder / "cwd" / "Plugins", "here_decoder.plg", Entry::kind5);
    zel::load_stream_plugins(module);
    zel::load_imagedecoder_plugins(module);
    EXPECT_EQ(stream_files(), beside);
    EXPECT_TRUE(zel::imagedecoder_plugins().empty());

    // The folder the variable names replaces the library's.
    clear();
    ::setenv("KAV_PLUGIN_FOLDER", (m_folder / "cwd" / "Plugins").c_str(), 1);
    // The module is the same as before, so the changed result comes from the variable alone. The
    // kind 5 file is listed too, because it also counts as a stream.
    zel::load_stream_plugins(module);
    EXPECT_EQ(stream_files(), (std::vector<std::string> { "here.plg", "here_decoder.plg", "Direct Show MultiMedia Stream" }));
    FreeLibrary(module);
}

TEST_F(PluginScan, NoPluginFolderLeavesOnlyTheBuiltInStream)
{
    ::unsetenv("KAV_PLUGIN_FOLDER");
    HMODULE module = library_beside({});
    zel::load_stream_plugins(module);
    zel::load_imagedecoder_plugins(module);
    EXPECT_EQ(stream_files(), std::vector<std::string> { "Direct Show MultiMedia Stream" });
    zel::unload_stream_plugins();
    // Unloading removes the built-in entry as well, so the next scan has to add it again.
    EXPECT_TRUE(zel::stream_plugins().empty());
    zel::load_stream_plugins(module);
    EXPECT_EQ(zel::stream_plugins().size(), 1u) << "a second scan appends it once";
    EXPECT_TRUE(zel::render_device_plugins().empty());
    EXPECT_TRUE(zel::imagedecoder_plugins().empty());
    FreeLibrary(module);
}

TEST_F(PluginScan, StartUpAndShutdown)
{
    add_entry(named_plugins(), "a.plg", Entry::kind5);
    add_entry(named_plugins(), "d.plg", Entry::device);
    // Start-up makes the context and runs both scans, which is why the kind 5 file appears among
    // the streams and among the decoders.
    zelInit(nullptr);
    EXPECT_TRUE(zel::zelContext::is_init());
    EXPECT_EQ(stream_files(), (std::vector<std::string> { "a.plg", "Direct Show MultiMedia Stream" }));
    EXPECT_EQ(decoder_files(), std::vector<std::string> { "a.plg" });
    EXPECT_EQ(device_files().size(), 1u);

    zelUninit();
    EXPECT_FALSE(zel::zelContext::is_init());
    EXPECT_TRUE(zel::stream_plugins().empty());
    EXPECT_TRUE(zel::imagedecoder_plugins().empty());
    // The device map lives until the library unloads.
    EXPECT_EQ(device_files().size(), 1u);
}

TEST_F(PluginScan, CreateDeviceByName)
{
    zel::zelContext& context = zel::zelContext::instance();
    // With no device made yet, an unknown name gives null; compare the same situation below, once
    // the context has a device.
    EXPECT_EQ(ZEL_createDevice(L"TestDevice", &context), nullptr) << "no plug-in scanned yet";

    add_entry(named_plugins(), "d.plg", Entry::device);
    zel::load_stream_plugins(nullptr);
    std::shared_ptr<zel::RenderDevice> device = ZEL_createDevice(L"TestDevice", &context);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->name(), L"TestDevice");
    // Creating a device also stores it in the context, together with its env_indep, so the context
    // is a second owner.
    EXPECT_EQ(context.device, device);
    EXPECT_EQ(context.env_indep, device->get_env_indep());
    EXPECT_NE(context.env_indep, nullptr);

    EXPECT_EQ(ZEL_createDevice(L"NoSuchDevice", &context), device) << "the device made before";
    // The device's code lives in the plug-in: release it before the plug-in goes.
    device.reset();
    // Drops the context's reference, so the device is destroyed while its library is still loaded;
    // TearDown clears the registries later.
    zel::zelContext::uninit();
}

TEST_F(PluginScan, StreamsComeFromTheFirstPluginThatTakesTheData)
{
    // The source begins with orders for the plug-ins, and each plug-in that is asked appends its
    // letter. In "S:throw A:accept" the first one throws, the second is still asked and makes the
    // stream, and the letters read "SA".
    struct Case {
        const char* orders;
        bool made;
        std::string asked;
    };
    // a.plg answers to S, b.plg to A; they are asked in that order.
    const std::vector<Case> cases {
        { "S:accept A:accept", true, "S" },
        { "A:accept", true, "SA" },
        { "S:throw A:accept", true, "SA" },
        { "S:odd A:accept", true, "SA" },
        { "S:throw A:odd", false, "SA" },
        { "nobody", false, "SA" },
    };
    add_entry(named_plugins(), "a.plg", Entry::stream);
    add_entry(named_plugins(), "b.plg", Entry::stream_anonymous);
    zel::load_stream_plugins(nullptr);
    ASSERT_EQ(stream_files(), (std::vector<std::string> { "a.plg", "b.plg", "Direct Show MultiMedia Stream" }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orders);
        // The bar separates the orders from the letters written after them.
        const std::string orders = std::string(c.orders) + "|";
        auto source = std::make_shared<kav::intenal::StreamMem>(L"source", 0);
        source->write(orders.data(), orders.size());
        std::shared_ptr<zel::MultiMediaStream> stream = zel::MultiMediaStream::create(source);
        // A stream results only if some plug-in accepts; a throw or an odd answer counts as a
        // refusal and the search goes on.
        EXPECT_EQ(stream != nullptr, c.made);
        std::string written(source->size(), '\0');
        source->rseek(0, kav::seek_begin);
        source->read(written.data(), written.size());
        // Cutting off the orders leaves the letters, in the order of asking. A lone "S" shows that
        // the search stops at the first plug-in that accepts.
        EXPECT_EQ(written.substr(orders.size()), c.asked);
    }

    zel::unload_stream_plugins();
    auto source = std::make_shared<kav::intenal::StreamMem>(L"source", 0);
    // Nine bytes go in, and the size is still 9 afterwards, so nobody was asked.
    source->write("S:accept|", 9);
    EXPECT_EQ(zel::MultiMediaStream::create(source), nullptr) << "no plug-in, no stream";
    EXPECT_EQ(source->size(), 9u);
}

TEST(ZelContext, LifeCycle)
{
    // Other tests may have left a context behind, so the test first makes sure there is none.
    zel::zelContext::uninit();
    EXPECT_FALSE(zel::zelContext::is_init());
    EXPECT_TRUE(zel::zelContext::init());
    zel::zelContext* first = &zel::zelContext::instance();
    // A second init succeeds and keeps the existing context, so pointers to it stay valid.
    EXPECT_TRUE(zel::zelContext::init());
    EXPECT_EQ(&zel::zelContext::instance(), first);
    EXPECT_EQ(first->render_manager, nullptr);
    EXPECT_EQ(first->device, nullptr);
    EXPECT_EQ(first->audio_driver, nullptr);
    zel::zelContext::uninit();
    EXPECT_FALSE(zel::zelContext::is_init());
    // Asking for the instance creates the context when there is none, without a call to init.
    zel::zelContext::instance();
    EXPECT_TRUE(zel::zelContext::is_init());
    zel::zelContext::uninit();
}

}
