// OrganizerModuleList: the organizer's list of a storage of 1,000 modules,
// from picking the storage in its tree to the list shown (its entries made and
// the window's events, layout and painting handled), off screen, with the
// depot adapter and depot.plg as the organizer loads them, against depot.plg
// enumerating and parsing the same 1,000 search records itself (open_find,
// first_find, next_find).
//
// The program folder (languages, settings, plug-ins), the repository and its
// depot.ini are made once per run in a folder of their own below TMPDIR,
// which is the current folder from then on and is removed at exit.
#include "organizer/main_form.h"
#include "organizer/plugin_owner.h"
#include "organizer/wide_text.h"
#include "platform/win32/library.h"
#include "src/module_manager.h"
#include "src/xml_namespaces.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int k_modules = 1'000;
constexpr wchar_t k_list_all[] = L"<search><simple><string></string></simple></search>";

void fail(const std::string& what)
{
    std::fprintf(stderr, "organizer bench: %s\n", what.c_str());
    std::abort();
}

/// The program folder, holding the repository; the current folder from then on. Removed at exit.
const fs::path& program_folder()
{
    static const fs::path s_folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/kav-organizer-bench-XXXXXX";
        if (!mkdtemp(name.data()))
            fail("no work folder");
        const fs::path folder(name);
        fs::copy(ORGANIZER_LANG_SOURCE, folder / "lang");
        fs::copy_file(ORGANIZER_SETTINGS, folder / "Settings.ini");
        fs::create_directories(folder / "plugins");
        for (const char* file : { KAV_DEPOT_ADAPTER, KAV_PLAYER_ACCESS })
            fs::copy_file(file, folder / "plugins" / fs::path(file).filename());
        fs::copy_file(KAV_DEPOT_PLUGIN, folder / "plugins" / "depot.plg");
        const fs::path root = folder / "repo";
        fs::create_directories(root / "search");
        fs::create_directories(root / "db");
        for (int i = 0; i < k_modules; ++i) {
            const std::string n = std::to_string(i);
            std::ofstream(root / "search" / ("bench-module-" + n + ".xml"), std::ios::binary)
                << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lom xmlns=\"" << kav::lom_namespace
                << "\">\n  <general>\n    <identifier>\n      <catalog>bench</catalog>\n      <entry>module-" << n
                << "</entry>\n    </identifier>\n    <title>\n      <string language=\"en\">Lesson " << n
                << "</string>\n      <string language=\"de\">Lektion " << n
                << "</string>\n    </title>\n    <language>en</language>\n  </general>\n</lom>\n";
        }
        std::ofstream(folder / "depot.ini") << "[common]\nroot=" << root.string() << "\n";
        fs::current_path(folder);
        return folder;
    }();
    static const struct Remove {
        ~Remove()
        {
            std::error_code error;
            fs::current_path("/", error);
            fs::remove_all(s_folder, error);
        }
    } remove;
    return s_folder;
}

QApplication& application()
{
    static int argc = 1;
    static char name[] = "bench_organizer";
    static char* argv[] = { name, nullptr };
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Kept to the end: Qt's clean-up among the exit handlers would run after libraries it needs are gone.
    static QApplication* made = new QApplication(argc, argv);
    return *made;
}

struct NoTray : organizer::TrayIcon {
    bool available() const override { return false; }
    void show(const QString&) override {}
    void hide() override {}
};

struct NoPrompts : organizer::UserPrompts {
    bool ask(const QString&, const QString&) override { return false; }
    void inform(const QString&, const QString&) override {}
    QStringList chooseImportFiles(const QString&) override { return {}; }
};

void OrganizerModuleList_kavelin(benchmark::State& state)
{
    const std::wstring folder = organizer::WideFromAnsi(program_folder().string()) + L"/";
    application();
    std::unique_ptr<organizer::TKAVPluginOwner> owner = organizer::TKAVPluginOwner::Start(folder);
    auto form = std::make_unique<organizer::TOrganizer_MainForm>(*owner, folder, std::make_unique<NoTray>(),
        std::make_unique<NoPrompts>());
    form->show();
    QApplication::processEvents();
    auto* tree = form->findChild<QTreeWidget*>("TreeView_Local_Storage");
    if (!tree || tree->topLevelItemCount() != 1) {
        state.SkipWithError("the organizer shows no storage");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        tree->setCurrentItem(nullptr);
        QApplication::processEvents();
        state.ResumeTiming();
        tree->setCurrentItem(tree->topLevelItem(0));
        QApplication::processEvents();
        if (form->Entries().size() != static_cast<std::size_t>(k_modules)) {
            state.SkipWithError("the organizer did not list every module");
            break;
        }
    }
    form.reset();
    owner.reset();
}

void OrganizerModuleList_baseline(benchmark::State& state)
{
    program_folder();
    HMODULE library = LoadLibraryA(KAV_DEPOT_PLUGIN);
    using open_storage_fn = kav::KAVModuleManager* (*)(void*, void*);
    auto open = library ? reinterpret_cast<open_storage_fn>(GetProcAddress(library, "open_storage")) : nullptr;
    std::unique_ptr<kav::KAVModuleManager> storage(open ? open(nullptr, nullptr) : nullptr);
    if (!storage)
        fail("depot.plg gives no storage");
    storage->set_repository_base((program_folder() / "repo").wstring().c_str());
    std::int64_t listed = 0;
    for (auto _ : state) {
        void* search = storage->open_find(k_list_all, 0);
        for (const kav::find_result* hit = storage->first_find(search); hit; hit = storage->next_find(search)) {
            benchmark::DoNotOptimize(hit->identifiers[0][0]);
            ++listed;
        }
        storage->close_find(search);
    }
    storage.reset();
    FreeLibrary(library);
    if (listed != static_cast<std::int64_t>(state.iterations()) * k_modules)
        state.SkipWithError("the depot did not find every module");
}

}

BENCHMARK(OrganizerModuleList_kavelin)->Name("OrganizerModuleList/kavelin")->Unit(benchmark::kMillisecond);
BENCHMARK(OrganizerModuleList_baseline)->Name("OrganizerModuleList/baseline")->Unit(benchmark::kMillisecond);
