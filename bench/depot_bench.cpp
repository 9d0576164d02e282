// The depot storage plug-in against the libraries it is built on.
//
// DepotEntryRead: every entry of a 50 MiB package (read through the file, as
// packages above 22 MiB are) through the module's entry streams, against
// minizip reading the same entries of the same file directly.
//
// DepotSimpleSearch: one simple search, walked to its end, over a search folder
// of 10,000 records, against reading each record file whole and parsing it
// from memory with libxml2 and the options the depot parses records with.
//
// SmallEntryRead: opening and reading 10,000 entries of about 90 bytes of one
// package through the module (which holds a package this small in memory),
// against minizip with one handle on the package's bytes in memory and an
// index of the entry names made beforehand.
//
// DepotImport: importing a package of about 20 MiB in 7,000 entries into a
// repository, against copying the package into the repository, reading and
// parsing its manifest with minizip and libxml2 and writing the search record.
//
// depot.plg is loaded as its users load it; the data is made once per run in a
// folder of its own below TMPDIR and removed at exit.
#include "bench/work_folder.h"
#include "platform/win32/library.h"
#include "src/identifier.h"
#include "src/module.h"
#include "src/module_manager.h"
#include "src/rtl/stream.h"
#include "src/xml_namespaces.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <libxml/parser.h>
#include <memory>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Read buffer size for both sides of DepotEntryRead. A full 256 KiB entry takes at least four
// reads of this size plus the one that returns 0.
constexpr std::size_t k_block = 64 * 1024;
constexpr std::uint64_t k_package_size = 50ull * 1024 * 1024;
constexpr std::size_t k_entry_size = 256 * 1024;
constexpr int k_records = 10'000;

// Ends the process when the set-up cannot be made, so callers need no code for a result after it.
// abort runs no static destructors, so the Remove object in work_folder() does not get to delete
// the folder.
void fail(const std::string& what)
{
    std::fprintf(stderr, "depot bench: %s\n", what.c_str());
    std::abort();
}

/// The run's own folder, removed at exit.
const fs::path& work_folder()
{
    // Made on the first call, so the builders below can ask for the path in whatever order the
    // cases run.
    static const fs::path folder = [] {
        return bench::make_work_folder("kav-depot-bench");
    }();
    // Constructed after folder and therefore destroyed before it, so the path is still alive when
    // the destructor uses it. The error_code overload keeps a failed removal from throwing out of
    // a destructor.
    static const struct Remove {
        ~Remove()
        {
            std::error_code error;
            fs::remove_all(folder, error);
        }
    } remove;
    return folder;
}

// Owns the loaded plug-in together with the storage object it hands out. The storage must go first
// and the library second, and copying is off because a second owner would release both again.
class Depot {
public:
    Depot()
        : m_library(LoadLibraryA(KAV_DEPOT_PLUGIN))
    {
        using open_storage_fn = kav::KAVModuleManager* (*)(void*, void*);
        // A library that did not load and a missing open_storage export both leave open null, so
        // one check covers the two cases.
        auto open = m_library ? reinterpret_cast<open_storage_fn>(GetProcAddress(m_library, "open_storage")) : nullptr;
        if (!open)
            fail("depot.plg does not load");
        m_storage.reset(open(nullptr, nullptr));
        if (!m_storage)
            fail("no storage");
    }
    ~Depot()
    {
        // Members are destroyed after the destructor body, which would be after FreeLibrary. The
        // explicit reset ends the storage while the code that created it is still mapped.
        m_storage.reset();
        FreeLibrary(m_library);
    }
    Depot(const Depot&) = delete;
    Depot& operator=(const Depot&) = delete;

    kav::KAVModuleManager& storage() { return *m_storage; }

private:
    HMODULE m_library;
    std::unique_ptr<kav::KAVModuleManager> m_storage;
};

Depot& depot()
{
    // Loaded on first use and shared by the kavelin cases; the baselines do not call this, so a
    // run filtered to them does not load the plug-in. Because the storage is shared, its
    // repository base stays as the last case left it, and a case that needs one sets its own.
    static Depot s_depot;
    return s_depot;
}

// Builds the manifest and search record for one number. Catalog "bench" and entry "module-N"
// determine names used elsewhere: number 7 gives the id "bench:module-7" and the record file
// "bench-module-7.xml", which the import case checks. A change to either string has to be carried
// over there. Number 0 counts as an optics record, since 0 % 10 is 0.
std::string lom_record(int number)
{
    const std::string n = std::to_string(number);
    // One record in ten is about optics, the word the search looks for.
    const std::string subject = number % 10 == 0 ? "Optics" : "Mechanics";
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lom xmlns=\"") + kav::lom_namespace
        + "\">\n  <general>\n    <identifier>\n      <catalog>bench</catalog>\n      <entry>module-" + n
        + "</entry>\n    </identifier>\n    <title>\n      <string language=\"en\">" + subject + " lesson " + n
        + "</string>\n      <string language=\"de\">Lektion " + n
        + "</string>\n    </title>\n    <language>en</language>\n    <description>\n      <string language=\"en\">"
          "A lesson of the physics course with experiments, images and a short test.</string>\n"
          "    </description>\n    <keyword>\n      <string language=\"en\">physics</string>\n    </keyword>\n"
          "  </general>\n  <lifecycle>\n    <version>\n      <string language=\"x-none\">1.0</string>\n"
          "    </version>\n  </lifecycle>\n</lom>\n";
}

/// The package and the names of its entries in directory order.
struct Package {
    fs::path path;
    std::vector<std::string> entries;
};

/// Entries of 256 KiB, every other one deflated (text-like bytes that shrink to
/// about a third) and the rest stored, until the file holds 50 MiB.
const Package& package()
{
    // The lambda runs once per process, so repeated calls of a case, and both sides of the
    // comparison, read the same file.
    static const Package s_package = [] {
        Package made { work_folder() / "big.kav", {} };
        zipFile zip = zipOpen64(made.path.c_str(), APPEND_STATUS_CREATE);
        if (!zip)
            fail("cannot make the package");
        // Method 0 stores the bytes unchanged. The last argument asks for a Zip64 block in the
        // local header, which entries of 256 KiB do not need for their size. Names are recorded
        // only after the entry is closed, so the list matches the directory order that the
        // baseline walks.
        auto add = [&](const std::string& name, const std::string& data, bool deflate) {
            zip_fileinfo info {};
            if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                    deflate ? Z_DEFLATED : 0, deflate ? Z_DEFAULT_COMPRESSION : 0, 1)
                    != ZIP_OK
                || zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) != ZIP_OK
                || zipCloseFileInZip(zip) != ZIP_OK)
                fail("cannot write " + name);
            made.entries.push_back(name);
        };
        add("META-INF/manifest.xml", lom_record(0), true);
        std::uint64_t written = 0;
        // A fixed seed makes the same bytes in each run, so timings of different runs concern the
        // same package.
        std::uint32_t seed = 12345;
        std::string data(k_entry_size, '\0');
        // The loop is steered by the size of the file on disk, because the deflated size of an
        // entry is not known beforehand. The last entry may carry the file somewhat past 50 MiB.
        for (int i = 0; written < k_package_size; ++i) {
            const bool deflate = i % 2 == 0;
            for (char& c : data) {
                // A linear congruential step modulo 2^32. The low bits of such a generator repeat
                // after short periods, so the top byte is taken. For deflated entries % 8 leaves
                // the letters a to h, three bits of information in each eight-bit byte, which is
                // why they shrink to a bit over 3/8 of their size.
                seed = seed * 1664525u + 1013904223u;
                // Deflated entries: a small alphabet; stored ones: any byte.
                c = deflate ? static_cast<char>('a' + (seed >> 24) % 8) : static_cast<char>(seed >> 24);
            }
            add("media/part" + std::to_string(i) + ".bin", data, deflate);
            // What the zip writer still buffers is a few KiB at most.
            std::error_code error;
            written = fs::file_size(made.path, error);
        }
        // Closing writes the central directory, without which a reader finds no entries.
        if (zipClose(zip, nullptr) != ZIP_OK)
            fail("cannot close the package");
        return made;
    }();
    return s_package;
}

// Reads until the stream returns 0 and gives the number of bytes seen. The block belongs to the
// caller and must not be empty, as a request for 0 bytes would look like the end of the stream.
std::uint64_t read_to_end(kav::Stream& stream, std::vector<char>& block)
{
    std::uint64_t total = 0;
    while (std::uint64_t count = stream.read(block.data(), block.size()))
        total += count;
    return total;
}

void DepotEntryRead_kavelin(benchmark::State& state)
{
    // Called before the timed loop, so that making the package is not measured.
    const Package& data = package();
    const kav::Identifier id { L"file", data.path.wstring() };
    // Opened once, outside the loop: the case measures opening and reading entry streams, not
    // opening the package. The returned module can be non-null and still carry an error, hence the
    // two checks.
    std::shared_ptr<kav::KAVModule> module = depot().storage().open_module(&id);
    if (!module || module->get_error_code() != kav::module_no_error) {
        state.SkipWithError("the package does not open");
        return;
    }
    std::vector<std::wstring> names;
    // Widening character by character is enough because the entry names made above are plain
    // ASCII.
    for (const std::string& name : data.entries)
        names.emplace_back(name.begin(), name.end());
    std::vector<char> block(k_block);
    // Summed over all iterations and not reset, since SetBytesProcessed expects the total for the
    // whole run.
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        for (const std::wstring& name : names) {
            std::shared_ptr<kav::Stream> stream = module->open_stream(name.c_str());
            if (!stream) {
                state.SkipWithError("an entry does not open");
                return;
            }
            bytes += read_to_end(*stream, block);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void DepotEntryRead_baseline(benchmark::State& state)
{
    const Package& data = package();
    unzFile archive = unzOpen64(data.path.c_str());
    if (!archive) {
        state.SkipWithError("the package does not open");
        return;
    }
    std::vector<char> block(k_block);
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        // The cheapest way through every entry: in directory order, no lookups.
        for (int status = unzGoToFirstFile(archive); status == UNZ_OK; status = unzGoToNextFile(archive)) {
            if (unzOpenCurrentFile(archive) != UNZ_OK) {
                state.SkipWithError("an entry does not open");
                unzClose(archive);
                return;
            }
            // unzReadCurrentFile returns 0 at the end of the entry and a negative number on an
            // error. A negative count is true as a condition, so it has to be caught inside the
            // loop before it is added as an unsigned value.
            while (int count = unzReadCurrentFile(archive, block.data(), static_cast<unsigned>(block.size()))) {
                if (count < 0)
                    break;
                bytes += static_cast<std::uint64_t>(count);
            }
            unzCloseCurrentFile(archive);
        }
        benchmark::ClobberMemory();
    }
    unzClose(archive);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

/// A repository whose search folder holds the records.
const fs::path& search_repository()
{
    static const fs::path s_root = [] {
        const fs::path root = work_folder() / "repository";
        fs::create_directories(root / "search");
        for (int i = 0; i < k_records; ++i) {
            // The file name joins catalog and entry of the record with a hyphen, the same form the
            // import case expects from the depot.
            std::ofstream out(root / "search" / ("bench-module-" + std::to_string(i) + ".xml"), std::ios::binary);
            out << lom_record(i);
            if (!out)
                fail("cannot write a record");
        }
        return root;
    }();
    return s_root;
}

void DepotSimpleSearch_kavelin(benchmark::State& state)
{
    kav::KAVModuleManager& storage = depot().storage();
    // Set on each call because the import case points the shared storage at another repository.
    storage.set_repository_base(search_repository().wstring().c_str());
    std::int64_t hits = 0;
    for (auto _ : state) {
        // The query is an XML text asking for "Optics" in a simple search. The handle it yields
        // serves first_find and next_find until close_find ends the search, and a null hit marks
        // the end of the results.
        void* search = storage.open_find(L"<search><simple><string>Optics</string></simple></search>", 0);
        for (const kav::find_result* hit = storage.first_find(search); hit; hit = storage.next_find(search))
            ++hits;
        storage.close_find(search);
    }
    // Numbers 0, 10, 20 up to 9990 carry the word, so one search must give 10,000 / 10 = 1,000
    // hits and three iterations 3,000. A faster search that loses records is thus reported as an
    // error, not as a gain.
    if (hits != static_cast<std::int64_t>(state.iterations()) * (k_records / 10))
        state.SkipWithError("the search missed records");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * k_records);
}

void DepotSimpleSearch_baseline(benchmark::State& state)
{
    const fs::path folder = search_repository() / "search";
    // The parser may keep short texts inside the nodes, must not touch the network and prints no
    // messages. These have to stay in step with what the depot uses, or the two sides do different
    // work.
    constexpr int options = XML_PARSE_COMPACT | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::vector<char> bytes;
    std::int64_t parsed = 0;
    for (auto _ : state) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            std::FILE* file = std::fopen(entry.path().c_str(), "rb");
            // A file that cannot be opened is passed over here and shows up as a shortfall in the
            // count checked after the loop.
            if (!file)
                continue;
            // clear keeps the capacity, so after the first few records the buffer is reused
            // without a new allocation.
            bytes.clear();
            char block[16384];
            while (std::size_t count = std::fread(block, 1, sizeof(block), file))
                bytes.insert(bytes.end(), block, block + count);
            std::fclose(file);
            xmlDoc* document = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, options);
            // A failed parse gives null and adds 0; xmlFreeDoc accepts null.
            parsed += document != nullptr;
            xmlFreeDoc(document);
        }
    }
    if (parsed != static_cast<std::int64_t>(state.iterations()) * k_records)
        state.SkipWithError("records did not parse");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * k_records);
}

// Adds one complete entry to an open zip or ends the process. The zeroed zip_fileinfo keeps the
// current time out of the header, and the final 0 leaves out the Zip64 block, which limits an
// entry to less than 4 GiB.
void add_entry(zipFile zip, const std::string& name, const std::string& data, bool deflate)
{
    zip_fileinfo info {};
    if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, deflate ? Z_DEFLATED : 0,
            deflate ? Z_DEFAULT_COMPRESSION : 0, 0)
            != ZIP_OK
        || zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) != ZIP_OK
        || zipCloseFileInZip(zip) != ZIP_OK)
        fail("cannot write " + name);
}

/// 10,000 deflated entries of about 90 bytes after the module's record.
const Package& small_package()
{
    static const Package s_package = [] {
        Package made { work_folder() / "small.kav", {} };
        zipFile zip = zipOpen64(made.path.c_str(), APPEND_STATUS_CREATE);
        if (!zip)
            fail("cannot make the package");
        // The manifest is written but not put into Package::entries, so the timed loops read just
        // the 10,000 small entries and the item count is exactly k_records.
        add_entry(zip, "META-INF/manifest.xml", lom_record(1), true);
        for (int i = 0; i < k_records; ++i) {
            char name[32];
            std::snprintf(name, sizeof(name), "r/%05d.txt", i);
            // The text is 9 characters, the number and 80 times x: entry 0 has 90 bytes, entry
            // 9999 has 93. The number makes the contents differ, and each fits into the 256-byte
            // block of the readers.
            add_entry(zip, name, "resource " + std::to_string(i) + std::string(80, 'x'), true);
            made.entries.push_back(name);
        }
        if (zipClose(zip, nullptr) != ZIP_OK)
            fail("cannot close the package");
        return made;
    }();
    return s_package;
}

void SmallEntryRead_kavelin(benchmark::State& state)
{
    const Package& data = small_package();
    const kav::Identifier id { L"file", data.path.wstring() };
    // As in the large case the module stays open over the loop, so the in-memory copy of the
    // package is not made again for each iteration.
    std::shared_ptr<kav::KAVModule> module = depot().storage().open_module(&id);
    if (!module || module->get_error_code() != kav::module_no_error) {
        state.SkipWithError("the package does not open");
        return;
    }
    std::vector<std::wstring> names;
    for (const std::string& name : data.entries)
        names.emplace_back(name.begin(), name.end());
    char block[256];
    std::int64_t bytes = 0;
    for (auto _ : state) {
        for (const std::wstring& name : names) {
            std::shared_ptr<kav::Stream> stream = module->open_stream(name.c_str());
            if (!stream) {
                state.SkipWithError("an entry does not open");
                return;
            }
            while (std::uint64_t count = stream->read(block, sizeof(block)))
                bytes += static_cast<std::int64_t>(count);
        }
    }
    // Keeps the byte count observable, so the compiler cannot drop the summing.
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * k_records);
}

/// The package's bytes in memory, as the depot holds a small package, served to
/// minizip through its file functions.
struct MemoryFile {
    std::vector<char> bytes;
    std::uint64_t position = 0;

    static voidpf open(voidpf opaque, const void*, int) { return opaque; }
    // Copies what is left if less than size is asked for, and 0 bytes at the end. The subtraction
    // cannot wrap because seek refuses positions beyond the end: with 100 bytes and position 90, a
    // request for 16 copies 10 and leaves position at 100.
    static uLong read(voidpf, voidpf stream, void* buffer, uLong size)
    {
        auto* file = static_cast<MemoryFile*>(stream);
        const std::uint64_t count = std::min<std::uint64_t>(size, file->bytes.size() - file->position);
        std::memcpy(buffer, file->bytes.data() + file->position, static_cast<std::size_t>(count));
        file->position += count;
        return static_cast<uLong>(count);
    }
    // The package is only read; reporting 0 bytes written tells minizip that a write failed.
    static uLong write(voidpf, voidpf, const void*, uLong) { return 0; }
    static ZPOS64_T tell(voidpf, voidpf stream) { return static_cast<MemoryFile*>(stream)->position; }
    // Moves the position and returns 0, or returns -1 and leaves it unchanged. The end itself is
    // allowed: with 100 bytes, offset 0 from the end gives 100, which is how a reader learns the
    // size, while offset 101 from the start is refused.
    static long seek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
    {
        auto* file = static_cast<MemoryFile*>(stream);
        const std::uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0
            : origin == ZLIB_FILEFUNC_SEEK_CUR                      ? file->position
                                                                    : file->bytes.size();
        if (base + offset > file->bytes.size())
            return -1;
        file->position = base + offset;
        return 0;
    }
    // Nothing to release, as the bytes belong to the object and not to the handle.
    static int close(voidpf, voidpf) { return 0; }
    static int error(voidpf, voidpf) { return 0; }

    zlib_filefunc64_def functions()
    {
        // The order is that of the fields in zlib_filefunc64_def, with this as the opaque pointer
        // that open gives back.
        return { &open, &read, &write, &tell, &seek, &close, &error, this };
    }
};

void SmallEntryRead_baseline(benchmark::State& state)
{
    const Package& data = small_package();
    MemoryFile memory;
    {
        std::ifstream in(data.path, std::ios::binary);
        memory.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    zlib_filefunc64_def functions = memory.functions();
    // The path is a formality here, since MemoryFile::open ignores it and serves the bytes read
    // above.
    unzFile archive = unzOpen2_64(data.path.c_str(), &functions);
    if (!archive) {
        state.SkipWithError("the package does not open");
        return;
    }
    // Maps a name to its place in the central directory. With it unzGoToFilePos64 jumps straight
    // to an entry, where unzLocateFile would compare names one after another through up to 10,001
    // entries.
    std::unordered_map<std::string, unz64_file_pos> index;
    char name[256];
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK; status = unzGoToNextFile(archive)) {
        unz64_file_pos position {};
        if (unzGetCurrentFileInfo64(archive, nullptr, name, sizeof(name), nullptr, 0, nullptr, 0) == UNZ_OK
            && unzGetFilePos64(archive, &position) == UNZ_OK)
            index.emplace(name, position);
    }
    char block[256];
    std::int64_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& entry : data.entries) {
            auto found = index.find(entry);
            // The order matters: the iterator is used only once it is known to be valid, and
            // unzOpenCurrentFile opens the entry that the jump has just selected.
            if (found == index.end() || unzGoToFilePos64(archive, &found->second) != UNZ_OK
                || unzOpenCurrentFile(archive) != UNZ_OK) {
                state.SkipWithError("an entry does not open");
                unzClose(archive);
                return;
            }
            while (int count = unzReadCurrentFile(archive, block, sizeof(block))) {
                if (count < 0)
                    break;
                bytes += count;
            }
            unzCloseCurrentFile(archive);
        }
    }
    unzClose(archive);
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * k_records);
}

// 7,000 times 3,000 is 21,000,000 bytes, about 20.03 MiB before headers. That stays below the 22
// MiB above which packages are read through the file, so raising either number can change what the
// case measures.
constexpr int k_import_entries = 7'000;
constexpr std::size_t k_import_entry_size = 3'000;

/// About 20 MiB: the module's record, then 7,000 stored entries of 3,000
/// bytes that do not shrink.
const fs::path& import_package()
{
    static const fs::path s_path = [] {
        const fs::path path = work_folder() / "import.kav";
        zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
        if (!zip)
            fail("cannot make the package");
        // Number 7 fixes the id and file names that both import cases use.
        add_entry(zip, "META-INF/manifest.xml", lom_record(7), true);
        std::uint32_t seed = 777;
        std::string data(k_import_entry_size, '\0');
        for (int i = 0; i < k_import_entries; ++i) {
            for (char& c : data) {
                seed = seed * 1664525u + 1013904223u;
                c = static_cast<char>(seed >> 24);
            }
            add_entry(zip, "media/item" + std::to_string(i) + ".bin", data, false);
        }
        if (zipClose(zip, nullptr) != ZIP_OK)
            fail("cannot close the package");
        return path;
    }();
    return s_path;
}

/// An empty repository of its own for each side.
fs::path import_repository(const char* name)
{
    const fs::path root = work_folder() / name;
    std::error_code error;
    fs::remove_all(root, error);
    fs::create_directories(root / "db");
    return root;
}

/// Writes the imports' data out before the next case runs (outside the timed
/// loop, on both sides): the cases of this file run interleaved, and the tens of
/// megabytes an import leaves to be written would otherwise slow whichever case
/// reads the disk next.
void settle_writes()
{
    ::sync();
}

void DepotImport_kavelin(benchmark::State& state)
{
    const fs::path& package = import_package();
    const fs::path root = import_repository("import-kavelin");
    kav::KAVModuleManager& storage = depot().storage();
    storage.set_repository_base(root.wstring().c_str());
    char id[260];
    for (auto _ : state) {
        // Returns 0 on success and fills id with the identifier of the stored module, which is
        // compared after the loop.
        if (storage.put_module(package.c_str(), id, sizeof(id)) != 0) {
            state.SkipWithError("the import failed");
            return;
        }
    }
    // Checks the result once, outside the timing: the identifier must come from the manifest, and
    // the search record must exist under the name built from it.
    if (std::strcmp(id, "bench:module-7") != 0 || !fs::exists(root / "search" / "bench-module-7.xml"))
        state.SkipWithError("the import stored something else");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(package)));
    settle_writes();
}

void DepotImport_baseline(benchmark::State& state)
{
    const fs::path& package = import_package();
    const fs::path root = import_repository("import-baseline");
    fs::create_directories(root / "db" / "bench");
    fs::create_directories(root / "search");
    // The two paths follow from catalog "bench" and entry "module-7" in the manifest, so this side
    // writes a package and a record of its own as the import does.
    const fs::path stored = root / "db" / "bench" / "module-7.zip";
    const fs::path record = root / "search" / "bench-module-7.xml";
    constexpr int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::vector<char> manifest;
    for (auto _ : state) {
        // From the second iteration on the target exists, and without overwrite_existing copy_file
        // would throw.
        fs::copy_file(package, stored, fs::copy_options::overwrite_existing);
        unzFile archive = unzOpen64(package.c_str());
        // Short-circuiting keeps a null archive from reaching the later calls. The manifest is the
        // first entry of the package, so the name search ends at once.
        if (!archive || unzLocateFile(archive, "META-INF/manifest.xml", 0) != UNZ_OK
            || unzOpenCurrentFile(archive) != UNZ_OK) {
            state.SkipWithError("no manifest");
            unzClose(archive);
            return;
        }
        manifest.clear();
        char block[16384];
        while (int count = unzReadCurrentFile(archive, block, sizeof(block))) {
            if (count < 0)
                break;
            manifest.insert(manifest.end(), block, block + count);
        }
        unzCloseCurrentFile(archive);
        unzClose(archive);
        // The tree is not used further: parsing is part of the work an import does, and a null
        // result stops the case. The record is then written from the manifest's bytes as read, not
        // from the tree.
        xmlDoc* document = xmlReadMemory(manifest.data(), static_cast<int>(manifest.size()), nullptr, nullptr, options);
        if (!document) {
            state.SkipWithError("the manifest does not parse");
            return;
        }
        xmlFreeDoc(document);
        std::FILE* file = std::fopen(record.c_str(), "wb");
        if (!file || std::fwrite(manifest.data(), 1, manifest.size(), file) != manifest.size()) {
            state.SkipWithError("the record is not written");
            if (file)
                std::fclose(file);
            return;
        }
        std::fclose(file);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(package)));
    // Placed after the byte count and outside the loop, so flushing counts for neither side.
    settle_writes();
}

}

// The part before the slash pairs the two sides of a comparison. Time is CPU time by default, so
// waiting for the disk weighs less in the chosen iteration counts than the work itself.
BENCHMARK(DepotEntryRead_kavelin)->Name("DepotEntryRead/kavelin")->Unit(benchmark::kMillisecond);
BENCHMARK(DepotEntryRead_baseline)->Name("DepotEntryRead/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(DepotSimpleSearch_kavelin)->Name("DepotSimpleSearch/kavelin")->Unit(benchmark::kMillisecond);
BENCHMARK(DepotSimpleSearch_baseline)->Name("DepotSimpleSearch/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(SmallEntryRead_kavelin)->Name("SmallEntryRead/kavelin")->Unit(benchmark::kMillisecond);
BENCHMARK(SmallEntryRead_baseline)->Name("SmallEntryRead/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(DepotImport_kavelin)->Name("DepotImport/kavelin")->Unit(benchmark::kMillisecond);
BENCHMARK(DepotImport_baseline)->Name("DepotImport/baseline")->Unit(benchmark::kMillisecond);
