#include "organizer/main_form.h"
#include "organizer/plugin_owner.h"
#include "organizer/proc_common.h"
#include "organizer/show_request.h"
#include "organizer/wide_text.h"
#include "platform/win32/handles.h"
#include "platform/win32/synch.h"

#include <gtest/gtest.h>

#include "organizer/tests/qt_application.h"

#include "src/tests/child_process.h"
#include "src/tests/test_folder.h"
#include "src/tests/wait_until.h"

#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include <filesystem>
#include <functional>

using namespace organizer;
using namespace std::string_literals;

namespace {

struct FakeTray : TrayIcon {
    bool available() const override { return true; }
    void show(const QString& tip) override { shown.push_back(tip); }
    void hide() override { ++hidden; }
    std::vector<QString> shown;
    int hidden = 0;
};

struct FakePrompts : UserPrompts {
    bool ask(const QString& text, const QString&) override
    {
        asked.push_back(text);
        return answer;
    }
    void inform(const QString& text, const QString&) override { informed.push_back(text); }
    void fail(const QString& text, const QString&) override { failed.push_back(text); }
    QStringList chooseImportFiles(const QString&) override { return {}; }
    bool answer = false;
    std::vector<QString> asked;
    std::vector<QString> informed;
    std::vector<QString> failed;
};

class MainForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        organizer::testing::test_application();
        m_program = kav::testing::fresh_folder("program");
        std::filesystem::copy(ORGANIZER_LANG_SOURCE, m_program / "lang");
        std::filesystem::create_directories(m_program / "plugins");
        std::filesystem::copy_file(ORGANIZER_TEST_PLUGINS "/org_test_recorder.so", m_program / "plugins" / "rec.so");
        m_owner = TKAVPluginOwner::Start(folder());
        TKAVO_Work(folder()).DeleteRegValue(kOrganizerKey, L"Lang");
    }

    std::wstring folder() const { return WideFromAnsi(m_program.string()) + L"/"; }
    std::wstring settings() const { return folder() + L"Settings.ini"; }

    std::unique_ptr<TOrganizer_MainForm> form()
    {
        auto tray = std::make_unique<FakeTray>();
        auto prompts = std::make_unique<FakePrompts>();
        m_tray = tray.get();
        m_prompts = prompts.get();
        return std::make_unique<TOrganizer_MainForm>(*m_owner, folder(), std::move(tray), std::move(prompts));
    }

    static QAction* action(QWidget& form, const char* name) { return form.findChild<QAction*>(name); }

    std::filesystem::path m_program;
    std::unique_ptr<TKAVPluginOwner> m_owner;
    FakeTray* m_tray = nullptr;
    FakePrompts* m_prompts = nullptr;
};

}

TEST_F(MainForm, ComponentsCarryTheirNamesAndCaptions)
{
    auto window = form();
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("KAV Органайзер")) << "the first start takes Russian";
    EXPECT_EQ(window->Work().ReadRegString(kOrganizerKey, L"Lang"), L"1049");
    EXPECT_EQ(action(*window, "mm_File_Exit")->text(), QString::fromUtf8("В&ыход"));
    EXPECT_EQ(window->findChild<QMenuBar*>("Main_Menu")->actions().size(), 5);
    EXPECT_EQ(action(*window, "mm_View_downloads")->property("Tag").toInt(), 3);
    EXPECT_EQ(action(*window, "mm_Help_help")->shortcut(), QKeySequence(Qt::Key_F1));

    auto* tool_bar = window->findChild<QToolBar*>("ToolBar");
    ASSERT_NE(tool_bar, nullptr);
    ASSERT_EQ(tool_bar->actions().size(), 9);
    EXPECT_EQ(tool_bar->actions()[3]->toolTip(), QString::fromUtf8("Загрузки")) << "separators get hints too";
    EXPECT_EQ(tool_bar->widgetForAction(action(*window, "tb_Settings"))->size(), QSize(27, 26));
    EXPECT_EQ(tool_bar->iconSize(), QSize(20, 20));

    auto* downloads = window->findChild<QTreeWidget*>("TreeView_Downloads");
    ASSERT_NE(downloads, nullptr);
    EXPECT_EQ(downloads->topLevelItem(0)->child(3)->text(0), QString::fromUtf8("Ошибки"));
    EXPECT_EQ(downloads->topLevelItem(1)->text(0), QString::fromUtf8("Удалённые"));

    // The storage tree lists the local-storage plug-ins, the first selected, so
    // that Import works at once; the other module commands start disabled.
    auto* local = window->findChild<QTreeWidget*>("TreeView_Local_Storage");
    ASSERT_EQ(local->topLevelItemCount(), 1);
    EXPECT_EQ(local->topLevelItem(0)->text(0), "Recorder");
    EXPECT_EQ(local->currentItem(), local->topLevelItem(0));
    EXPECT_TRUE(action(*window, "mm_Modules_Import")->isEnabled());
    EXPECT_FALSE(action(*window, "tb_Modules_Play")->isEnabled());
    EXPECT_FALSE(action(*window, "tb_Download_Start")->isEnabled());

    // Language items: shown for the delivered files, the registered one marked.
    EXPECT_TRUE(action(*window, "ru")->isVisible());
    EXPECT_TRUE(action(*window, "ru")->isChecked());
    EXPECT_TRUE(action(*window, "en")->isVisible());
    EXPECT_FALSE(action(*window, "fr")->isVisible());
    EXPECT_EQ(m_owner->LCID(), 1049u);
    wchar_t buffer[64];
    EXPECT_EQ(host_translate(nullptr, L"KAV Units", buffer, 64), 0);
    EXPECT_EQ(std::wstring(buffer), L"\u041C\u043E\u0434\u0443\u043B\u0438 KAV") << "the host translates from the same table";
}

TEST_F(MainForm, MissingKeysGiveEmptyCaptionsOrTheKey)
{
    kav::testing::write_file(m_program / "lang" / "ru.lng", "\xFF\xFEm\0m\0_\0F\0i\0l\0e\0=\0F\0\r\0\n\0"s);
    std::filesystem::rename(m_program / "lang" / "en.lng", m_program / "lang" / "EN.lng");
    auto window = form();
    EXPECT_EQ(action(*window, "mm_File")->text(), "F");
    EXPECT_EQ(action(*window, "mm_File_Exit")->text(), "") << "menus have no fallback";
    EXPECT_EQ(window->windowTitle(), "");
    EXPECT_EQ(action(*window, "tray_popup_menu_exit")->text(), "tray_popup_menu_exit") << "the tray menu shows its key";
    EXPECT_EQ(window->TrayTipText(), "KAV_Organizer");
    EXPECT_FALSE(action(*window, "ru")->isVisible()) << "no caption";
    EXPECT_FALSE(action(*window, "en")->isVisible()) << "an upper-case file name";
}

TEST_F(MainForm, SettingsRoundTrip)
{
    kav::testing::write_file(m_program / "Settings.ini",
        "[Main]\nw=900\nh=700\nt=50\nl=60\n[Tabs]\nDEPOT=0\nSelected=2\n");
    auto window = form();
    auto* tabs = window->findChild<QTabWidget*>("Tabs");
    EXPECT_FALSE(tabs->isTabVisible(0));
    EXPECT_FALSE(action(*window, "mm_View_local_storage")->isChecked());
    EXPECT_TRUE(action(*window, "mm_View_downloads")->isChecked());
    EXPECT_EQ(tabs->currentIndex(), 2);
    EXPECT_TRUE(action(*window, "tb_Download_Start")->isEnabled());
    window->show();
    EXPECT_EQ(window->size(), QSize(900, 700));

    action(*window, "mm_View_local_storage")->trigger();
    EXPECT_TRUE(tabs->isTabVisible(0));
    EXPECT_TRUE(action(*window, "mm_View_local_storage")->isChecked());
    EXPECT_EQ(ReadIniInteger(settings(), L"Tabs", L"DEPOT", -1), 1);
    action(*window, "mm_View_global_storage")->trigger();
    EXPECT_FALSE(tabs->isTabVisible(1));
    EXPECT_EQ(ReadIniInteger(settings(), L"Tabs", L"GS", -1), 0);

    tabs->setCurrentIndex(0);
    EXPECT_EQ(ReadIniInteger(settings(), L"Tabs", L"Selected", -1), 0);
    window->resize(1000, 720);
    QApplication::processEvents();
    EXPECT_EQ(ReadIniInteger(settings(), L"Main", L"w", -1), 1000);

    // Answering no keeps the window open and still writes its position.
    window->move(70, 80);
    m_prompts->answer = false;
    EXPECT_FALSE(window->close());
    ASSERT_EQ(m_prompts->asked.size(), 1u);
    EXPECT_EQ(m_prompts->asked[0], QString::fromUtf8("Закрыть KAV Органайзер?"));
    EXPECT_EQ(ReadIniInteger(settings(), L"Main", L"l", -1), window->x());
    EXPECT_EQ(ReadIniInteger(settings(), L"Main", L"t", -1), window->y());
    m_prompts->answer = true;
    EXPECT_TRUE(window->close());
}

TEST_F(MainForm, TrayAndLanguageSwitch)
{
    auto window = form();
    window->Work().WriteRegString(kOrganizerKey, L"Minimize_To_Tray", L"True");
    window->show();
    window->showMinimized();
    QApplication::processEvents();
    ASSERT_EQ(m_tray->shown.size(), 1u);
    EXPECT_EQ(m_tray->shown[0], QString::fromUtf8("KAV Органайзер"));
    EXPECT_TRUE(window->InTray());
    m_tray->on_double_click();
    EXPECT_FALSE(window->InTray());
    EXPECT_EQ(m_tray->hidden, 1);

    window->Work().WriteRegString(kOrganizerKey, L"Minimize_To_Tray", L"False");
    action(*window, "mm_View_goto_tray")->trigger();
    EXPECT_TRUE(window->InTray()) << "the View item goes to the tray in any case";
    m_prompts->answer = false;
    action(*window, "tray_popup_menu_exit")->trigger();
    EXPECT_TRUE(window->InTray()) << "no to the question keeps the program";

    action(*window, "en")->trigger();
    EXPECT_EQ(window->Work().ReadRegString(kOrganizerKey, L"Lang"), L"1033");
    ASSERT_EQ(m_prompts->informed.size(), 1u);
    EXPECT_FALSE(window->InTray());
    EXPECT_FALSE(window->isVisible()) << "the window closes without the question";
    EXPECT_EQ(m_prompts->asked.size(), 1u);
}

TEST_F(MainForm, UnknownLangValueStillBuildsTheForm)
{
    TKAVO_Work(folder()).WriteRegString(kOrganizerKey, L"Lang", L"russian");
    kav::testing::write_file(m_program / "Settings.ini", "[Tabs]\nDL=0\n");
    auto window = form();
    EXPECT_EQ(m_owner->LCID(), 1049u);
    EXPECT_FALSE(window->findChild<QTabWidget*>("Tabs")->isTabVisible(2)) << "start-up went on after the value";
    EXPECT_EQ(window->TrayTipText(), "KAV_Organizer");
    EXPECT_EQ(window->Work().ReadRegString(kOrganizerKey, L"Lang"), L"russian");
}

TEST_F(MainForm, ARequestOfAnotherOrganizerBringsTheWindowToTheFront)
{
    auto window = form();
    ShowRequestListener requests([&window] { window->BringToFront(); });
    ASSERT_TRUE(requests.listening());
    const struct {
        const char* name;
        std::function<void()> put_away;
    } cases[] = {
        { "minimised", [&window] { window->showMinimized(); } },
        { "in the tray", [&window] {
             window->GoToTray();
             window->hide();
         } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->show();
        c.put_away();
        QApplication::processEvents();
        ASSERT_TRUE(window->isMinimized() || window->isHidden());
        EXPECT_TRUE(AskRunningOrganizerToShow());
        EXPECT_TRUE(kav::testing::wait_until([&] {
            QApplication::processEvents();
            return window->isVisible() && !window->isMinimized();
        }));
        EXPECT_FALSE(window->InTray());
    }
}

TEST(Prompts, FailuresBearTheWarningIconAndInformationItsOwn)
{
    organizer::testing::test_application();
    QtUserPrompts prompts;
    const struct {
        const char* name;
        std::function<void()> show;
        QMessageBox::Icon icon;
    } cases[] = {
        { "failure", [&] { prompts.fail("The module was not deleted", "Delete module"); }, QMessageBox::Warning },
        { "information", [&] { prompts.inform("The language changes at the next start", "Language"); },
            QMessageBox::Information },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMessageBox::Icon seen = QMessageBox::NoIcon;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen = box->icon();
                box->accept();
            }
        });
        poll.start(10);
        c.show();
        poll.stop();
        EXPECT_EQ(seen, c.icon);
    }
}

TEST(Program, SecondInstanceBringsTheRunningOneToTheFrontAndEnds)
{
    organizer::testing::test_application();
    auto program = kav::testing::fresh_folder("second_front");
    std::filesystem::create_directories(program / "plugins");
    std::filesystem::copy_file(KAV_ORGANIZER_PROGRAM, program / "KavOrganizer");

    // This process stands for the running organizer: it holds the name and listens.
    EXPECT_FALSE(AskRunningOrganizerToShow()) << "nobody listens yet";
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"KavOrganizerMutex");
    ASSERT_NE(mutex, nullptr);
    int requests = 0;
    {
        ShowRequestListener listener([&requests] { ++requests; });
        ASSERT_TRUE(listener.listening());
        const pid_t child = kav::testing::spawn({ .path = (program / "KavOrganizer").string() });
        ASSERT_GT(child, 0);
        EXPECT_EQ(kav::testing::wait_for_exit(child, std::chrono::seconds(30)), 0);
        EXPECT_TRUE(kav::testing::wait_until([&] {
            QApplication::processEvents();
            return requests > 0;
        }));
        EXPECT_EQ(requests, 1);
    }
    CloseHandle(mutex);
    EXPECT_FALSE(std::filesystem::exists(program / "Settings.ini")) << "no window was made";
}

TEST(Program, WithoutADisplayItSaysSoAndEndsWithStatusOne)
{
    auto program = kav::testing::fresh_folder("no_display");
    std::filesystem::create_directories(program / "plugins");
    std::filesystem::copy_file(KAV_ORGANIZER_PROGRAM, program / "KavOrganizer");
    int unanswered = 4000;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(unanswered)))
        ++unanswered;
    const struct {
        const char* name;
        std::vector<std::string> environment;
        std::string said;
    } cases[] = {
        { "none named", {}, "KavOrganizer: no display to show the organizer on: neither DISPLAY nor WAYLAND_DISPLAY is set\n" },
        { "one that does not answer", { "DISPLAY=:" + std::to_string(unanswered) },
            "KavOrganizer: no display to show the organizer on: the X server of DISPLAY=:" + std::to_string(unanswered)
                + " does not answer\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path errors = program / "stderr";
        const int status = kav::testing::run({ .path = (program / "KavOrganizer").string(),
            .environment = c.environment,
            .errors = errors,
            .removed = { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" } });
        EXPECT_EQ(status, 1);
        const std::vector<std::string> lines = kav::testing::read_lines(errors);
        std::string said;
        for (const std::string& line : lines)
            said += line + "\n";
        EXPECT_EQ(said, c.said);
    }
    EXPECT_FALSE(std::filesystem::exists(program / "Settings.ini")) << "no window was made";

    const std::filesystem::path output = program / "stdout";
    EXPECT_EQ(kav::testing::run({ .path = (program / "KavOrganizer").string(), .arguments = { "--help" },
                  .output = output, .removed = { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" } }),
        0);
    const std::vector<std::string> usage = kav::testing::read_lines(output);
    EXPECT_EQ(usage.empty() ? std::string() : usage.front(), "usage: KavOrganizer");
}

TEST(Program, SecondInstanceEndsAfterItsPlugins)
{
    auto program = kav::testing::fresh_folder("second");
    std::filesystem::create_directories(program / "plugins");
    std::filesystem::copy_file(KAV_ORGANIZER_PROGRAM, program / "KavOrganizer");
    std::filesystem::copy_file(ORGANIZER_TEST_PLUGINS "/org_test_recorder.so", program / "plugins" / "rec.so");
    auto log = kav::testing::test_folder() / "plugin_calls.log";
    std::filesystem::remove(log);

    // This process holds the name, as a running organizer would.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"KavOrganizerMutex");
    ASSERT_NE(mutex, nullptr);
    const pid_t child = kav::testing::spawn({ .path = (program / "KavOrganizer").string() });
    ASSERT_GT(child, 0);
    EXPECT_EQ(kav::testing::wait_for_exit(child, std::chrono::seconds(30)), 0);
    CloseHandle(mutex);

    EXPECT_EQ(kav::testing::read_lines(log),
        (std::vector<std::string> { "Recorder get_kav_plugin_type", "Recorder link_storage null",
            "Recorder get_short_plugin_name 1033 null", "Recorder get_short_plugin_name 1033 buffer",
            "Recorder init_plugin greeting={_DEFAULT_}", "Recorder unlink_storage", "Recorder end_option_dialog",
            "Recorder deinit_plugin" }));
    EXPECT_FALSE(std::filesystem::exists(program / "Settings.ini")) << "no window was made";
}
