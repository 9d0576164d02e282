#pragma once

// The metadata viewer: a module's LOM record as labelled fields in seven
// collapsible category panels, and as the raw document in a read-only text
// view. While it is shown, a copy of the record exists in the temporary-files
// folder under a fresh name ending in ".mdf", made by the viewer alone and
// deleted when it closes.

#include "organizer/kavo_work.h"

#include <QDialog>
#include <QFrame>
#include <QString>

#include <string>

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QTableWidget;
class QTabWidget;

namespace organizer {

class TMetaData_Form : public QDialog {
public:
    explicit TMetaData_Form(QWidget* parent = nullptr);
    /// Deletes the copy when one is left.
    ~TMetaData_Form() override;

    /// Captions: the tabs, the heading panels, the close button and every
    /// label, from the language table.
    void Translate(const TKAVO_Work& work);
    /// Shows the record: both tabs with the first selected, the copy made in
    /// folder, every field filled in its own guard, every category collapsed.
    /// A record that is not well-formed, or a copy that cannot be made, shows
    /// the raw tab alone.
    void Fill(const std::string& record, TKAVO_Work& work, const QString& folder);
    /// Deletes the copy.
    void FormClose();

    /// The copy's path; empty when there is none.
    const std::string& CopyPath() const { return m_copy; }
    /// A category head's click: toggles its panel between 18 and its height.
    void HeadClick(const char* head);
    /// Shows a category panel's fields at its full height, or only its head.
    void SetExpanded(QFrame* panel, bool expanded);
    /// The grid's hints: the text of the cell under the pointer when it has 16
    /// or more characters; a click makes the current cell's text the grid's hint.
    void MD_SGMouseMove(const QPoint& at);
    void MD_SGClick();
    /// The hint the last mouse move showed; empty when it showed none.
    const QString& ShownHint() const { return m_shown_hint; }

    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTabWidget* m_tabs = nullptr;
    QScrollArea* m_scroll = nullptr;
    QPlainTextEdit* m_raw = nullptr;
    QTableWidget* m_grid = nullptr;
    std::string m_copy;
    QString m_shown_hint;
};

/// The metadata copy: a new file in folder (which ends in a separator) whose
/// name ends in ".mdf", created exclusively (never an existing file or link)
/// with mode 0600, holding the bytes. Empty when it cannot be made.
std::string WriteExclusiveCopy(const std::string& folder, const std::string& bytes);

}
