// The module list on the real storage adapter and depot.plg, with packages
// the tests make, and the player-access stand-in talking to a pipe server.
#include "organizer/description.h"
#include "organizer/main_form.h"
#include "organizer/plugin_owner.h"
#include "organizer/plugin_wrappers.h"
#include "organizer/wide_text.h"
#include "platform/win32/pipe.h"
#include "storage/depot/tests/depot_fixture.h"

#include <gtest/gtest.h>

#include "organizer/tests/qt_application.h"

#include "src/tests/test_folder.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

using namespace organizer;
namespace fs = std::filesystem;

namespace {

// The form asks for a tray icon object; this one reports that no tray exists and its calls do
// nothing, so the tests do not depend on the desktop.
struct NoTray : TrayIcon {
    bool available() const override { return false; }
    void show(const QString&) override {}
    void hide() override {}
};

// Messages are collected by kind instead of being shown, because a real dialog would hold the test
// up until somebody closed it.
struct Prompts : UserPrompts {
    bool ask(const QString& text, const QString&) override
    {
        asked.push_back(text);
        // Every question is answered with yes, so deletions go through without further setup.
        return true;
    }
    void inform(const QString& text, const QString&) override { informed.push_back(text); }
    /// Failures, which show with the warning icon.
    void fail(const QString& text, const QString&) override { failed.push_back(text); }
    // No file dialog opens: the import takes whatever list the test stored beforehand.
    QStringList chooseImportFiles(const QString&) override { return files; }
    QStringList files;
    std::vector<QString> asked;
    std::vector<QString> informed;
    std::vector<QString> failed;
};

depot_test::Lom lom(const std::string& entry)
{
    // The English title comes first, so a list that shows the Russian one has chosen it by
    // language and not by position. The description is given in English alone, to exercise the
    // fallback.
    depot_test::Lom record { { { "cat", entry } }, { { "en", "Module " + entry }, { "ru", "Модуль " + entry } }, {}, {} };
    record.extra = "<description><string language=\"en\">About " + entry + "</string></description>";
    return record;
}

// The fixture lays out a small installation in a folder named after the test: languages, settings,
// plugins and an empty repository. It then starts the plugin owner and the main form on it.
class ModuleList : public ::testing::Test {
protected:
    ModuleList()
        : m_program(kav::testing::fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name()))
        , m_current(m_program)
    {
        // Qt needs the application object before the form, the first widget, is created.
        organizer::testing::test_application();
        fs::copy(ORGANIZER_LANG_SOURCE, m_program / "lang");
        fs::copy_file(ORGANIZER_SETTINGS, m_program / "Settings.ini");
        fs::create_directories(m_program / "plugins");
        // These two keep their own file names, while the storage plugin below is copied under the
        // fixed name depot.plg.
        for (const char* file : { KAV_DEPOT_ADAPTER, KAV_PLAYER_ACCESS })
            fs::copy_file(file, m_program / "plugins" / fs::path(file).filename());
        fs::copy_file(KAV_DEPOT_PLUGIN, m_program / "plugins" / "depot.plg");
        fs::create_directories(m_program / "repo" / "db");
        // The root points into the test's own folder, so each test starts with an empty storage
        // and leaves other repositories alone.
        kav::testing::write_file(m_program / "depot.ini", "[common]\nroot=" + (m_program / "repo").string() + "\n");
        // A stored language choice is dropped before the form exists, because the tests expect
        // Russian titles.
        TKAVO_Work(folder()).DeleteRegValue(kOrganizerKey, L"Lang");

        // The owner starts only now, when the plugins and depot.ini are in place.
        m_owner = TKAVPluginOwner::Start(folder());
        auto prompts = std::make_unique<Prompts>();
        // The pointer is kept before the object is moved into the form. The form owns it from then
        // on, so m_prompts may be used only while m_form lives.
        m_prompts = prompts.get();
        m_form = std::make_unique<TOrganizer_MainForm>(*m_owner, folder(), std::make_unique<NoTray>(), std::move(prompts));
        m_form->show();
    }
    ~ModuleList() override
    {
        // The form was given a reference to the owner, so it has to be destroyed first.
        m_form.reset();
        m_owner.reset();
    }

    std::wstring folder() const { return WideFromAnsi(m_program.string()) + L"/"; }

    // The package is written beside the repository, not into it: "alpha" becomes alpha.KAV in the
    // program folder and reaches the storage only through import().
    QString package(const std::string& entry)
    {
        fs::path path = m_program / (entry + ".KAV");
        depot_test::write_zip(path, depot_test::package_entries(lom(entry)));
        return QString::fromStdString(path.string());
    }

    /// Selects the storage and imports packages through the import item.
    void import(const QStringList& files)
    {
        auto* tree = m_form->findChild<QTreeWidget*>("TreeView_Local_Storage");
        // A failed ASSERT returns from this helper only, so the calling test would go on with an
        // unchanged list.
        ASSERT_EQ(tree->topLevelItemCount(), 1);
        tree->setCurrentItem(tree->topLevelItem(0));
        // The list must be set before the action is triggered, because the form asks for the files
        // during the trigger.
        m_prompts->files = files;
        m_form->findChild<QAction*>("mm_Modules_Import")->trigger();
    }

    // Titles are read from the widgets, so each entry must have them; this suits short lists. A
    // deleted entry keeps its place until the storage is selected again, so its title would still
    // be returned.
    std::vector<QString> titles() const
    {
        std::vector<QString> out;
        for (const auto& entry : m_form->Entries())
            out.push_back(entry.title->text());
        return out;
    }

    fs::path m_program;
    kav::testing::CurrentFolder m_current;
    std::unique_ptr<TKAVPluginOwner> m_owner;
    Prompts* m_prompts = nullptr;
    std::unique_ptr<TOrganizer_MainForm> m_form;
};

}

TEST_F(ModuleList, ImportThenExpandAndSelect)
{
    auto* tree = m_form->findChild<QTreeWidget*>("TreeView_Local_Storage");
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QString::fromUtf8("Локальное хранилище")) << "the adapter's name, translated";
    // The storage is selected from the start: no click in the tree is needed.
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
    // Import needs a selected storage, and the one storage is selected at the start.
    EXPECT_TRUE(m_form->findChild<QAction*>("mm_Modules_Import")->isEnabled());
    EXPECT_TRUE(m_form->Entries().empty()) << "an empty storage lists nothing";

    import({ package("alpha"), package("beta") });
    ASSERT_EQ(titles(), (std::vector<QString> { QString::fromUtf8("Модуль alpha"), QString::fromUtf8("Модуль beta") }));
    // The import has left the current folder where the fixture set it.
    EXPECT_EQ(QDir::currentPath().toStdString() + "/", m_program.string() + "/");

    const auto& entries = m_form->Entries();
    // A closed entry is 41 pixels high and an open one 200; the tests below compute with both
    // numbers.
    EXPECT_EQ(entries[0].panel->height(), 41);
    m_form->LX_LabelClick(0);
    m_form->LX_LabelClick(1);
    // The layout has to run before positions and widths are compared.
    QApplication::processEvents();
    EXPECT_EQ(entries[0].panel->height(), 200);
    EXPECT_EQ(entries[1].panel->height(), 200) << "two entries open at once";
    EXPECT_TRUE(entries[0].description->isVisible());
    EXPECT_EQ(entries[0].memo->toPlainText(), "About alpha") << "only an English description";
    EXPECT_LE(entries[0].memo->geometry().right(), entries[0].column->geometry().left())
        << "the memo stands left of the entry's buttons";
    EXPECT_GT(entries[0].memo->width(), entries[0].column->width());
    // The last click decides the selection, while entry 0 stays open: being open and being
    // selected are separate states.
    EXPECT_EQ(m_form->SelectedEntry(), 1);
    // A black margin marks the selected entry, so just one of the two may have it.
    EXPECT_EQ(entries[1].margin->palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_NE(entries[0].margin->palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_TRUE(m_form->findChild<QAction*>("tb_Modules_Play")->isEnabled());

    // Clicking an open entry closes it and still selects it, so the selection moves from 1 to 0.
    m_form->LX_LabelClick(0);
    EXPECT_EQ(entries[0].panel->height(), 41);
    EXPECT_FALSE(entries[0].description->isVisible());
    EXPECT_EQ(m_form->SelectedEntry(), 0);
}

TEST_F(ModuleList, ThePlayersInterfaceModuleIsNotListed)
{
    // The player's own screen, stored beside the user's modules as it is on an installed system.
    depot_test::Lom screen { { { "ui-module", "ui.default" } }, { { "en", "Player interface" } }, {}, {} };
    // What matters is the catalog "ui-module" in the identifier; the file is packed and imported
    // like any other module.
    const fs::path interface_package = m_program / "ui.default.kav";
    depot_test::write_zip(interface_package, depot_test::package_entries(screen));
    import({ QString::fromStdString(interface_package.string()), package("alpha") });
    EXPECT_EQ(titles(), (std::vector<QString> { QString::fromUtf8("Модуль alpha") }));
    // The titles alone could miss an entry, so the catalog of each listed element is checked as
    // well.
    for (const auto& entry : m_form->Entries())
        EXPECT_NE(TKAVLocalStoragePlugin::ElementCatalog(entry.element), L"ui-module");
}

// A list longer than its window: the entries scrolled to are there, in order
// without gaps, and an expanded or deleted entry moves those below it.
TEST_F(ModuleList, ALongListShowsEveryEntryScrolledTo)
{
    constexpr int kModules = 40;
    QStringList files;
    // Counting from 10 gives m10 to m49, all with two digits, so the order by name is also the
    // order by number.
    for (int i = 0; i < kModules; ++i)
        files << package("m" + std::to_string(10 + i));
    import(files);
    ASSERT_EQ(m_form->Entries().size(), static_cast<std::size_t>(kModules));
    QApplication::processEvents();
    auto* area = m_form->findChild<QScrollArea*>("sb_Local_Storage_List");
    QScrollBar* bar = area->verticalScrollBar();
    QWidget* view = area->viewport();
    ASSERT_LT(view->height(), kModules * 41) << "the test needs a list longer than its window";
    // A scroll bar's maximum is the content height less the visible height. Forty closed entries
    // make 1640 pixels, so a view of 600 would give 1040.
    EXPECT_EQ(bar->maximum(), kModules * 41 - view->height()) << "the list is as tall as its entries";

    auto top_in_view = [&](int index) {
        const QFrame* panel = m_form->Entries()[static_cast<std::size_t>(index)].panel;
        // An entry far from the visible part may have no widgets yet; -1 then stands for its
        // position and matches none of those expected.
        return panel ? panel->mapTo(view, QPoint(0, 0)).y() : -1;
    };
    // Scrolling must come before the last entry is looked at, since that is what gives it its
    // widgets.
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    const TLX_Module_List_Unit& last = m_form->Entries().back();
    ASSERT_NE(last.panel, nullptr) << "the entry scrolled to has its widgets";
    EXPECT_TRUE(last.title->isVisible());
    EXPECT_EQ(last.title->text(), QString::fromUtf8("Модуль m49"));
    EXPECT_EQ(top_in_view(kModules - 1), view->height() - 41) << "the last entry ends the list";
    EXPECT_EQ(top_in_view(kModules - 2), view->height() - 2 * 41);

    // The one before last is expanded and selected: its margin is black on
    // screen, and the last entry moves down by what it grew.
    m_form->LX_LabelClick(kModules - 2);
    QApplication::processEvents();
    // The opened entry adds 200 - 41 = 159 pixels, so the list is now 1799 high.
    EXPECT_EQ(bar->maximum(), kModules * 41 + (200 - 41) - view->height());
    // The maximum has grown, so the bar has to be moved to the end again.
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    EXPECT_EQ(top_in_view(kModules - 1), view->height() - 41);
    // Above the closed last entry, 41 high, stands the open one with 200, which puts its top 241
    // pixels above the lower edge.
    EXPECT_EQ(top_in_view(kModules - 2), view->height() - 41 - 200);
    // The picture shows what is really painted, which the palette of a widget does not prove.
    const QImage shown = view->grab().toImage();
    // The point lies 2 pixels from the left, inside the margin, and 20 below the top of the open
    // entry. The next point is 20 above the lower edge, inside the last entry, which is not
    // selected.
    EXPECT_EQ(shown.pixelColor(2, view->height() - 41 - 200 + 20), QColor(Qt::black)) << "the selection's margin";
    EXPECT_NE(shown.pixelColor(2, view->height() - 20), QColor(Qt::black));

    // Back at the top, the first entry is deleted: the second takes its row.
    bar->setValue(0);
    QApplication::processEvents();
    m_form->Entries()[0].remove->click();
    QApplication::processEvents();
    // The deleted entry stays in Entries() with its panel hidden, so the others keep their
    // numbers: 1 and 2 now stand at 0 and 41.
    EXPECT_FALSE(m_form->Entries()[0].panel->isVisible());
    EXPECT_EQ(top_in_view(1), 0);
    EXPECT_EQ(top_in_view(2), 41);
    // Thirty-nine rows and the 159 extra pixels of the entry that is still open make 1758.
    EXPECT_EQ(bar->maximum(), (kModules - 1) * 41 + (200 - 41) - view->height());
}

TEST_F(ModuleList, DeleteActsOnTheButtonsEntryOrTheSelection)
{
    import({ package("alpha"), package("beta"), package("gamma") });
    ASSERT_EQ(m_form->Entries().size(), 3u);
    // The selection is deliberately another entry than the one whose button is pressed, so the two
    // ways of choosing a target can be told apart.
    m_form->LX_LabelClick(0);
    m_form->Entries()[2].remove->click();
    ASSERT_EQ(m_prompts->asked.size(), 1u);
    // The question names the module it would delete.
    EXPECT_TRUE(m_prompts->asked[0].endsWith(QString::fromUtf8("\nМодуль gamma")) || m_prompts->asked[0].endsWith("\nModule gamma"))
        << m_prompts->asked[0].toStdString();
    EXPECT_FALSE(m_form->Entries()[2].panel->isVisible()) << "the entry of the pressed button goes";
    EXPECT_TRUE(m_form->Entries()[0].panel->isVisible());

    // Unlike an entry's own button, the tool button has no entry of its own and takes the selected
    // one, here 0.
    m_form->findChild<QAction*>("tb_Modules_Delete")->trigger();
    EXPECT_FALSE(m_form->Entries()[0].panel->isVisible()) << "the tool button deletes the selection";

    // Entry 1 is beta, the only one left. Selecting the storage rebuilds the list with beta at 0,
    // so the old selection 1 lies past the end and becomes -1.
    m_form->LX_LabelClick(1);
    EXPECT_EQ(m_form->SelectedEntry(), 1);
    m_form->SelectStorage(m_form->findChild<QTreeWidget*>("TreeView_Local_Storage")->topLevelItem(0)->text(0).toStdWString());
    EXPECT_EQ(titles(), std::vector<QString> { QString::fromUtf8("Модуль beta") });
    EXPECT_EQ(m_form->SelectedEntry(), -1) << "a selection beyond the new list is cleared";
}

TEST_F(ModuleList, FailedOperationsAreSaidAndTheListStaysTrue)
{
    import({ package("alpha"), package("beta") });
    ASSERT_EQ(m_form->Entries().size(), 2u);
    // A stored package lies at db/<catalog>/<entry>.zip, so alpha of catalog "cat" is
    // db/cat/alpha.zip.
    const fs::path catalog = m_program / "repo" / "db" / "cat";

    // A package the storage cannot remove (a folder stands in its place, which
    // no user can unlink): the entry stays, and so it does after a restart.
    fs::remove(catalog / "alpha.zip");
    fs::create_directories(catalog / "alpha.zip" / "kept");
    m_form->Entries()[0].remove->click();
    ASSERT_EQ(m_prompts->failed.size(), 1u);
    EXPECT_TRUE(m_prompts->failed[0].contains(QString::fromUtf8("Модуль alpha"))) << m_prompts->failed[0].toStdString();
    EXPECT_TRUE(m_form->Entries()[0].panel->isVisible());
    // Selecting the storage again reads the list afresh, which shows that the entry is really
    // still stored and not merely still drawn.
    m_form->SelectStorage(m_form->findChild<QTreeWidget*>("TreeView_Local_Storage")->topLevelItem(0)->text(0).toStdWString());
    EXPECT_EQ(titles(), (std::vector<QString> { QString::fromUtf8("Модуль alpha"), QString::fromUtf8("Модуль beta") }));

    // A corrupt package, and one for a catalog that cannot be made in the
    // repository: both named in one message; the list shows what is stored.
    m_prompts->failed.clear();
    kav::testing::write_file(m_program / "corrupt.kav", "not a zip");
    // A plain file named "other" stands where the catalog folder of the next package would have to
    // be made, so that import fails in the storage and not in the reading of the package.
    kav::testing::write_file(m_program / "repo" / "db" / "other", "a file where a catalog folder would go");
    depot_test::Lom other = lom("gamma");
    other.identifiers = { { "other", "gamma" } };
    depot_test::write_zip(m_program / "gamma.kav", depot_test::package_entries(other));
    import({ QString::fromStdString((m_program / "corrupt.kav").string()),
        QString::fromStdString((m_program / "gamma.kav").string()) });
    ASSERT_EQ(m_prompts->failed.size(), 1u);
    const std::string message = m_prompts->failed[0].toStdString();
    // The path followed by " (" shows that each file is named in full with a note in brackets
    // after it.
    EXPECT_NE(message.find((m_program / "corrupt.kav").string() + " ("), std::string::npos) << message;
    EXPECT_NE(message.find((m_program / "gamma.kav").string() + " ("), std::string::npos) << message;
    // The two modules stored earlier are still there, and neither failed package was added.
    EXPECT_EQ(titles().size(), 2u);

    // Play with no player running says so.
    m_prompts->failed.clear();
    // This test starts no pipe server, so the command has nobody to go to. The message names the
    // module by catalog and entry, "cat:beta".
    m_form->Entries()[1].play->click();
    ASSERT_EQ(m_prompts->failed.size(), 1u);
    EXPECT_TRUE(m_prompts->failed[0].endsWith("cat:beta")) << m_prompts->failed[0].toStdString();
    EXPECT_TRUE(m_prompts->informed.empty()) << "a failure is not shown as information";
}

TEST_F(ModuleList, PlaySendsTheModuleToThePlayer)
{
    import({ package("alpha"), package("beta") });
    // The server must exist before the first play command, which needs a pipe to connect to.
    auto server = win32::PipeServer::create("\\\\.\\pipe\\KAV_Player_cmd");
    ASSERT_NE(server, nullptr);
    // received() runs on the serving thread while the test waits on its own, so the mutex guards
    // the messages between them.
    struct Collector : win32::PipeServer::Handler {
        void received(int, const char* data, std::size_t size) override
        {
            std::lock_guard lock(mutex);
            // A piece of data from the pipe need not be one whole message. The framer keeps the
            // incomplete rest and may return none, one or several.
            for (auto& message : framer.feed(data, size))
                messages.push_back(message);
            changed.notify_all();
        }
        std::mutex mutex;
        std::condition_variable changed;
        win32::Utf16MessageFramer framer;
        std::vector<std::u16string> messages;
    } pipe;
    // run() does not return until the server is stopped, so it needs a thread of its own.
    std::thread serving([&] { server->run(pipe); });

    // Each command comes over a connection of its own: the second is sent once
    // the first has arrived, so that their order is the order of the clicks.
    auto wait_for = [&](std::size_t count) {
        std::unique_lock lock(pipe.mutex);
        // The condition looks at the message count, so a message that came before the wait is not
        // missed. After ten seconds the wait gives up, and the comparison at the end fails instead
        // of the test hanging.
        pipe.changed.wait_for(lock, std::chrono::seconds(10), [&] { return pipe.messages.size() >= count; });
    };
    // Beta is played through the selection and the tool button, alpha through its own button while
    // beta is still selected.
    m_form->LX_LabelClick(1);
    m_form->findChild<QAction*>("tb_Modules_Play")->trigger();
    wait_for(1);
    m_form->Entries()[0].play->click();
    wait_for(2);
    // The server is stopped before the join, which would otherwise wait forever. After the join no
    // other thread touches the messages, so they are read without the lock.
    server->stop();
    serving.join();
    EXPECT_EQ(pipe.messages, (std::vector<std::u16string> { u"OPEN_MODULE cat:beta", u"OPEN_MODULE cat:alpha" }));
}

TEST_F(ModuleList, TheMetadataButtonShowsTheEntrysRecord)
{
    import({ package("alpha"), package("beta") });
    const fs::path temp = m_program / "md-temp";
    fs::create_directories(temp);
    // The folder is stored without a slash at its end; the settings dialog is expected to return
    // it with one.
    m_form->Work().WriteRegString(kOrganizerKey, L"Temp_Files_Dir", WideFromAnsi(temp.string()));

    // These variables outlive the viewer's loop: they are filled while it is open and checked
    // after it has closed.
    QString title;
    std::string copy;
    bool copied = false;
    // The viewer is modal: it is read and closed from inside its own loop.
    QTimer::singleShot(0, [&] {
        // The timer is set before the click below and fires once an event loop runs, which is the
        // viewer's own; by then the record has been filled in.
        TMetaData_Form& viewer = m_form->MetaDataForm();
        title = viewer.findChild<QPlainTextEdit*>("MD_M_1_2")->toPlainText();
        copy = viewer.CopyPath();
        copied = fs::exists(copy);
        // This ends the viewer's loop. Without it the click on the metadata button would not
        // return.
        viewer.findChild<QPushButton*>("Close_Metadata")->click();
    });
    m_form->Entries()[1].metadata->click();
    EXPECT_TRUE(title.contains("en : Module beta")) << title.toStdString();
    EXPECT_EQ(fs::path(copy).parent_path(), temp);
    EXPECT_TRUE(copied);
    EXPECT_FALSE(fs::exists(copy)) << "the copy goes with the viewer";
    EXPECT_EQ(m_form->SettingsDialog().TempFilesDir().toStdString(), temp.string() + "/");
}

// ChooseDescription takes just the text and a language, so no fixture or application is needed.
TEST(Description, ChosenByLanguage)
{
    // German stands first and Russian last, so neither fallback result can come from position
    // alone.
    std::string record = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><lom xmlns=\"http://ltsc.ieee.org/xsd/LOM\">"
                         "<general><description><string language=\"de\">Deutsch</string>"
                         "<string language=\"en\">English</string><string language=\"ru\">Русский</string>"
                         "</description></general></lom>";
    EXPECT_EQ(ChooseDescription(record, L"de"), L"Deutsch");
    // French is not in the record, so Russian is taken, although two other strings come before it.
    EXPECT_EQ(ChooseDescription(record, L"fr"), L"\u0420\u0443\u0441\u0441\u043A\u0438\u0439");
    std::string english_only = "<lom><general><description><string language=\"de\">D</string>"
                               "<string language=\"en\">E</string></description></general></lom>";
    // With no Russian string English comes next, again ahead of the German one that stands first.
    EXPECT_EQ(ChooseDescription(english_only, L"ru"), L"E");
    // With neither Russian nor English the string that is there is used.
    EXPECT_EQ(ChooseDescription("<lom><general><description><string language=\"de\">D</string></description>"
                                "</general></lom>",
                  L"ru"),
        L"D");
    // A record without a description, a text that is not XML and an empty text all give no value;
    // none of them throws or returns an empty string.
    EXPECT_EQ(ChooseDescription("<lom><general/></lom>", L"ru"), std::nullopt);
    EXPECT_EQ(ChooseDescription("not xml", L"ru"), std::nullopt);
    EXPECT_EQ(ChooseDescription("", L"ru"), std::nullopt);
}
