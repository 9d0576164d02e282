#pragma once

// The module list's widgets: one stacked entry per module with a margin, a
// clickable title, a play button and a description panel (metadata and
// delete buttons, description memo) shown while the entry is expanded.
// A storage may hold thousands of modules, of which a screen shows a few
// dozen: an entry's widgets are made when it first comes near the visible
// part of the list (or is acted on), and the list places the entries itself
// from their heights, every entry of the same height until expanded.

#include "organizer/layout_settings.h"
#include "organizer/plugin_interface.h"

#include <QFrame>
#include <QIcon>
#include <QLabel>

#include <functional>
#include <utility>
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
    /// The height of the entry's panel.
    int height = 0;
    /// Not shown, taking no room: deleted from the storage, or every panel
    /// hidden by the settings.
    bool hidden = false;
    /// The widgets, null until made (MakeEntryWidgets).
    QFrame* panel = nullptr;
    QFrame* margin = nullptr;
    TitleLabel* title = nullptr;
    QToolButton* play = nullptr;
    QWidget* description = nullptr;
    QWidget* column = nullptr;
    QToolButton* metadata = nullptr;
    QToolButton* remove = nullptr;
    /// Null until the entry is first opened (MakeEntryMemo).
    QPlainTextEdit* memo = nullptr;
};

/// The pictures of the entries' buttons (those of the tool bar).
struct EntryIcons {
    QIcon play, metadata, remove;
};

/// One entry per element, without widgets yet; the entries take over the
/// elements' buffers.
std::vector<TLX_Module_List_Unit> BuildEntries(std::vector<query_element> elements, const ModuleListLayout& layout);

/// Makes the (hidden) widgets of entry index inside list, which places them;
/// every button and the title carry the index as their "Tag" property.
void MakeEntryWidgets(TLX_Module_List_Unit& entry, int index, QWidget* list, const ModuleListLayout& layout,
    const EntryIcons& icons);

/// Makes the description memo of a made entry (once), before the entry is
/// first opened: a list shows many entries that are never opened.
void MakeEntryMemo(TLX_Module_List_Unit& entry, const ModuleListLayout& layout);

/// The height of the list of entries, one under the other.
int EntriesHeight(const std::vector<TLX_Module_List_Unit>& entries);

/// The indexes of the entries [first, last) that lie in the rows top to
/// bottom of the list (last == first when none does).
std::pair<std::size_t, std::size_t> EntriesWithin(const std::vector<TLX_Module_List_Unit>& entries, int top,
    int bottom);

/// Sets the geometry of every made entry's panel: full width, each under the
/// one before, and shows or hides it.
void PlaceEntries(std::vector<TLX_Module_List_Unit>& entries, int width);

/// Frees the entries' widgets and element buffers.
void DismantleEntries(std::vector<TLX_Module_List_Unit>& entries);

}
