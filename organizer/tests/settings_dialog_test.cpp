/*
 * Drives the settings and about dialogs as a user would: a test loads a dialog from a work object,
 * finds its child widgets by object name, operates them, and checks widgets, stored texts and the
 * autostart entry. The fixture gives each test its own program folder and sets the process
 * environment before any dialog exists. Values travel from widgets through Apply or OK into the
 * store, and a second dialog on the same work object proves that they come back. The application
 * object and the languages have to be ready before the first dialog is built.
 */
#include "organizer/organizer_settings.h"
#include "organizer/settings_dialog.h"
#include "organizer/wide_text.h"

#include <gtest/gtest.h>

#include "organizer/tests/qt_application.h"

#include "src/tests/test_folder.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include <filesystem>

using namespace organizer;
namespace fs = std::filesystem;

namespace {

class SettingsDialog : public ::testing::Test {
protected:
    SettingsDialog()
        : m_program(kav::testing::fresh_folder("settings"))
        , m_work(WideFromAnsi(m_program.string()) + L"/")
    {
        // Qt requires an application object before the first widget is constructed, and the test
        // bodies build their dialogs after this constructor.
        organizer::testing::test_application();
        // The last argument replaces an inherited value, so the per-user configuration folder lies
        // inside the test's folder and not in the real home.
        setenv("XDG_CONFIG_HOME", (m_program / "config").c_str(), 1);
        // Has to precede LoadLanguages: the captions compared below come from language data under
        // the program folder.
        fs::copy(ORGANIZER_LANG_SOURCE, m_program / "lang");
        m_work.LoadLanguages();
    }

    // Looks a widget up by class and object name together, so a widget of the right name but
    // another class also counts as missing. The name is added to the failure text because the
    // expectation itself would not tell which lookup failed.
    template<typename Widget>
    Widget* child(QWidget& dialog, const char* name)
    {
        auto* found = dialog.findChild<Widget*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Declared ahead of m_work because members are initialised in declaration order and m_work's
    // path is built from this one.
    fs::path m_program;
    TKAVO_Work m_work;
};

}

TEST_F(SettingsDialog, ValuesRoundTripAndApplyFollowsChanges)
{
    // The blank in the program path is deliberate: it makes the quoting of the Exec line further
    // down observable.
    TSettings_Dialog_From dialog(L"/opt/kav organizer/KavOrganizer");
    dialog.LoadFrom(m_work);
    auto* apply = child<QPushButton>(dialog, "ApplyBtn");
    EXPECT_FALSE(apply->isEnabled()) << "loading never leaves Apply enabled";
    EXPECT_EQ(apply->text(), QString::fromUtf8("Применить"));
    EXPECT_FALSE(child<QCheckBox>(dialog, "CHB_Load_With_OS")->isChecked());
    EXPECT_EQ(child<QSpinBox>(dialog, "SF_Max_Download_Count")->value(), 1);
    EXPECT_FALSE(dialog.TempFilesDir().isEmpty()) << "the user's temporary folder by default";

    // click() acts like a user's click, toggling the box and emitting its signals. The box was
    // just seen unticked, so one click ticks it.
    child<QCheckBox>(dialog, "CHB_Load_With_OS")->click();
    EXPECT_TRUE(apply->isEnabled());
    child<QCheckBox>(dialog, "CHB_Minimize_to_Tray")->click();
    child<QCheckBox>(dialog, "SF_Open_Window_Error_Message")->click();
    child<QLineEdit>(dialog, "SF_Temp_Files_Path_Edit")->setText("/srv/tmp");
    child<QSpinBox>(dialog, "SF_Max_Download_Count")->setValue(7);
    child<QSlider>(dialog, "SF_Chanel_Speed_Line")->setValue(3);
    dialog.ApplyBtnClick();
    EXPECT_FALSE(apply->isEnabled());

    // Expected stored texts: flags as "True" or "False", numbers in decimal. The test touches
    // nothing for the two "False" rows, so an untouched option must read back as "False" and not
    // as an empty text.
    struct Value {
        const wchar_t* name;
        const wchar_t* text;
    } values[] = {
        { L"Minimize_To_Tray", L"True" }, { L"Delete_Modules_APTDEPOT", L"False" },
        { L"Open_When_Download_Finished", L"False" }, { L"Open_When_Error_Message", L"True" },
        { L"Temp_Files_Dir", L"/srv/tmp" }, { L"Max_Download_Stream_Count", L"7" }, { L"Download_CH_Usage", L"3" },
    };
    for (const Value& value : values) {
        SCOPED_TRACE(AnsiFromWide(value.name));
        EXPECT_EQ(m_work.ReadRegString(kOrganizerKey, value.name), value.text);
    }
    auto entry = kav::testing::read_lines(AutostartEntryPath());
    EXPECT_NE(std::find(entry.begin(), entry.end(), "Exec=\"/opt/kav organizer/KavOrganizer\""), entry.end());

    // A second dialog shares only the work object with the first, so whatever it displays must
    // have gone through storage.
    TSettings_Dialog_From again(L"/opt/kav organizer/KavOrganizer");
    again.LoadFrom(m_work);
    EXPECT_TRUE(child<QCheckBox>(again, "CHB_Load_With_OS")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(again, "CHB_Minimize_to_Tray")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(again, "CHB_Delete_Loaded_Modules_After_Put_To_DEPOT")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(again, "SF_Open_Window_Error_Message")->isChecked());
    EXPECT_EQ(again.TempFilesDir(), "/srv/tmp");
    EXPECT_EQ(child<QSpinBox>(again, "SF_Max_Download_Count")->value(), 7);
    EXPECT_EQ(child<QSlider>(again, "SF_Chanel_Speed_Line")->value(), 3);

    // The box was loaded ticked, so this click clears it. Closing with OK must store the change
    // without a preceding Apply.
    child<QCheckBox>(again, "CHB_Load_With_OS")->click();
    again.OKBtnClick();
    EXPECT_FALSE(fs::exists(AutostartEntryPath())) << "clearing the box deletes the entry";
}

TEST_F(SettingsDialog, StoredTextsLoadByTheDialogsRules)
{
    // Writing to the store directly allows texts that the dialog itself does not produce, here a
    // lower-case flag and a word in place of a number.
    m_work.WriteRegString(kOrganizerKey, L"Minimize_To_Tray", L"true");
    m_work.WriteRegString(kOrganizerKey, L"Download_CH_Usage", L"fast");
    TSettings_Dialog_From dialog(L"/x");
    dialog.LoadFrom(m_work);
    EXPECT_FALSE(child<QCheckBox>(dialog, "CHB_Minimize_to_Tray")->isChecked()) << "only \"True\" ticks";
    EXPECT_EQ(child<QSlider>(dialog, "SF_Chanel_Speed_Line")->value(), 0) << "a value that is no number loads as 0";

    child<QLineEdit>(dialog, "SF_Temp_Files_Path_Edit")->setText("/kept");
    // The folder chooser is a replaceable callback, which keeps a real file dialog from opening.
    // An empty optional stands for a cancelled choice.
    dialog.BrowseFolder = [](const QString&, const QString&) { return std::optional<QString>(); };
    dialog.SF_Temp_Files_Path_Browse_BtnClick();
    EXPECT_EQ(dialog.TempFilesDir(), "/kept") << "cancel keeps the old text";
    QString title;
    dialog.BrowseFolder = [&](const QString& t, const QString&) {
        title = t;
        return std::optional<QString>("/chosen");
    };
    dialog.SF_Temp_Files_Path_Browse_BtnClick();
    EXPECT_EQ(dialog.TempFilesDir(), "/chosen");
    EXPECT_EQ(title, QString::fromUtf8("Выберите папку"));
}

TEST_F(SettingsDialog, AboutBoxCaptions)
{
    TAbout_Dialog_Form about;
    about.LoadFrom(m_work);
    EXPECT_EQ(about.size(), QSize(600, 315));
    EXPECT_EQ(about.windowTitle(), QString::fromUtf8("О программе KAV Органайзер"));
    EXPECT_EQ(child<QLabel>(about, "About_Label_1")->text(), QString::fromUtf8("KAV Органайзер"));
    EXPECT_NE(about.findChild<QLabel*>("Hlv_Site"), nullptr);
    // The box says which version it is.
    const QLabel* version = about.findChild<QLabel*>("Version");
    // A fatal assertion, because the following lines dereference the pointer.
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), QString::fromUtf8("Версия ") + KAV_ORGANIZER_VERSION);
    // QRect::bottom() is top + height - 1, the label's last pixel row, measured in the coordinates
    // of its parent.
    EXPECT_TRUE(version->geometry().bottom() < 260) << "inside the frame";
}
