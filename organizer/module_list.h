#pragma once

// The module list's widgets: one stacked entry per module with a margin, a
// clickable title, a play button and a description panel (metadata and
// delete buttons, description memo) shown while the entry is expanded.

#include "organizer/layout_settings.h"
#include "organizer/plugin_interface.h"

#include <QFrame>
#include <QIcon>
#include <QLabel>

#include <functional>
#include <vector>

class QPlainTextEdit;
class QToolButton;
class QVBoxLayout;

namespace organizer {

/// A title that reports clicks and the pointer entering and leaving it.
class TitleLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> on_click;
    std::function<void(bool inside)> on_hover;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

struct TLX_Module_List_Unit {
    query_element element {};
    QFrame* panel = nullptr;
    QFrame* margin = nullptr;
    TitleLabel* title = nullptr;
    QToolButton* play = nullptr;
    QWidget* description = nullptr;
    QWidget* column = nullptr;
    QToolButton* metadata = nullptr;
    QToolButton* remove = nullptr;
    QPlainTextEdit* memo = nullptr;
};

/// The pictures of the entries' buttons (those of the tool bar).
struct EntryIcons {
    QIcon play, metadata, remove;
};

/// Makes the widgets of one entry per element inside list (whose layout
/// stacks them from the top); every button and the title carry the index as
/// their "Tag" property. The entries take over the elements' buffers.
std::vector<TLX_Module_List_Unit> BuildEntries(std::vector<query_element> elements, QWidget* list,
    const ModuleListLayout& layout, const EntryIcons& icons);

/// Frees the entries' widgets and element buffers.
void DismantleEntries(std::vector<TLX_Module_List_Unit>& entries);

}
