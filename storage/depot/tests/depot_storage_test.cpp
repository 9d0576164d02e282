/*
 * Checks the depot plug-in from loading to its effects on disk: where it places its repository,
 * and how import, opening, status and deletion treat the files there. A stored module is a package
 * in db, a copy of its metadata record in search, and one small file in alies for each further
 * identifier that it may claim. Most tests make packages in a fresh folder, call the storage and
 * then compare return codes with the files left behind. Others put a limit on file size, memory or
 * time, to show that a refused or failed import does not disturb what was stored.
 */
#include "depot_fixture.h"

#include "platform/win32/registry.h"
#include "src/metadata.h"
#include "src/plugin_scan.h"
#include "src/rtl/unicode.h"
#include "src/tests/child_process.h"
#include "src/xml_document.h"

#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace depot_test;

namespace {

// The same key is used under the current user and the local machine; the value in it is named
// "root".
constexpr wchar_t depot_key[] = L"Software\\Halvik\\Vu3\\LocalStorage";

TEST(DepotPluginTest, RecordAndStorage)
{
    DepotPlugin plugin;
    expect_storage_record(plugin.info(), u"local file storage", 10);

    std::unique_ptr<kav::KAVModuleManager> storage = plugin.open_storage();
    ASSERT_TRUE(storage);
    expect_unsupported_operations(*storage);
}

TEST(DepotPluginTest, FoundByThePluginScanAndUnloaded)
{
    // The test runs in a folder without plug-ins, so the scan looks beside the program,
    // where the build puts them.
    const fs::path folder = kav::testing::fresh_folder("scan");
    // The scan must not find a plug-in through the current folder, so the test moves to a fresh
    // one while it runs.
    kav::testing::CurrentFolder current(folder);
    const std::vector<std::string> files = kav::plugin_files(kav::program_file());
    auto found = std::find_if(files.begin(), files.end(),
        [](const std::string& file) { return fs::path(file).filename() == "depot.plg"; });
    ASSERT_NE(found, files.end());
    ASSERT_TRUE(fs::equivalent(*found, KAV_DEPOT_PLUGIN));

    HMODULE library = LoadLibraryA(found->c_str());
    ASSERT_TRUE(library);
    const kav_plugin_info* info = kav::plugin_info(library);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->kind & kav_plugin_kind_storage);
    auto open = reinterpret_cast<DepotPlugin::open_storage_fn>(GetProcAddress(library, "open_storage"));
    ASSERT_TRUE(open);
    // The storage has to be deleted before FreeLibrary, because the code of its destructor lives
    // in the library.
    delete open(nullptr, nullptr);
    EXPECT_TRUE(FreeLibrary(library));
    // Nothing in the plug-in keeps it loaded once its last user lets it go.
    EXPECT_FALSE(dlopen(KAV_DEPOT_PLUGIN, RTLD_NOW | RTLD_NOLOAD));
}

// Holds raw bytes and a type, so that a case can also write values that are no proper strings.
struct RegistryValue {
    DWORD type;
    std::vector<BYTE> data;
};

// The size counts the terminator only if with_nul is set. An empty text thus gives one zero
// wchar_t with it and no bytes at all without it, which the root test treats as two different
// cases.
RegistryValue string_value(const std::wstring& text, DWORD type = REG_SZ, bool with_nul = true)
{
    const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    return { type, std::vector<BYTE>(bytes, bytes + (text.size() + (with_nul ? 1 : 0)) * sizeof(wchar_t)) };
}

// Without a value the key is not even created. The function returns void because the ASSERT macros
// need that; a failure ends only this helper, not the test that called it.
void set_registry(HKEY root, const std::optional<RegistryValue>& value)
{
    if (!value)
        return;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, depot_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, L"root", 0, value->type, value->data.data(), static_cast<DWORD>(value->data.size())),
        ERROR_SUCCESS);
    RegCloseKey(key);
}

// The sources are tried in the order depot.ini, current user, local machine, and one that cannot
// be used is passed over. The test learns which one won from the folder in which an imported
// package turns up.
TEST(DepotRootTest, FirstUsableSourceWins)
{
    DepotPlugin plugin;
    const fs::path folder = kav::testing::fresh_folder("roots");
    kav::testing::CurrentFolder current(folder);
    // "." is the current folder, where an empty registry value puts the repository.
    const char* const places[] = { "ini", "user", "machine", "." };
    // Each place gets its own db folder, since an import into a repository without one is refused.
    for (const char* name : places)
        fs::create_directories(folder / name / "db");
    const fs::path package = folder / "p.kav";
    write_zip(package, package_entries(simple_lom("cat", "main")));
    const std::wstring user = (folder / "user").wstring();
    const std::wstring machine = (folder / "machine").wstring();
    const std::string ini = "[common]\nroot=" + (folder / "ini").string() + "\n";

    struct Case {
        const char* name;
        std::optional<std::string> ini;
        std::optional<RegistryValue> user;
        std::optional<RegistryValue> machine;
        std::string expected;
    };
    // A registry value counts only if it has a string type, ends with a terminator and is not too
    // long; the case with 300 added characters is over the 260. An empty text with its terminator
    // is still a value and means the current folder, whereas an empty root in depot.ini falls
    // through to the registry.
    const Case cases[] = {
        { "ini first", ini, string_value(user), string_value(machine), "ini" },
        { "ini relative to the current folder", "[common]\nroot=ini\n", string_value(user), {}, "ini" },
        { "ini with an empty root", "[common]\nroot=\n", string_value(user), {}, "user" },
        { "user before machine", {}, string_value(user), string_value(machine), "user" },
        { "expandable string, taken as it is", {}, string_value(user, REG_EXPAND_SZ), {}, "user" },
        { "no string type", {}, RegistryValue { REG_DWORD, { 1, 0, 0, 0 } }, string_value(machine), "machine" },
        { "no terminator", {}, string_value(user, REG_SZ, false), string_value(machine), "machine" },
        { "longer than 260 characters", {}, string_value(user + L"/" + std::wstring(300, L'x')),
            string_value(machine), "machine" },
        { "machine alone", {}, {}, string_value(machine), "machine" },
        { "an empty user value is the current folder", {}, string_value(L""), string_value(machine), "." },
        { "an empty value without its terminator is none", {}, string_value(L"", REG_SZ, false),
            string_value(machine), "machine" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings of the case before would otherwise win over those of this one, so the file and
        // both registry trees go first.
        fs::remove(folder / "depot.ini");
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Halvik");
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Halvik");
        if (c.ini)
            kav::testing::write_file(folder / "depot.ini", *c.ini);
        set_registry(HKEY_CURRENT_USER, c.user);
        set_registry(HKEY_LOCAL_MACHINE, c.machine);
        // With all copies of the package removed, a main.zip found below can only come from this
        // case.
        for (const char* name : places)
            fs::remove_all(folder / name / "db" / "cat");

        // Opened anew for each case and only after the settings are in place, so that it is these
        // settings that decide.
        std::unique_ptr<kav::KAVModuleManager> storage = plugin.open_storage();
        ASSERT_EQ(storage->put_module(package.c_str(), nullptr, 0), 0);
        // All four places are looked at, so the package must be in the expected one and in none of
        // the others.
        for (const char* name : places)
            EXPECT_EQ(fs::exists(folder / name / "db" / "cat" / "main.zip"), c.expected == name) << name;
    }
}

/// Runs program with one argument in folder work, its output going to output;
/// returns its exit status, or -1 when it did not end within a minute (it is
/// then killed).
int run_program(const fs::path& program, const std::string& argument, const fs::path& work, const fs::path& output)
{
    return kav::testing::run({ .path = program.string(), .arguments = { argument }, .folder = work, .output = output });
}

TEST(DepotRootTest, WithoutSettingsTheProgramFolderHoldsTheRepository)
{
    // A host program in prog/ that loads prog/Plugins/depot.plg, run from a
    // folder without depot.ini and with no registry values.
    const fs::path folder = kav::testing::fresh_folder("program-root");
    const fs::path program = folder / "prog";
    // Only the db beside the program is the right one. Those in Plugins and in the work folder are
    // there to be chosen wrongly, and both have to stay empty.
    fs::create_directories(program / "Plugins");
    fs::create_directories(program / "db");
    fs::create_directories(program / "Plugins" / "db");
    fs::create_directories(folder / "work" / "db");
    fs::copy_file(KAV_DEPOT_TOOL, program / "kavdepot");
    fs::copy_file(KAV_DEPOT_PLUGIN, program / "Plugins" / "depot.plg");
    // A root left in the registry would be used before the program folder is considered.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Halvik");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Halvik");
    const fs::path package = folder / "p.kav";
    write_zip(package, package_entries(simple_lom("cat", "main")));

    const fs::path output = folder / "output.txt";
    EXPECT_EQ(run_program(program / "kavdepot", package.string(), folder / "work", output), 0) << read_file(output);
    // The package is stored byte for byte, not packed again.
    EXPECT_EQ(read_file(program / "db" / "cat" / "main.zip"), read_file(package));
    EXPECT_TRUE(fs::exists(program / "search" / "cat-main.xml"));
    EXPECT_EQ(files_below(program / "Plugins" / "db"), std::vector<std::string> {});
    EXPECT_EQ(files_below(folder / "work" / "db"), std::vector<std::string> {});
    // The package holds a scene but no pictures: those are not listed as if they were there, empty.
    const std::string listed = read_file(output);
    EXPECT_NE(listed.find("scene.xml: "), std::string::npos) << listed;
    EXPECT_EQ(listed.find("images/"), std::string::npos) << listed;
    EXPECT_EQ(listed.find(": 0 bytes"), std::string::npos) << listed;
}

using DepotStorageTest = DepotTest;

// Follows one module through its life: the first identifier names the package and the record, and
// each further one becomes a file in alies, named catalog-entry, whose text is the first
// identifier.
TEST_F(DepotStorageTest, ImportStoresPackageRecordAndAliases)
{
    Lom lom { { { "cat", "main" }, { "cat", "alias" }, { "isbn", "1-2" } }, { { "en", "Main" } }, {}, {} };
    const fs::path package = make_package("main.kav", package_entries(lom));

    std::string id;
    ASSERT_EQ(import(package, &id), 0);
    EXPECT_EQ(id, "cat:main");
    EXPECT_EQ(read_file(repo() / "db" / "cat" / "main.zip"), read_file(package));
    EXPECT_EQ(read_file(repo() / "alies" / "cat-alias"), "cat:main");
    EXPECT_EQ(read_file(repo() / "alies" / "isbn-1-2"), "cat:main");
    // The first identifier gets no alias file, since the package can be found directly by it.
    EXPECT_FALSE(fs::exists(repo() / "alies" / "cat-main"));
    EXPECT_EQ(storage().check_module_status("cat:main"), 0);

    std::shared_ptr<kav::KAVModule> module = open({ L"cat", L"main" });
    ASSERT_TRUE(module);
    EXPECT_EQ(module->get_error_code(), kav::module_no_error);
    std::shared_ptr<kav::Stream> metadata = module->open_metadata();
    ASSERT_TRUE(metadata);
    // The record in search is the metadata exactly as the package holds it.
    EXPECT_EQ(read_file(repo() / "search" / "cat-main.xml"), read_stream(*metadata));

    std::shared_ptr<kav::KAVModule> by_alias = open({ L"cat", L"alias" });
    ASSERT_TRUE(by_alias);
    // A module opened through an alias reports its own first identifier, not the name that was
    // asked for.
    EXPECT_EQ(by_alias->get_identifier(0), (kav::Identifier { L"cat", L"main" }));

    // Importing again overwrites the stored copy.
    EXPECT_EQ(import(package), 0);
    EXPECT_EQ(read_file(repo() / "db" / "cat" / "main.zip"), read_file(package));

    // Deletion has to clear all three folders; a record left behind would still be found by a
    // search, and an alias would lead nowhere.
    EXPECT_EQ(storage().del_module(L"cat:main"), 0);
    EXPECT_EQ(files_below(repo() / "db" / "cat"), std::vector<std::string> {});
    EXPECT_EQ(files_below(repo() / "search"), std::vector<std::string> {});
    EXPECT_EQ(files_below(repo() / "alies"), std::vector<std::string> {});
    EXPECT_EQ(storage().check_module_status("cat:main"), -2);
    EXPECT_FALSE(open({ L"cat", L"main" }));

    // Deleting what is not stored counts as success, so a deletion may be repeated. Only an empty
    // or null text is an error here.
    EXPECT_EQ(storage().del_module(L"cat:main"), 0);
    EXPECT_EQ(storage().del_module("cat:never"), 0);
    EXPECT_EQ(storage().del_module(L""), -1);
    EXPECT_EQ(storage().del_module(static_cast<const wchar_t*>(nullptr)), -1);
    EXPECT_EQ(storage().del_module(static_cast<const char*>(nullptr)), -1);
}

// The codes tell the stages apart: -1 for a package that cannot be read as a file, -2 for one that
// is no archive, -3 for one without a usable record, and -11 for identifiers that cannot serve as
// names in the repository.
TEST_F(DepotStorageTest, RefusedImportsWriteNothing)
{
    Lom file_catalog { { { "file", "x" } }, {}, {}, {} };
    Lom no_identifier { {}, { { "en", "t" } }, {}, {} };
    struct Case {
        const char* name;
        std::optional<std::vector<ZipEntry>> entries; // none: the file is missing
        std::string raw;                              // else: these bytes, when entries are empty
        long expected;
    };
    const Case cases[] = {
        { "missing file", std::nullopt, "", -1 },
        { "not a zip archive", std::vector<ZipEntry> {}, "plain text, no archive", -2 },
        { "empty file", std::vector<ZipEntry> {}, "", -2 },
        { "no metadata", std::vector<ZipEntry> { { "scene.xml", "<scene/>" } }, "", -3 },
        { "no identifier", std::vector<ZipEntry> { { "META-INF/manifest.xml", no_identifier.xml() } }, "", -3 },
        { "file catalog", package_entries(file_catalog), "", -11 },
        { "dot-dot entry", package_entries(simple_lom("cat", "..")), "", -11 },
        { "dot catalog", package_entries(simple_lom(".", "x")), "", -11 },
        { "slash in entry", package_entries(simple_lom("cat", "a/b")), "", -11 },
        { "backslash in catalog", package_entries(simple_lom("c\\d", "x")), "", -11 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path package = folder() / "refused.kav";
        // Takes away the package of the case before, so that a case without entries really has no
        // file.
        fs::remove(package);
        if (c.entries && !c.entries->empty())
            write_zip(package, *c.entries);
        else if (c.entries)
            kav::testing::write_file(package, c.raw);
        // The identifier buffer may be written only on success, so its old text has to survive
        // each refusal.
        char out[16] = "untouched";
        EXPECT_EQ(storage().put_module(package.c_str(), out, sizeof(out)), c.expected);
        EXPECT_STREQ(out, "untouched");
        // A refused import must not even create the search or alies folder: db is all there is.
        EXPECT_EQ(files_below(repo()), std::vector<std::string> { "db" });
    }

    // A pipe named as the package is no package, and nobody waits for a writer.
    const fs::path pipe = folder() / "pipe.kav";
    // Opening a pipe for reading normally blocks until somebody opens it for writing, so a plain
    // open would hang the test here.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(import(pipe), -1);
    EXPECT_FALSE(open(file_id(pipe)));
    EXPECT_EQ(files_below(repo()), std::vector<std::string> { "db" });

    // Without its "db" folder the repository takes nothing.
    fs::remove_all(repo() / "db");
    // The package itself is good, so only the lack of the db folder can be the reason, and the
    // import must not create that folder.
    EXPECT_EQ(import(make_package("good.kav", package_entries(simple_lom("cat", "main")))), -1);
    EXPECT_FALSE(fs::exists(repo() / "db"));
}

// Makes the copy fail halfway through a file size limit and checks that the package stored earlier
// is still complete.
TEST_F(DepotStorageTest, FailedCopyLeavesStoredPackageAlone)
{
    std::vector<ZipEntry> first = package_entries(simple_lom("cat", "main"));
    const fs::path old_package = make_package("old.kav", first);
    ASSERT_EQ(import(old_package), 0);

    // A larger package of the same module than the file size limit lets us write.
    std::vector<ZipEntry> second = first;
    // Twice as many bytes as the limit of 100,000 set below, so the copy is sure to break off
    // after it has begun.
    std::string noise(200'000, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 7919) % 251);
    second.push_back({ "big.bin", noise, false });
    const fs::path new_package = make_package("new.kav", second);

    // Going over the limit raises SIGXFSZ, which would end the process. Once it is ignored, the
    // write fails with an error that the import can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit {};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit limit = old_limit;
    // Only the soft limit is lowered. The hard one stays, so the old value can be set again
    // without special rights.
    limit.rlim_cur = 100'000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    char out[32] = "untouched";
    long result = storage().put_module(new_package.c_str(), out, sizeof(out));
    // Restored before the checks, so that nothing written after this point runs into the limit.
    setrlimit(RLIMIT_FSIZE, &old_limit);

    EXPECT_EQ(result, -11);
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(read_file(repo() / "db" / "cat" / "main.zip"), read_file(old_package));
    // No partly written file may stay beside the package.
    EXPECT_EQ(files_below(repo() / "db" / "cat"), std::vector<std::string> { "main.zip" });

    // Importing the stored copy itself keeps it whole.
    EXPECT_EQ(import(repo() / "db" / "cat" / "main.zip"), 0);
    EXPECT_EQ(read_file(repo() / "db" / "cat" / "main.zip"), read_file(old_package));
}

// The highest resident size of the whole process so far, which Linux gives in KiB. It never falls,
// so a difference of two calls shows only growth beyond the earlier peak.
long peak_memory_kib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(DepotStorageTest, ImportTakesNoClaimedSizeOnTrust)
{
    // The record's entry claims almost 4 GiB in the package's directory; it holds a few hundred bytes.
    const std::string record = simple_lom("cat", "main").xml();
    const fs::path package = folder() / "claims.kav";
    zipFile zip = zipOpen64(package.c_str(), APPEND_STATUS_CREATE);
    ASSERT_TRUE(zip);
    zip_fileinfo info {};
    // The last argument asks for raw mode: the bytes are written as given, and the size and
    // checksum come from the caller when the entry is closed. That is what lets the directory
    // claim a wrong size.
    ASSERT_EQ(zipOpenNewFileInZip2(zip, "META-INF/manifest.xml", &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1),
        ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, record.data(), static_cast<unsigned>(record.size())), ZIP_OK);
    // The checksum is the true one for the bytes, so only the size in the entry is false.
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(record.data()), static_cast<uInt>(record.size()));
    // One below 0xFFFFFFFF, the value that zip uses to say that the size stands in a zip64 field.
    const uLong claimed = 0xFFFFFFFE;
    ASSERT_EQ(zipCloseFileInZipRaw(zip, claimed, crc), ZIP_OK);
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
    std::shared_ptr<kav::KAVModule> module = open(file_id(package));
    ASSERT_TRUE(module);
    // Shows that the false size really reaches the reader; without this the memory check below
    // would prove nothing.
    ASSERT_EQ(module->open_metadata()->size(), claimed);

    const long peak_before = peak_memory_kib();
    std::string id;
    EXPECT_EQ(import(package, &id), 0);
    EXPECT_EQ(id, "cat:main");
    EXPECT_EQ(read_file(repo() / "search" / "cat-main.xml"), record);
    // 256 MiB leaves room for ordinary work but not for a buffer of the claimed size.
    EXPECT_LT(peak_memory_kib() - peak_before, 256 * 1024) << "KiB more at the peak";
}

// The length given to put_module includes the terminator: with 5 there is room for "cat:", with 8
// for "cat:mai", and only 9 holds all eight characters of "cat:main".
TEST_F(DepotStorageTest, IdentifierTextFitsTheBuffer)
{
    const fs::path package = make_package("p.kav", package_entries(simple_lom("cat", "main")));
    struct Case {
        long length;
        std::string expected;
    };
    const Case cases[] = { { 1, "" }, { 5, "cat:" }, { 8, "cat:mai" }, { 9, "cat:main" }, { 40, "cat:main" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        char out[48];
        std::memset(out, '#', sizeof(out));
        ASSERT_EQ(storage().put_module(package.c_str(), out, c.length), 0);
        EXPECT_EQ(std::string(out), c.expected);
        // The '#' bytes beyond the given length must be unchanged, so nothing was written past the
        // end.
        EXPECT_EQ(std::string(out + c.length, sizeof(out) - c.length), std::string(sizeof(out) - c.length, '#'));
    }
    char untouched[4] = "abc";
    // With length 0 there is no room even for a terminator, so the buffer is left alone. The
    // import itself still succeeds, as it does with a null buffer.
    EXPECT_EQ(storage().put_module(package.c_str(), untouched, 0), 0);
    EXPECT_STREQ(untouched, "abc");
    EXPECT_EQ(storage().put_module(package.c_str(), nullptr, 10), 0);
    EXPECT_EQ(storage().check_module_status("cat:main"), 0);

    // A cut never splits a character.
    const fs::path wide = make_package("w.kav", package_entries(simple_lom("каталог", "модуль")));
    // Six bytes leave five for text. Each of these letters takes two bytes in UTF-8, so two of
    // them fit in four, and the fifth byte stays unused rather than hold half a letter.
    char out[6];
    ASSERT_EQ(storage().put_module(wide.c_str(), out, sizeof(out)), 0);
    EXPECT_EQ(std::string(out), "ка");
}

TEST_F(DepotStorageTest, OpenModulesAreKeptUpToTwentySeven)
{
    std::vector<kav::Identifier> ids;
    // All 28 packages name the same module and differ only in their path. They are opened by path,
    // so each one counts as a module of its own.
    for (int i = 0; i < 28; ++i) {
        fs::path package = make_package("m" + std::to_string(i) + ".kav", package_entries(simple_lom("cat", "main")));
        ids.push_back(file_id(package));
    }
    std::shared_ptr<kav::KAVModule> first = open(ids[0]);
    ASSERT_TRUE(first);
    // The same object comes back, so an open module is shared and not read again.
    EXPECT_EQ(open(ids[0]), first);
    // Together with the first one this makes 27 open modules.
    for (int i = 1; i <= 26; ++i)
        ASSERT_TRUE(open(ids[i]));
    EXPECT_EQ(open(ids[0]), first) << "27 modules fit";
    ASSERT_TRUE(open(ids[27]));
    std::shared_ptr<kav::KAVModule> again = open(ids[0]);
    ASSERT_TRUE(again);
    // The test still holds the first module, so its address cannot be used again and two different
    // pointers really mean two objects.
    EXPECT_NE(again, first) << "the 28th emptied the map";
}

TEST_F(DepotStorageTest, OpensThroughAliasesAndPaths)
{
    const fs::path package = make_package("p.kav", package_entries(simple_lom("cat", "main")));
    ASSERT_EQ(import(package), 0);
    // The package has no further identifiers, so the import has no alias to write and the test
    // provides the folder itself.
    fs::create_directories(repo() / "alies");
    // Leading spaces and everything after the first line do not count, which leaves "cat:main".
    kav::testing::write_file(repo() / "alies" / "cat-spaced", "  cat:main\nignored line\n");
    // An alias may also hold the path of a package instead of an identifier.
    kav::testing::write_file(repo() / "alies" / "cat-path", package.string());
    // The target of an alias has to be a plain name too; this one would lead out of the db folder.
    kav::testing::write_file(repo() / "alies" / "cat-escape", "cat:../../p");
    kav::testing::write_file(repo() / "alies" / "cat-gone", "cat:gone");

    // A file identifier may have bars in place of the slashes and still means the same path.
    std::wstring bars = package.wstring();
    std::replace(bars.begin(), bars.end(), L'/', L'|');
    struct Case {
        kav::Identifier id;
        bool found;
    };
    const Case cases[] = {
        { { L"cat", L"main" }, true },
        { { L"cat", L"spaced" }, true },
        { { L"cat", L"path" }, true },
        { { L"file", package.wstring() }, true },
        { { L"file", bars }, true },
        { { L"cat", L"escape" }, false },
        { { L"cat", L"gone" }, false },
        { { L"cat", L"nothing" }, false },
        { { L"cat", L"../../p.kav" }, false },
        { { L"file", (folder() / "missing.kav").wstring() }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kav::to_utf8(c.id.text()));
        std::shared_ptr<kav::KAVModule> module = open(c.id);
        ASSERT_EQ(static_cast<bool>(module), c.found);
        if (module) {
            // However the module was reached, it reports the first identifier of its record.
            EXPECT_EQ(module->get_identifier(0), (kav::Identifier { L"cat", L"main" }));
        }
    }
    EXPECT_FALSE(storage().open_module(nullptr));
}

TEST_F(DepotStorageTest, ImportAndDeleteDropModulesOpenedBefore)
{
    Lom one { { { "cat", "main" }, { "cat", "alias" } }, { { "en", "One" } }, {}, {} };
    Lom two = one;
    two.titles = { { "en", "Two" } };
    ASSERT_EQ(import(make_package("one.kav", package_entries(one))), 0);
    // Opened under both names, so that two entries can be out of date after the next import.
    // Holding the old modules also keeps their addresses in use, which makes the pointer
    // comparisons below meaningful.
    std::shared_ptr<kav::KAVModule> before = open({ L"cat", L"main" });
    std::shared_ptr<kav::KAVModule> before_alias = open({ L"cat", L"alias" });
    ASSERT_TRUE(before && before_alias);

    ASSERT_EQ(import(make_package("two.kav", package_entries(two))), 0);
    for (const kav::Identifier& id : { kav::Identifier { L"cat", L"main" }, kav::Identifier { L"cat", L"alias" } }) {
        std::shared_ptr<kav::KAVModule> after = open(id);
        ASSERT_TRUE(after);
        EXPECT_NE(after, before);
        EXPECT_NE(after, before_alias);
        // A different object could still hold old data, so the title shows that the new package
        // was read.
        EXPECT_NE(read_stream(*after->open_metadata()).find("Two"), std::string::npos);
    }
    EXPECT_NE(read_file(repo() / "search" / "cat-main.xml").find("Two"), std::string::npos);

    ASSERT_EQ(storage().del_module("cat:main"), 0);
    // The modules opened since the import have to be dropped as well; otherwise the deleted one
    // would still open here under either name.
    EXPECT_FALSE(open({ L"cat", L"main" }));
    EXPECT_FALSE(open({ L"cat", L"alias" }));
}

TEST_F(DepotStorageTest, DeleteTouchesOnlyPlainNamesOfTheRepository)
{
    // A record that names a file outside the alias folder as a further identifier.
    Lom lom { { { "cat", "main" }, { "cat", "x/../../victim" }, { "file", "victim" } }, {}, {}, {} };
    ASSERT_EQ(import(make_package("p.kav", package_entries(lom))), 0);
    // With this folder in place the second identifier would lead to a real file:
    // alies/cat-x/../../victim goes up to alies, then to the repository, and ends at its victim
    // file.
    fs::create_directories(repo() / "alies" / "cat-x");
    kav::testing::write_file(repo() / "victim", "keep");
    // The name that the third identifier would have as an alias. Names of the file catalog are not
    // aliases, so deletion must leave it.
    kav::testing::write_file(repo() / "alies" / "file-victim", "keep");
    const fs::path outside = make_package("outside.kav", package_entries(simple_lom("cat", "other")));

    struct Case {
        std::wstring text;
        long expected;
    };
    // None of these is a plain catalog and entry of the repository: one is a path outside it, the
    // others hold slashes or dots that lead elsewhere.
    const Case cases[] = {
        { L"file:" + outside.wstring(), -1 },
        { L"cat:../../outside.kav", -1 },
        { L"../repo:x", -1 },
        { L"cat:a/b", -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kav::to_utf8(c.text));
        EXPECT_EQ(storage().del_module(c.text.c_str()), c.expected);
        EXPECT_TRUE(fs::exists(outside));
    }
    // This is the deletion that meets the odd identifiers in the stored record. The package goes,
    // while both files named by them stay.
    ASSERT_EQ(storage().del_module(L"cat:main"), 0);
    EXPECT_FALSE(fs::exists(repo() / "db" / "cat" / "main.zip"));
    EXPECT_EQ(read_file(repo() / "victim"), "keep");
    EXPECT_EQ(read_file(repo() / "alies" / "file-victim"), "keep");
}

// The status says whether the package file exists and nothing more. The stored files here hold
// only the word "stored", which is no archive, and still give 0.
TEST_F(DepotStorageTest, StatusLooksAtThePackageFile)
{
    ASSERT_EQ(import(make_package("p.kav", package_entries(simple_lom("cat", "main")))), 0);
    const std::string long_catalog(200, 'c');
    fs::create_directories(repo() / "db" / long_catalog);
    kav::testing::write_file(repo() / "db" / long_catalog / "x.zip", "stored");
    kav::testing::write_file(repo() / "db" / "bare.zip", "stored");
    // db/cat/../outside.zip leads to this file, so -2 for "cat:../outside" comes from the name and
    // not from a missing file.
    kav::testing::write_file(repo() / "db" / "outside.zip", "stored");
    const fs::path loose = make_package("loose.kav", package_entries(simple_lom("cat", "loose")));
    fs::create_directories(repo() / "alies");
    kav::testing::write_file(repo() / "alies" / "cat-alias", "cat:main");

    struct Case {
        std::string text;
        long expected;
    };
    // An alias is not followed, so "cat:alias" gives -2 although it would open. A text without a
    // colon names a package directly in db, and a file identifier is looked up at its path.
    const Case cases[] = {
        { "cat:main", 0 },
        { "cat:alias", -2 },
        { "cat:none", -2 },
        { "bare", 0 },
        { long_catalog + ":x", 0 },
        { "file:" + loose.string(), 0 },
        { "file:" + (folder() / "none.kav").string(), -2 },
        { "cat:../outside", -2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(storage().check_module_status(c.text.c_str()), c.expected);
    }
    EXPECT_EQ(storage().check_module_status(nullptr), -2);
}

TEST_F(DepotStorageTest, RepositoryBaseCanMove)
{
    const fs::path other = folder() / "other";
    // The new base needs its own db folder before it can take an import.
    fs::create_directories(other / "db");
    storage().set_repository_base(other.wstring().c_str());
    ASSERT_EQ(import(make_package("p.kav", package_entries(simple_lom("cat", "main")))), 0);
    EXPECT_TRUE(fs::exists(other / "db" / "cat" / "main.zip"));
    EXPECT_FALSE(fs::exists(repo() / "db" / "cat"));
}

}

namespace {

TEST_F(DepotStorageTest, ExampleContentImportsAndReadsBack)
{
    std::string id;
    ASSERT_EQ(import(KAV_EXAMPLE_PACKAGE, &id), 0);
    EXPECT_EQ(id, "kavelin-examples:light-and-lenses");
    // Opened by another identifier than the one the import reported, so this goes through the
    // alias.
    std::shared_ptr<kav::KAVModule> module = open({ L"kavelin-examples", L"lenses" });
    ASSERT_TRUE(module);
    EXPECT_EQ(module->get_error_code(), kav::module_no_error);
    EXPECT_TRUE(module->get_organizations());
    EXPECT_EQ(read_stream(*module->open_tech_data()).rfind("<?xml", 0), 0u);
    // A search from the end that may start only at position 0 is a test for the beginning of the
    // text: here the signature of a PNG file, below that of a JPEG file.
    EXPECT_EQ(read_stream(*module->open_stream(L"images/lens.png")).rfind("\x89PNG\r\n\x1a\n", 0), 0u);
    EXPECT_EQ(read_stream(*module->open_stream(L"images/rainbow.jpg")).rfind("\xFF\xD8\xFF", 0), 0u);
    EXPECT_NE(read_stream(*module->open_stream(L"scene.xml")).find("images/rainbow.jpg"), std::string::npos);

    void* search = storage().open_find(L"<search><simple><string>lens</string></simple></search>", 0);
    const kav::find_result* hit = storage().first_find(search);
    ASSERT_TRUE(hit && hit->titles);
    // The second title of the record, so titles beyond the first reach the hit unchanged.
    EXPECT_EQ(std::wstring(hit->titles[1][1]), L"Свет и линзы");
    storage().close_find(search);
}

TEST_F(DepotStorageTest, FurtherIdentifiersDoNotTakeOverOtherModulesAliases)
{
    Lom first { { { "cat", "first" }, { "isbn", "1-2" } }, { { "en", "First" } }, {}, {} };
    // The newcomer lists the first module's alias and its very identifier.
    Lom newcomer { { { "cat", "new" }, { "isbn", "1-2" }, { "cat", "first" }, { "isbn", "3-4" } }, { { "en", "New" } }, {},
        {} };
    ASSERT_EQ(import(make_package("first.kav", package_entries(first))), 0);
    // The order of the two imports matters: the names that both claim already belong to the first
    // module.
    ASSERT_EQ(import(make_package("new.kav", package_entries(newcomer))), 0);
    EXPECT_EQ(read_file(repo() / "alies" / "isbn-1-2"), "cat:first");
    EXPECT_EQ(read_file(repo() / "alies" / "isbn-3-4"), "cat:new");
    // "cat:first" is itself a stored module, and an alias file of that name would point away from
    // it.
    EXPECT_FALSE(fs::exists(repo() / "alies" / "cat-first"));
    // Modules opened earlier could answer for the alias files, so a new storage has to read them
    // from disk.
    m_storage = m_plugin.open_storage(); // nothing kept from the imports
    for (const auto& [id, owner] : { std::pair { kav::Identifier { L"isbn", L"1-2" }, L"first" },
             std::pair { kav::Identifier { L"cat", L"first" }, L"first" },
             std::pair { kav::Identifier { L"isbn", L"3-4" }, L"new" } }) {
        SCOPED_TRACE(kav::to_utf8(id.text()));
        std::shared_ptr<kav::KAVModule> module = open(id);
        ASSERT_TRUE(module);
        EXPECT_EQ(module->get_identifier(0), (kav::Identifier { L"cat", owner }));
    }

    // The owner imported again still writes its alias; deleting the newcomer
    // leaves it.
    kav::testing::write_file(repo() / "alies" / "isbn-1-2", "cat:first\n");
    ASSERT_EQ(import(folder() / "first.kav"), 0);
    EXPECT_EQ(read_file(repo() / "alies" / "isbn-1-2"), "cat:first");
    ASSERT_EQ(storage().del_module("cat:new"), 0);
    // Only isbn-3-4 belonged to the newcomer. Its record lists isbn:1-2 as well, but the alias
    // file names another owner and so stays.
    EXPECT_EQ(files_below(repo() / "alies"), std::vector<std::string> { "isbn-1-2" });

    // Once its owner is gone, the alias is free to take.
    ASSERT_EQ(storage().del_module("cat:first"), 0);
    EXPECT_EQ(files_below(repo() / "alies"), std::vector<std::string> {});
    ASSERT_EQ(import(folder() / "new.kav"), 0);
    EXPECT_EQ(read_file(repo() / "alies" / "isbn-1-2"), "cat:new");
    // The module first is no longer stored, so even its identifier may now become an alias of the
    // newcomer.
    EXPECT_EQ(read_file(repo() / "alies" / "cat-first"), "cat:new");
}

/// A package whose entry at name holds about padding bytes more before its
/// last end tag: empty elements (each one a node to a parser) or one comment.
/// Deflated, it takes little room.
fs::path padded_package(const fs::path& path, std::vector<ZipEntry> entries, const std::string& name,
    std::size_t padding, bool elements = true)
{
    for (ZipEntry& entry : entries) {
        if (entry.name != name)
            continue;
        std::string pad;
        if (elements) {
            pad.reserve(padding);
            // Each element has four bytes, so the result exceeds the padding by at most three.
            while (pad.size() < padding)
                pad += "<x/>";
        } else {
            // The comment marks take seven bytes, so the result is exactly as long as asked. The
            // padding must be at least 7, or the unsigned subtraction wraps round.
            pad = "<!--" + std::string(padding - 7, ' ') + "-->";
        }
        // Before the last end tag the padding is still inside the root element, and the text stays
        // well-formed.
        entry.data.insert(entry.data.rfind("</"), pad);
    }
    write_zip(path, entries);
    return path;
}

TEST_F(DepotStorageTest, OversizedRecordsAreRefusedBeforeTheyAreParsed)
{
    const std::size_t over = static_cast<std::size_t>(kav::max_xml_entry_size);
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
        std::string padded;
        long expected;
    };
    const Lom lom = simple_lom("cat", "main");
    std::vector<ZipEntry> record_only = { { "META-INF/manifest.xml", lom.xml() } };
    const Case cases[] = {
        // 8 MiB of record, two million elements, in a package of a few KiB.
        { "record", record_only, "META-INF/manifest.xml", -3 },
        // The manifest is refused as a malformed one: the record below it serves.
        { "manifest", package_entries(lom), "imsmanifest.xml", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Twice the limit, so the entry is clearly too large whatever the record itself adds.
        const fs::path package = padded_package(folder() / "padded.kav", c.entries, c.padded, 2 * over);
        // The package is far below the limit, so its file size gives no reason to refuse it; only
        // the unpacked entry does.
        ASSERT_LT(fs::file_size(package), over / 10);
        // Runs the import under a bound of 60 seconds and 1 GiB, so that parsing millions of
        // elements shows as a missing result.
        const std::optional<int> result = run_bounded(
            [&] {
                m_storage = m_plugin.open_storage();
                // The code is passed back negated, -3 as 3, and turned round again for the
                // comparison.
                return static_cast<int>(-storage().put_module(package.c_str(), nullptr, 0));
            },
            60, 1024ull << 20);
        ASSERT_TRUE(result) << "the import did not end within its time and memory";
        EXPECT_EQ(-*result, c.expected);
        EXPECT_EQ(fs::exists(repo() / "search" / "cat-main.xml"), c.expected == 0);
        // What a successful case stored would otherwise look like the result of the next one.
        fs::remove_all(repo() / "search");
        fs::remove_all(repo() / "db" / "cat");
    }
    // Just within the limit is a record.
    const std::string fits = lom.xml();
    // The padding is the limit less the length of the record, so the padded entry has exactly the
    // limit as its size. That is still accepted, and one byte more would be over.
    const fs::path package
        = padded_package(folder() / "fits.kav", record_only, "META-INF/manifest.xml", over - fits.size(), false);
    EXPECT_EQ(import(package), 0);
    EXPECT_EQ(fs::file_size(repo() / "search" / "cat-main.xml"), over);
}

}
