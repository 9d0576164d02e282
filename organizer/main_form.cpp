/*
 * Builds and drives the Qt main window, finding its actions by objectName, the same strings that
 * serve as keys for translating captions. The constructor makes menus, tool bar and tabs, then the
 * dialogs and hooks, and runs FormCreate() last because that step translates, hides and checks
 * what the others made. Picking a storage in the tree leads through SelectStorage() to
 * RebuildModuleList(), which fills m_entries; an entry's widgets follow only when scrolling,
 * resizing or a click reaches it. Menu, tool bar and list share m_selected_entry as the current
 * index. Window geometry and tab state are kept in the settings file.
 */
#include "organizer/main_form.h"

#include "organizer/description.h"
#include "organizer/organizer_settings.h"
#include "organizer/plugin_owner.h"
#include "organizer/proc_common.h"
#include "platform/win32/handles.h"
#include "platform/win32/synch.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QIcon>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace organizer {

namespace {

// Captions, names and paths are std::wstring on the settings and language side and QString on the
// Qt side; this function and w() below are the crossing points.
QString q(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

std::wstring w(const QString& text)
{
    return text.toStdWString();
}

// Ties a tab to its key in the "Tabs" section of the settings file, where 0 means hidden, and to
// the View item that shows or hides it.
struct TabSetting {
    const wchar_t* key;
    const char* view_item;
};

// By tab index; the View items carry index + 1 as their Tag.
constexpr TabSetting kTabSettings[] = {
    { L"DEPOT", "mm_View_local_storage" },
    { L"GS", "mm_View_global_storage" },
    { L"DL", "mm_View_downloads" },
};

// Each string is at once the action's objectName, the code handed to SwitchLanguage() and the
// value compared with the registered language, so changing one changes all three uses.
constexpr const char* kLanguageItems[] = { "ru", "en", "fr", "sp" };

// Disabled whenever a tab is shown; the module list enables them per selection.
constexpr const char* kModuleCommands[] = { "tb_Modules_Read_Metadata", "tb_Modules_Play", "tb_Modules_Delete",
    "mm_Modules_Del_Mod", "mm_Modules_Look_MetaData", "mm_Modules_Play_Module", "mm_Modules_Import" };
// Enabled only while tab 2 is shown; see SetModuleCommandsEnabled().
constexpr const char* kDownloadButtons[] = { "tb_Download_Start", "tb_Download_Pause", "tb_Download_Delete" };

// The module list makes the widgets of the entries in at least this many
// pixels from the top of its view, so that a list not yet laid out (its
// viewport still of its first small size) shows a screenful at once.
constexpr int kLeastViewHeight = 600;

}

// The owner is kept by reference and has to stay valid as long as the window uses it; the tray
// icon and the prompts are taken over and die with the window.
TOrganizer_MainForm::TOrganizer_MainForm(TKAVPluginOwner& owner, std::wstring program_folder,
    std::unique_ptr<TrayIcon> tray, std::unique_ptr<UserPrompts> prompts)
    : m_owner(owner)
    , m_work(std::make_unique<TKAVO_Work>(std::move(program_folder)))
    , m_tray(std::move(tray))
    , m_prompts(std::move(prompts))
{
    setObjectName("Organizer_MainForm");
    setMinimumWidth(800);
    setFont(QFont("Verdana"));
    setWindowIcon(QIcon::fromTheme("system-file-manager", style()->standardIcon(QStyle::SP_DirHomeIcon)));
    BuildMenus();
    BuildToolBar();
    BuildTabs();
    statusBar()->setObjectName("StatusBar");

    // The dialogs are children of the window, so Qt deletes them along with it.
    m_settings_dialog = new TSettings_Dialog_From(GetExeFileName(), this);
    m_about_dialog = new TAbout_Dialog_Form(this);
    m_metadata_form = new TMetaData_Form(this);
    // The hooks are public members that can be replaced or emptied, which is why the menu and
    // button handlers test them before calling.
    ShowMetaData = [this](int entry) { LX_ShowMetaData(entry); };
    ShowSettings = [this] {
        // Loaded again at each opening, so the dialog starts from the current state and not from
        // what was left in it last time.
        m_settings_dialog->LoadFrom(*m_work);
        m_settings_dialog->exec();
    };
    ShowAbout = [this] {
        m_about_dialog->LoadFrom(*m_work);
        m_about_dialog->exec();
    };
    m_tray->on_double_click = [this] { TrayOpen(); };
    m_tray->on_context_menu = [this](const QPoint& at) { m_tray_menu->popup(at); };
    // Has to come last: it can select a storage and build the module list, which needs the
    // actions, the tabs and the hooks in place.
    FormCreate();
}

TOrganizer_MainForm::~TOrganizer_MainForm()
{
    if (m_in_tray)
        m_tray->hide();
    // Modules deleted by the user are only marked hidden and stay in m_entries until the next
    // rebuild, so their elements are released here too.
    for (TLX_Module_List_Unit& entry : m_entries)
        TKAVLocalStoragePlugin::FreeElement(entry.element);
}

// Searches the window's children recursively by objectName and gives null for an unknown name.
// Callers use the result unchecked, so a name in the tables above must match an action that has
// already been built.
QAction* TOrganizer_MainForm::Action(const char* name) const
{
    return findChild<QAction*>(name);
}

void TOrganizer_MainForm::BuildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName("Main_Menu");
    // The name goes on the menu's own action as well, because the translation functions walk
    // actions and take the key from there. The parent may be the menu bar or another menu.
    auto menu = [this](auto* parent, const char* name) {
        auto* sub = new QMenu(name, this);
        sub->setObjectName(name);
        sub->menuAction()->setObjectName(name);
        parent->addMenu(sub);
        return sub;
    };
    // The caption starts out as the name and is replaced on translation. Items without a tag get
    // 0, which ViewItemClick() turns into index -1 and ignores.
    auto item = [this](QMenu* parent, const char* name, int tag = 0) {
        auto* action = new QAction(name, this);
        action->setObjectName(name);
        action->setProperty("Tag", tag);
        parent->addAction(action);
        return action;
    };

    QMenu* file = menu(bar, "mm_File");
    connect(item(file, "mm_File_Settings"), &QAction::triggered, [this] {
        if (ShowSettings)
            ShowSettings();
    });
    file->addSeparator();
    // Goes through closeEvent(), so the user is asked first.
    connect(item(file, "mm_File_Exit"), &QAction::triggered, [this] { close(); });

    QMenu* view = menu(bar, "mm_View");
    for (int tag = 1; tag <= 3; ++tag) {
        // Tags count from 1 and the table from 0: tag 2 takes kTabSettings[1], the global storage
        // item, and ViewItemClick() subtracts the 1 again.
        QAction* action = item(view, kTabSettings[tag - 1].view_item, tag);
        action->setCheckable(true);
        connect(action, &QAction::triggered, [this, action] { ViewItemClick(action); });
    }
    view->addSeparator();
    connect(item(view, "mm_View_goto_tray"), &QAction::triggered, [this] {
        // Sets m_in_tray before the window changes state, so the changeEvent() caused by
        // showMinimized() returns early instead of entering the tray a second time. Without a tray
        // a hidden window could not be reached again, hence the minimised one.
        GoToTray();
        if (m_tray->available())
            hide();
        else
            showMinimized();
    });
    view->addSeparator();
    m_language_menu = menu(view, "mm_View_language_select");
    // An action group is exclusive by default, so at most one language carries the check mark.
    auto* languages = new QActionGroup(this);
    for (const char* code : kLanguageItems) {
        QAction* action = item(m_language_menu, code);
        action->setCheckable(true);
        // Stays invisible until FormCreate() has the languages loaded and knows which ones to
        // offer.
        action->setVisible(false);
        languages->addAction(action);
        connect(action, &QAction::triggered, [this, code] { SwitchLanguage(w(QString(code))); });
    }

    QMenu* downloads = menu(bar, "mm_Downloads");
    for (const char* name : { "mm_Downloads_Start_All", "mm_Downloads_Stop_All", "mm_Downloads_Start",
             "mm_Downloads_Pause", "mm_Downloads_Delete" })
        item(downloads, name)->setEnabled(false);
    QMenu* speed = menu(downloads, "mm_Downloads_Speed");
    speed->menuAction()->setEnabled(false);
    for (const char* name : { "mm_Downloads_Speed_Max", "mm_Downloads_Speed_Medium", "mm_Downloads_Speed_Min" })
        item(speed, name)->setEnabled(false);

    QMenu* modules = menu(bar, "mm_Modules");
    QAction* del = item(modules, "mm_Modules_Del_Mod");
    del->setEnabled(false);
    // -1 stands for the selected entry, which DeleteModule() looks up when the item is clicked,
    // not when it is connected.
    connect(del, &QAction::triggered, [this] { DeleteModule(-1); });
    QAction* look = item(modules, "mm_Modules_Look_MetaData");
    look->setEnabled(false);
    connect(look, &QAction::triggered, [this] {
        // The hook expects a real index and knows no -1 for the selection, unlike PlayModule() and
        // DeleteModule(), so the check is made here.
        if (ShowMetaData && m_selected_entry >= 0)
            ShowMetaData(m_selected_entry);
    });
    QAction* play = item(modules, "mm_Modules_Play_Module");
    play->setEnabled(false);
    connect(play, &QAction::triggered, [this] { PlayModule(-1); });
    modules->addSeparator();
    item(modules, "mm_Modules_Delete_Modules");
    QAction* import = item(modules, "mm_Modules_Import");
    import->setEnabled(false);
    connect(import, &QAction::triggered, [this] {
        const TKAVO_Work& work = *m_work;
        // Qt separates filters with ";;" and takes the patterns from the parentheses. Both letter
        // cases are listed so that names match where the comparison is case-sensitive.
        QString filter = q(work.Translate(L"KAV Units")) + " (*.kav *.KAV);;" + q(work.Translate(L"ZIP archives"))
            + " (*.zip *.ZIP);;" + q(work.Translate(L"All compatible formats")) + " (*.kav *.KAV *.zip *.ZIP);;"
            + q(work.Translate(L"All files")) + " (*)";
        // An empty list means nothing was chosen; the module list is then left as it is, without a
        // rebuild.
        QStringList files = m_prompts->chooseImportFiles(filter);
        if (!files.isEmpty())
            ImportModules(files);
    });
    modules->addSeparator();
    item(modules, "mm_Modules_Export")->setEnabled(false);

    QMenu* help = menu(bar, "mm_Help");
    QAction* help_item = item(help, "mm_Help_help");
    help_item->setShortcut(QKeySequence(Qt::Key_F1));
    connect(help_item, &QAction::triggered, [this] {
        // The folder name is appended directly, so ProgramFolder() has to end in a separator.
        m_help.set_HelpFile(q(m_work->ProgramFolder() + L"KavOrgHelp"));
        m_help.ShowTableOfContents();
    });
    help->addSeparator();
    connect(item(help, "mm_Help_about"), &QAction::triggered, [this] {
        if (ShowAbout)
            ShowAbout();
    });

    // This menu does not hang on the menu bar, so TranslateMainMenu() does not reach it;
    // FormCreate() captions its items in a loop of its own.
    m_tray_menu = new QMenu(this);
    m_tray_menu->setObjectName("tray_popup_menu");
    connect(item(m_tray_menu, "tray_popup_menu_open"), &QAction::triggered, [this] { TrayOpen(); });
    m_tray_menu->addSeparator();
    connect(item(m_tray_menu, "tray_popup_menu_exit"), &QAction::triggered, [this] { TrayExit(); });
}

void TOrganizer_MainForm::BuildToolBar()
{
    m_tool_bar = addToolBar("ToolBar");
    m_tool_bar->setObjectName("ToolBar");
    m_tool_bar->setIconSize(QSize(20, 20));
    // A null theme_icon marks a separator, for which fallback is not read.
    struct Button {
        const char* name;
        const char* theme_icon;
        QStyle::StandardPixmap fallback;
    };
    const Button buttons[] = {
        { "tb_Download_Start", "go-down", QStyle::SP_ArrowDown },
        { "tb_Download_Pause", "media-playback-pause", QStyle::SP_MediaPause },
        { "tb_Download_Delete", "process-stop", QStyle::SP_BrowserStop },
        { "tb_Separator1", nullptr, QStyle::SP_CustomBase },
        { "tb_Modules_Read_Metadata", "document-properties", QStyle::SP_FileDialogInfoView },
        { "tb_Modules_Play", "media-playback-start", QStyle::SP_MediaPlay },
        { "tb_Modules_Delete", "edit-delete", QStyle::SP_TrashIcon },
        { "tb_Separator2", nullptr, QStyle::SP_CustomBase },
        { "tb_Settings", "preferences-system", QStyle::SP_ComputerIcon },
    };
    for (const Button& button : buttons) {
        QAction* action = button.theme_icon ? m_tool_bar->addAction(QIcon::fromTheme(button.theme_icon,
                                                  style()->standardIcon(button.fallback)), button.name)
                                            : m_tool_bar->addSeparator();
        action->setObjectName(button.name);
        // The widget takes the same name as its action; Action() is not confused by that, as it
        // looks for QAction objects only. Separators are named too but keep their natural size.
        if (QWidget* widget = m_tool_bar->widgetForAction(action)) {
            widget->setObjectName(button.name);
            if (button.theme_icon)
                widget->setFixedSize(27, 26);
        }
    }
    // Only possible after the loop above, which gives the actions the names they are looked up by.
    for (const char* name : kDownloadButtons)
        Action(name)->setEnabled(false);
    connect(Action("tb_Modules_Read_Metadata"), &QAction::triggered, [this] {
        if (ShowMetaData && m_selected_entry >= 0)
            ShowMetaData(m_selected_entry);
    });
    connect(Action("tb_Modules_Play"), &QAction::triggered, [this] { PlayModule(-1); });
    connect(Action("tb_Modules_Delete"), &QAction::triggered, [this] { DeleteModule(-1); });
    connect(Action("tb_Settings"), &QAction::triggered, [this] {
        if (ShowSettings)
            ShowSettings();
    });
}

void TOrganizer_MainForm::BuildTabs()
{
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName("Splitter1");
    m_tabs = new QTabWidget(splitter);
    m_tabs->setObjectName("Tabs");
    // The page name is the tab's first caption and also the objectName that TranslateTabs() uses
    // as key. The page is created without a parent; addTab() hands it to the tab widget.
    auto tree = [this](const char* page_name, const char* tree_name) {
        auto* page = new QWidget;
        page->setObjectName(page_name);
        auto* view = new QTreeWidget(page);
        view->setObjectName(tree_name);
        view->setHeaderHidden(true);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        m_tabs->addTab(page, page_name);
        return view;
    };
    // The order of these three calls fixes the tab indexes 0, 1 and 2 on which kTabSettings,
    // ShowTab() and the "Selected" setting rely.
    m_local_tree = tree("tsh_Local_Storage", "TreeView_Local_Storage");
    m_global_tree = tree("tsh_Global_Storage", "TreeView_Global_Storage");
    m_downloads_tree = tree("tsh_Downloads", "TreeView_Downloads");

    // The original text is also stored under Qt::UserRole, since translation overwrites the
    // visible text and the key would otherwise be lost.
    auto node = [](auto* parent, const char* text) {
        auto* item = new QTreeWidgetItem(parent, QStringList { text });
        item->setData(0, Qt::UserRole, QString(text));
        return item;
    };
    // Together with its four children and "tw_Deleted" this makes six nodes, the number at which
    // TranslateTreeNodes() stops.
    QTreeWidgetItem* root = node(m_downloads_tree, "tw_Downloads");
    for (const char* text : { "tw_Downloads_InProgress", "tw_Downloads_Paused", "tw_Downloads_Waiting",
             "tw_Downloads_Errors" })
        node(root, text);
    node(m_downloads_tree, "tw_Deleted");
    m_downloads_tree->expandAll();

    // The list is the splitter's second pane and not part of a tab page, so ShowTab() has to show
    // it for tab 0 and hide it for the others.
    m_module_list = new QScrollArea(splitter);
    m_module_list->setObjectName("sb_Local_Storage_List");
    // The content widget follows the width of the view but never gets lower than its minimum
    // height. LayOutEntries() sets that minimum, and this is what gives the scroll bar its range.
    m_module_list->setWidgetResizable(true);
    m_list_content = new QWidget;
    m_list_content->setObjectName("LX_List");
    m_module_list->setWidget(m_list_content);
    // The entries are placed by the list itself (LayOutEntries) and made as they come into view.
    m_list_content->installEventFilter(this);
    m_module_list->viewport()->installEventFilter(this);
    connect(m_module_list->verticalScrollBar(), &QScrollBar::valueChanged, [this] { ShowEntriesInView(); });
    splitter->setStretchFactor(1, 1);
    // ShowTab() clears the tree before refilling it, which can report a null current item; only a
    // real item selects a storage.
    connect(m_local_tree, &QTreeWidget::currentItemChanged, [this](QTreeWidgetItem* item) {
        if (item)
            SelectStorage(w(item->text(0)));
    });
    setCentralWidget(splitter);
    // Connected after the pages are added: the first addTab() changes the current index from -1 to
    // 0 and would run ShowTab() before the module list exists.
    connect(m_tabs, &QTabWidget::currentChanged, [this](int index) { ShowTab(index); });
}

// Brings the finished widgets into their starting state. Languages are loaded before the first
// caption is looked up, and tab visibility is settled before a tab is shown.
void TOrganizer_MainForm::FormCreate()
{
    TKAVO_Work& work = *m_work;
    work.LoadLanguages();
    TranslateMainMenu(work, menuBar());
    TranslateTreeNodes(work, m_downloads_tree);
    TranslateTabs(work, m_tabs);
    TranslateToolBar(work, m_tool_bar);
    work.HookPluginOwner(m_owner);

    SyncViewMenuChecks();
    m_selected_entry = -1;

    setWindowTitle(q(work.Translate(L"Organizer_MainForm")));
    // Kept in a member because GoToTray() passes it along whenever the icon appears.
    m_tray_tip = q(TrayTip(work.TranslateOrKey(L"KAV_Organizer")));
    for (QAction* action : m_tray_menu->actions())
        if (!action->isSeparator())
            action->setText(q(work.TranslateOrKey(w(action->objectName()))));

    std::wstring registered = work.RegisteredLanguageCode();
    for (const char* code : kLanguageItems) {
        QAction* action = Action(code);
        // The text passed here is the caption that TranslateMainMenu() has set above, so this loop
        // has to run after it.
        action->setVisible(work.LanguageItemVisible(w(QString(code)), w(action->text())));
        // setChecked() does not emit triggered, so marking the registered language does not start
        // SwitchLanguage().
        action->setChecked(w(QString(code)) == registered);
    }

    std::wstring settings = work.SettingsFile();
    // Read first: hiding the active tab shows another, whose handler writes "Selected".
    int selected = ReadIniInteger(settings, L"Tabs", L"Selected", 0);
    for (int index = 0; index < 3; ++index) {
        // A missing key counts as 1, so tabs are visible until the user hides them.
        if (ReadIniInteger(settings, L"Tabs", kTabSettings[index].key, 1) != 0)
            continue;
        Action(kTabSettings[index].view_item)->setChecked(false);
        m_tabs->setTabVisible(index, false);
    }
    // The stored index may be out of range or name a hidden tab; then the tab widget's own choice
    // stands.
    if (selected >= 0 && selected < m_tabs->count() && m_tabs->isTabVisible(selected))
        m_tabs->setCurrentIndex(selected);
    // setCurrentIndex() emits nothing when the tab is already current, as with a stored 0 while
    // tab 0 is current, so the handler is called directly. It ignores a negative index.
    ShowTab(m_tabs->currentIndex());
    // The minimum width from the constructor still applies: a stored width of 500 opens the window
    // at 800.
    resize(ReadIniInteger(settings, L"Main", L"w", 800), ReadIniInteger(settings, L"Main", L"h", 600));
    move(ReadIniInteger(settings, L"Main", L"l", 100), ReadIniInteger(settings, L"Main", L"t", 100));
}

// The argument governs only the three download buttons. The module commands are switched off
// either way, until SelectStorage() enables Import and a click on an entry enables the rest.
void TOrganizer_MainForm::SetModuleCommandsEnabled(bool downloads_enabled)
{
    for (const char* name : kDownloadButtons)
        Action(name)->setEnabled(downloads_enabled);
    for (const char* name : kModuleCommands)
        Action(name)->setEnabled(false);
}

// Refills the storage tree and shows the module list for tab 0, hides the list for the others, and
// records the tab as selected. A negative index, which stands for no current tab, changes nothing.
void TOrganizer_MainForm::ShowTab(int index)
{
    if (index < 0)
        return;
    if (index == 0) {
        // Writes the names of the local storage plug-ins into the list held by m_work, from which
        // the tree is filled below.
        m_owner.ListPluginNames(m_work->StorageNames(), PLUGIN_TYPE_LOCAL_STORAGE);
        m_local_tree->clear();
        for (int i = 0; i < m_work->StorageNames().Count(); ++i)
            new QTreeWidgetItem(m_local_tree, QStringList { q(m_work->StorageNames().Get(i)) });

        m_module_list->show();
        for (TLX_Module_List_Unit& entry : m_entries) {
            // Entries that have not come into view have no widgets yet and nothing to recolour.
            if (!entry.margin)
                continue;
            QPalette palette = entry.margin->palette();
            palette.setColor(QPalette::Window, m_module_list->palette().color(QPalette::Window));
            entry.margin->setPalette(palette);
        }
    } else {
        m_module_list->hide();
    }
    // Must come before the selection below: setCurrentItem() leads to SelectStorage(), which
    // enables Import, and this call would switch it off again.
    SetModuleCommandsEnabled(index == 2);
    // The storage chosen before, else the first, is selected at once: its
    // modules show and Import works without a click in the tree.
    if (index == 0 && m_local_tree->topLevelItemCount() > 0) {
        // The first item stands unless a later name equals m_storage_name, for instance on
        // returning from the downloads tab.
        QTreeWidgetItem* current = m_local_tree->topLevelItem(0);
        for (int i = 0; i < m_local_tree->topLevelItemCount(); ++i) {
            if (w(m_local_tree->topLevelItem(i)->text(0)) == m_storage_name)
                current = m_local_tree->topLevelItem(i);
        }
        m_local_tree->setCurrentItem(current);
    }
    WriteIniInteger(m_work->SettingsFile(), L"Tabs", L"Selected", index);
}

void TOrganizer_MainForm::ViewItemClick(QAction* item)
{
    // Tags 1 to 3 become indexes 0 to 2; an action without a tag gives -1 and is turned away.
    int index = item->property("Tag").toInt() - 1;
    if (index < 0 || index > 2)
        return;
    // The check mark mirrors the tab: a marked item hides its tab.
    bool shown = m_tabs->isTabVisible(index);
    m_tabs->setTabVisible(index, !shown);
    // ShowTab() hides the list only when another tab becomes current. If no visible tab is left,
    // nothing would take the list away, so it is done here.
    if (index == 0 && shown)
        m_module_list->hide();
    // shown is the state before the click, so a tab that was visible is stored as 0.
    WriteIniInteger(m_work->SettingsFile(), L"Tabs", kTabSettings[index].key, shown ? 0 : 1);
    // Qt has already flipped the clicked item's mark by itself; reading all marks back from the
    // tabs keeps them in step.
    SyncViewMenuChecks();
}

void TOrganizer_MainForm::SyncViewMenuChecks()
{
    for (int index = 0; index < 3; ++index)
        Action(kTabSettings[index].view_item)->setChecked(m_tabs->isTabVisible(index));
}

// Only shows the icon and sets the flag. Taking the window off the screen is left to the caller,
// because that depends on whether a tray is available.
void TOrganizer_MainForm::GoToTray()
{
    m_tray->show(m_tray_tip);
    m_in_tray = true;
}

void TOrganizer_MainForm::GoOutTray()
{
    m_tray->hide();
    m_in_tray = false;
}

void TOrganizer_MainForm::TrayOpen()
{
    GoOutTray();
    showNormal();
    activateWindow();
}

// Unlike TrayOpen(), it calls showNormal() only for a minimised or hidden window, so a maximised
// one keeps its size.
void TOrganizer_MainForm::BringToFront()
{
    if (m_in_tray)
        GoOutTray();
    if (isMinimized() || isHidden())
        showNormal();
    raise();
    activateWindow();
}

// Asks the question itself, since Terminate() closes the window without one.
void TOrganizer_MainForm::TrayExit()
{
    if (!m_prompts->ask(q(m_work->TranslateOrKey(L"CloseApp_Accept")), q(m_work->TranslateOrKey(L"CloseApp_Head"))))
        return;
    GoOutTray();
    Terminate();
}

// Menu, tab and tool bar captions are set only while the window is created, so the new language
// takes effect at the next start. That is why the user is informed and the program ends.
void TOrganizer_MainForm::SwitchLanguage(const std::wstring& code)
{
    m_work->SetLanguageByCode(code);
    m_prompts->inform(q(m_work->TranslateOrKey(L"CloseApp_Accept_ChangeLang")),
        q(m_work->TranslateOrKey(L"CloseApp_Head_ChangeLang")));
    GoOutTray();
    Terminate();
}

void TOrganizer_MainForm::Terminate()
{
    // Set before close(), which calls closeEvent() at once; otherwise the user would be asked
    // there.
    m_terminating = true;
    close();
    // Ends the event loop even if the window was already hidden, where closing it need not do so.
    QCoreApplication::quit();
}

void TOrganizer_MainForm::closeEvent(QCloseEvent* event)
{
    if (m_terminating) {
        event->accept();
        return;
    }
    std::wstring settings = m_work->SettingsFile();
    // The position is stored before the question, so it is kept even if the user decides to stay.
    // x() and y() include the window frame, as move() does when FormCreate() restores them. The
    // size is left to resizeEvent().
    WriteIniInteger(settings, L"Main", L"l", x());
    WriteIniInteger(settings, L"Main", L"t", y());
    if (m_prompts->ask(q(m_work->TranslateOrKey(L"CloseApp_Accept")), q(m_work->TranslateOrKey(L"CloseApp_Head"))))
        event->accept();
    else
        event->ignore();
}

void TOrganizer_MainForm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    std::wstring settings = m_work->SettingsFile();
    // width() and height() leave out the frame, matching the resize() in FormCreate() that reads
    // them back.
    WriteIniInteger(settings, L"Main", L"w", width());
    WriteIniInteger(settings, L"Main", L"h", height());
}

// Turns minimising into going to the tray if the registry value reads exactly "True". The hide()
// is put off to the next turn of the event loop, so the window is not hidden in the middle of its
// own state change; the timer is bound to this and lapses if the window is destroyed first.
void TOrganizer_MainForm::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized() || m_in_tray)
        return;
    if (m_work->ReadRegString(kOrganizerKey, L"Minimize_To_Tray") != L"True")
        return;
    GoToTray();
    // Where the desktop has no tray the window stays minimised, so it can come back.
    if (m_tray->available())
        QTimer::singleShot(0, this, [this] { hide(); });
}

void TOrganizer_MainForm::SelectStorage(const std::wstring& name)
{
    m_storage_name = name;
    // The cast gives null if no plug-in has this name or it is not a local storage; the methods
    // that use LocalStorage() test for that.
    m_work->set_LocalStorage(dynamic_cast<TKAVLocalStoragePlugin*>(m_owner.PluginByName(name)));
    m_work->set_PlayerAccess(dynamic_cast<TKAVPlayerAccessPlugin*>(m_owner.PluginOfType(0, PLUGIN_TYPE_PLAYER_ACCESS)));
    // Import needs only a storage, while the other module commands wait until an entry is clicked.
    Action("mm_Modules_Import")->setEnabled(true);
    RebuildModuleList();
    MarkSelection();
}

// Replaces all entries by the current storage's modules. With index 4 selected, a list that comes
// back with four entries, 0 to 3, drops the selection; a smaller index stays and then stands for
// whatever entry is now at that place.
void TOrganizer_MainForm::RebuildModuleList()
{
    // The entries are made while the list is hidden: each widget put into a
    // shown list would be shown, laid out and queued for painting on its own.
    const bool hidden = m_list_content->isHidden();
    m_list_content->hide();
    DismantleEntries(m_entries);
    // Read anew at each rebuild, so changed layout settings show without a restart.
    m_entry_layout = ModuleListLayout::Read(m_work->SettingsFile());
    // Taken from the tool bar, so an entry's buttons look the same as the commands they stand for.
    m_entry_icons = EntryIcons { Action("tb_Modules_Play")->icon(), Action("tb_Modules_Read_Metadata")->icon(),
        Action("tb_Modules_Delete")->icon() };
    m_entries = BuildEntries(m_work->QueryModuleElements(), m_entry_layout);
    // The selection survives a rebuild only while it still names an entry.
    if (m_selected_entry >= static_cast<int>(m_entries.size()))
        m_selected_entry = -1;
    LayOutEntries();
    // isHidden() tells the widget's own state apart from that of its parents, so a rebuild made
    // before the window is on screen also restores the content as it was.
    m_list_content->setVisible(!hidden);
}

// A set panel means the widgets exist and the entry is returned unchanged, so callers may ask
// repeatedly. index must be in range. The reference points into m_entries and does not survive a
// rebuild.
TLX_Module_List_Unit& TOrganizer_MainForm::MakeEntry(int index)
{
    TLX_Module_List_Unit& entry = m_entries[static_cast<std::size_t>(index)];
    if (entry.panel)
        return entry;
    MakeEntryWidgets(entry, index, m_list_content, m_entry_layout, m_entry_icons);
    // MarkSelection() passes over entries without widgets, so a selected entry that scrolls into
    // view later gets its black margin here.
    QPalette palette = entry.margin->palette();
    palette.setColor(QPalette::Window,
        index == m_selected_entry ? QColor(Qt::black) : m_module_list->palette().color(QPalette::Window));
    entry.margin->setPalette(palette);
    // The handlers hold the index and not a pointer to the entry. This works because entries keep
    // their places until the next rebuild; deletion only hides them.
    entry.title->on_click = [this, index] { LX_LabelClick(index); };
    entry.title->on_hover = [label = entry.title](bool inside) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, inside ? Qt::blue : Qt::black);
        label->setPalette(palette);
    };
    connect(entry.play, &QToolButton::clicked, [this, index] { PlayModule(index); });
    connect(entry.remove, &QToolButton::clicked, [this, index] { DeleteModule(index); });
    connect(entry.metadata, &QToolButton::clicked, [this, index] {
        if (ShowMetaData)
            ShowMetaData(index);
    });
    return entry;
}

void TOrganizer_MainForm::LayOutEntries()
{
    // The height comes first, since it determines the scroll range and with it the position read
    // in ShowEntriesInView().
    m_list_content->setMinimumHeight(EntriesHeight(m_entries));
    ShowEntriesInView();
}

// Runs after scrolling, resizing and layout changes. With a viewport of 100 pixels scrolled to
// 200, the height is raised to 600 and entries between 200 and 800 are made. Those already made
// are not made again and are kept when they leave the view.
void TOrganizer_MainForm::ShowEntriesInView()
{
    const int top = m_module_list->verticalScrollBar()->value();
    const int height = std::max(m_module_list->viewport()->height(), kLeastViewHeight);
    // A half-open range: last is one past the final entry, so equal bounds make nothing.
    const auto [first, last] = EntriesWithin(m_entries, top, top + height);
    for (std::size_t i = first; i < last; ++i)
        MakeEntry(static_cast<int>(i));
    // Needed even if no entry was added, because the width may have changed.
    PlaceEntries(m_entries, m_list_content->width());
}

// Only observes: the result of the base class is returned, so the resize still reaches the widget
// it was meant for.
bool TOrganizer_MainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && (watched == m_list_content || watched == m_module_list->viewport()))
        ShowEntriesInView();
    return QMainWindow::eventFilter(watched, event);
}

// Goes through all entries because the previously selected one is not remembered. With
// m_selected_entry at -1 none matches and all get the normal colour.
void TOrganizer_MainForm::MarkSelection()
{
    QColor normal = m_module_list->palette().color(QPalette::Window);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (!m_entries[i].margin)
            continue;
        QPalette palette = m_entries[i].margin->palette();
        palette.setColor(QPalette::Window, static_cast<int>(i) == m_selected_entry ? QColor(Qt::black) : normal);
        m_entries[i].margin->setPalette(palette);
    }
}

// Counterpart to the switching off in SetModuleCommandsEnabled(). Import is left out, as it
// depends on the storage and not on an entry.
void TOrganizer_MainForm::SetEntryCommandsEnabled()
{
    for (const char* name : { "tb_Modules_Read_Metadata", "tb_Modules_Play", "tb_Modules_Delete",
             "mm_Modules_Look_MetaData", "mm_Modules_Play_Module", "mm_Modules_Del_Mod" })
        Action(name)->setEnabled(true);
}

// One failing file does not stop the others; failures are collected and reported together at the
// end.
void TOrganizer_MainForm::ImportModules(const QStringList& files)
{
    QStringList failed;
    if (auto* storage = m_work->LocalStorage()) {
        for (const QString& file : files) {
            std::string identifier;
            const int result = storage->PutModule(file.toStdString(), identifier);
            // Success takes both a result of 0 and an identifier. Result -2 selects the package
            // text and other failures the storage text, so "a.kav" refused with -2 is listed as
            // "a.kav (", the text, then ", -2)".
            if (result != 0 || identifier.empty())
                failed << file + " (" + q(m_work->TranslateOrKey(result == -2 ? L"Import_Error_Package" : L"Import_Error_Storage"))
                        + ", " + QString::number(result) + ")";
        }
    }
    // Selecting the same storage again rebuilds the list, so modules that did go in appear even if
    // others failed.
    SelectStorage(m_storage_name);
    QDir::setCurrent(q(m_work->ProgramFolder()));
    // A package that was not stored is said so, not passed over in silence.
    if (!failed.isEmpty())
        m_prompts->fail(q(m_work->TranslateOrKey(L"Import_Error")) + "\n" + failed.join('\n'),
            q(m_work->TranslateOrKey(L"Organizer_MainForm")));
}

void TOrganizer_MainForm::LX_LabelClick(int index)
{
    if (index < 0 || index >= static_cast<int>(m_entries.size()))
        return;
    TLX_Module_List_Unit& entry = MakeEntry(index);
    // The height doubles as the record of whether the entry is open; there is no separate flag. A
    // height other than the collapsed one is treated as expanded.
    if (entry.height == kCollapsedEntryHeight) {
        // The description widgets are made on expanding, so entries never opened go without them.
        MakeEntryMemo(entry, m_entry_layout);
        LX_Load_Description(index);
        entry.description->show();
        entry.height = kExpandedEntryHeight;
    } else {
        entry.description->hide();
        entry.height = kCollapsedEntryHeight;
    }
    // The changed height moves the entries below and the scroll range, so the list is laid out
    // again. Collapsing an entry selects it just as expanding does.
    LayOutEntries();
    m_selected_entry = index;
    MarkSelection();
    SetEntryCommandsEnabled();
}

// Opens the module just long enough to read its metadata and puts the description chosen for the
// current language into the memo. If the module cannot be opened or no description is found, the
// memo keeps its text.
void TOrganizer_MainForm::LX_Load_Description(int index)
{
    auto* storage = m_work->LocalStorage();
    if (!storage || index < 0 || index >= static_cast<int>(m_entries.size()))
        return;
    // The method is public and can be called without a preceding click, so the widgets it writes
    // to are ensured here.
    TLX_Module_List_Unit& entry = MakeEntry(index);
    MakeEntryMemo(entry, m_entry_layout);
    int module = storage->OpenModule(entry.element);
    if (module == -1)
        return;
    std::string metadata;
    storage->ReadMetadata(module, metadata);
    if (auto text = ChooseDescription(metadata, m_work->CurrentLanguageCode()))
        entry.memo->setPlainText(q(*text));
    storage->CloseModule(module);
}

void TOrganizer_MainForm::LX_ShowMetaData(int index)
{
    auto* storage = m_work->LocalStorage();
    if (!storage || index < 0 || index >= static_cast<int>(m_entries.size()))
        return;
    int module = storage->OpenModule(m_entries[static_cast<std::size_t>(index)].element);
    m_metadata_form->Translate(*m_work);
    if (module != -1) {
        std::string record;
        storage->ReadMetadata(module, record);
        std::wstring folder = m_work->ReadRegString(kOrganizerKey, L"Temp_Files_Dir");
        // An unset folder falls back to the default, and a slash is added only if missing:
        // "/tmp/kav" becomes "/tmp/kav/", while "/tmp/kav/" stays.
        if (folder.empty())
            folder = DefaultTempFilesDir();
        if (!folder.ends_with(L'/'))
            folder += L'/';
        // The settings dialog is given the same folder as the viewer, so both show one value.
        m_settings_dialog->SetTempFilesDir(q(folder));
        m_metadata_form->Fill(record, *m_work, q(folder));
        // Returns only when the viewer is closed, so the module stays open as long as its metadata
        // is on screen.
        m_metadata_form->exec();
    }
    storage->CloseModule(module);
}

void TOrganizer_MainForm::PlayModule(int index)
{
    if (index < 0)
        index = m_selected_entry;
    auto* storage = m_work->LocalStorage();
    if (!storage || index < 0 || index >= static_cast<int>(m_entries.size()))
        return;
    const query_element& element = m_entries[static_cast<std::size_t>(index)].element;
    // Opening serves as a test that the module can be reached: the player is not given this handle
    // but the catalog and entry names.
    int module = storage->OpenModule(element);
    if (module < 0)
        return;
    auto* player = m_work->PlayerAccess();
    const std::wstring catalog = TKAVLocalStoragePlugin::ElementCatalog(element);
    const std::wstring entry = TKAVLocalStoragePlugin::ElementEntry(element);
    // A missing player counts as -1, so it ends in the same message as a player that refuses.
    const int sent = player ? player->OpenInPlayer(catalog, entry) : -1;
    // Closed before the message, so the module is not held open while the user reads it.
    storage->CloseModule(module);
    // Nothing to play it in: the user is told, rather than nothing happening.
    if (sent != 0)
        m_prompts->fail(q(m_work->TranslateOrKey(L"Play_No_Player")) + "\n" + q(catalog + L":" + entry),
            q(m_work->TranslateOrKey(L"Organizer_MainForm")));
}

void TOrganizer_MainForm::DeleteModule(int index)
{
    // An entry's own button acts on its entry; the tool button and the menu
    // item on the selection.
    if (index < 0)
        index = m_selected_entry;
    auto* storage = m_work->LocalStorage();
    if (!storage || index < 0 || index >= static_cast<int>(m_entries.size()))
        return;
    TLX_Module_List_Unit& entry = m_entries[static_cast<std::size_t>(index)];
    // The question names the module it is about.
    if (!m_prompts->ask(q(m_work->TranslateOrKey(L"DelMod_Message")) + "\n"
                + q(TKAVLocalStoragePlugin::ElementTitle(entry.element)),
            q(m_work->TranslateOrKey(L"DelMod_Message_Head"))))
        return;
    // The entry goes only with its module: a failed deletion keeps the list true.
    if (storage->DeleteModule(entry.element) != 0) {
        m_prompts->fail(q(m_work->TranslateOrKey(L"DelMod_Error")) + "\n"
                + q(TKAVLocalStoragePlugin::ElementTitle(entry.element)),
            q(m_work->TranslateOrKey(L"DelMod_Message_Head")));
        return;
    }
    // Hidden and not erased, because the buttons of the other entries hold their indexes. If entry
    // 2 were erased, old entry 3 would move to place 2 while its buttons still said 3, and they
    // would act on old entry 4.
    entry.hidden = true;
    LayOutEntries();
}

// Keys come from the objectName and not from the caption, so the translation can be run again over
// captions already translated.
void TranslateMainMenu(const TKAVO_Work& work, QMenuBar* menu)
{
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || action->text() == "-")
            continue;
        action->setText(q(work.Translate(w(action->objectName()))));
        if (action->menu())
            TranslateMenuItems(work, action->menu());
    }
}

// Calls itself for submenus, so nested ones such as the language choice are reached at whatever
// depth.
void TranslateMenuItems(const TKAVO_Work& work, QMenu* menu)
{
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || action->text() == "-")
            continue;
        action->setText(q(work.Translate(w(action->objectName()))));
        if (action->menu())
            TranslateMenuItems(work, action->menu());
    }
}

void TranslateTabs(const TKAVO_Work& work, QTabWidget* tabs)
{
    // Limited to the three known pages, and to fewer if the widget holds fewer.
    for (int i = 0; i < std::min(3, tabs->count()); ++i)
        tabs->setTabText(i, q(work.Translate(w(tabs->widget(i)->objectName()))));
}

void TranslateToolBar(const TKAVO_Work& work, QToolBar* tool_bar)
{
    const QList<QAction*> actions = tool_bar->actions();
    // Nine is the number of rows in the table in BuildToolBar(), separators included, so actions
    // added behind them keep their own hints.
    for (int i = 0; i < std::min<int>(9, static_cast<int>(actions.size())); ++i)
        actions[i]->setToolTip(q(work.Translate(w(actions[i]->objectName()))));
}

// Visits each node before its children, so the count runs through "tw_Downloads", its four
// children and then "tw_Deleted". After six nodes the rest keep their text.
void TranslateTreeNodes(const TKAVO_Work& work, QTreeWidget* tree)
{
    int done = 0;
    // A std::function and not a plain auto lambda, because the body has to call itself by name.
    std::function<void(QTreeWidgetItem*)> visit = [&](QTreeWidgetItem* item) {
        if (done >= 6)
            return;
        ++done;
        item->setText(0, q(work.Translate(w(item->data(0, Qt::UserRole).toString()))));
        for (int i = 0; i < item->childCount(); ++i)
            visit(item->child(i));
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        visit(tree->topLevelItem(i));
}

bool IsAlreadyRunning()
{
    constexpr wchar_t kMutexName[] = L"KavOrganizerMutex";
    if (HANDLE other = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, kMutexName)) {
        // Closed at once: an open handle would keep the name alive after the other instance has
        // ended.
        CloseHandle(other);
        return true;
    }
    // Kept open until the process ends: the name marks this instance.
    CreateMutexW(nullptr, FALSE, kMutexName);
    // From here on the name exists, so a second call in the same process would report true; the
    // test is meant to be made once, at the start.
    return false;
}

}
