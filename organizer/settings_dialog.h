#pragma once

// The settings dialog (its Name is spelled so) and the about box.

#include "organizer/kavo_work.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;

namespace organizer {

class TSettings_Dialog_From : public QDialog {
public:
    /// program is the path the autostart entry runs.
    TSettings_Dialog_From(std::wstring program, QWidget* parent = nullptr);

    /// Captions from the language table, the first tab, the stored values;
    /// Apply starts disabled.
    void LoadFrom(const TKAVO_Work& work);
    /// Writes every value, then disables Apply.
    void ApplyBtnClick();
    void OKBtnClick();
    void SF_Temp_Files_Path_Browse_BtnClick();

    /// The folder browser: the chosen folder, or nothing when cancelled.
    std::function<std::optional<QString>(const QString& title, const QString& start)> BrowseFolder;

    /// The folder the metadata viewer copies records into.
    QString TempFilesDir() const;
    /// Holds the folder the metadata viewer uses; Apply stays as it was.
    void SetTempFilesDir(const QString& folder);

private:
    void Changed();

    std::wstring m_program;
    const TKAVO_Work* m_work = nullptr;
    QString m_browse_title;
    bool m_loading = false;
    QTabWidget* m_tabs = nullptr;
    QCheckBox* m_load_with_os = nullptr;
    QCheckBox* m_minimize_to_tray = nullptr;
    QCheckBox* m_delete_after_put = nullptr;
    QCheckBox* m_open_when_finished = nullptr;
    QCheckBox* m_open_when_error = nullptr;
    QLineEdit* m_temp_dir = nullptr;
    QSpinBox* m_max_count = nullptr;
    QSlider* m_channel = nullptr;
    QPushButton* m_apply = nullptr;
};

class TAbout_Dialog_Form : public QDialog {
public:
    explicit TAbout_Dialog_Form(QWidget* parent = nullptr);
    void LoadFrom(const TKAVO_Work& work);
};

}
