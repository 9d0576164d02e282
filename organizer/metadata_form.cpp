/*
 * Builds a read-only metadata dialog from one static table and fills it from a record. The
 * constructor walks categories() to make a panel per category and a widget per field. Fill walks
 * the same table, runs each field's reader on the parsed document and finds the widget by its
 * object name, so the names tie the two passes together. Translate also uses object names, as keys
 * of the language table. Fill writes the file copy before it parses; if either step fails, only
 * the raw text tab stays. FormClose is reached from Fill, done and the destructor, so the form
 * holds one copy at most.
 */
#include "organizer/metadata_form.h"

#include "organizer/lom_fields.h"
#include "organizer/wide_text.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStringDecoder>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <vector>

namespace organizer {

namespace {

// Both the height given to a closed panel and the test for one: HeadClick takes a panel of exactly
// this height as collapsed, so no expanded height in the table may equal it.
constexpr int kCollapsedHeight = 18;
// The object name of each category panel's body, which holds its fields.
constexpr const char* kBodyName = "MD_Body";
// Compared with QString::size(), which counts UTF-16 units: a cell of 15 shows no hint, a cell of
// 16 does.
constexpr int kHintLength = 16;
// The widths add up to 1066, more than the dialog's fixed 792, so the grid scrolls sideways and
// long cells rely on the hints.
constexpr int kColumnWidths[] = { 271, 261, 138, 396 };

QString q(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

// Decides how Fill shows a reader's values: edit takes the first one only, memo joins them all
// with line breaks, and list adds one item for each.
enum class Kind { edit, memo, list };

using Reader = std::function<std::vector<std::wstring>(const LomDocument&, TKAVO_Work&)>;

// The name becomes the widget's object name, by which Fill finds it again. The label and group
// strings serve both as object names and as caption keys for Translate.
struct Field {
    const char* name;
    const char* label;
    Kind kind;
    Reader read;
    /// A label above the field's own, naming the group it starts.
    const char* group = nullptr;
};

// The panel and head strings are object names too, so they must stay unique within the dialog. The
// expanded height is in pixels and is not worked out from the fields: adding a field may call for
// a larger number.
struct Category {
    const char* panel;
    const char* head;
    int expanded;
    std::vector<Field> fields;
};

// The reader keeps only the pointer, so the path must outlive it; the string literals of the table
// do. It returns exactly one value, which may be an empty string.
Reader text(const wchar_t* path)
{
    return [path](const LomDocument& document, TKAVO_Work&) {
        return std::vector<std::wstring> { document.FindLomPath(path) };
    };
}

Reader language_lines(const wchar_t* path)
{
    return [path](const LomDocument& document, TKAVO_Work&) { return document.LanguageLines(path); };
}

// The inner lambda holds work by reference, which is enough because Fill passes it in anew for
// each read and the reader keeps nothing of it.
Reader contributions(const wchar_t* category)
{
    return [category](const LomDocument& document, TKAVO_Work& work) {
        return document.Contributions(category, [&work](const std::wstring& key) { return work.TranslateOrKey(key); });
    };
}

Reader child_texts(const wchar_t* path, const char* name)
{
    return [path, name](const LomDocument& document, TKAVO_Work&) { return document.ChildTexts(path, name); };
}

// Built at the first call and then shared by all forms. Fill uses the panels it looks up without a
// null check, which holds because the constructor made them from this same table. The
// classification category has no fields: the constructor recognises its panel name and puts the
// grid there.
const std::vector<Category>& categories()
{
    static const std::vector<Category> table {
        { "general_node", "MD_GL_Head", 491,
            {
                { "MD_E_1_1_1", "MD_L_1_1_1", Kind::edit, text(L"lom{}general{}identifier{}catalog"), "MD_L_1_1" },
                { "MD_E_1_1_2", "MD_L_1_1_2", Kind::edit, text(L"lom{}general{}identifier{}entry") },
                { "MD_M_1_2", "MD_L_1_2", Kind::memo, language_lines(L"lom{}general{}title") },
                { "MD_E_1_3", "MD_L_1_3", Kind::edit, text(L"lom{}general{}language") },
                { "MD_M_1_4", "MD_L_1_4", Kind::memo, language_lines(L"lom{}general{}description") },
            } },
        { "lifecircle_node", "MD_L_2", 546,
            {
                { "MD_E_2_2_1", "MD_L_2_2_1", Kind::edit, text(L"lom{}lifeCycle{}status{}source"), "MD_L_2_2" },
                { "MD_E_2_2_2", "MD_L_2_2_2", Kind::edit, text(L"lom{}lifeCycle{}status{}value") },
                { "MD_M_2_3", "MD_L_2_3", Kind::memo, contributions(L"lom{}lifeCycle") },
                { "MD_E_2_3_3", "MD_L_2_3_3", Kind::edit,
                    [](const LomDocument& document, TKAVO_Work&) {
                        return std::vector<std::wstring> { document.LatestDate(L"lom{}lifeCycle") };
                    } },
            } },
        { "metametadata_node", "MD_L_3", 583,
            {
                { "MD_E_3_1_1", "MD_L_3_1_1", Kind::edit, text(L"lom{}metaMetadata{}identifier{}catalog") },
                { "MD_E_3_1_2", "MD_L_3_1_2", Kind::edit, text(L"lom{}metaMetadata{}identifier{}entry") },
                { "MD_M_3_2", "MD_L_3_2", Kind::memo, contributions(L"lom{}metaMetadata") },
                { "MD_LB_3_3", "MD_L_3_3", Kind::list, child_texts(L"lom{}metaMetadata", "metadataSchema") },
            } },
        { "technical_node", "MD_L_4", 191,
            {
                { "MD_LB_4_1", "MD_L_4_1", Kind::list, child_texts(L"lom{}technical", "format") },
                { "MD_E_4_2", "MD_L_4_2", Kind::edit, text(L"lom{}technical{}size") },
            } },
        { "Educational_node", "MD_L_5", 197,
            {
                { "MD_E_5_2", "MD_L_5_2", Kind::edit, text(L"lom{}educational{}learningResourceType{}value") },
                { "MD_LB_5_5", "MD_L_5_5", Kind::list,
                    [](const LomDocument& document, TKAVO_Work& work) {
                        return document.ChildValues(L"lom{}educational", "intendedEndUserRole",
                            [&work](const std::wstring& key) { return work.TranslateOrKey(key); });
                    } },
            } },
        { "Rights_node", "MD_L_6", 472,
            {
                { "MD_E_6_1", "MD_L_6_1", Kind::edit, text(L"lom{}rights{}cost{}value") },
                { "MD_E_6_2", "MD_L_6_2", Kind::edit, text(L"lom{}rights{}copyrightAndOtherRestrictions{}value") },
                { "MD_M_6_e1", "MD_L_6_e1", Kind::memo,
                    [](const LomDocument& document, TKAVO_Work&) {
                        return std::vector<std::wstring> { document.Markup(L"lom{}rights{}rus_lom_owner") };
                    } },
                { "MD_E_6_e3", "MD_L_6_e3", Kind::edit, text(L"lom{}rights{}rus_lom_accessrights{}value") },
            } },
        { "classification_node", "MD_L_9", 331, {} },
    };
    return table;
}

/// A head label: a click toggles its panel.
class HeadLabel : public QLabel {
public:
    // The parent must be the category panel itself, since HeadClick reaches the panel through
    // parentWidget(). The name is also the first text shown, until Translate replaces it.
    HeadLabel(const char* name, std::function<void()> clicked, QWidget* parent)
        : QLabel(name, parent)
        , m_clicked(std::move(clicked))
    {
        setObjectName(name);
        setFixedHeight(kCollapsedHeight);
        setCursor(Qt::PointingHandCursor);
        QFont bold = font();
        bold.setBold(true);
        setFont(bold);
    }

protected:
    // Acts on the press of any mouse button, not on the release. Qt by default passes a double
    // click on as another press, so it toggles the panel twice.
    void mousePressEvent(QMouseEvent* event) override
    {
        QLabel::mousePressEvent(event);
        if (m_clicked)
            m_clicked();
    }

private:
    std::function<void()> m_clicked;
};

QString decoded(const std::string& bytes)
{
    // The encoding the record declares is tried first; UTF-8 stands in when none is declared or
    // when Qt has no decoder for the name.
    const std::string encoding = DeclaredEncoding(bytes);
    QStringDecoder decoder(encoding.empty() ? "UTF-8" : encoding.c_str(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // A byte order mark that survives the decoding is dropped, so that the view begins with the
    // first character of the document itself.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

}

std::string WriteExclusiveCopy(const std::string& folder, const std::string& bytes)
{
    // The folder is joined as it is, hence the separator it must end in. mkostemps replaces the
    // six X in place, so path holds the real name afterwards; the 4 is the length of the ".mdf"
    // suffix it has to leave alone.
    std::string path = folder + "kavmd-XXXXXX.mdf";
    // O_EXCL with a fresh name: never an existing file, nor a link.
    const int fd = mkostemps(path.data(), 4, O_CLOEXEC);
    if (fd < 0)
        return {};
    std::size_t written = 0;
    // One write may take only part of the data. With 10000 bytes and a first write of 4096, the
    // next starts at offset 4096 with 5904 left. An interrupted call is repeated; any other error,
    // or a write of nothing, ends the loop with written short of the size.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    // A close can still report a write error that was held back, so its result counts as much as
    // the byte count. Empty input skips the loop and yields an empty file with a valid path.
    const bool closed = ::close(fd) == 0;
    if (written != bytes.size() || !closed) {
        ::unlink(path.c_str());
        return {};
    }
    return path;
}

// Makes every widget once, with all panels collapsed, the fields empty and the object names
// standing in as captions. Translate and Fill only change what is made here, so they find their
// widgets whatever the order they are called in.
TMetaData_Form::TMetaData_Form(QWidget* parent) : QDialog(parent)
{
    setObjectName("MetaData_Form");
    setFixedSize(792, 566);
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName("MD_Tabs");
    m_tabs->setTabPosition(QTabWidget::South);
    layout->addWidget(m_tabs);

    auto* fields_tab = new QWidget;
    fields_tab->setObjectName("MD_Tab_1");
    auto* fields_layout = new QVBoxLayout(fields_tab);
    m_scroll = new QScrollArea(fields_tab);
    m_scroll->setObjectName("MD_Scroll_Box");
    // The content follows the width of the view and scrolls in height. That is needed once panels
    // open: the seven expanded heights add up to 2811 pixels in a dialog 566 high.
    m_scroll->setWidgetResizable(true);
    fields_layout->addWidget(m_scroll);
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setSpacing(2);
    auto* head = new QLabel("MD_Main_Head", content);
    head->setObjectName("MD_Main_Head");
    stack->addWidget(head);
    for (const Category& category : categories()) {
        auto* panel = new QFrame(content);
        panel->setObjectName(category.panel);
        panel->setFrameShape(QFrame::StyledPanel);
        // The height travels with the panel as a property, so SetExpanded needs the frame alone
        // and no lookup in the table.
        panel->setProperty("ExpandedHeight", category.expanded);
        panel->setFixedHeight(kCollapsedHeight);
        auto* rows = new QVBoxLayout(panel);
        rows->setContentsMargins(4, 0, 4, 4);
        rows->setAlignment(Qt::AlignTop);
        // The lambda copies this pointer, not the loop's category; it points to a string literal
        // and stays valid for as long as the label can be clicked.
        const char* head_name = category.head;
        rows->addWidget(new HeadLabel(head_name, [this, head_name] { HeadClick(head_name); }, panel));
        // The fields live in a body that a collapsed panel hides: squeezed
        // into the head's height they would draw over the heads and take
        // their clicks.
        auto* body = new QWidget(panel);
        body->setObjectName(kBodyName);
        body->hide();
        rows->addWidget(body);
        auto* grid = new QGridLayout(body);
        grid->setContentsMargins(0, 0, 0, 0);
        int row = 0;
        for (const Field& field : category.fields) {
            // A group caption takes a row of its own across both columns. For the first general
            // field the group lands in row 0 and the label and widget share row 1, because row
            // moves on only when the widget is added.
            if (field.group) {
                auto* group = new QLabel(field.group, panel);
                group->setObjectName(field.group);
                grid->addWidget(group, row++, 0, 1, 2);
            }
            // Created under the panel, but the grid belongs to the body, and adding a widget to a
            // layout moves it under that layout's widget. Labels and fields therefore end up as
            // children of the body and are hidden with it.
            auto* label = new QLabel(field.label, panel);
            label->setObjectName(field.label);
            grid->addWidget(label, row, 0, Qt::AlignTop);
            QWidget* widget = nullptr;
            switch (field.kind) {
            case Kind::edit: {
                auto* edit = new QLineEdit(panel);
                edit->setReadOnly(true);
                widget = edit;
                break;
            }
            case Kind::memo: {
                auto* memo = new QPlainTextEdit(panel);
                memo->setReadOnly(true);
                memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                memo->setFixedHeight(90);
                widget = memo;
                break;
            }
            case Kind::list: {
                auto* list = new QListWidget(panel);
                list->setFixedHeight(60);
                widget = list;
                break;
            }
            }
            widget->setObjectName(field.name);
            grid->addWidget(widget, row++, 1);
        }
        if (std::string_view(category.panel) == "classification_node") {
            // Row 0 is the caption row, written by Translate, which is why the table's own headers
            // are hidden. Records begin at row 1.
            m_grid = new QTableWidget(1, 4, panel);
            m_grid->setObjectName("MD_SG");
            m_grid->horizontalHeader()->hide();
            m_grid->verticalHeader()->hide();
            m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
            for (int column = 0; column < 4; ++column)
                m_grid->setColumnWidth(column, kColumnWidths[column]);
            m_grid->setMouseTracking(true);
            // Mouse moves arrive at the viewport, not at the table, so the tracking and the event
            // filter have to be set there. Without tracking, Qt reports moves only while a button
            // is held down.
            m_grid->viewport()->setMouseTracking(true);
            m_grid->viewport()->installEventFilter(this);
            connect(m_grid, &QTableWidget::cellClicked, this, [this] { MD_SGClick(); });
            grid->addWidget(m_grid, row++, 0, 1, 2);
        }
        // A panel's expanded height is fixed and may exceed its fields': the
        // room left goes below the last row instead of between the rows.
        grid->setRowStretch(row, 1);
        stack->addWidget(panel);
    }
    stack->addStretch(1);
    // Handed over once its layout is in place, as QScrollArea requires; the scroll area owns the
    // content from here on.
    m_scroll->setWidget(content);
    m_tabs->addTab(fields_tab, "MD_Tab_1");

    auto* raw_tab = new QWidget;
    raw_tab->setObjectName("MD_Tab_2");
    auto* raw_layout = new QVBoxLayout(raw_tab);
    auto* raw_head = new QLabel("MD_Main_Head_2", raw_tab);
    raw_head->setObjectName("MD_Main_Head_2");
    raw_layout->addWidget(raw_head);
    m_raw = new QPlainTextEdit(raw_tab);
    m_raw->setObjectName("WB");
    m_raw->setReadOnly(true);
    raw_layout->addWidget(m_raw);
    m_tabs->addTab(raw_tab, "MD_Tab_2");

    auto* close = new QPushButton("Close_Metadata", this);
    close->setObjectName("Close_Metadata");
    close->setDefault(true);
    // accept() goes through done(), so this button deletes the copy by the same path as the other
    // ways of closing.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
}

// Covers a form destroyed without done() having run. After done() the path is already empty and
// nothing happens.
TMetaData_Form::~TMetaData_Form()
{
    FormClose();
}

void TMetaData_Form::Translate(const TKAVO_Work& work)
{
    const auto caption = [&work](const char* name) { return q(work.TranslateOrKey(WideFromAnsi(name))); };
    setWindowTitle(caption("MetaData_Form"));
    m_tabs->setTabText(0, caption("MD_Tab_1"));
    m_tabs->setTabText(1, caption("MD_Tab_2"));
    // Object names never change, so they remain usable as keys and this can run again for another
    // language. Labels whose names lack the "MD_" prefix keep their text.
    for (QLabel* label : findChildren<QLabel*>()) {
        const QByteArray name = label->objectName().toUtf8();
        if (name.startsWith("MD_"))
            label->setText(caption(name.constData()));
    }
    // The key differs from the object name here, so the button cannot be handled like the labels.
    findChild<QPushButton*>("Close_Metadata")->setText(caption("Close_Metadata_Btn"));
    for (int column = 0; column < 4; ++column) {
        const std::string key = "MD_SG_Head_" + std::to_string(column);
        // setItem takes ownership and deletes the item it replaces, so repeated translation does
        // not pile up items. The keys run from MD_SG_Head_0 to MD_SG_Head_3.
        m_grid->setItem(0, column, new QTableWidgetItem(caption(key.c_str())));
    }
}

void TMetaData_Form::Fill(const std::string& record, TKAVO_Work& work, const QString& folder)
{
    // Has to come first: m_copy is overwritten below, and the path of the previous copy would be
    // lost with its file still on disk.
    FormClose();
    // An earlier record that could not be parsed may have left the first tab hidden.
    m_tabs->setTabVisible(0, true);
    m_tabs->setTabVisible(1, true);
    m_tabs->setCurrentIndex(0);
    // Filled before the parsing, so that the text is there whichever way the rest goes.
    m_raw->setPlainText(decoded(record));

    // Gives WriteExclusiveCopy the trailing separator it needs: "/tmp" and "/tmp/" lead to the
    // same place.
    std::string directory = folder.toStdString();
    if (directory.empty() || directory.back() != '/')
        directory += '/';
    m_copy = WriteExclusiveCopy(directory, record);
    // Without a copy the record is not parsed at all, so both failures take the one branch below.
    const std::unique_ptr<LomDocument> document = m_copy.empty() ? nullptr : LomDocument::Parse(record);
    if (!document) {
        // The raw document alone.
        m_tabs->setCurrentIndex(1);
        m_tabs->setTabVisible(0, false);
        return;
    }
    for (const Category& category : categories()) {
        auto* panel = findChild<QFrame*>(category.panel);
        for (const Field& field : category.fields) {
            QWidget* widget = panel->findChild<QWidget*>(field.name);
            std::vector<std::wstring> values;
            // Each reader has its own guard: one that throws leaves its own widget blank, and the
            // remaining fields are still filled.
            bool read = true;
            try {
                values = field.read(*document, work);
            } catch (const std::exception&) {
                read = false;
            }
            if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
                edit->setText(read && !values.empty() ? q(values.front()) : QString());
            } else if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) {
                QStringList lines;
                for (const std::wstring& line : values)
                    lines << q(line);
                memo->setPlainText(read ? lines.join('\n') : QString());
            } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
                list->clear();
                if (read)
                    for (const std::wstring& item : values)
                        list->addItem(q(item));
            }
        }
        // Every record starts with all panels closed, whatever was opened for the one before.
        SetExpanded(panel, false);
    }
    // Drops the rows of the previous record but keeps the caption row and its items.
    m_grid->setRowCount(1);
    try {
        const std::vector<LomClassificationRow> rows = document->Classifications(work.CurrentLanguageCode(),
            [&work](const std::wstring& key) { return work.TranslateOrKey(key); });
        // The first returned row is not shown, since the captions occupy its place, and the
        // indexes match from there on. Three rows give a grid of three with rows[1] and rows[2]
        // filled in; an empty result still keeps the one caption row.
        m_grid->setRowCount(static_cast<int>(std::max<std::size_t>(rows.size(), 1)));
        for (std::size_t row = 1; row < rows.size(); ++row)
            for (int column = 0; column < 4; ++column)
                m_grid->setItem(static_cast<int>(row), column,
                    new QTableWidgetItem(q(rows[row][static_cast<std::size_t>(column)])));
    } catch (const std::exception&) {
        m_grid->setRowCount(1);
    }
}

// Clearing the path makes further calls harmless, which matters because done() and the destructor
// normally both get here.
void TMetaData_Form::FormClose()
{
    if (!m_copy.empty())
        ::unlink(m_copy.c_str());
    m_copy.clear();
}

// Accepting, rejecting, Escape and the window's close button all end here in QDialog, so the copy
// is deleted before the dialog is hidden.
void TMetaData_Form::done(int result)
{
    FormClose();
    QDialog::done(result);
}

// Only the head of a category has a frame as its parent. Other labels, such as MD_Main_Head, sit
// in a plain widget, so the cast gives null and the call does nothing.
void TMetaData_Form::HeadClick(const char* head)
{
    auto* label = findChild<QLabel*>(head);
    auto* panel = label ? qobject_cast<QFrame*>(label->parentWidget()) : nullptr;
    if (!panel)
        return;
    SetExpanded(panel, panel->height() == kCollapsedHeight);
}

void TMetaData_Form::SetExpanded(QFrame* panel, bool expanded)
{
    // The body is hidden along with the change of height, not merely cut off. For general_node one
    // click goes from 18 to 491 and the next goes back to 18.
    if (auto* body = panel->findChild<QWidget*>(kBodyName, Qt::FindDirectChildrenOnly))
        body->setVisible(expanded);
    panel->setFixedHeight(expanded ? panel->property("ExpandedHeight").toInt() : kCollapsedHeight);
}

// The point is in viewport coordinates, as itemAt expects and as the event filter supplies, so it
// is the viewport that maps it to the screen.
void TMetaData_Form::MD_SGMouseMove(const QPoint& at)
{
    QTableWidgetItem* item = m_grid->itemAt(at);
    const QString cell = item ? item->text() : QString();
    if (cell.size() >= kHintLength) {
        m_shown_hint = cell;
        QToolTip::showText(m_grid->viewport()->mapToGlobal(at), cell, m_grid->viewport());
    } else {
        m_shown_hint.clear();
        QToolTip::hideText();
    }
}

void TMetaData_Form::MD_SGClick()
{
    // The press has already made the clicked cell current by the time cellClicked arrives. Unlike
    // the hint on hovering, this one has no minimum length.
    QTableWidgetItem* item = m_grid->currentItem();
    m_grid->setToolTip(item ? item->text() : QString());
}

bool TMetaData_Form::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_grid->viewport() && event->type() == QEvent::MouseMove)
        MD_SGMouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
    // The event is passed on rather than consumed, so the grid still handles its own mouse moves.
    return QDialog::eventFilter(watched, event);
}

}
