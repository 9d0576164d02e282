#include "organizer/help_viewer.h"
#include "organizer/main_form.h"
#include "organizer/plugin_owner.h"
#include "organizer/wide_text.h"

#include <gtest/gtest.h>

#include "organizer/tests/qt_application.h"

#include "src/tests/test_folder.h"
#include "src/tests/wait_until.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QTextBrowser>

#include <filesystem>

using namespace organizer;
namespace fs = std::filesystem;

namespace {

QString page_of(const TChmHelpViewer& viewer)
{
    return viewer.Browser() ? QFileInfo(viewer.Browser()->source().toLocalFile()).fileName() : QString();
}

}

TEST(HelpViewer, RequestsReachTheirPages)
{
    organizer::testing::test_application();
    fs::path folder = kav::testing::fresh_folder("help") / "KavOrgHelp";
    fs::copy(ORGANIZER_HELP_SOURCE, folder);
    TChmHelpViewer viewer;
    EXPECT_EQ(viewer.GetHelpStrings("x"), QStringList { "HtmlHelp: x" });
    viewer.set_HelpFile(QString::fromStdString(folder.string()));

    viewer.ShowTableOfContents();
    ASSERT_NE(viewer.Browser(), nullptr);
    EXPECT_TRUE(viewer.Browser()->isVisible());
    EXPECT_EQ(page_of(viewer), "toc.html");
    EXPECT_TRUE(viewer.Browser()->toPlainText().contains("The module list"));

    viewer.DisplayTopic("import.html");
    EXPECT_EQ(page_of(viewer), "import.html");
    viewer.ShowHelp("play");
    EXPECT_EQ(page_of(viewer), "index.html");
    viewer.DisplayHelpByContext(1, {});
    EXPECT_EQ(page_of(viewer), "1.html");
    viewer.DisplayTopic("../outside.html");
    EXPECT_EQ(page_of(viewer), "1.html") << "pages stay inside the help folder";
    viewer.DisplayHelpByContext(1, QString::fromStdString((folder.parent_path() / "missing").string()));
    EXPECT_EQ(page_of(viewer), "1.html") << "a file that does not exist is not shown";

    viewer.SoftShutDown();
    EXPECT_FALSE(viewer.Browser()->isVisible());
}

TEST(HelpViewer, TheWindowOpensWhollyOnTheScreenOverTheWindowThatAsked)
{
    organizer::testing::test_application();
    fs::path folder = kav::testing::fresh_folder("helpplace") / "KavOrgHelp";
    fs::copy(ORGANIZER_HELP_SOURCE, folder);
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    // The asking window in the middle of the screen, then in its lower right corner.
    const struct {
        const char* name;
        QPoint at;
    } cases[] = {
        { "in the middle", area.center() - QPoint(150, 100) },
        { "in the lower right corner", area.bottomRight() - QPoint(300, 200) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget asking;
        asking.setGeometry(QRect(c.at, QSize(300, 200)));
        asking.show();
        asking.activateWindow();
        QApplication::setActiveWindow(&asking);
        ASSERT_TRUE(kav::testing::wait_until([&] {
            QApplication::processEvents();
            return QApplication::activeWindow() == &asking;
        }));
        TChmHelpViewer viewer;
        viewer.set_HelpFile(QString::fromStdString(folder.string()));
        viewer.ShowTableOfContents();
        ASSERT_NE(viewer.Browser(), nullptr);
        QWidget* help = viewer.Browser()->window();
        // Shown and framed by the window manager where there is one.
        ASSERT_TRUE(kav::testing::wait_until([&] {
            QApplication::processEvents();
            return help->windowHandle() && help->windowHandle()->isExposed()
                && (QGuiApplication::platformName() != "xcb" || help->frameGeometry() != help->geometry());
        }));
        const QRect frame = help->frameGeometry();
        EXPECT_TRUE(area.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                          << frame.height() << " outside the screen's area";
        EXPECT_TRUE(frame.intersects(asking.frameGeometry())) << "it opens over the window that asked";
        if (c.at == cases[0].at) {
            EXPECT_LE((help->geometry().center() - asking.geometry().center()).manhattanLength(), 40);
        }
    }
}

TEST(HelpViewer, WithoutTheFolderNothingHappens)
{
    organizer::testing::test_application();
    TChmHelpViewer viewer;
    viewer.ShowTableOfContents();
    viewer.set_HelpFile(QString::fromStdString((kav::testing::fresh_folder("nohelp") / "KavOrgHelp").string()));
    viewer.ShowTableOfContents();
    viewer.ShowHelp("play");
    viewer.DisplayTopic("toc.html");
    viewer.DisplayHelpByContext(1, {});
    EXPECT_EQ(viewer.Browser(), nullptr);
}

TEST(HelpViewer, HelpContentsOfTheMainWindow)
{
    organizer::testing::test_application();
    fs::path program = kav::testing::fresh_folder("helpprogram");
    fs::copy(ORGANIZER_HELP_SOURCE, program / "KavOrgHelp");
    auto owner = TKAVPluginOwner::Start(WideFromAnsi(program.string()) + L"/");
    struct NoTray : TrayIcon {
        bool available() const override { return false; }
        void show(const QString&) override {}
        void hide() override {}
    };
    struct NoPrompts : UserPrompts {
        bool ask(const QString&, const QString&) override { return true; }
        void inform(const QString&, const QString&) override {}
        void fail(const QString&, const QString&) override {}
        QStringList chooseImportFiles(const QString&) override { return {}; }
    };
    TOrganizer_MainForm form(*owner, WideFromAnsi(program.string()) + L"/", std::make_unique<NoTray>(),
        std::make_unique<NoPrompts>());
    form.findChild<QAction*>("mm_Help_help")->trigger();
    EXPECT_EQ(page_of(form.Help()), "toc.html");
}
