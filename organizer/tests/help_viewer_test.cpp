#include "organizer/help_viewer.h"
#include "organizer/main_form.h"
#include "organizer/plugin_owner.h"
#include "organizer/wide_text.h"

#include <gtest/gtest.h>

#include "organizer/tests/qt_application.h"

#include "src/tests/test_folder.h"

#include <QApplication>
#include <QFileInfo>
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
        QStringList chooseImportFiles(const QString&) override { return {}; }
    };
    TOrganizer_MainForm form(*owner, WideFromAnsi(program.string()) + L"/", std::make_unique<NoTray>(),
        std::make_unique<NoPrompts>());
    form.findChild<QAction*>("mm_Help_help")->trigger();
    EXPECT_EQ(page_of(form.Help()), "toc.html");
}
