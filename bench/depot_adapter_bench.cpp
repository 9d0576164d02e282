// The organizer's storage adapter against the storage it adapts.
//
// AdapterModuleList: the organizer's listing of a storage of 2,000 modules,
// an empty simple search through query_create and both query_get_element calls
// per element, against walking the same search with the depot storage's own
// open_find, first_find and next_find.
//
// The adapter is loaded as the organizer loads it and links its depot.plg;
// depot.plg finds the repository through ".\depot.ini" of the current folder.
// The data is made once per run in a folder of its own below TMPDIR.
#include "bench/bench_repository.h"
#include "organizer/plugin_interface.h"
#include "platform/win32/library.h"
#include "src/identifier.h"
#include "src/module_manager.h"
#include "src/xml_namespaces.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Both benchmarks run one query over the same generated repository, one through the adapter's
// exported C functions and the other through a storage object opened straight from the plugin. The
// repository, the adapter and the depot are function-local statics, made on first use before the
// timed loop and kept until exit. Making the repository also changes the current folder, so it has
// to happen before the adapter is linked. Each side totals what it listed and reports an error if
// the total is not k_modules per iteration.
constexpr int k_modules = 2'000;
constexpr wchar_t k_list_all[] = L"<search><simple><string></string></simple></search>";

// Ends the process, so callers go on without handling the failed case. It serves setup code that
// has no benchmark state to report an error through.
void fail(const std::string& what)
{
    std::fprintf(stderr, "depot adapter bench: %s\n", what.c_str());
    std::abort();
}

/// The run's folder, with a repository of search records and a depot.ini
/// naming it; the current folder from then on. Removed at exit.
const fs::path& repository()
{
    // Completed before the Remove object below, and statics are destroyed in reverse order, so
    // s_root is still valid when that destructor reads it.
    static const fs::path s_root = [] {
        const fs::path folder = bench::make_work_folder("kav-adapter-bench");
        fs::path root = folder / "repository";
        bench::write_search_records(root / "search", k_modules);
        fs::create_directories(root / "db");
        std::ofstream(folder / "depot.ini") << "[common]\nroot=" << root.string() << "\n";
        fs::current_path(folder);
        return root;
    }();
    static const struct Remove {
        ~Remove()
        {
            // With an error code the filesystem calls report failure without throwing, which a
            // destructor at exit must not do. The current folder is left first because it is the
            // one being deleted.
            std::error_code error;
            fs::current_path("/", error);
            fs::remove_all(s_root.parent_path(), error);
        }
    } remove;
    return s_root;
}

// The adapter's entry points with the storage opened through them. The pointers are valid only
// while the library stays loaded; -1 stands for no storage yet.
struct AdapterExports {
    void* library = nullptr;
    link_storage_fn link = nullptr;
    storage_open_fn open = nullptr;
    query_create_fn create = nullptr;
    query_count_fn count = nullptr;
    query_get_element_fn element = nullptr;
    query_free_fn free = nullptr;
    std::int32_t storage = -1;
};

const AdapterExports& adapter()
{
    static const AdapterExports s_adapter = [] {
        // Must come before the link and open calls: it writes depot.ini and makes its folder
        // current, which is where depot.plg looks for it.
        repository();
        AdapterExports a;
        a.library = dlopen(KAV_DEPOT_ADAPTER, RTLD_NOW | RTLD_LOCAL);
        if (!a.library)
            fail("the adapter does not load");
        a.link = reinterpret_cast<link_storage_fn>(dlsym(a.library, "link_storage"));
        a.open = reinterpret_cast<storage_open_fn>(dlsym(a.library, "storage_open"));
        a.create = reinterpret_cast<query_create_fn>(dlsym(a.library, "query_create"));
        a.count = reinterpret_cast<query_count_fn>(dlsym(a.library, "query_count"));
        a.element = reinterpret_cast<query_get_element_fn>(dlsym(a.library, "query_get_element"));
        a.free = reinterpret_cast<query_free_fn>(dlsym(a.library, "query_free"));
        if (!a.link || !a.link(nullptr))
            fail("the adapter does not link depot.plg");
        // A negative handle means the open failed.
        a.storage = a.open(nullptr, 0);
        if (a.storage < 0)
            fail("no storage through the adapter");
        return a;
    }();
    return s_adapter;
}

// Owns the plugin library and one storage from it. Its constructor calls repository(), so that
// static is complete before a static Depot is, and the storage is closed before the folder is
// removed.
class Depot {
public:
    Depot()
        : m_library(LoadLibraryA(KAV_DEPOT_PLUGIN))
    {
        using open_storage_fn = kav::KAVModuleManager* (*)(void*, void*);
        auto open = m_library ? reinterpret_cast<open_storage_fn>(GetProcAddress(m_library, "open_storage")) : nullptr;
        if (!open)
            fail("depot.plg does not load");
        m_storage.reset(open(nullptr, nullptr));
        if (!m_storage)
            fail("no storage");
        // The path is handed over directly here, while the adapter's side finds it through
        // depot.ini.
        m_storage->set_repository_base(repository().wstring().c_str());
    }
    ~Depot()
    {
        // The storage's code lives in the library, so it must be destroyed before the library is
        // freed; left to the member's own destructor, it would go afterwards.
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

// Each iteration creates the query, reads every element in two calls and frees the query, so the
// cost of the search is timed along with the listing.
void AdapterModuleList_kavelin(benchmark::State& state)
{
    const AdapterExports& a = adapter();
    std::int64_t listed = 0;
    for (auto _ : state) {
        std::int32_t query = a.create(a.storage, k_list_all, 0, L"en");
        std::int32_t count = a.count(query);
        for (std::int32_t i = 0; i < count; ++i) {
            // Zeroed, so the first call sees null buffers and gives the lengths. The second call
            // gets buffers of those sizes, which live until the end of this pass.
            query_element element {};
            a.element(query, i, &element);
            std::vector<wchar_t> entry(static_cast<std::size_t>(element.entry_length));
            std::vector<wchar_t> catalog(static_cast<std::size_t>(element.catalog_length));
            std::vector<wchar_t> language(static_cast<std::size_t>(element.language_length));
            std::vector<wchar_t> title(static_cast<std::size_t>(element.title_length));
            element.entry = entry.data();
            element.catalog = catalog.data();
            element.language = language.data();
            element.title = title.data();
            benchmark::DoNotOptimize(a.element(query, i, &element));
        }
        a.free(query);
        listed += count;
    }
    // Ten iterations, for example, must have counted 20,000 elements; a short listing would
    // otherwise pass for a fast one.
    if (listed != static_cast<std::int64_t>(state.iterations()) * k_modules)
        state.SkipWithError("the adapter did not list every module");
}

void AdapterModuleList_baseline(benchmark::State& state)
{
    // Static, so the library and storage are opened once, even if the benchmark function is called
    // several times to settle its iteration count.
    static Depot depot;
    std::int64_t listed = 0;
    for (auto _ : state) {
        void* search = depot.storage().open_find(k_list_all, 0);
        // A null result ends the walk, whether from first_find or next_find, so a search without
        // hits adds nothing to the total.
        for (const kav::find_result* hit = depot.storage().first_find(search); hit;
             hit = depot.storage().next_find(search)) {
            // Reading a character of the identifier keeps the compiler from dropping the use of
            // the hit.
            benchmark::DoNotOptimize(hit->identifiers[0][0]);
            ++listed;
        }
        depot.storage().close_find(search);
    }
    if (listed != static_cast<std::int64_t>(state.iterations()) * k_modules)
        state.SkipWithError("the depot did not find every module");
}

}

BENCHMARK(AdapterModuleList_kavelin)->Name("AdapterModuleList/kavelin")->Unit(benchmark::kMillisecond);
BENCHMARK(AdapterModuleList_baseline)->Name("AdapterModuleList/baseline")->Unit(benchmark::kMillisecond);
