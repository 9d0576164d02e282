/*
 * Keeps a list of modules as plain records with heights and gives them widgets only on demand.
 * BuildEntries makes the records, EntriesWithin tells which of them fall in a range of rows,
 * MakeEntryWidgets and MakeEntryMemo add the widgets, and PlaceEntries positions the panels. The
 * functions that add up heights all count a hidden entry as zero, and they must go on agreeing or
 * the range and the positions drift apart. An entry's index is stored in its widgets, so entries
 * must keep their places in the vector; hiding one preserves that. DismantleEntries ends the
 * cycle.
 */
#include "organizer/module_list.h"

#include "organizer/plugin_wrappers.h"
#include "organizer/wide_text.h"

#include <QBoxLayout>
#include <QPlainTextEdit>
#include <QToolButton>

#include <algorithm>

namespace organizer {

void TitleLabel::mousePressEvent(QMouseEvent* event)
{
    // The label handles the event first and the callback comes last, so nothing here touches the
    // label after outside code has run.
    QLabel::mousePressEvent(event);
    if (on_click)
        on_click();
}

void TitleLabel::enterEvent(QEnterEvent* event)
{
    QLabel::enterEvent(event);
    if (on_hover)
        on_hover(true);
}

void TitleLabel::leaveEvent(QEvent* event)
{
    QLabel::leaveEvent(event);
    if (on_hover)
        on_hover(false);
}

namespace {

QString q_title(const query_element& element)
{
    return QString::fromStdWString(TKAVLocalStoragePlugin::ElementTitle(element));
}

QFrame* panel(QWidget* parent, const char* name)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameShape(QFrame::NoFrame);
    return frame;
}

// The tag is the entry's index, which lets a click handler find the entry from the button alone.
QToolButton* side_button(QWidget* parent, const char* name, int top, const QIcon& icon, int tag)
{
    // A side button: 39 by 39 at left 3, no tab stop, no caption.
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setGeometry(3, top, 39, 39);
    button->setIcon(icon);
    button->setIconSize(QSize(20, 20));
    button->setFocusPolicy(Qt::NoFocus);
    button->setProperty("Tag", tag);
    return button;
}

}

std::vector<TLX_Module_List_Unit> BuildEntries(std::vector<query_element> elements, const ModuleListLayout& layout)
{
    std::vector<TLX_Module_List_Unit> entries(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        entries[i].element = elements[i];
        // A negative height from the settings becomes 0, so the running sums over the entries can
        // never go backwards.
        entries[i].height = std::max(0, layout.panel.Height);
        entries[i].hidden = !layout.panel.Visible;
    }
    return entries;
}

// Call this once per entry: the pointers are overwritten without a check, and a second call would
// leave the first panel behind in the list. The panel stays hidden until PlaceEntries gives it a
// position.
void MakeEntryWidgets(TLX_Module_List_Unit& entry, int index, QWidget* list, const ModuleListLayout& layout,
    const EntryIcons& icons)
{
    const int tag = index;
    entry.panel = panel(list, "LX_Panel");
    entry.panel->hide();
    entry.panel->setFixedHeight(entry.height);
    entry.panel->setProperty("Tag", tag);
    auto* rows = new QVBoxLayout(entry.panel);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    rows->addLayout(top, 0);

    entry.margin = panel(entry.panel, "LX_Margin");
    entry.margin->setFixedWidth(5);
    entry.margin->setAutoFillBackground(true);
    top->addWidget(entry.margin);

    entry.title = new TitleLabel(q_title(entry.element), entry.panel);
    entry.title->setObjectName("LX_Label");
    entry.title->setWordWrap(true);
    entry.title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    entry.title->setCursor(Qt::PointingHandCursor);
    entry.title->setProperty("Tag", tag);
    entry.title->setVisible(layout.label.Visible);
    // Keeps the title row at least as high as a closed entry, so that the row is not squeezed when
    // the description opens beneath it.
    entry.title->setMinimumHeight(std::max(0, layout.panel.Height));
    top->addWidget(entry.title, 1);

    // The fixed holder, aligned to the top, keeps the play button in place and at its size while
    // the entry grows.
    QFrame* holder = panel(entry.panel, "LX_Btn_Holder");
    holder->setFixedSize(layout.button.Width, layout.button.Height);
    entry.play = new QToolButton(holder);
    entry.play->setObjectName("LX_Btn");
    entry.play->setGeometry(0, 0, layout.button.Width, layout.button.Height);
    entry.play->setIcon(icons.play);
    entry.play->setIconSize(QSize(20, 20));
    entry.play->setFocusPolicy(Qt::NoFocus);
    entry.play->setProperty("Tag", tag);
    top->addWidget(holder, 0, Qt::AlignTop);

    entry.description = new QWidget(entry.panel);
    entry.description->setObjectName("LX_Description");
    entry.description->setFixedHeight(layout.memo.Height);
    auto* columns = new QHBoxLayout(entry.description);
    columns->setContentsMargins(0, 0, 0, 0);
    // The memo, the dearest widget of an entry, is made when the entry first opens (MakeEntryMemo).
    entry.column = panel(entry.description, "LX_Button_Column");
    entry.column->setFixedWidth(41 + 3);
    columns->addWidget(entry.column);
    // With buttons 39 high, this one covers rows 70 to 108 and the next starts at 110, leaving one
    // row between them.
    entry.metadata = side_button(entry.column, "LX_Metadata_Btn", 70, icons.metadata, tag);
    entry.remove = side_button(entry.column, "LX_Delete_Btn", 110, icons.remove, tag);
    entry.description->hide();
    rows->addWidget(entry.description, 0, Qt::AlignBottom);
}

void MakeEntryMemo(TLX_Module_List_Unit& entry, const ModuleListLayout& layout)
{
    // Does nothing when the memo exists already or when the entry has no widgets yet, so it can be
    // called at every opening.
    if (entry.memo || !entry.description)
        return;
    entry.memo = new QPlainTextEdit(entry.description);
    entry.memo->setObjectName("LX_Memo");
    entry.memo->setReadOnly(layout.memo.ReadOnly);
    entry.memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Left of the button column, taking the width the column leaves.
    static_cast<QBoxLayout*>(entry.description->layout())->insertWidget(0, entry.memo, 1);
}

int EntriesHeight(const std::vector<TLX_Module_List_Unit>& entries)
{
    int height = 0;
    for (const TLX_Module_List_Unit& entry : entries)
        height += entry.hidden ? 0 : entry.height;
    return height;
}

// An entry ending exactly at top, or starting exactly at bottom, is left out. With three entries
// of 40, top 50 and bottom 80, the second sets first to 1 (80 > 50) and the third, starting at 80,
// sets last to 2, giving [1, 2). Hidden entries between the two ends are part of the range.
std::pair<std::size_t, std::size_t> EntriesWithin(const std::vector<TLX_Module_List_Unit>& entries, int top,
    int bottom)
{
    std::size_t first = entries.size();
    std::size_t last = entries.size();
    int y = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const int height = entries[i].hidden ? 0 : entries[i].height;
        if (first == entries.size() && y + height > top)
            first = i;
        if (y >= bottom) {
            last = i;
            break;
        }
        y += height;
    }
    // When bottom lies above top, last can be found while first still equals the size; raising
    // last to first turns that into an empty range.
    return { first, std::max(first, last) };
}

void PlaceEntries(std::vector<TLX_Module_List_Unit>& entries, int width)
{
    int y = 0;
    for (TLX_Module_List_Unit& entry : entries) {
        if (entry.panel) {
            // The fixed height has to change first, because setGeometry is held to the widget's
            // minimum and maximum and would keep the old height.
            entry.panel->setFixedHeight(entry.height);
            entry.panel->setGeometry(0, y, width, entry.height);
            entry.panel->setVisible(!entry.hidden);
        }
        // Entries without a panel still take up their room, so the made ones land where they
        // belong.
        y += entry.hidden ? 0 : entry.height;
    }
}

void DismantleEntries(std::vector<TLX_Module_List_Unit>& entries)
{
    for (TLX_Module_List_Unit& entry : entries) {
        // Deleting the panel deletes its child widgets with it, the memo included. It happens at
        // once, so this must not be called from an event handler of one of those widgets.
        delete entry.panel; // null when never made
        TKAVLocalStoragePlugin::FreeElement(entry.element);
    }
    entries.clear();
}

}
