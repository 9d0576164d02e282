// OrganizerModuleList: the organizer's list of a storage of 1,000 modules,
// from picking the storage in its tree to the list shown (the entries in view
// made and the window's events, layout and painting handled), off screen, with
// the depot adapter and depot.plg as the organizer loads them, against depot.plg
// enumerating and parsing the same 1,000 search records itself (open_find,
// first_find, next_find).
//
// The program folder (languages, settings, plug-ins), the repository and its
// depot.ini are made once per run in a folder of their own below TMPDIR,
// which is the current folder from then on and is removed at exit.
#include "bench/bench_repository.h"
#include "organizer/main_form.h"
#include "organizer/plugin_owner.h"
#include "organizer/wide_text.h"
#include "src/module_manager.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int k_modules = 1'000;
constexpr wchar_t k_list_all[] = L"<search><simple><string></string></simple></search>";

/// The program folder (languages, settings, plug-ins) holding the repository of 1,000 modules, the current folder
/// while it lives; depot.plg is loaded over it. Removed at exit.
bench::Repository& program()
{
    static bench::Repository s_program(bench::make_work_folder("kav-organizer-bench"));
    static const bool s_filled = [] {
        const fs::path& folder = s_program.folder();
        fs::copy(ORGANIZER_LANG_SOURCE, folder / "lang");
        fs::copy_file(ORGANIZER_SETTINGS, folder / "Settings.ini");
        fs::create_directories(folder / "plugins");
        for (const char* file : { KAV_DEPOT_ADAPTER, KAV_PLAYER_ACCESS })
            fs::copy_file(file, folder / "plugins" / fs::path(file).filename());
        fs::copy_file(KAV_DEPOT_PLUGIN, folder / "plugins" / "depot.plg");
        bench::write_search_records(folder / "repo" / "search", k_modules);
        return true;
    }();
    static_cast<void>(s_filled);
    return s_program;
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
    void fail(const QString&, const QString&) override {}
    QStringList chooseImportFiles(const QString&) override { return {}; }
};

void OrganizerModuleList_kavelin(benchmark::State& state)
{
    const std::wstring folder = organizer::WideFromAnsi(program().folder().string()) + L"/";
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
    kav::KAVModuleManager& storage = program().storage();
    std::int64_t listed = 0;
    for (auto _ : state) {
        void* search = storage.open_find(k_list_all, 0);
        for (const kav::find_result* hit = storage.first_find(search); hit; hit = storage.next_find(search)) {
            benchmark::DoNotOptimize(hit->identifiers[0][0]);
            ++listed;
        }
        storage.close_find(search);
    }
    if (listed != static_cast<std::int64_t>(state.iterations()) * k_modules)
        state.SkipWithError("the depot did not find every module");
}

}

BENCHMARK(OrganizerModuleList_kavelin)->Name("OrganizerModuleList/kavelin")->Unit(benchmark::kMillisecond);
BENCHMARK(OrganizerModuleList_baseline)->Name("OrganizerModuleList/baseline")->Unit(benchmark::kMillisecond);
