/*
 * Exercises the file-based module storage end to end, on real folders, registry keys and a
 * depot.ini written by the tests. The plug-in tests check its record and that the built library
 * can be found, loaded and unloaded. The root tests check which source names the repository root
 * and when a relative root is resolved. The remaining tests use the fixture's storage, whose
 * modules lie under repo/db/catalog/entry, and cover opening, keeping, importing, deleting and
 * status. Several of them compare file lists taken before and after a call, so an unexpected
 * change on disk fails too.
 */
#include "file_fixture.h"

#include "platform/win32/registry.h"
#include "src/plugin_scan.h"
#include "src/rtl/unicode.h"

#include <dlfcn.h>
#include <optional>

using namespace file_test;

namespace {

constexpr wchar_t file_key[] = L"Software\\Halvik\\KAV\\LocalStorage";

TEST(FilePluginTest, RecordAndStorage)
{
    FilePlugin plugin;
    expect_storage_record(plugin.info(), u"FILE local file storage", 0);

    // The search calls below are made on a live storage and are expected to return null, even for
    // null arguments.
    std::unique_ptr<kav::KAVModuleManager> storage = plugin.open_storage();
    ASSERT_TRUE(storage);
    expect_unsupported_operations(*storage);
    // Nor has it a search.
    EXPECT_EQ(storage->open_find(L"title", 0), nullptr);
    EXPECT_EQ(storage->first_find(nullptr), nullptr);
    EXPECT_EQ(storage->next_find(nullptr), nullptr);
    storage->close_find(nullptr);
}

TEST(FilePluginTest, FoundByThePluginScan)
{
    // Test programs are built into the build folder, whose "Plugins" holds the built plug-ins.
    const std::string plugin = kav::plugin_folder(kav::program_file()) + "file.plg";
    const std::vector<std::string> files = kav::plugin_files(kav::program_file());
    // The scan must list the plug-in under exactly this spelling, because the comparison is
    // between strings and not between files.
    ASSERT_NE(std::find(files.begin(), files.end(), plugin), files.end());
    HMODULE library = LoadLibraryA(plugin.c_str());
    ASSERT_TRUE(library) << win32::last_library_error();
    // This compares the files themselves, so the scanned path and the build's own path may be
    // spelled differently.
    ASSERT_TRUE(fs::equivalent(plugin, KAV_FILE_PLUGIN));
    const kav_plugin_info* info = kav::plugin_info(library);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, kav_plugin_kind_storage);
    // The exported function returns a raw pointer. The unique_ptr below takes it over, so the
    // storage is destroyed by code inside the library.
    auto open = reinterpret_cast<FilePlugin::open_storage_fn>(GetProcAddress(library, "open_storage"));
    ASSERT_TRUE(open);
    {
        // The inner block ends the lives of the module and then the storage before FreeLibrary.
        // Their destructors are code in the library and could not run once it is unloaded.
        const fs::path folder = kav::testing::fresh_folder("scan");
        make_module(folder / "m", "cat", "m");
        std::unique_ptr<kav::KAVModuleManager> storage(open(nullptr, nullptr));
        // In the catalog "file" the entry is itself the path of the module folder, so no
        // repository root is needed here.
        const kav::Identifier id { L"file", kav::from_utf8((folder / "m").string()) };
        std::shared_ptr<kav::KAVModule> module = storage->open_module(&id);
        ASSERT_TRUE(module);
        EXPECT_EQ(read_stream(*module->open_stream(L"images/a.png")), png_bytes);
        fs::create_directories(folder / "out");
        // Paths are kept relative to the extracted folder: images/sub/b.png arrives as
        // out/sub/b.png, without "images" in between. The result 3 counts everything below images,
        // subfolders' files included.
        EXPECT_EQ(module->extract(L"images", kav::from_utf8((folder / "out").string()).c_str()), 3);
        EXPECT_EQ(read_file(folder / "out" / "sub" / "b.png"), "b-bytes");
    }
    EXPECT_TRUE(FreeLibrary(library));
    // Nothing in the plug-in keeps it loaded once its last user lets it go.
    EXPECT_FALSE(dlopen(KAV_FILE_PLUGIN, RTLD_NOW | RTLD_NOLOAD));
}

// Writes the value "root" of one case. Without a text not even the key is created, which keeps a
// missing value distinct from an empty one. The ASSERT macros leave only this helper, so a test
// goes on after a failure here.
void set_registry(HKEY root, const std::optional<std::wstring>& text, DWORD type = REG_SZ,
    const wchar_t* key_name = file_key)
{
    if (!text)
        return;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key_name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    // The size is in bytes and includes the terminating null: a text of two characters is written
    // as 3 * sizeof(wchar_t) bytes.
    ASSERT_EQ(RegSetValueExW(key, L"root", 0, type, reinterpret_cast<const BYTE*>(text->c_str()),
                  static_cast<DWORD>((text->size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
    RegCloseKey(key);
}

// Each possible root holds a module cat:mod whose metadata names that root, so the entry read back
// tells which source won. The order expected is depot.ini, then the user's key, then the machine's
// key.
TEST(FileRootTest, FirstUsableSourceWins)
{
    FilePlugin plugin;
    const fs::path folder = kav::testing::fresh_folder("roots");
    // The current folder matters twice: depot.ini is picked up from it, and an empty registry
    // value makes it the root.
    kav::testing::CurrentFolder current(folder);
    for (const char* name : { "ini", "user", "machine" })
        make_module(folder / name / "db" / "cat" / "mod", "cat", name);
    // This module lies directly under the current folder and is found only when the root is empty.
    make_module(folder / "db" / "cat" / "mod", "cat", "current");
    const std::wstring user = (folder / "user").wstring();
    const std::wstring machine = (folder / "machine").wstring();

    struct Case {
        const char* name;
        std::optional<std::string> ini;
        std::optional<std::wstring> user;
        std::optional<std::wstring> machine;
        DWORD type;
        std::string expected; // the entry of the module found as cat:mod
        // Written under another product key, to show that a value there does not count as a root.
        std::optional<std::wstring> depot_user = {};
    };
    // An empty root in the ini falls through to the registry, while an empty user value is a valid
    // root and hides the machine's. Where no source is usable nothing is found, not even the
    // module under the current folder, so "no root" and "empty root" must stay different.
    const Case cases[] = {
        { "ini first", "[common]\nroot=" + (folder / "ini").string() + "\n", user, machine, REG_SZ, "ini" },
        { "ini root with its separator", "[common]\nroot=" + (folder / "ini").string() + "/\n", user, {}, REG_SZ,
            "ini" },
        { "ini with an empty root", "[common]\nroot=\n", user, machine, REG_SZ, "user" },
        { "user before machine", {}, user, machine, REG_SZ, "user" },
        { "an empty user value is the current folder", {}, std::wstring(), machine, REG_SZ, "current" },
        { "expandable string, taken as it is", {}, {}, machine, REG_EXPAND_SZ, "machine" },
        { "no string type", {}, {}, machine, REG_BINARY, "" },
        { "the depot's key is not read", {}, {}, {}, REG_SZ, "", user },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts without an ini and without keys, or a source left by the case before
        // could win. Deleting what is not there is harmless, so the results are ignored.
        fs::remove(folder / "depot.ini");
        // The whole tree is removed because the cases write to two keys below it, KAV and Vu3.
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Halvik");
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Halvik");
        if (c.ini)
            kav::testing::write_file(folder / "depot.ini", *c.ini);
        set_registry(HKEY_CURRENT_USER, c.user, c.type);
        set_registry(HKEY_LOCAL_MACHINE, c.machine, c.type);
        set_registry(HKEY_CURRENT_USER, c.depot_user, REG_SZ, L"Software\\Halvik\\Vu3\\LocalStorage");

        // The storage has to be opened after the sources are written, since it takes its root from
        // them at that moment.
        std::unique_ptr<kav::KAVModuleManager> storage = plugin.open_storage();
        const kav::Identifier id { L"cat", L"mod" };
        std::shared_ptr<kav::KAVModule> module = storage->open_module(&id);
        // A module that did not open is turned into an empty text, which is what the cases without
        // a usable root expect.
        const std::string found = module ? kav::to_utf8(module->get_identifier(0).entry) : "";
        EXPECT_EQ(found, c.expected);
    }
    // The keys outlive the test's folder, so they are removed here to keep later tests from
    // finding a root that is gone.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Halvik");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Halvik");
}

// Two folders each hold a "repo" with the same module identifier but different metadata. The
// storage is made in the first and used in the second, which shows when the relative root is
// resolved.
TEST(FileRootTest, RelativeRootCountsFromTheCurrentFolder)
{
    FilePlugin plugin;
    const fs::path folder = kav::testing::fresh_folder("relative");
    make_module(folder / "repo" / "db" / "cat" / "mod", "cat", "first");
    make_module(folder / "elsewhere" / "repo" / "db" / "cat" / "mod", "cat", "second");
    // Only the first folder has a depot.ini, so the text "repo" must have been read when the
    // storage was made.
    kav::testing::write_file(folder / "depot.ini", "[common]\nroot=repo\n");
    std::unique_ptr<kav::KAVModuleManager> storage;
    {
        kav::testing::CurrentFolder current(folder);
        storage = plugin.open_storage();
    }
    // The root is not made a full path when the storage is made.
    kav::testing::CurrentFolder current(folder / "elsewhere");
    const kav::Identifier id { L"cat", L"mod" };
    std::shared_ptr<kav::KAVModule> module = storage->open_module(&id);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->get_identifier(0).entry, L"second");
    // An empty resource name yields the module's own folder, here as a full path even though the
    // root was given as "repo".
    EXPECT_EQ(module->get_full_resourse_path(L""), (folder / "elsewhere" / "repo" / "db" / "cat" / "mod").wstring());
}

using FileStorageTest = FileTest;

// Opening needs an existing folder, not metadata: a bare folder opens with an empty identifier,
// while a plain file or a missing path gives null.
TEST_F(FileStorageTest, OpensModuleFolders)
{
    make_module(module_folder("cat", "mod"), "cat", "mod");
    make_module(module_folder("каталог", "модуль"), "каталог", "модуль");
    make_module(folder() / "anywhere" / "m", "x", "anywhere");
    fs::create_directories(module_folder("cat", "bare"));
    put_file(module_folder("cat", "plain-file"), "not a folder");
    put_file(folder() / "anywhere" / "f", "not a folder");

    struct Case {
        const char* name;
        kav::Identifier id;
        const wchar_t* expected; // entry of the identifier the module reads; null: no module
        fs::path expected_folder;
    };
    const std::wstring anywhere = kav::from_utf8((folder() / "anywhere" / "m").string());
    // An entry in the "file" catalog may write its path with '|' in place of '/', so /a/m becomes
    // |a|m. Both spellings are expected to reach the same folder.
    std::wstring barred = anywhere;
    std::replace(barred.begin(), barred.end(), L'/', L'|');
    std::wstring barred_file = kav::from_utf8((folder() / "anywhere" / "f").string());
    std::replace(barred_file.begin(), barred_file.end(), L'/', L'|');
    // Entries and catalogs with ".." must give no module. Paths outside the repository are reached
    // through the "file" catalog alone.
    const Case cases[] = {
        { "stored folder", { L"cat", L"mod" }, L"mod", module_folder("cat", "mod") },
        { "non-ASCII names", { L"каталог", L"модуль" }, L"модуль", module_folder("каталог", "модуль") },
        { "folder without metadata", { L"cat", L"bare" }, L"", module_folder("cat", "bare") },
        { "a file is no module", { L"cat", L"plain-file" }, nullptr, {} },
        { "missing", { L"cat", L"missing" }, nullptr, {} },
        { "file catalog with '|'", { L"file", barred }, L"anywhere", folder() / "anywhere" / "m" },
        { "file catalog with '/'", { L"file", anywhere }, L"anywhere", folder() / "anywhere" / "m" },
        { "file catalog naming a file", { L"file", barred_file }, nullptr, {} },
        { "entry climbing out", { L"cat", L"../../anywhere/m" }, nullptr, {} },
        { "catalog climbing out", { L"..", L"anywhere/m" }, nullptr, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<kav::KAVModule> module = open(c.id);
        // The rest of the loop reads the module, so a wrong outcome has to end the test here
        // rather than be passed over.
        ASSERT_EQ(module != nullptr, c.expected != nullptr);
        if (!module)
            continue;
        // The index 7 is deliberate: the other tests ask for 0, and the identifier is expected to
        // be the same for both.
        EXPECT_EQ(module->get_identifier(7).entry, c.expected);
        EXPECT_EQ(module->get_status(), 0);
        EXPECT_EQ(module->get_error_code(), kav::module_no_error);
        // A null resource name stands for the module folder itself, as an empty one does.
        EXPECT_EQ(module->get_full_resourse_path(nullptr), kav::from_utf8(c.expected_folder.lexically_normal().string()));
        // The only case with an empty expected entry is the folder without metadata, so that text
        // also says whether metadata must exist.
        EXPECT_EQ(module->metadata() != nullptr, *c.expected != L'\0');
    }
    // A null identifier is answered with null.
    EXPECT_EQ(storage().open_module(nullptr), nullptr);
}

// The storage returns the same object for an identifier as long as it keeps it, and it keeps at
// most 27. The test fills that limit exactly and then goes one past it.
TEST_F(FileStorageTest, OpenModulesAreKeptUpToTwentySeven)
{
    for (int i = 0; i < 28; ++i)
        make_module(module_folder("cat", "m" + std::to_string(i)), "cat", "m" + std::to_string(i));
    std::shared_ptr<kav::KAVModule> first = open({ L"cat", L"m0" });
    ASSERT_TRUE(first);
    EXPECT_EQ(open({ L"cat", L"m0" }), first);
    // With m0 already open, m1 to m26 bring the count to 27, so nothing has been dropped and m0 is
    // still the first object.
    for (int i = 1; i < 27; ++i)
        ASSERT_TRUE(open({ L"cat", L"m" + std::to_wstring(i) }));
    EXPECT_EQ(open({ L"cat", L"m0" }), first);
    // The 28th module empties the map before it is kept.
    ASSERT_TRUE(open({ L"cat", L"m27" }));
    // The first object is still held by the test, so its address cannot be reused, and a different
    // pointer proves that the module was opened anew.
    std::shared_ptr<kav::KAVModule> again = open({ L"cat", L"m0" });
    ASSERT_TRUE(again);
    EXPECT_NE(again, first);
}

// An import is expected to report -1 and leave the output buffer alone in every case. Its one
// trace on disk is the folder of the module's catalog, made when the metadata holds an identifier
// that may be stored.
TEST_F(FileStorageTest, PutModuleImportsNothing)
{
    // The source folder's name plays no part: the catalog "newcat" comes from the metadata inside
    // it.
    make_module(folder() / "unpacked", "newcat", "mod");
    // Were these identifiers taken as names of folders, their "catalog
    // folders" would be "made" and "repo/made" in the test's folder.
    std::string barred = (folder() / "made" / "x").string();
    std::replace(barred.begin(), barred.end(), '/', '|');
    make_module(folder() / "unpacked-file", "file", barred);
    make_module(folder() / "unpacked-climbing", "cat", "../../made/x");
    fs::create_directories(folder() / "bare");

    struct Case {
        const char* name;
        fs::path source;
        std::vector<std::string> made; // what appears in the repository
    };
    const Case cases[] = {
        { "module folder", folder() / "unpacked", { "db/newcat" } },
        { "no metadata", folder() / "bare", {} },
        { "missing folder", folder() / "missing", {} },
        { "identifier in the file catalog", folder() / "unpacked-file", {} },
        { "identifier climbing out", folder() / "unpacked-climbing", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the catalog folder first gives each case the same start, so a folder made by an
        // earlier case cannot hide or imitate a new one.
        fs::remove_all(repo() / "db" / "newcat");
        const std::vector<std::string> before = files_below(folder());
        // The known text shows whether the call wrote to the buffer.
        char out[32] = "untouched";
        EXPECT_EQ(storage().put_module(c.source.c_str(), out, sizeof(out)), -1);
        EXPECT_STREQ(out, "untouched");
        std::vector<std::string> after = files_below(folder());
        std::vector<std::string> made;
        // What is in the second list but not in the first was made by the call. set_difference
        // needs both lists sorted, so files_below must return them in order, and it must list
        // folders too, as the new one is empty.
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(made));
        std::vector<std::string> expected;
        // The lists are relative to the test's folder, so db/newcat is looked for as
        // repo/db/newcat.
        for (const std::string& path : c.made)
            expected.push_back("repo/" + path);
        EXPECT_EQ(made, expected);
        // Nothing is copied: the catalog folder stays empty.
        EXPECT_FALSE(fs::exists(repo() / "db" / "newcat" / "mod"));
    }
    // With no source, and no buffer to write to, the answer is the same -1.
    EXPECT_EQ(storage().put_module(nullptr, nullptr, 0), -1);
    // An existing catalog folder is left as it is.
    fs::create_directories(repo() / "db" / "newcat");
    EXPECT_EQ(storage().put_module((folder() / "unpacked").c_str(), nullptr, 0), -1);
    EXPECT_TRUE(fs::is_directory(repo() / "db" / "newcat"));
}

// Deleting takes away a plain file at the module's place and leaves a module folder standing. The
// result 0 does not mean that something was removed: it is also given for a missing module, while
// -1 marks an identifier that is refused.
TEST_F(FileStorageTest, DeleteRemovesOnlyAFileOfThisRepository)
{
    make_module(module_folder("cat", "mod"), "cat", "mod");
    put_file(module_folder("cat", "stray"), "a file where a module would be");
    // A text without ':' is all entry, with an empty catalog, so "nocat" stands for this file.
    put_file(module_folder("", "nocat"), "a file in the catalog without a name");
    put_file(folder() / "outside.txt", "must stay");
    // This file lies one level above the catalog folders, where "cat:..\\keep.txt" would lead if
    // the backslash were taken as a separator.
    put_file(repo() / "db" / "keep.txt", "must stay");
    const std::string outside = (folder() / "outside.txt").string();
    std::string barred = outside;
    std::replace(barred.begin(), barred.end(), '/', '|');

    struct Case {
        const char* name;
        std::string text;
        long result;
        fs::path removed; // empty: nothing goes
    };
    // The climbing entry is counted to hit a real file: from repo/db/cat, three steps up lead to
    // the test's folder and its outside.txt. A missing check would therefore show as a lost file
    // and not only as a wrong result.
    const Case cases[] = {
        { "module folder stays", "cat:mod", 0, {} },
        { "file of that name", "cat:stray", 0, module_folder("cat", "stray") },
        { "text without ':'", "nocat", 0, module_folder("", "nocat") },
        { "not stored", "cat:missing", 0, {} },
        { "empty text", "", 0, {} },
        { "file catalog with '|'", "file:" + barred, -1, {} },
        { "file catalog with '/'", "file:" + outside, -1, {} },
        { "entry climbing out", "cat:../../../outside.txt", -1, {} },
        { "entry with '\\'", "cat:..\\keep.txt", -1, {} },
        { "catalog climbing out", "..:keep.txt", -1, {} },
        { "dot entry", "cat:.", -1, {} },
        { "catalog with '/'", "cat/x:y", -1, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = files_below(folder());
        // Both overloads get the same text in turn. Where the narrow call removed a file, the wide
        // one finds it gone and must still return 0.
        for (bool wide : { false, true }) {
            long result = wide ? storage().del_module(kav::from_utf8(c.text).c_str()) : storage().del_module(c.text.c_str());
            EXPECT_EQ(result, c.result) << (wide ? "wide" : "narrow");
        }
        std::vector<std::string> after = files_below(folder());
        std::vector<std::string> gone;
        // The lists are passed the other way round than for an import, so this yields what was
        // there before and is now missing.
        std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
        std::vector<std::string> expected;
        if (!c.removed.empty())
            expected.push_back(fs::relative(c.removed, folder()).string());
        EXPECT_EQ(gone, expected);
    }
    // The casts choose the overload, as a bare nullptr would fit both equally well.
    EXPECT_EQ(storage().del_module(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(storage().del_module(static_cast<const wchar_t*>(nullptr)), 0);
    // The file lists compare names only, so the content of the outside file is checked separately.
    EXPECT_EQ(read_file(folder() / "outside.txt"), "must stay");
}

// The status is 0 when the identifier leads to an existing folder and -2 otherwise, with no
// distinction between missing, refused and empty identifiers.
TEST_F(FileStorageTest, StatusLooksForTheModuleFolder)
{
    make_module(module_folder("cat", "mod"), "cat", "mod");
    make_module(module_folder("каталог", "модуль"), "каталог", "модуль");
    fs::create_directories(module_folder("", "nocat"));
    put_file(module_folder("cat", "plain-file"), "not a folder");
    const std::string anywhere = (folder() / "anywhere").string();
    // This folder has no metadata, so the status 0 expected for it shows that the folder alone is
    // enough.
    fs::create_directories(anywhere);
    std::string barred = anywhere;
    std::replace(barred.begin(), barred.end(), '/', '|');

    // "cat:../cat/mod" would resolve to the existing folder repo/db/cat/mod and is still answered
    // with -2. "cat:" has an existing catalog folder but no entry, and that does not count as a
    // module either.
    const std::pair<std::string, long> cases[] = {
        { "cat:mod", 0 },
        { "каталог:модуль", 0 },
        { "nocat", 0 },
        { "file:" + barred, 0 },
        { "cat:missing", -2 },
        { "cat:plain-file", -2 },
        { "cat:../cat/mod", -2 },
        { "", -2 },
        { "cat:", -2 },
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(storage().check_module_status(text.c_str()), expected);
    }
    EXPECT_EQ(storage().check_module_status(nullptr), -2);
}

// The same identifier exists in both repositories with different metadata, so the entry "other"
// proves that the new base is in use.
TEST_F(FileStorageTest, RepositoryBaseCanMove)
{
    make_module(folder() / "other" / "db" / "cat" / "mod", "cat", "other");
    make_module(module_folder("cat", "mod"), "cat", "mod");
    // The base may be a full path, one with a closing separator, or relative. The relative one
    // relies on the test's folder being the current folder.
    for (const std::wstring& base : { kav::from_utf8((folder() / "other").string()),
             kav::from_utf8((folder() / "other").string()) + L"/", std::wstring(L"other") }) {
        SCOPED_TRACE(kav::to_utf8(base));
        // A new storage for each spelling has no modules open yet, so none kept from the previous
        // base can answer.
        std::unique_ptr<kav::KAVModuleManager> fresh = m_plugin.open_storage();
        fresh->set_repository_base(base.c_str());
        const kav::Identifier id { L"cat", L"mod" };
        std::shared_ptr<kav::KAVModule> module = fresh->open_module(&id);
        ASSERT_TRUE(module);
        EXPECT_EQ(module->get_identifier(0).entry, L"other");
        EXPECT_EQ(fresh->check_module_status("cat:mod"), 0);
    }
    // Without a root the repository is looked for from the file-system root.
    storage().set_repository_base(nullptr);
    // The module exists in the fixture's own repository, so -2 shows that clearing the base does
    // not bring the earlier one back.
    EXPECT_EQ(storage().check_module_status("cat:mod"), -2);
    storage().set_repository_base(L"");
    // An empty base is expected to find as little as a null one.
    EXPECT_FALSE(open({ L"cat", L"mod" }));
}

// Reads one real module twice, as a copy stored in the repository and in place through the "file"
// catalog, and expects the same content from both.
TEST_F(FileStorageTest, ExampleContentReadsFromItsFolder)
{
    const fs::path source = KAV_EXAMPLE_MODULE;
    const fs::path stored = module_folder("kavelin-examples", "light-and-lenses");
    // A recursive copy creates the target folder but not its parents, so the catalog folder has to
    // exist first.
    fs::create_directories(stored.parent_path());
    fs::copy(source, stored, fs::copy_options::recursive);

    std::string barred = source.string();
    std::replace(barred.begin(), barred.end(), '/', '|');
    for (const kav::Identifier& id : { kav::Identifier { L"kavelin-examples", L"light-and-lenses" },
             kav::Identifier { L"file", kav::from_utf8(barred) } }) {
        SCOPED_TRACE(kav::to_utf8(id.text()));
        std::shared_ptr<kav::KAVModule> module = open(id);
        ASSERT_TRUE(module);
        // Both ways of opening report the stored identifier, so it comes from the metadata and not
        // from the request.
        EXPECT_EQ(module->get_identifier(0), (kav::Identifier { L"kavelin-examples", L"light-and-lenses" }));
        EXPECT_TRUE(module->get_organizations());
        // rfind with position 0 can match only at the start, so this checks that the text begins
        // with the XML declaration.
        EXPECT_EQ(read_stream(*module->open_tech_data()).rfind("<?xml", 0), 0u);
        EXPECT_NE(read_stream(*module->open_stream(L"scene.xml")).find("images/rainbow.jpg"), std::string::npos);

        const fs::path out = folder() / "out";
        // The folder is emptied in each round, or files extracted in the first could satisfy the
        // checks of the second.
        fs::remove_all(out);
        fs::create_directories(out);
        EXPECT_EQ(module->extract(L"images", kav::from_utf8(out.string()).c_str()), 2);
        for (const char* name : { "lens.png", "rainbow.jpg" })
            EXPECT_EQ(read_file(out / name), read_file(source / "images" / name)) << name;
    }
    // The status is asked for the stored copy, which the loop only read.
    EXPECT_EQ(storage().check_module_status("kavelin-examples:light-and-lenses"), 0);
}

}
