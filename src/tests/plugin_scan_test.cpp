#include "platform/win32/library.h"
#include "src/plugin_info.h"
#include "src/plugin_scan.h"
#include "src/tests/child_process.h"
#include "src/tests/test_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using kav::testing::fresh_folder;

/// What to put in a Plugins folder under a name.
enum class Entry { manager, empty_manager, record, junk, folder };

void add_entry(const fs::path& plugins, const std::string& name, Entry entry)
{
    fs::create_directories(plugins);
    switch (entry) {
    case Entry::manager:
        fs::copy_file(KAV_TEST_MANAGER_PLUGIN, plugins / name);
        break;
    case Entry::empty_manager:
        fs::copy_file(KAV_TEST_EMPTY_MANAGER_PLUGIN, plugins / name);
        break;
    case Entry::record:
        fs::copy_file(KAV_TEST_RECORD_PLUGIN, plugins / name);
        break;
    case Entry::junk:
        std::ofstream(plugins / name) << "not a library\n";
        break;
    case Entry::folder:
        fs::create_directories(plugins / name);
        break;
    }
}

using Entries = std::vector<std::pair<std::string, Entry>>;

void add_entries(const fs::path& plugins, const Entries& entries)
{
    for (const auto& [name, entry] : entries)
        add_entry(plugins, name, entry);
}

class CurrentFolder {
public:
    explicit CurrentFolder(const fs::path& folder)
        : m_old(fs::current_path())
    {
        fs::current_path(folder);
    }
    ~CurrentFolder() { fs::current_path(m_old); }

private:
    fs::path m_old;
};

std::vector<std::string> read_lines(const fs::path& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

/// Runs the load probe (a copy placed in side/) in folder work; returns its
/// exit status, or -1 when it did not end in time (it is then killed).
int run_probe(const fs::path& side, const fs::path& work, const fs::path& events, const char* mode)
{
    fs::path probe = side / "kav_load_probe";
    fs::copy_file(KAV_LOAD_PROBE, probe, fs::copy_options::overwrite_existing);

    return kav::testing::run({ .path = probe.string(),
        .arguments = { KAV_LIBRARY, mode, KAV_RTL_LIBRARY },
        .environment = { "KAV_TEST_EVENTS=" + events.string() },
        .folder = work });
}

}

TEST(PluginInfo, RecordHasItsFixedLayout)
{
    HMODULE module = LoadLibraryExA(KAV_TEST_RECORD_PLUGIN, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(module, nullptr) << win32::last_library_error();
    const kav_plugin_info* info = kav::plugin_info(module);
    ASSERT_NE(info, nullptr);

    unsigned char bytes[152];
    std::memcpy(bytes, info, sizeof bytes);
    auto word = [&](std::size_t offset) {
        return static_cast<std::uint32_t>(bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16
            | bytes[offset + 3] << 24);
    };
    EXPECT_EQ(word(0), 152u);
    EXPECT_EQ(word(4), 0u);
    EXPECT_EQ(word(8), 0u);
    EXPECT_EQ(word(12), 1u);
    const std::string name = "scan test storage";
    for (std::size_t i = 0; i < 64; ++i) {
        char16_t unit = static_cast<char16_t>(bytes[16 + 2 * i] | bytes[17 + 2 * i] << 8);
        EXPECT_EQ(unit, i < name.size() ? name[i] : u'\0') << "unit " << i;
    }
    EXPECT_EQ(word(144), kav_plugin_kind_storage);
    EXPECT_EQ(word(148), 10u);
    EXPECT_TRUE(FreeLibrary(module));

    // A library without the export has no record.
    HMODULE kav = GetModuleHandleA(KAV_LIBRARY);
    ASSERT_NE(kav, nullptr);
    EXPECT_EQ(kav::plugin_info(kav), nullptr);
}

TEST(PluginInfo, NamesAreCutAt64Units)
{
    struct Case {
        std::u16string name;
        std::u16string stored;
        bool terminated;
    };
    const std::u16string long_name(70, u'n');
    const Case cases[] = {
        { u"", u"", true },
        { u"MNG Decoder", u"MNG Decoder", true },
        { long_name.substr(0, 63), long_name.substr(0, 63), true },
        { long_name.substr(0, 64), long_name.substr(0, 64), false },
        { long_name, long_name.substr(0, 64), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        kav_plugin_info info = kav::make_plugin_info(c.name, kav_plugin_kind_image_decoder);
        EXPECT_EQ(info.size, 152u);
        EXPECT_EQ(info.version, 1u);
        EXPECT_EQ(info.kind, kav_plugin_kind_image_decoder);
        EXPECT_EQ(info.extra, 0u);
        EXPECT_EQ(kav::plugin_name(info), c.stored);
        EXPECT_EQ(std::char_traits<char16_t>::find(info.name, 64, u'\0') != nullptr, c.terminated);
    }
}

TEST(PluginScan, SearchesOnlyBesideTheModuleNeverHere)
{
    struct Case {
        const char* name;
        Entries here;       // Plugins under the current folder (none: no folder)
        Entries beside;     // Plugins beside the module
        std::string module; // "side/" stands for the module's folder
        std::string named;  // KAV_PLUGIN_FOLDER; "side/" as above
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { "beside, sorted, folders and other names left out", {},
            { { "b.plg", Entry::record }, { "a.plg", Entry::junk }, { "dir.plg", Entry::folder },
                { "notes.txt", Entry::junk }, { "C.PLG", Entry::record } },
            "side/program", "", { "side/Plugins/C.PLG", "side/Plugins/a.plg", "side/Plugins/b.plg" } },
        { "plug-ins here are never taken", { { "m.plg", Entry::manager } },
            { { "x.plg", Entry::manager }, { "sub.plg", Entry::folder } }, "side/program", "",
            { "side/Plugins/x.plg" } },
        { "plug-ins only here: none", { { "m.plg", Entry::manager } }, {}, "side/program", "", {} },
        { "no module named", { { "m.plg", Entry::manager } }, { { "m.plg", Entry::manager } }, "", "", {} },
        { "a module without a folder", { { "m.plg", Entry::manager } }, {}, "program", "", {} },
        { "a module in a relative folder", { { "m.plg", Entry::manager } }, {}, "./program", "", {} },
        { "the folder the variable names", { { "m.plg", Entry::manager } }, { { "x.plg", Entry::manager } },
            "", "side/Plugins", { "side/Plugins/x.plg" } },
        { "a relative folder named: none", { { "m.plg", Entry::manager } }, { { "x.plg", Entry::manager } },
            "side/program", "Plugins", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path root = fresh_folder("scan");
        fs::create_directories(root / "work");
        fs::create_directories(root / "side");
        add_entries(root / "work" / "Plugins", c.here);
        add_entries(root / "side" / "Plugins", c.beside);
        const std::string side = (root / "side").string() + "/";
        auto resolved = [&](const std::string& path) {
            return path.starts_with("side/") ? side + path.substr(5) : path;
        };

        CurrentFolder here(root / "work");
        if (!c.named.empty())
            ::setenv("KAV_PLUGIN_FOLDER", resolved(c.named).c_str(), 1);
        std::vector<std::string> files = kav::plugin_files(resolved(c.module));
        ::unsetenv("KAV_PLUGIN_FOLDER");
        std::vector<std::string> expected;
        for (const std::string& file : c.expected)
            expected.push_back(resolved(file));
        EXPECT_EQ(files, expected);
    }
}

TEST(PluginScan, KavKeepsTheFirstModuleManagerWhileItIsLoaded)
{
    struct Case {
        const char* name;
        Entries here;
        Entries beside; // beside the program
        const char* mode; // the probe unloads kav ("close") or just exits ("exit")
        std::vector<std::string> events;
    };
    const Case cases[] = {
        { "manager beside, kav unloaded", {}, { { "a.plg", Entry::manager } }, "close",
            { "load a.plg", "create a.plg", "probe loaded is_init=1 manager=1", "probe closing", "release a.plg",
                "unload a.plg", "probe closed" } },
        { "manager beside, program exits", {}, { { "a.plg", Entry::manager } }, "exit",
            { "load a.plg", "create a.plg", "probe loaded is_init=1 manager=1", "probe exiting", "release a.plg",
                "unload a.plg" } },
        { "the first with a manager stays, later ones are never loaded", {},
            { { "a.plg", Entry::empty_manager }, { "b.plg", Entry::record }, { "c.plg", Entry::junk },
                { "d.plg", Entry::folder }, { "e.plg", Entry::manager }, { "f.plg", Entry::manager } },
            "close",
            { "load a.plg", "create-empty a.plg", "unload a.plg", "load b.plg", "unload b.plg", "load e.plg",
                "create e.plg", "probe loaded is_init=1 manager=1", "probe closing", "release e.plg",
                "unload e.plg", "probe closed" } },
        { "a manager here is never loaded", { { "a.plg", Entry::manager } }, {}, "close",
            { "probe loaded is_init=1 manager=0", "probe closing", "probe closed" } },
        { "a manager here and one beside: beside's alone", { { "a.plg", Entry::manager } },
            { { "m.plg", Entry::manager } }, "close",
            { "load m.plg", "create m.plg", "probe loaded is_init=1 manager=1", "probe closing",
                "release m.plg", "unload m.plg", "probe closed" } },
        { "no plug-in anywhere", {}, {}, "close",
            { "probe loaded is_init=1 manager=0", "probe closing", "probe closed" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path root = fresh_folder("load");
        fs::create_directories(root / "work");
        fs::create_directories(root / "side");
        add_entries(root / "work" / "Plugins", c.here);
        add_entries(root / "side" / "Plugins", c.beside);
        fs::path events = root / "events.txt";

        ASSERT_EQ(run_probe(root / "side", root / "work", events, c.mode), 0);
        EXPECT_EQ(read_lines(events), c.events);
    }
}
