/*
 * Builds tables by hand or through the HTML reader, lays them out and checks the grid, column
 * widths, row heights, drawn words and the amount of measuring. A table is built in a fixed order:
 * add_row, then for each cell add_cell and add_child, and complete_rows at the end, before the
 * document is laid out. The test device records calls and drawn texts, which the tests take out
 * and count. The later tests nest tables and compare layouts with the reuse of nested results
 * switched on and off, as both must agree.
 */
#include "src/rtl/stream.h"
#include "src/zel/html/html_parser.h"
#include "src/zel/rich_format/rf_document.h"
#include "src/zel/rich_format/rf_style.h"
#include "src/zel/rich_format/rf_table.h"
#include "src/zel/tests/test_device.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zel::rf {
namespace {

using test::TestDevice;

/// Tables on a device with fixed metrics: 16 pixels high, 8 pixels a character.
class Tables : public ::testing::Test {
protected:
    Tables() { device.fixed_metrics = true; }
    // The switch outlasts a test, so a test that turned reuse off would otherwise change those
    // that run after it.
    ~Tables() override { testing::set_table_reuse(true); }

    // Goes into the document unless another container is named, which is how one table is put
    // inside another.
    std::shared_ptr<TableCell> table(long padding, long spacing, unit width,
        std::shared_ptr<ContainerCell> parent = nullptr)
    {
        auto t = std::make_shared<TableCell>(padding, spacing, width);
        add_child(parent ? parent : document, t);
        return t;
    }
    /// A cell on the table's last row holding the words.
    std::shared_ptr<TableCellCell> cell(const std::shared_ptr<TableCell>& t, std::vector<const wchar_t*> words = {})
    {
        auto c = std::make_shared<TableCellCell>();
        // Enters the cell into the grid; add_child below only makes it a child. A cell may be a
        // child without being in the grid, and then it is not drawn.
        t->add_cell(c);
        add_child(t, c);
        for (const wchar_t* text : words)
            add_child(c, std::make_shared<WordCell>(text));
        return c;
    }
    std::vector<long> column_widths(const TableCell& t)
    {
        std::vector<long> widths;
        for (const TableColumn& column : t.columns())
            widths.push_back(column.width);
        return widths;
    }
    std::vector<long> row_heights(const TableCell& t)
    {
        std::vector<long> heights;
        for (const TableRow& row : t.rows())
            heights.push_back(row.height);
        return heights;
    }
    std::vector<std::wstring> drawn()
    {
        // Throws away the texts recorded so far, so that the result holds this rendering alone.
        // The view is made far taller than any of these tables, to keep every row in it.
        device.take_texts();
        document->render(device, 0, 0, 0, 100000);
        std::vector<std::wstring> texts;
        for (const auto& text : device.take_texts())
            texts.push_back(text.text);
        return texts;
    }

    TestDevice device;
    std::shared_ptr<DocumentCell> document = DocumentCell::create();
};

TEST_F(Tables, WithoutRowsOrCellsOnlyTheWidthIsComputed)
{
    auto empty = table(0, 0, unit(120, unit_pixels));
    // A negative percentage is taken from 100: -20 means 80 percent, and 80 percent of 200 is 160.
    auto rows_only = table(0, 0, unit(-20, unit_percent));
    rows_only->add_row();
    rows_only->set_border_width(unit(1, unit_pixels));
    document->layout(200, device);
    EXPECT_EQ(empty->width, 120);
    EXPECT_EQ(empty->height, 0);
    EXPECT_EQ(rows_only->width, 160);
    EXPECT_EQ(rows_only->height, 0);
    // Even the bordered table adds no line, because it has no cells.
    EXPECT_EQ(document->line_count(), 0);
}

TEST_F(Tables, ACellBeforeAnyRowIsNeitherLaidOutNorDrawn)
{
    auto t = table(0, 0, unit(0, unit_number));
    auto ghost = cell(t, { L"ghost" });
    t->add_row();
    cell(t, { L"real" });
    t->complete_rows();
    ASSERT_EQ(t->rows().size(), 1u);
    EXPECT_EQ(t->rows()[0].cells.size(), 1u);
    // The early cell is still a child and has the table as its parent; it is missing only from the
    // rows.
    EXPECT_EQ(ghost->get_parent(), t);
    document->layout(300, device);
    EXPECT_EQ(ghost->width, 0);
    EXPECT_EQ(drawn(), (std::vector<std::wstring> { L"real" }));
}

TEST_F(Tables, CellsPastTheGridBudgetStayOutOfTheGridAndAreNotDrawn)
{
    // Room for two rows of two columns: the third column and the third row
    // are refused, and so is every cell after them on the same row or later.
    auto t = table(0, 0, unit(0, unit_number));
    // Four places are used up by two rows of two. "wide" would need 2 x 3 = 6 places, and "late" a
    // third row, again 6.
    t->share_grid_budget(std::make_shared<GridBudget>(4));
    t->add_row();
    cell(t, { L"a" });
    cell(t, { L"b" });
    t->add_row();
    cell(t, { L"c" });
    cell(t, { L"d" });
    auto wide = cell(t, { L"wide" });
    cell(t, { L"after" });
    t->add_row();
    auto late = cell(t, { L"late" });
    t->complete_rows();
    ASSERT_EQ(t->rows().size(), 2u);
    EXPECT_EQ(t->rows()[0].cells.size(), 2u);
    EXPECT_EQ(t->rows()[1].cells.size(), 2u);
    // A refused cell stays a child of the table, so it is owned and has a parent although no row
    // holds it.
    EXPECT_EQ(late->get_parent(), t);
    document->layout(300, device);
    EXPECT_EQ(wide->width, 0);
    EXPECT_EQ(drawn(), (std::vector<std::wstring> { L"a", L"b", L"c", L"d" }));
}

TEST_F(Tables, ShortRowsArePaddedWithCellsThatAreNeverDrawn)
{
    auto t = table(3, 2, unit(0, unit_number));
    t->add_row();
    auto a = cell(t, { L"a" });
    auto b = cell(t, { L"two ", L"lines" });
    t->add_row();
    auto c = cell(t, { L"c" });
    t->complete_rows();
    ASSERT_EQ(t->rows()[1].cells.size(), 2u);
    // The filler cell that evens out the second row has no parent and is not among the children,
    // which is why there are three children for four places.
    EXPECT_EQ(t->rows()[1].cells[1]->get_parent(), nullptr);
    EXPECT_EQ(t->children().size(), 3u);
    EXPECT_EQ(a->get_border_width().value, 0);

    // At 8 pixels a character "two lines" takes 72, more than the 70 available, so the second cell
    // must break.
    document->layout(70, device);
    // Padding 3 on every side; b breaks into two lines: 2 * 16 + 6.
    EXPECT_EQ(row_heights(*t), (std::vector<long> { 38, 22 }));
    // The first cell needs only 16 + 6 = 22 but is stretched to the height of its row.
    EXPECT_EQ(a->height, 38);
    EXPECT_EQ(b->height, 38);
    EXPECT_EQ(std::make_pair(a->x, a->y), std::make_pair(2L, 2L));
    // The second row starts after the top spacing, the first row and the spacing between them: 2 +
    // 38 + 2 = 42.
    EXPECT_EQ(std::make_pair(c->x, c->y), std::make_pair(2L, 2L + 38 + 2));
    EXPECT_EQ(t->height, 2 + 38 + 2 + 22 + 2);
    EXPECT_EQ(drawn(), (std::vector<std::wstring> { L"a", L"two ", L"lines", L"c" }));
}

TEST_F(Tables, Widths)
{
    // With no padding or spacing the contents need 16 and 32 pixels. Stretched to 100 they keep
    // that proportion: 100 * 16 / 48 is cut to 33, and the other column gets the remaining 67. In
    // a document 200 wide both -20 percent and -40 pixels mean 160.
    const struct {
        const char* name;
        unit table_width;
        // A width given to the first cell fixes its column, and stretching goes to the other: 25
        // percent of 200 is 50, leaving 150. A cell of 500 is cut to the table's 100, but the
        // second column still needs its 32, so the table grows to 132.
        unit first_cell;
        std::vector<long> columns;
        long width;
    } cases[] = {
        { "as narrow as the content", unit(0, unit_number), unit(0, unit_number), { 16, 32 }, 48 },
        { "stretched to a width in pixels", unit(100, unit_pixels), unit(0, unit_number), { 33, 67 }, 100 },
        { "a negative percentage counts from 100", unit(-20, unit_percent), unit(0, unit_number), { 53, 107 }, 160 },
        { "a negative length counts from the right", unit(-40, unit_pixels), unit(0, unit_number), { 53, 107 }, 160 },
        { "a cell width in pixels", unit(0, unit_number), unit(50, unit_pixels), { 50, 32 }, 82 },
        { "a cell width in percent of the inner width", unit(200, unit_pixels), unit(25, unit_percent), { 50, 150 }, 200 },
        { "an over-wide cell is cut to the inner width", unit(100, unit_pixels), unit(500, unit_pixels), { 100, 32 }, 132 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new document for each case, so that it holds just the one table.
        document = DocumentCell::create();
        auto t = table(0, 0, c.table_width);
        t->add_row();
        cell(t, { L"aa" })->set_cell_width(c.first_cell);
        cell(t, { L"bbbb" });
        t->complete_rows();
        document->layout(200, device);
        EXPECT_EQ(column_widths(*t), c.columns);
        EXPECT_EQ(t->width, c.width);
    }
}

TEST_F(Tables, ANegativeCellPercentageIsUsedUnchanged)
{
    auto t = table(0, 0, unit(200, unit_pixels));
    t->add_row();
    // Unlike a table's width, -10 percent is not counted from 100 here, which would give 180. The
    // column is still marked as fixed but is only as wide as its content, 2 * 8 = 16.
    cell(t, { L"aa" })->set_cell_width(unit(-10, unit_percent));
    cell(t, { L"bbbb" });
    t->complete_rows();
    document->layout(200, device);
    EXPECT_TRUE(t->columns()[0].fixed);
    EXPECT_EQ(t->columns()[0].width, 16);
    EXPECT_EQ(t->width, 200);
}

TEST_F(Tables, ContentWiderThanTheTableShrinksAndSharesBack)
{
    auto t = table(0, 0, unit(100, unit_pixels));
    t->add_row();
    // Six characters and five make 48 + 40 = 88 on one line; broken between the words, the wider
    // one sets the limit of 48.
    cell(t, { L"aaaaa ", L"bbbbb" });
    cell(t, { L"ccccc ", L"ddddd" });
    t->complete_rows();
    document->layout(300, device);
    // Narrowest 48 each, the 4 pixels left go back in proportion to the former 88 each.
    EXPECT_EQ(column_widths(*t), (std::vector<long> { 50, 50 }));
    EXPECT_EQ(t->columns()[0].full_width, 88);
    EXPECT_EQ(t->width, 100);
}

TEST_F(Tables, ShrunkColumnsAreAsNarrowAsCellsLaidOutAtWidthZero)
{
    // The same table twice, the second with a font marker in its first cell that
    // selects the font already in force: its narrowest widths come from laying
    // the cells out, the first table's from the words' sizes.
    const struct {
        // The negative padding and the margins of an inner paragraph are there because both ways
        // of finding the narrowest width must count them alike.
        long padding;
        long spacing;
        long border;
        bool paragraph;
    } cases[] = { { 0, 0, 0, false }, { 3, 2, 1, false }, { -5, 0, 0, false }, { 2, 7, 3, true }, { 0, 0, 1, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.padding << ' ' << c.spacing << ' ' << c.border << ' ' << c.paragraph);
        document = DocumentCell::create();
        std::shared_ptr<TableCell> tables[2];
        for (int marked = 0; marked < 2; ++marked) {
            auto t = table(c.padding, c.spacing, unit(60, unit_pixels));
            t->set_border_width(unit(static_cast<double>(c.border), unit_pixels));
            for (int row = 0; row < 2; ++row) {
                t->add_row();
                auto first = cell(t);
                // One marker, in the first cell only, is the whole difference between the two
                // tables.
                if (marked && row == 0)
                    add_child(first, std::make_shared<FontCell>(document->get_default_font()->font));
                std::shared_ptr<ContainerCell> holder = first;
                if (c.paragraph) {
                    holder = std::make_shared<ContainerCell>();
                    holder->set_margins(unit(4, unit_pixels), ContainerCell::margin_left | ContainerCell::margin_right);
                    add_child(first, holder);
                }
                // In the second row the word has no trailing space, so what follows the anchor
                // belongs to it.
                add_child(holder, std::make_shared<WordCell>(row ? L"joined" : L"aaaaaaa "));
                add_child(holder, std::make_shared<AnchorCell>(L"here"));
                auto tail = std::make_shared<WordCell>(L"bb ");
                // Forbids a break before this word even where the word ahead ends in a space, so a
                // narrowest width taken from single words would be too small.
                tail->break_before = false;
                add_child(holder, tail);
                add_child(holder, std::make_shared<WordCell>(L"c"));
                cell(t, { L"dddd ", L"eeeeeeeeee" });
            }
            t->complete_rows();
            tables[marked] = t;
        }
        document->layout(300, device);
        // Makes sure the column really was shrunk. If it had its full width, the narrowest widths
        // would not have mattered and the comparison would prove nothing.
        ASSERT_GT(tables[0]->columns()[0].full_width, tables[0]->columns()[0].width);
        EXPECT_EQ(column_widths(*tables[0]), column_widths(*tables[1]));
        EXPECT_EQ(tables[0]->width, tables[1]->width);
    }
}

TEST_F(Tables, PlacedWordsHaveTheSizesOfTheFontTheyAreDrawnIn)
{
    // Cells are measured column by column and placed row by row, and a font
    // marker in a cell stays in force after it: a marker in the first column's
    // second row is in force when the second column's first row is measured,
    // not when it is placed (the last cell goes back to the first font, in which
    // placing starts). Words measured in one font keep no size for the other.
    device.fixed_metrics = false;
    const logical_font big(unit(30, unit_pixels), L"DejaVu Sans", logical_font::fw_bold, 0);
    font_extra raised;
    raised.vertical = vertical_superscript;
    const struct {
        const char* name;
        std::shared_ptr<FontCell> marker;
    } cases[] = {
        { "a larger font", std::make_shared<FontCell>(big) },
        { "a raised font", std::make_shared<FontCell>(big, raised) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        document = DocumentCell::create();
        auto t = table(2, 1, unit(0, unit_number));
        t->add_row();
        cell(t, { L"aa ", L"bb" });
        cell(t, { L"ccc ", L"dd" });
        t->add_row();
        auto marked = cell(t, { L"ee " });
        add_child(marked, c.marker);
        add_child(marked, std::make_shared<WordCell>(L"ff"));
        auto last = cell(t);
        // Puts the document's font back in force, so measuring ends in the same font in which
        // placing starts.
        add_child(last, std::make_shared<FontCell>(document->get_default_font()->font));
        add_child(last, std::make_shared<WordCell>(L"gg "));
        add_child(last, std::make_shared<WordCell>(L"hhhh"));
        t->complete_rows();
        document->layout(400, device);

        // Each word as wide as its text in the font in force where it stands.
        logical_font font = document->get_default_font()->font;
        // The children stand in the order they were added, row by row, which is the order of
        // placing, so the font is carried from cell to cell in the same way.
        for (const std::shared_ptr<Cell>& table_cell : t->children()) {
            for (const std::shared_ptr<Cell>& child : static_cast<ContainerCell&>(*table_cell).children()) {
                if (auto* marker = dynamic_cast<FontCell*>(child.get())) {
                    font = marker->font;
                    // A raised font is drawn smaller by a factor of 1.3: 30 pixels become about
                    // 23.
                    if (marker->extra.vertical == vertical_superscript)
                        font.size.value /= 1.3;
                } else if (auto* word = dynamic_cast<WordCell*>(child.get())) {
                    // A copy, because measure is given a terminated string and the view need not
                    // end in a terminator.
                    const std::wstring text(word->text.view());
                    const long expected = device.create_font(font)->measure(text.c_str(), static_cast<long>(text.size())).first;
                    EXPECT_EQ(word->width, expected) << std::string(text.begin(), text.end());
                }
            }
        }
    }
}

TEST_F(Tables, TheMinimumHeightStretchesRowsAndSumsExactly)
{
    // Three rows have four gaps of 2, so 92 of the 100 pixels are left for them. Equal rows would
    // get 30.67 each, and whole pixels make it 30, 31 and 31. With the middle row fixed at 20 the
    // other two share 72. Rows without height give no proportion to share by, so the last takes
    // all 92.
    const struct {
        const char* name;
        bool fixed_middle;
        std::vector<const wchar_t*> texts;
        std::vector<long> rows;
    } cases[] = {
        { "in proportion", false, { L"a", L"b", L"c" }, { 30, 31, 31 } },
        { "a fixed row keeps its height", true, { L"a", L"b", L"c" }, { 36, 20, 36 } },
        { "rows of no height: the last takes the rest", false, { nullptr, nullptr, nullptr }, { 0, 0, 92 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        document = DocumentCell::create();
        auto t = table(0, 2, unit(0, unit_number));
        t->set_height(unit(100, unit_pixels));
        for (std::size_t r = 0; r < c.texts.size(); ++r) {
            t->add_row();
            auto tc = c.texts[r] ? cell(t, { c.texts[r] }) : cell(t);
            if (c.fixed_middle && r == 1)
                tc->set_cell_height(unit(20, unit_pixels));
        }
        t->complete_rows();
        document->layout(300, device);
        EXPECT_EQ(row_heights(*t), c.rows);
        EXPECT_EQ(t->height, 100);
    }
}

TEST_F(Tables, WhenATableCountsAsALine)
{
    // A table without a border is not counted. A bordered one counts if nothing comes before it in
    // the document or if its spacing is more than 6.
    const struct {
        const char* name;
        double border;
        long spacing;
        bool text_before;
        bool counted;
    } cases[] = {
        { "bordered, first in the document", 1, 2, false, true },
        { "bordered after text, small spacing", 1, 6, true, false },
        { "bordered after text, spacing over 6", 1, 7, true, true },
        { "no border", 0, 7, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        document = DocumentCell::create();
        if (c.text_before) {
            auto p = std::make_shared<ContainerCell>();
            add_child(document, p);
            add_child(p, std::make_shared<WordCell>(L"before"));
        }
        auto t = table(0, c.spacing, unit(0, unit_number));
        t->set_border_width(unit(c.border, unit_pixels));
        t->add_row();
        cell(t, { L"x" });
        t->complete_rows();
        document->layout(300, device);
        const auto& refs = document->context().line_refs;
        // The line references are plain pointers to cells, so the table is looked for by its
        // address.
        EXPECT_EQ(std::count(refs.begin(), refs.end(), t.get()), c.counted ? 1 : 0);
    }
}

TEST_F(Tables, EachWordIsMeasuredOnceInItsFont)
{
    // Cells wider than the table: the columns are measured, shrunk and shared
    // out again, and every cell is laid out several times.
    auto t = table(2, 2, unit(120, unit_pixels));
    for (int r = 0; r < 3; ++r) {
        t->add_row();
        for (int c = 0; c < 3; ++c)
            cell(t, { L"several ", L"words ", L"in ", L"a ", L"cell" });
    }
    t->complete_rows();
    add_child(document, std::make_shared<WordCell>(L"after"));
    // Laid out again at another width, as a resized facet does, the words keep
    // their sizes in the same fonts; after a reset they are measured again.
    struct Step {
        long width;
        bool reset;
        long measured;
    };
    // Nine cells of five words and the word after the table make 46 measurements, for the first
    // layout and again after the reset; the two layouts between them need none.
    for (const Step& step : { Step { 300, false, 9 * 5 + 1 }, Step { 299, false, 0 }, Step { 300, false, 0 },
             Step { 299, true, 9 * 5 + 1 } }) {
        SCOPED_TRACE(step.width);
        if (step.reset)
            document->reset_layout();
        // Empties the record, so that only the coming layout is counted.
        device.take_calls();
        document->layout(step.width, device);
        const std::vector<std::string> calls = device.take_calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "calc_text"), step.measured);
    }
}

/// A chain of tables, each the only content of the cell of the one around it,
/// the innermost cell holding words; a word after each nested table.
std::shared_ptr<TableCell> nest(const std::shared_ptr<ContainerCell>& parent, int depth)
{
    auto t = std::make_shared<TableCell>(1, 2, unit(0, unit_number));
    t->set_border_width(unit(1, unit_pixels));
    add_child(parent, t);
    t->add_row();
    auto c = std::make_shared<TableCellCell>();
    t->add_cell(c);
    add_child(t, c);
    // A depth of 1 ends the chain. The nested table is built completely, including its
    // complete_rows, before the word after it is added and this table's rows are completed.
    if (depth > 1) {
        nest(c, depth - 1);
        add_child(c, std::make_shared<WordCell>(L"after"));
    } else {
        add_child(c, std::make_shared<WordCell>(L"deep "));
        add_child(c, std::make_shared<WordCell>(L"inside"));
    }
    t->complete_rows();
    return t;
}

/// Every cell's geometry in document order, the lines and the widest line.
std::vector<long> dump(DocumentCell& document)
{
    std::vector<long> out;
    // Held in a std::function because the lambda calls itself for the children of a container.
    std::function<void(Cell&)> walk = [&](Cell& cell) {
        // x and y are taken as stored, so a cell that has moved within its parent shows up at its
        // own place in the list.
        out.insert(out.end(), { cell.x, cell.y, cell.width, cell.height, cell.descent });
        if (auto* container = dynamic_cast<ContainerCell*>(&cell)) {
            for (const auto& child : container->children())
                walk(*child);
        }
    };
    walk(document);
    out.push_back(document.context().lines);
    out.push_back(document.context().widest_line);
    // Lines are noted by their absolute height in the document, which also catches a reference to
    // the wrong cell.
    for (Cell* line : document.context().line_refs)
        out.push_back(line->absolute_position().second);
    return out;
}

TEST_F(Tables, NestedTablesGiveTheSameLayoutWithReuse)
{
    for (int depth : { 1, 2, 3, 5 }) {
        SCOPED_TRACE(depth);
        std::vector<long> dumps[2];
        // The layout without reuse comes first and serves as the reference; the flag is also the
        // index, false being 0 and true 1.
        for (bool reuse : { false, true }) {
            testing::set_table_reuse(reuse);
            document = DocumentCell::create();
            nest(document, depth);
            document->layout(400, device);
            dumps[reuse] = dump(*document);
        }
        EXPECT_EQ(dumps[0], dumps[1]);
    }
}

TEST_F(Tables, NestedTablesLayOutInTimeThatGrowsWithTheDepthNotExponentially)
{
    // Counts the measurements of a single layout of a new chain, after emptying the device's
    // record.
    auto measure = [&](int depth) {
        document = DocumentCell::create();
        nest(document, depth);
        device.take_calls();
        document->layout(2000, device);
        int calls = 0;
        for (const std::string& call : device.take_calls())
            calls += call == "calc_text";
        return calls;
    };
    const int eight = measure(8);
    const int sixteen = measure(16);
    EXPECT_GT(sixteen, eight);
    // The chains hold 9 and 17 words. The factor of 6 leaves room for some repeated measuring, but
    // work that doubled with each level would grow by 2 to the power of 8, or 256, over these
    // eight levels.
    EXPECT_LT(sixteen, 6 * eight) << eight << " then " << sixteen;
}

/// A page of tables nested depth deep, as the HTML reader reads it.
std::shared_ptr<DocumentCell> nested_page(int depth, const std::string& open, const std::string& close)
{
    std::string html = "<html><body>";
    for (int i = 0; i < depth; ++i)
        html += open;
    html += "deep inside";
    for (int i = 0; i < depth; ++i)
        html += close;
    html += "</body></html>";
    std::shared_ptr<kav::Stream> stream = kav::create_memory_stream(0);
    stream->write(html.data(), html.size());
    // Writing leaves the position at the end, so the stream is wound back for the parser to read
    // it from the start.
    stream->rseek(0, kav::seek_begin);
    html::HTMLParser parser;
    parser.set_source(stream);
    parser.run();
    // The document is shared, so it stays alive when the parser goes. The result of run() is not
    // checked here; the caller tests the pointer.
    return parser.get_document();
}

TEST_F(Tables, DeeplyNestedTablePagesLayOutInWorkThatGrowsWithTheDepth)
{
    const struct {
        const char* name;
        int depth;
        std::string open;
        std::string close;
    } pages[] = {
        { "one-cell tables", 80, "<table><tr><td>lens ", "</td></tr></table>" },
        { "bordered one-cell tables", 60, "<table border=1 cellpadding=2><tr><td>prism ", "</td></tr></table>" },
        { "two-cell tables with widths", 48, "<table width=\"100%\"><tr><td width=\"30%\">left</td><td width=\"70%\">",
            "</td></tr></table>" },
        { "two-cell tables, text first", 48, "<table><tr><td>a b c</td><td>", "</td></tr></table>" },
    };
    // The work of a layout is the text it measures (each level holds some): a
    // page laid out twice (at two widths) at its depth and at half of it. Work that grows as the
    // square of the depth gives a ratio of 4, under the bound of 6; a layout
    // that lays each table out again for each table around it doubles the
    // work with every level.
    const auto measured = [&](const auto& page, int depth) {
        std::shared_ptr<DocumentCell> nested = nested_page(depth, page.open, page.close);
        EXPECT_TRUE(nested);
        // Returning 0 also fails the comparison of the two depths further down, so a page that
        // could not be read does not pass unnoticed.
        if (!nested)
            return 0;
        device.take_calls();
        nested->layout(640, device);
        // Without the reset the words would keep their sizes, and the second layout would add no
        // measuring to the count.
        nested->reset_layout();
        nested->layout(639, device);
        // A page that produced no lines would pass the bound on work without having done any.
        EXPECT_GT(nested->context().lines, 0);
        int calls = 0;
        for (const std::string& call : device.take_calls())
            calls += call == "calc_text";
        return calls;
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.name);
        // Half the depth of the same page is the yardstick, for instance 40 levels against 80.
        const int half = measured(page, page.depth / 2);
        const int whole = measured(page, page.depth);
        EXPECT_GT(whole, half);
        EXPECT_LT(whole, 6 * half) << half << " then " << whole;
    }
}

TEST_F(Tables, ANestedTableLeavesItsFontAndShiftBehindWhenReused)
{
    font_extra sub;
    sub.vertical = vertical_subscript;
    std::vector<TestDevice::drawn_text> texts[2];
    std::vector<long> dumps[2];
    for (bool reuse : { false, true }) {
        testing::set_table_reuse(reuse);
        document = DocumentCell::create();
        auto outer = table(0, 0, unit(0, unit_number));
        outer->add_row();
        auto holder = cell(outer);
        // Placed inside the outer table's cell, so its layout is one that may be reused.
        auto inner = table(0, 0, unit(0, unit_number), holder);
        inner->add_row();
        auto inner_cell = std::make_shared<TableCellCell>();
        inner->add_cell(inner_cell);
        add_child(inner, inner_cell);
        add_child(inner_cell, std::make_shared<WordCell>(L"in "));
        // The larger font and the subscript shift are set inside the inner table and are not
        // undone there, so they remain in force for the words after it. A reused table is not
        // walked again and must still leave them behind.
        add_child(inner_cell,
            std::make_shared<FontCell>(logical_font(unit(30, unit_pixels), L"Big", logical_font::fw_bold, 0), sub));
        add_child(inner_cell, std::make_shared<WordCell>(L"low"));
        inner->complete_rows();
        add_child(holder, std::make_shared<WordCell>(L"after "));
        add_child(holder, std::make_shared<WordCell>(L"words"));
        outer->complete_rows();
        document->layout(500, device);
        dumps[reuse] = dump(*document);
        // Drops anything recorded up to here, so that the texts compared come from rendering
        // alone.
        device.take_texts();
        document->render(device, 0, 0, 0, 10000);
        texts[reuse] = device.take_texts();
    }
    EXPECT_EQ(dumps[0], dumps[1]);
    // Must stop on a difference, because the loop reads both lists by the same index.
    ASSERT_EQ(texts[0].size(), texts[1].size());
    for (std::size_t i = 0; i < texts[0].size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(texts[0][i].text, texts[1][i].text);
        EXPECT_EQ(texts[0][i].x, texts[1][i].x);
        EXPECT_EQ(texts[0][i].y, texts[1][i].y);
        // Sizes alone could agree in the layout while the drawing used another font, so height and
        // position are compared as drawn.
        EXPECT_EQ(texts[0][i].font_height, texts[1][i].font_height);
    }
}

TEST_F(Tables, ANestedTableIsLaidOutAgainAfterAResetWithTheNewState)
{
    auto outer = nest(document, 3);
    document->layout(400, device);
    const std::vector<long> before = dump(*document);

    // Starts from the default style and changes nothing but the size, so a difference in the
    // layout comes from the font.
    auto style = std::make_shared<Style>(*document->get_style(L"default"));
    style->font.size = unit(24, unit_pixels);
    document->set_style(L"default", style);
    // Discards what the first layout kept, including results for the nested tables that were found
    // with the old font.
    document->reset_layout();
    document->layout(400, device);
    const std::vector<long> bigger = dump(*document);
    // Shows that the new style had an effect; otherwise the last comparison could succeed with
    // outdated results.
    EXPECT_NE(before, bigger);

    // Laid out once more with reuse off, the same document gives the reference for the layout made
    // with it.
    testing::set_table_reuse(false);
    document->reset_layout();
    document->layout(400, device);
    EXPECT_EQ(dump(*document), bigger);
}

}
}
