#pragma once

#include "src/zel/rich_format/rf_cell.h"
#include "src/zel/rich_format/rf_layout.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <unordered_set>

namespace zel {
class Font;
}

namespace zel::rf {

struct TableColumn {
    /// The width before the last shrinking; its weight when room is handed out again.
    long full_width = 0;
    /// The widest content of the column's cells without line breaks.
    long preferred_width = 0;
    long width = 0;
    /// A cell of the column has a width of its own.
    bool fixed = false;
};

struct TableRow {
    std::deque<std::shared_ptr<Cell>> cells;
    long height = 0;
    long used_width = 0;
    /// A cell of the row has a height of its own.
    bool fixed_height = false;
};

/// The grid cells (rows times columns, padding included) that the tables of one
/// document may hold together. A row as wide as the widest one costs a cell for
/// every column, so that a few kilobytes of short rows after one long row would
/// ask for gigabytes (an empty cell and its share of the layout take about half
/// a kilobyte). Real pages hold a few thousand table cells at most; this is a
/// 512 by 512 grid, about 130 MB at worst.
inline constexpr std::size_t max_grid_cells = std::size_t { 1 } << 18;

/// The grid cells still free to the tables of one document. Tables share one
/// so that many tables just under the bound cannot add up past it.
class KAV_EXPORT GridBudget {
public:
    explicit GridBudget(std::size_t cells = max_grid_cells)
        : m_left(cells)
    {
    }

    /// Takes cells from what is left; false, taking nothing, where too few are left.
    bool take(std::size_t cells)
    {
        if (cells > m_left)
            return false;
        m_left -= cells;
        return true;
    }
    std::size_t left() const { return m_left; }

private:
    std::size_t m_left;
};

/// One cell of a table: a container that asks for a width and a height of its own.
class KAV_EXPORT TableCellCell : public ContainerCell {
public:
    TableCellCell() = default;
    ~TableCellCell() override;

    void layout(long width, RenderDevice& device, layout_context& context) override;

    void set_cell_width(const unit& value) { m_cell_width = value; }
    void set_cell_height(const unit& value) { m_cell_height = value; }
    unit cell_width() const { return m_cell_width; }
    unit cell_height() const { return m_cell_height; }
    /// A value of 0, whatever its kind, counts as none.
    bool has_cell_width() const { return m_cell_width.value != 0.0; }
    bool has_cell_height() const { return m_cell_height.value != 0.0; }

private:
    unit m_cell_width { 0, unit_number };
    unit m_cell_height { 0, unit_number };
};

/// A table: a container whose cells sit on a grid of rows and columns, one
/// grid position each, in the order the reader added them. The cells are its
/// children; cells that complete short rows are in the grid only.
class KAV_EXPORT TableCell : public ContainerCell {
public:
    /// A width of kind 0 leaves the table as wide as its content.
    TableCell(long padding, long spacing, const unit& table_width);
    ~TableCell() override;

    void layout(long width, RenderDevice& device, layout_context& context) override;

    /// The budget the table's grid takes its cells from; by default one of its own.
    void share_grid_budget(const std::shared_ptr<GridBudget>& budget);

    /// Starts a row, where the budget has room for the row's padding; once a row
    /// is refused, every later row and cell of the table is too.
    void add_row();
    /// Puts the cell on the last row with the table's border and padding;
    /// nothing without a row, or where the budget has no room for the column
    /// the cell would add (the rest of that row is then left out as well).
    /// A cell left out stays outside the grid and is not drawn.
    void add_cell(const std::shared_ptr<Cell>& cell);
    /// Fills every row up to the column count with empty cells.
    void complete_rows();

    long padding() const { return m_padding; }
    long spacing() const { return m_spacing; }
    const std::deque<TableColumn>& columns() const { return m_columns; }
    const std::deque<TableRow>& rows() const { return m_rows; }

protected:
    bool is_drawn(const Cell& child) const override;

private:
    struct measured;

    /// Takes cells from the budget for the grid to grow; traces the first refusal.
    bool grow_grid(std::size_t cells);

    void layout_grid(long available, RenderDevice& device, layout_context& context);
    void distribute_width(RenderDevice& device, layout_context& context, long border);
    /// The table's size from where its last row ends.
    void finish_size(long cell_x, long cell_y, long border);

    std::deque<TableColumn> m_columns;
    std::deque<TableRow> m_rows;
    long m_padding;
    long m_spacing;
    long m_column_count = 0;
    long m_row_count = 0;
    bool m_has_width = false;
    std::unordered_set<const Cell*> m_grid;
    std::unique_ptr<measured> m_measured;
    std::shared_ptr<GridBudget> m_budget;
    /// A row was refused: the table takes no more rows or cells.
    bool m_rows_refused = false;
    /// A cell of the last row was refused: the row takes no more cells.
    bool m_row_refused = false;
};

/// For tests that compare layouts with and without what tables remember.
namespace testing {

/// Whether a table that is only measured reuses what an earlier measuring in
/// the same state gave (on by default). Process-wide: every table of every
/// thread follows it.
KAV_EXPORT void set_table_reuse(bool on);

}

}
