/*
 * Builds the settings dialog and the about dialog and fills them from the organizer's work object.
 * For settings, LoadFrom has to come first: it captions the widgets, keeps a pointer to the work
 * object and copies the stored settings into the widgets. Apply and OK then read the widgets back
 * and save through that pointer. Edits enable the Apply button through Changed, which m_loading
 * silences while code sets the values. The about dialog has a fixed layout and takes only its
 * captions from its own LoadFrom.
 */
#include "organizer/settings_dialog.h"

#include "organizer/module_list.h"
#include "organizer/organizer_settings.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QUrl>

namespace organizer {

namespace {

QString q(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

// Names a widget and hands it back, so creation and naming fit in one expression. The names matter
// beyond styling: LoadFrom uses them as translation keys and picks widgets by their prefix or
// suffix, so renaming one changes its caption.
template<typename Widget>
Widget* named(Widget* widget, const char* name)
{
    widget->setObjectName(name);
    return widget;
}

// The project's own placeholders for the publisher's identity.
constexpr char kPublisher[] = "The Kavelin project, 2026";
constexpr char kContact[] = "contact@kavelin.example";
constexpr char kSite[] = "https://kavelin.example/";

}

TSettings_Dialog_From::TSettings_Dialog_From(std::wstring program, QWidget* parent)
    : QDialog(parent)
    , m_program(std::move(program))
{
    setObjectName("Settings_Dialog_From");
    m_tabs = named(new QTabWidget(this), "Settings_Tabs");

    // The page has no parent until addTab below hands it to the tab widget, which then owns it.
    // The other two pages work the same way.
    auto* common = named(new QWidget, "Settings_Common_Tab");
    auto* common_layout = new QVBoxLayout(common);
    m_load_with_os = named(new QCheckBox(common), "CHB_Load_With_OS");
    m_minimize_to_tray = named(new QCheckBox(common), "CHB_Minimize_to_Tray");
    m_delete_after_put = named(new QCheckBox(common), "CHB_Delete_Loaded_Modules_After_Put_To_DEPOT");
    for (QCheckBox* box : { m_load_with_os, m_minimize_to_tray, m_delete_after_put })
        common_layout->addWidget(box);
    common_layout->addStretch(1);
    m_tabs->addTab(common, "Settings_Common_Tab");

    auto* download = named(new QWidget, "Settings_Download_Tab");
    auto* download_layout = new QVBoxLayout(download);
    auto* temp_group = named(new QGroupBox(download), "SF_Temp_Files_Path");
    auto* temp_layout = new QHBoxLayout(temp_group);
    m_temp_dir = named(new QLineEdit(temp_group), "SF_Temp_Files_Path_Edit");
    // The folder changes only through the browse button or SetTempFilesDir, not by typing.
    m_temp_dir->setReadOnly(true);
    auto* browse = named(new QPushButton(temp_group), "SF_Temp_Files_Path_Browse_Btn");
    temp_layout->addWidget(m_temp_dir, 1);
    temp_layout->addWidget(browse);
    download_layout->addWidget(temp_group);
    auto* count_row = new QHBoxLayout;
    // A frameless read-only line edit that serves as the caption of the count. The value itself is
    // in m_max_count.
    auto* count_label = named(new QLineEdit(download), "SF_Max_Download_Count_Edit");
    count_label->setReadOnly(true);
    count_label->setFrame(false);
    m_max_count = named(new QSpinBox(download), "SF_Max_Download_Count");
    m_max_count->setRange(1, 1000);
    m_max_count->setValue(1);
    // Makes the spin box's inner editor read-only, so the count moves only by steps and its text
    // is at all times a whole number from 1 to 1000, which ApplyBtnClick saves as text.
    m_max_count->findChild<QLineEdit*>()->setReadOnly(true);
    count_row->addWidget(count_label, 1);
    count_row->addWidget(m_max_count);
    download_layout->addLayout(count_row);
    auto* speed = named(new QGroupBox(download), "SF_Chanel_Speed");
    auto* speed_layout = new QGridLayout(speed);
    auto* speed_min = named(new QLabel(speed), "SF_Speed_Min_Label");
    auto* speed_max = named(new QLabel(speed), "SF_Speed_Max_Label");
    speed_max->setAlignment(Qt::AlignRight);
    m_channel = named(new QSlider(Qt::Horizontal, speed), "SF_Chanel_Speed_Line");
    // The slider also clamps what LoadFrom puts in, so a stored 9 would show as 5.
    m_channel->setRange(0, 5);
    speed_layout->addWidget(speed_min, 0, 0);
    speed_layout->addWidget(speed_max, 0, 1);
    speed_layout->addWidget(m_channel, 1, 0, 1, 2);
    download_layout->addWidget(speed);
    download_layout->addStretch(1);
    m_tabs->addTab(download, "Settings_Download_Tab");

    auto* interface = named(new QWidget, "Settings_Interface_Tab");
    auto* interface_layout = new QVBoxLayout(interface);
    // The language label and box are created hidden and put in no layout; the page still owns
    // them. LoadFrom captions the label but skips the box.
    named(new QLabel(interface), "SF_Interface_Language")->hide();
    named(new QComboBox(interface), "SF_Interface_Language_Box")->hide();
    auto* windows = named(new QGroupBox(interface), "SF_Windows");
    auto* windows_layout = new QVBoxLayout(windows);
    m_open_when_finished = named(new QCheckBox(windows), "SF_Open_Window_Downloading_Finished");
    m_open_when_error = named(new QCheckBox(windows), "SF_Open_Window_Error_Message");
    windows_layout->addWidget(m_open_when_finished);
    windows_layout->addWidget(m_open_when_error);
    interface_layout->addWidget(windows);
    interface_layout->addStretch(1);
    m_tabs->addTab(interface, "Settings_Interface_Tab");

    auto* cancel = named(new QPushButton(this), "CancelBtn");
    auto* ok = named(new QPushButton(this), "OKBtn");
    m_apply = named(new QPushButton(this), "ApplyBtn");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    buttons->addWidget(m_apply);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addLayout(buttons);

    // The check boxes use clicked, which setChecked does not emit, so loading them raises no
    // change. The text and value signals below also fire when code sets a value, and for those
    // Changed relies on m_loading. They are connected after the initial setValue, so construction
    // raises nothing.
    for (QCheckBox* box : { m_load_with_os, m_minimize_to_tray, m_delete_after_put, m_open_when_finished, m_open_when_error })
        connect(box, &QCheckBox::clicked, [this] { Changed(); });
    connect(m_temp_dir, &QLineEdit::textChanged, [this] { Changed(); });
    connect(m_max_count, &QSpinBox::valueChanged, [this] { Changed(); });
    connect(m_channel, &QSlider::valueChanged, [this] { Changed(); });
    connect(m_apply, &QPushButton::clicked, [this] { ApplyBtnClick(); });
    connect(ok, &QPushButton::clicked, [this] { OKBtnClick(); });
    connect(cancel, &QPushButton::clicked, [this] { reject(); });
    connect(browse, &QPushButton::clicked, [this] { SF_Temp_Files_Path_Browse_BtnClick(); });

    // The default folder chooser; no value means the user cancelled. It is a replaceable member,
    // and the browse handler treats an empty one as a cancel.
    BrowseFolder = [this](const QString& title, const QString& start) -> std::optional<QString> {
        QFileDialog dialog(this, title, start);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().front();
    };
}

void TSettings_Dialog_From::Changed()
{
    if (!m_loading)
        m_apply->setEnabled(true);
}

// Run this before each showing: it discards edits left from a cancelled session by reloading every
// value. Only the address of work is kept, so work must outlive any later Apply or OK.
void TSettings_Dialog_From::LoadFrom(const TKAVO_Work& work)
{
    m_work = &work;
    setWindowTitle(q(work.TranslateOrKey(L"Settings_Dialog_From")));
    for (QWidget* widget : findChildren<QWidget*>()) {
        QString name = widget->objectName();
        // Widgets whose text is a caption are chosen by name. The exclusions are the controls that
        // hold a value; without the first one, the temporary folder would be overwritten by a
        // translated caption.
        if (name.startsWith("CHB_") || (name.startsWith("SF_") && name != "SF_Temp_Files_Path_Edit"
                && name != "SF_Max_Download_Count" && name != "SF_Chanel_Speed_Line"
                && name != "SF_Interface_Language_Box")
            || name.endsWith("Btn")) {
            QString text = q(work.TranslateOrKey(name.toStdWString()));
            if (auto* box = qobject_cast<QGroupBox*>(widget))
                box->setTitle(text);
            else if (auto* button = qobject_cast<QAbstractButton*>(widget))
                button->setText(text);
            else if (auto* label = qobject_cast<QLabel*>(widget))
                label->setText(text);
            else if (auto* edit = qobject_cast<QLineEdit*>(widget))
                edit->setText(text);
        }
    }
    // The pages are plain widgets named "Settings_...", which the loop above does not match, so
    // the tab titles are looked up here from the page names.
    for (int i = 0; i < m_tabs->count(); ++i)
        m_tabs->setTabText(i, q(work.TranslateOrKey(m_tabs->widget(i)->objectName().toStdWString())));
    m_browse_title = q(work.TranslateOrKey(L"SF_Choose_Catalog"));
    m_tabs->setCurrentIndex(0);

    // The setText and setValue calls below emit change signals; the flag keeps Changed from
    // treating them as user edits.
    m_loading = true;
    OrganizerSettings settings = OrganizerSettings::Load(work);
    m_load_with_os->setChecked(settings.load_with_os);
    m_minimize_to_tray->setChecked(settings.minimize_to_tray);
    m_delete_after_put->setChecked(settings.delete_modules_after_put);
    m_open_when_finished->setChecked(settings.open_when_download_finished);
    m_open_when_error->setChecked(settings.open_when_error_message);
    m_temp_dir->setText(q(settings.temp_files_dir));
    bool number = false;
    int count = q(settings.max_download_stream_count).toInt(&number);
    // Text that is not a number gives 1, and the spin box clamps the rest: "abc" and "0" both show
    // 1, and "5000" shows 1000. The stored value stays as it was until the next Apply.
    m_max_count->setValue(number ? count : 1);
    m_channel->setValue(settings.download_channel_usage);
    m_loading = false;
    m_apply->setEnabled(false);
}

// Saves what the widgets show, or does nothing before the first LoadFrom. The record starts fresh
// rather than from the loaded settings, so a new setting needs a line both here and in LoadFrom.
void TSettings_Dialog_From::ApplyBtnClick()
{
    if (!m_work)
        return;
    OrganizerSettings settings;
    settings.load_with_os = m_load_with_os->isChecked();
    settings.minimize_to_tray = m_minimize_to_tray->isChecked();
    settings.delete_modules_after_put = m_delete_after_put->isChecked();
    settings.open_when_download_finished = m_open_when_finished->isChecked();
    settings.open_when_error_message = m_open_when_error->isChecked();
    settings.temp_files_dir = m_temp_dir->text().toStdWString();
    settings.max_download_stream_count = m_max_count->text().toStdWString();
    settings.download_channel_usage = m_channel->value();
    settings.Save(*m_work, m_program);
    m_apply->setEnabled(false);
}

// Saves even when the Apply button is disabled, then closes the dialog as accepted.
void TSettings_Dialog_From::OKBtnClick()
{
    ApplyBtnClick();
    accept();
}

void TSettings_Dialog_From::SF_Temp_Files_Path_Browse_BtnClick()
{
    QString previous = m_temp_dir->text();
    std::optional<QString> chosen = BrowseFolder ? BrowseFolder(m_browse_title, previous) : std::nullopt;
    // A cancelled or empty choice puts the previous text back. Setting equal text emits no
    // textChanged, so Apply stays as it was. A chosen path is cut to its first 260 characters.
    m_temp_dir->setText(chosen && !chosen->isEmpty() ? chosen->left(260) : previous);
}

QString TSettings_Dialog_From::TempFilesDir() const
{
    return m_temp_dir->text();
}

void TSettings_Dialog_From::SetTempFilesDir(const QString& folder)
{
    // Sets the folder without enabling Apply; the next Apply or OK still saves it, since they read
    // the widget. The old flag is restored rather than cleared, so a call made during loading does
    // not end the silence early.
    const bool loading = m_loading;
    m_loading = true;
    m_temp_dir->setText(folder);
    m_loading = loading;
}

TAbout_Dialog_Form::TAbout_Dialog_Form(QWidget* parent)
    : QDialog(parent)
{
    setObjectName("About_Dialog_Form");
    setFixedSize(600, 315);
    QFont font("Verdana");
    font.setPixelSize(16);
    font.setBold(true);
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::Box);
    frame->setGeometry(8, 8, 584, 260);
    auto* logo = new QLabel(frame);
    logo->setGeometry(8, 8, 97, 57);
    logo->setPixmap(style()->standardIcon(QStyle::SP_DesktopIcon).pixmap(57, 57));
    auto* picture = new QLabel(frame);
    picture->setGeometry(8, 80, 97, 97);
    picture->setPixmap(style()->standardIcon(QStyle::SP_DirHomeIcon).pixmap(97, 97));
    // Makes one line of text in the frame at the given height. The object name is what LoadFrom
    // later searches for, and the texts of the first two labels are only keys until then.
    auto label = [&](const char* name, const QString& text, int top) {
        auto* made = new QLabel(text, frame);
        made->setObjectName(name);
        made->setFont(font);
        made->setGeometry(120, top, 450, 24);
        return made;
    };
    label("About_Label_1", "About_Label_1", 12);
    label("About_Label_2", "About_Label_2", 40);
    label("Publisher", kPublisher, 90);
    label("Contact", kContact, 118);
    auto* site = new TitleLabel(kSite, frame);
    site->setObjectName("Hlv_Site");
    site->setFont(font);
    site->setGeometry(120, 146, 450, 24);
    site->setCursor(Qt::PointingHandCursor);
    site->on_click = [] { QDesktopServices::openUrl(QUrl(kSite)); };
    // The label is captured by value as a pointer and holds this callback itself, so the pointer
    // is valid whenever the callback runs. The link turns blue under the mouse and black again
    // when it leaves.
    site->on_hover = [site](bool inside) {
        QPalette palette = site->palette();
        palette.setColor(QPalette::WindowText, inside ? Qt::blue : Qt::black);
        site->setPalette(palette);
    };
    // The program's version, as its build gives it.
    label("Version", KAV_ORGANIZER_VERSION, 184);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("OKBtn");
    ok->setDefault(true);
    ok->setGeometry(500, 278, 90, 28);
    connect(ok, &QPushButton::clicked, [this] { accept(); });
}

// Translates the captions and keeps no reference to work. The lookups are not checked for null, so
// the names here must match those given in the constructor. The version label is rebuilt whole, as
// the translated word, a space and the version, so repeated calls do not pile up text.
void TAbout_Dialog_Form::LoadFrom(const TKAVO_Work& work)
{
    for (const char* name : { "About_Label_1", "About_Label_2" })
        findChild<QLabel*>(name)->setText(q(work.TranslateOrKey(QString(name).toStdWString())));
    findChild<QLabel*>("Version")->setText(q(work.TranslateOrKey(L"About_Version")) + " " + KAV_ORGANIZER_VERSION);
    setWindowTitle(q(work.TranslateOrKey(L"About_Dialog_Form")));
}

}
