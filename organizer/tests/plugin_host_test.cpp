/*
 * Tests the plug-in host from outside: built test plug-ins are copied into a fresh program folder,
 * the owner is started on it, and its answers are compared with a log in which the plug-ins record
 * the calls they receive. Resetting the owner triggers the shutdown calls, so the log is often
 * deleted just before the step under test to leave only the lines of interest. Option files are
 * compared byte by byte. The last test needs no host and runs the contract check straight on the
 * built plug-ins.
 */
#include "organizer/plugin_owner.h"
#include "organizer/tests/plugin_conformance.h"
#include "organizer/wide_text.h"

#include <gtest/gtest.h>

#include "src/tests/test_folder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace organizer;

namespace {

const std::filesystem::path kBuilt = ORGANIZER_TEST_PLUGINS;

// Binary mode keeps the byte order mark and the \r\n pairs as they are on disk. A file that cannot
// be opened reads as an empty string.
std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Widens ASCII to little-endian UTF-16 by adding a zero high byte: "[R" becomes 5B 00 52 00. Other
// characters would come out wrong, and the FF FE mark is left to the caller.
std::string utf16(const std::string& text)
{
    std::string bytes;
    for (char c : text) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

class PluginHost : public ::testing::Test {
protected:
    // calls_of reads the whole log, so lines left by an earlier test would be counted as calls of
    // this one.
    void SetUp() override
    {
        m_program = kav::testing::fresh_folder("program");
        std::filesystem::remove(log_path());
    }

    /// Copies a built test plug-in into the program's plug-in tree.
    void install(const std::string& built, const std::string& as)
    {
        // The target name may carry a subfolder and its own letter case, as in sub/nested.so or
        // Player.SO, hence the folder creation. copy_file throws if the target already exists, so
        // each name can be installed once per test.
        auto target = m_program / "plugins" / as;
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(kBuilt / ("org_test_" + built + ".so"), target);
    }

    std::unique_ptr<TKAVPluginOwner> start() { return TKAVPluginOwner::Start(WideFromAnsi(m_program.string())); }

    static std::filesystem::path log_path() { return kav::testing::test_folder() / "plugin_calls.log"; }

    /// The calls a plug-in recorded, in order, without its name.
    static std::vector<std::string> calls_of(const std::string& plugin)
    {
        std::vector<std::string> calls;
        // The space in the prefix makes the whole plug-in name match, not just its beginning.
        // "Recorder storage_close 0" is kept as "storage_close 0".
        for (const std::string& line : kav::testing::read_lines(log_path()))
            if (line.starts_with(plugin + " "))
                calls.push_back(line.substr(plugin.size() + 1));
        return calls;
    }

    static std::vector<std::wstring> names(const TWideStrings& list)
    {
        std::vector<std::wstring> out;
        for (int i = 0; i < list.Count(); ++i)
            out.push_back(list.Get(i));
        return out;
    }

    // Has to be spelled exactly as the host spells it, since the tests plant input here and read
    // back what the host flushed.
    std::filesystem::path options_file() const { return m_program / "pulgins.ini"; }

    std::filesystem::path m_program;
};

// Identifies a plug-in by the file it was loaded from, which is the only way here to tell apart
// two that report the same name.
std::string file_name_of(const TKAVCustomPlugin* plugin)
{
    wchar_t buffer[4096];
    DWORD length = GetModuleFileNameW(plugin->Library(), buffer, 4096);
    return std::filesystem::path(AnsiFromWide(std::wstring(buffer, length))).filename().string();
}

}

// Mixes loadable plug-ins with files that must be dropped at different stages, then follows the
// survivors from start to shutdown.
TEST_F(PluginHost, DiscoveryStartupAndShutdownOrder)
{
    install("recorder", "recorder.so");
    install("player", "Player.SO");
    install("nested", "sub/nested.so");
    install("twin_a", "twin_a.so");
    install("twin_b", "twin_b.so");
    install("incomplete", "incomplete.so");
    install("seven", "seven.so");
    install("unlinkable", "unlinkable.so");
    install("untyped", "untyped.so");
    install("recorder", "not_a_plugin.txt");
    kav::testing::write_file(m_program / "plugins" / "broken.so", "not a library");

    auto owner = start();
    // Files of the top folder come before those of subfolders: sub would sort between recorder and
    // twin, yet Nested is last. The upper-case .SO is accepted, while the recorder copy named .txt
    // adds no second Recorder.
    EXPECT_EQ(names(owner->Plugins()), (std::vector<std::wstring> { L"Player", L"Recorder", L"Twin", L"Twin", L"Nested" }));
    EXPECT_FALSE(std::filesystem::exists(kav::testing::test_folder() / "untyped.marker"))
        << "a file without the type export must never be loaded";

    // The full start sequence: type, link, name length, name text, and init last. No option file
    // exists yet, so the plug-in gets the default marker for greeting.
    EXPECT_EQ(calls_of("Recorder"),
        (std::vector<std::string> { "get_kav_plugin_type", "link_storage null", "get_short_plugin_name 1033 null",
            "get_short_plugin_name 1033 buffer", "init_plugin greeting={_DEFAULT_}" }));
    // The log shows how far each rejected plug-in got: two are dropped after the type call, one
    // after link_storage.
    EXPECT_EQ(calls_of("Incomplete"), std::vector<std::string> { "get_kav_plugin_type" });
    EXPECT_EQ(calls_of("Seven"), std::vector<std::string> { "get_kav_plugin_type" });
    EXPECT_EQ(calls_of("Unlinkable"), (std::vector<std::string> { "get_kav_plugin_type", "link_storage null" }));
    EXPECT_TRUE(calls_of("Untyped").empty());

    ASSERT_NE(owner->PluginByName(L"Twin"), nullptr);
    EXPECT_EQ(file_name_of(owner->PluginByName(L"Twin")), "twin_b.so");
    EXPECT_EQ(owner->PluginByName(L"twin"), nullptr) << "names compare exactly";
    EXPECT_EQ(file_name_of(owner->PluginOfType(0, PLUGIN_TYPE_PLAYER_ACCESS)), "Player.SO");
    EXPECT_EQ(owner->PluginOfType(1, PLUGIN_TYPE_PLAYER_ACCESS), nullptr);
    // The index counts within the type, not in the whole list. Nested is fifth overall but fourth
    // among the storages (Recorder, Twin, Twin, Nested), so its index is 3.
    EXPECT_EQ(file_name_of(owner->PluginOfType(3, PLUGIN_TYPE_LOCAL_STORAGE)), "nested.so");
    TWideStringList list;
    // The leftover entry proves that ListPluginNames replaces the list's content and does not
    // append to it.
    list.Add(L"stale");
    owner->ListPluginNames(list, PLUGIN_TYPE_LOCAL_STORAGE);
    EXPECT_EQ(names(list), (std::vector<std::wstring> { L"Recorder", L"Twin", L"Twin", L"Nested" }));

    auto* recorder = dynamic_cast<TKAVLocalStoragePlugin*>(owner->PluginByName(L"Recorder"));
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->OpenStorage("", 0), 0);
    // The second open gets handle 1 and leaves handle 0 open, so the shutdown below has two
    // storages to close.
    EXPECT_EQ(recorder->OpenStorage("/some/where", 0), 1);
    std::filesystem::remove(log_path());
    owner.reset();
    // Storages must be closed before the unlink, and deinit_plugin comes last. The player has no
    // storage, so only the final two calls reach it.
    EXPECT_EQ(calls_of("Recorder"), (std::vector<std::string> { "storage_close 0", "storage_close 1", "unlink_storage",
                                        "end_option_dialog", "deinit_plugin" }));
    EXPECT_EQ(calls_of("Player"), (std::vector<std::string> { "end_option_dialog", "deinit_plugin" }));
    auto lines = kav::testing::read_lines(log_path());
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().starts_with("Player ")) << "plug-ins end in list order";
    EXPECT_TRUE(lines.back().starts_with("Nested "));
}

// Calls the host's callbacks directly, with the plug-in object's own pointer as the host value,
// and later once more through the plug-in.
TEST_F(PluginHost, CallbackTable)
{
    install("recorder", "recorder.so");
    auto owner = start();
    TKAVCustomPlugin* host = owner->PluginByName(L"Recorder");
    ASSERT_NE(host, nullptr);

    wchar_t buffer[64];
    // {_DEFAULT_} has 11 characters, so 12 with the terminator. Size 11 keeps 10 characters, puts
    // the terminator at index 10 and must leave index 11 alone.
    EXPECT_EQ(host_get_option(host, L"absent", nullptr, 0), 12);
    EXPECT_EQ(host_get_option(host, L"absent", buffer, 12), 0);
    EXPECT_EQ(std::wstring(buffer), L"{_DEFAULT_}");
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    EXPECT_EQ(host_get_option(host, L"absent", buffer, 11), 2);
    EXPECT_EQ(std::wstring(buffer), L"{_DEFAULT_");
    EXPECT_EQ(buffer[11], L'#');

    std::wstring exe = GetExeFileName();
    // This name is answered even for a null host, unlike ordinary options.
    EXPECT_EQ(host_get_option(nullptr, L"APPLICATION_EXE_NAME", nullptr, 0), static_cast<int>(exe.size() + 1));
    std::vector<wchar_t> path(exe.size() + 1);
    EXPECT_EQ(host_get_option(nullptr, L"APPLICATION_EXE_NAME", path.data(), static_cast<int>(path.size())), 0);
    EXPECT_EQ(std::wstring(path.data()), exe);

    EXPECT_EQ(host_set_option(host, L"Key", L"one"), 0);
    EXPECT_EQ(host_set_option(host, L"KEY", L"two"), 0);
    EXPECT_EQ(host_set_option(host, L"other", L"x=y"), 0);
    // Names match without regard to case: setting KEY replaces Key in place and takes over the new
    // spelling. Only the first = separates name from value, so the value x=y survives.
    EXPECT_EQ(names(host->Options()), (std::vector<std::wstring> { L"KEY=two", L"other=x=y" }));
    EXPECT_EQ(host_get_option(host, L"key", buffer, 64), 0);
    EXPECT_EQ(std::wstring(buffer), L"two");

    // A null or unknown host stores and answers nothing.
    int stranger = 0;
    for (void* nobody : { static_cast<void*>(nullptr), static_cast<void*>(&stranger) }) {
        // Both calls answer 0 although nothing happens, so the refilled buffer and the unchanged
        // count of 2 below are the real evidence.
        std::fill(std::begin(buffer), std::end(buffer), L'#');
        EXPECT_EQ(host_get_option(nobody, L"Key", buffer, 64), 0);
        EXPECT_EQ(buffer[0], L'#');
        EXPECT_EQ(host_set_option(nobody, L"new", L"v"), 0);
    }
    EXPECT_EQ(host->Options().Count(), 2);

    // No language hooked: length 0 and empty texts.
    EXPECT_EQ(host_translate(nullptr, L"Hello", nullptr, 0), 0);
    EXPECT_EQ(host_translate(nullptr, L"Hello", buffer, 64), 0);
    EXPECT_EQ(std::wstring(buffer), L"");
    // The hook's length excludes the terminator: 6 for Privet becomes 7 for the plug-in. Size 6
    // therefore cuts the text to Prive, and translate signals that with 1 where get_option uses 2.
    owner->set_LengthHook([](const std::wstring& text) { return text == L"Hello" ? 6 : 0; });
    owner->set_TranslateHook([](const std::wstring& text) { return text == L"Hello" ? L"Privet" : L""; });
    EXPECT_EQ(host_translate(host, L"Hello", nullptr, 0), 7);
    EXPECT_EQ(host_translate(host, L"Hello", buffer, 6), 1);
    EXPECT_EQ(std::wstring(buffer), L"Prive");
    EXPECT_EQ(host_translate(host, L"Hello", buffer, 7), 0);
    EXPECT_EQ(std::wstring(buffer), L"Privet");
    EXPECT_EQ(host_translate(host, L"Unknown", buffer, 7), 0);
    EXPECT_EQ(std::wstring(buffer), L"");

    // A flush with a null host still writes the file.
    EXPECT_FALSE(std::filesystem::exists(options_file()));
    EXPECT_EQ(host_set_option(nullptr, L"FLUSH_OPTIONS_BUFFER", nullptr), 0);
    EXPECT_EQ(read_bytes(options_file()), "\xFF\xFE" + utf16("[Recorder]\r\nKEY=two\r\nother=x=y\r\n"));

    // The same road from inside the plug-in, with the host value it was given.
    using SetOption = std::int32_t (*)(const wchar_t*, const wchar_t*);
    // GetProcAddress gives an untyped pointer, so SetOption must match the signature of the
    // plug-in's export.
    auto set_option = reinterpret_cast<SetOption>(GetProcAddress(host->Library(), "test_plugin_set_option"));
    ASSERT_NE(set_option, nullptr);
    EXPECT_EQ(set_option(L"greeting", L"hi"), 0);
    EXPECT_EQ(set_option(L"FLUSH_OPTIONS_BUFFER", L""), 0);
    // A new name goes to the end, and the flush rewrites the file as a whole.
    EXPECT_EQ(read_bytes(options_file()), "\xFF\xFE" + utf16("[Recorder]\r\nKEY=two\r\nother=x=y\r\ngreeting=hi\r\n"));
}

TEST_F(PluginHost, OptionFileRoundTrip)
{
    install("recorder", "recorder.so");
    install("player", "player.so");
    // Each odd line tests one reading rule: text before any section, a line without =, a section
    // no plug-in owns, and a second section whose name differs only in case.
    std::string file = "\xFF\xFE"
        + utf16("dropped=before any section\r\n[Recorder]\r\ngreeting=hello\r\nlone\r\n[Unknown]\r\nx=1\r\n"
                "[recorder]\r\ngreeting=again\r\n");
    kav::testing::write_file(options_file(), file);

    auto owner = start();
    EXPECT_EQ(calls_of("Recorder").back(), "init_plugin greeting=hello") << "options are read before the start";
    // The line without = is kept as an empty name and value, and [recorder] adds to the same list.
    // The duplicate greeting stays, but the lookup during init finds the first one, hello.
    EXPECT_EQ(names(owner->PluginByName(L"Recorder")->Options()),
        (std::vector<std::wstring> { L"greeting=hello", L"=", L"greeting=again" }));
    EXPECT_EQ(owner->PluginByName(L"Player")->Options().Count(), 0);

    host_set_option(nullptr, L"FLUSH_OPTIONS_BUFFER", nullptr);
    // Every loaded plug-in gets a section in list order, even Player with no options. The unowned
    // section and the stray first line are gone, and both recorder sections are merged under the
    // plug-in's own name.
    EXPECT_EQ(read_bytes(options_file()),
        "\xFF\xFE" + utf16("[Player]\r\n[Recorder]\r\ngreeting=hello\r\n=\r\ngreeting=again\r\n"));
    owner.reset();

    // The host never writes on its own; a file without the mark reads as empty.
    kav::testing::write_file(options_file(), utf16("[Recorder]\r\ngreeting=hello\r\n"));
    std::filesystem::remove(log_path());
    owner = start();
    EXPECT_EQ(calls_of("Recorder").back(), "init_plugin greeting={_DEFAULT_}");
    owner.reset();
    // Identical bytes after a start and a shutdown show that neither touches the file, even one
    // the host could not read.
    EXPECT_EQ(read_bytes(options_file()), utf16("[Recorder]\r\ngreeting=hello\r\n"));
}

TEST_F(PluginHost, LocalStorageOperations)
{
    install("recorder", "recorder.so");
    install("player", "player.so");
    auto owner = start();
    auto* storage = dynamic_cast<TKAVLocalStoragePlugin*>(owner->PluginByName(L"Recorder"));
    ASSERT_NE(storage, nullptr);

    std::string identifier;
    query_element none {};
    // With no storage open, each operation has its own negative answer, and callers that tell them
    // apart rely on these numbers.
    EXPECT_EQ(storage->PutModule("package.kav", identifier), -5) << "no storage yet";
    EXPECT_EQ(storage->DeleteModule(none), -5);
    EXPECT_EQ(storage->CreateQuery(L"<find/>", 0), -2);
    EXPECT_EQ(storage->OpenModule(none), -1);

    EXPECT_EQ(storage->OpenStorage("", 5), 0);
    EXPECT_EQ(storage->PutModule("package.kav", identifier), 0);
    EXPECT_EQ(identifier, "test:put");

    struct Language {
        std::uint32_t lcid;
        const char* code;
    } languages[] = { { 1033, "en" }, { 1031, "de" }, { 0x042E, "ru" } };
    // The LCID is looked up at each CreateQuery, so a change takes effect without a restart: 1033
    // sends en, 1031 sends de.
    for (const Language& language : languages) {
        SCOPED_TRACE(language.lcid);
        owner->set_LCID(language.lcid);
        EXPECT_GE(storage->CreateQuery(L"<find/>", 3), 0);
        EXPECT_EQ(calls_of("Recorder").back(), std::string("query_create <find/> 3 ") + language.code);
    }
    // The free comes directly before the new create, not after it. It names handle 0 for the
    // second query as well, so the number freed first was used again.
    EXPECT_EQ(calls_of("Recorder")[calls_of("Recorder").size() - 2], "query_free 0") << "the previous query is freed";
    EXPECT_EQ(storage->QueryCount(), 2);

    query_element element {};
    // GetElement leaves texts in the element that must be released with FreeElement, which also
    // nulls the entry pointer.
    ASSERT_TRUE(storage->GetElement(element, 0));
    EXPECT_EQ(TKAVLocalStoragePlugin::ElementEntry(element), L"whole");
    EXPECT_EQ(TKAVLocalStoragePlugin::ElementCatalog(element), L"test");
    EXPECT_EQ(TKAVLocalStoragePlugin::ElementTitle(element), L"Whole module");
    // The recorder only logs the deletion, so the same element can still be opened below.
    EXPECT_EQ(storage->DeleteModule(element), 0);
    EXPECT_EQ(calls_of("Recorder").back(), "storage_del_module 0 test:whole");

    // Metadata is read whole in steps of 1024 bytes.
    std::filesystem::remove(log_path());
    int module = storage->OpenModule(element);
    ASSERT_GE(module, 0);
    std::string metadata;
    storage->ReadMetadata(module, metadata);
    // 2500 bytes take three reads, 1024 + 1024 + 452, and each one asks for the full 1024.
    ASSERT_EQ(metadata.size(), 2500u);
    // The pattern period 251 does not divide 1024, so a repeated or misplaced block shows: byte
    // 1024 must be 20, not 0. The cast is needed because values above 127 may be negative as plain
    // char.
    for (std::size_t i = 0; i < metadata.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char>(metadata[i]), i % 251) << i;
    EXPECT_EQ(calls_of("Recorder"), (std::vector<std::string> { "module_open test:whole", "module_open_metadata 0",
                                        "stream_read 1024", "stream_read 1024", "stream_read 1024", "stream_close 0" }));
    storage->CloseModule(module);
    TKAVLocalStoragePlugin::FreeElement(element);
    EXPECT_EQ(element.entry, nullptr);

    // A read of 0 ends at once; one answering more than the block copies nothing.
    wchar_t catalog[] = L"test";
    for (const wchar_t* entry : { L"zero", L"over" }) {
        SCOPED_TRACE(AnsiFromWide(entry));
        std::wstring entry_text = entry;
        // The element wants writable text, hence the copy of the entry. The lengths count the
        // terminator: test, zero and over have 4 characters each, so 5.
        query_element key { entry_text.data(), catalog, nullptr, nullptr, 5, 5, 0, 0 };
        std::filesystem::remove(log_path());
        module = storage->OpenModule(key);
        ASSERT_GE(module, 0);
        // Cleared so that bytes of the previous read cannot pass for this one's result.
        metadata.clear();
        storage->ReadMetadata(module, metadata);
        // The string gets its full size before reading, so it stays all zeros when nothing is
        // copied. At 5000 bytes a normal read would take five steps, but the oversized answer
        // stops after one.
        EXPECT_EQ(metadata, std::string(entry_text == L"zero" ? 300 : 5000, '\0'));
        auto calls = calls_of("Recorder");
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "stream_read 1024"), 1);
        EXPECT_EQ(calls.back(), "stream_close 0");
        storage->CloseModule(module);
    }
    // Nothing is compared here; a negative module handle just has to be tolerated.
    storage->ReadMetadata(-1, metadata);
    // The query holds 2 elements, so index 2 is the first past the end.
    EXPECT_FALSE(storage->GetElement(element, 2));
    EXPECT_FALSE(storage->GetElement(element, -1));

    EXPECT_TRUE(storage->CloseStorage());
    EXPECT_FALSE(storage->CloseStorage()) << "no current storage";
    storage->FreeQuery();
    EXPECT_EQ(storage->QueryCount(), -1);

    auto* player = dynamic_cast<TKAVPlayerAccessPlugin*>(owner->PluginByName(L"Player"));
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->OpenInPlayer(L"test", L"whole"), 0);
    EXPECT_EQ(calls_of("Player").back(), "send_player_command_open test:whole");
}

// The recorder needs a module and a search it can satisfy, and its empty storage_path becomes a
// null path. The player leaves those fields unset because storage checks run only for the local
// storage type.
TEST(PluginContract, TestPluginsConform)
{
    organizer::testing::ConformanceSetup storage;
    storage.library = ORGANIZER_TEST_PLUGINS "/org_test_recorder.so";
    storage.catalog = L"test";
    storage.entry = L"whole";
    storage.search = L"<find/>";
    organizer::testing::check_plugin_contract(storage);

    organizer::testing::ConformanceSetup player;
    player.library = ORGANIZER_TEST_PLUGINS "/org_test_player.so";
    organizer::testing::check_plugin_contract(player);
}
