#pragma once

// The organizer's main window: menus, tool bar, the storage tabs and trees,
// the module list's scroll area, tray and window state. Every widget and
// action carries the Name the language files key on as its objectName.

#include "organizer/form_services.h"
#include "organizer/help_viewer.h"
#include "organizer/kavo_work.h"
#include "organizer/metadata_form.h"
#include "organizer/module_list.h"
#include "organizer/settings_dialog.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QMenu;
class QMenuBar;
class QScrollArea;
class QTabWidget;
class QToolBar;
class QTreeWidget;

namespace organizer {

class TKAVPluginOwner;

class TOrganizer_MainForm : public QMainWindow {
public:
    /// Builds the window for the program in program_folder (ending in a
    /// separator) and runs the creation steps: languages, captions, tabs and
    /// geometry from "Settings.ini".
    TOrganizer_MainForm(TKAVPluginOwner& owner, std::wstring program_folder, std::unique_ptr<TrayIcon> tray,
        std::unique_ptr<UserPrompts> prompts);
    ~TOrganizer_MainForm() override;

    TKAVO_Work& Work() { return *m_work; }
    TKAVPluginOwner& Owner() { return m_owner; }
    int SelectedEntry() const { return m_selected_entry; }
    bool InTray() const { return m_in_tray; }
    const QString& TrayTipText() const { return m_tray_tip; }

    /// The handler of a tab being shown (0 local storage, 1 global storage, 2 downloads).
    void ShowTab(int index);
    /// The View items' handler, by Tag (1, 2, 3).
    void ViewItemClick(QAction* item);
    /// The View items' check marks follow the tabs' visibility.
    void SyncViewMenuChecks();
    void GoToTray();
    void GoOutTray();
    /// The tray menu's Open and Exit.
    void TrayOpen();
    /// Another organizer was started: this window comes out of the tray or
    /// back from minimised, to the front, active.
    void BringToFront();
    void TrayExit();
    /// Writes the new language and ends the program without the close question.
    void SwitchLanguage(const std::wstring& code);

    /// Selecting a storage: its plug-ins become current and the module list
    /// is rebuilt.
    void SelectStorage(const std::wstring& name);
    /// Imports packages into the current storage and rebuilds the list.
    void ImportModules(const QStringList& files);
    /// An entry's title: expands or collapses it and selects it.
    void LX_LabelClick(int index);
    void LX_Load_Description(int index);
    /// Plays entry index (-1: the selected entry).
    void PlayModule(int index);
    /// Asks, then deletes entry index (-1: the selected entry) and hides it.
    void DeleteModule(int index);
    const std::vector<TLX_Module_List_Unit>& Entries() const { return m_entries; }

    /// Shows the metadata of an entry (LX_ShowMetaData).
    std::function<void(int entry)> ShowMetaData;
    /// Opens the entry's module, fills the viewer from its record and shows
    /// it modally; the module is closed in every case.
    void LX_ShowMetaData(int entry);
    TMetaData_Form& MetaDataForm() { return *m_metadata_form; }
    /// Hooks of the dialogs and help that other parts of the organizer fill.
    std::function<void()> ShowSettings;
    std::function<void()> ShowAbout;
    /// The help viewer; Help/Contents shows the table of contents of the
    /// folder "KavOrgHelp" beside the program.
    TChmHelpViewer& Help() { return m_help; }
    TSettings_Dialog_From& SettingsDialog() { return *m_settings_dialog; }
    TAbout_Dialog_Form& AboutDialog() { return *m_about_dialog; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BuildMenus();
    void BuildToolBar();
    void BuildTabs();
    void FormCreate();
    void Translate();
    void SetModuleCommandsEnabled(bool downloads_enabled);
    QAction* Action(const char* name) const;
    void Terminate();
    void RebuildModuleList();
    /// Makes entry index's widgets and connects them, unless made already.
    TLX_Module_List_Unit& MakeEntry(int index);
    /// Sizes the list to its entries, makes those in view and places them.
    void LayOutEntries();
    /// Makes the entries that lie in the list's visible rows and places them.
    void ShowEntriesInView();
    void MarkSelection();
    void SetEntryCommandsEnabled();

    TKAVPluginOwner& m_owner;
    std::unique_ptr<TKAVO_Work> m_work;
    std::unique_ptr<TrayIcon> m_tray;
    std::unique_ptr<UserPrompts> m_prompts;
    QToolBar* m_tool_bar = nullptr;
    QTabWidget* m_tabs = nullptr;
    QTreeWidget* m_local_tree = nullptr;
    QTreeWidget* m_global_tree = nullptr;
    QTreeWidget* m_downloads_tree = nullptr;
    QScrollArea* m_module_list = nullptr;
    QWidget* m_list_content = nullptr;
    std::vector<TLX_Module_List_Unit> m_entries;
    ModuleListLayout m_entry_layout;
    EntryIcons m_entry_icons;
    std::wstring m_storage_name;
    QMenu* m_tray_menu = nullptr;
    QMenu* m_language_menu = nullptr;
    int m_selected_entry = -1;
    bool m_in_tray = false;
    bool m_terminating = false;
    QString m_tray_tip;
    TChmHelpViewer m_help;
    TSettings_Dialog_From* m_settings_dialog = nullptr;
    TAbout_Dialog_Form* m_about_dialog = nullptr;
    TMetaData_Form* m_metadata_form = nullptr;
};

/// Captions of menus, tabs, tool-button hints and tree nodes from the
/// language table, keyed by Name (tree nodes by their design-time text).
void TranslateMainMenu(const TKAVO_Work& work, QMenuBar* menu);
void TranslateMenuItems(const TKAVO_Work& work, QMenu* menu);
void TranslateTabs(const TKAVO_Work& work, QTabWidget* tabs);
void TranslateToolBar(const TKAVO_Work& work, QToolBar* tool_bar);
void TranslateTreeNodes(const TKAVO_Work& work, QTreeWidget* tree);

/// The program's single-instance test: true when another organizer runs;
/// otherwise this process takes the name until it ends.
bool IsAlreadyRunning();

}
