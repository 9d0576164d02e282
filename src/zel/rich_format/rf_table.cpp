#include "src/zel/rich_format/rf_table.h"

#include "src/rtl/trace.h"
#include "src/zel/font.h"
#include "src/zel/render_device.h"

#include <algorithm>
#include <atomic>
#include <typeinfo>
#include <utility>
#include <vector>

namespace zel::rf {

namespace {

std::atomic<bool> g_reuse { true };

/// The lines a table cell usually has, which its placing layout makes room for at once.
constexpr std::size_t k_cell_lines = 4;
/// The cells of a table whose measured lines get room at once; a larger table's
/// list grows as it goes, so that room made ahead stays small whatever the grid's size.
constexpr std::size_t k_reserved_cells = 1024;

long table_cell_count(const TableRow& row)
{
    return static_cast<long>(row.cells.size());
}

// Almost every cell of a table is a TableCellCell, told at once from its type
// (a cast walks the class hierarchy); other cells are cast.

ContainerCell* as_container(const std::shared_ptr<Cell>& cell)
{
    if (cell && typeid(*cell) == typeid(TableCellCell))
        return static_cast<TableCellCell*>(cell.get());
    return dynamic_cast<ContainerCell*>(cell.get());
}

TableCellCell* as_table_cell(const std::shared_ptr<Cell>& cell)
{
    if (cell && typeid(*cell) == typeid(TableCellCell))
        return static_cast<TableCellCell*>(cell.get());
    return dynamic_cast<TableCellCell*>(cell.get());
}

void set_minimum_height(const std::shared_ptr<Cell>& cell, const unit& height)
{
    if (ContainerCell* container = as_container(cell))
        container->set_height(height);
}

/// Shares extra out over the parts in proportion to their weights; the
/// rounding rest ends in the last part. A part whose turn comes when the
/// remaining weight is 0 gets nothing, unless it is the last, which gets the rest.
template <class Weight, class Apply>
void share_out(long extra, long total, std::size_t count, Weight weight, Apply apply)
{
    std::size_t last = count;
    for (std::size_t i = 0; i < count; ++i) {
        if (weight(i) >= 0)
            last = i;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const long w = weight(i);
        if (w < 0)
            continue;
        long share = 0;
        if (total != 0)
            share = extra * w / total;
        else if (i == last)
            share = extra;
        extra -= share;
        total -= w;
        apply(i, share);
    }
}

bool same_font(const logical_font& a, const logical_font& b)
{
    return a.size.value == b.size.value && a.size.kind == b.size.kind && a.face == b.face
        && a.weight.value == b.weight.value && a.weight.kind == b.weight.kind && a.style == b.style && a.mask == b.mask;
}

}

/// What measuring the table in one state gave, for every state met in one
/// document layout: the sizes its container reads and what it left in the
/// context and on the device. A table inside the cell of another is measured
/// several times in every layout of the one around it; without this the cost
/// would grow exponentially with the depth of the nesting.
struct TableCell::measured {
    struct entry {
        long available;
        unit line_height;
        std::int32_t alignment;
        unit baseline_shift;
        bool font_known;
        logical_font font;
        std::shared_ptr<Font> device_font;

        long width;
        long height;
        long descent;
        long preferred_width;
        unit exit_shift;
        std::shared_ptr<Font> exit_font;
        bool exit_font_known;
        logical_font exit_description;
    };
    unsigned long serial = 0;
    std::vector<entry> entries;
};

namespace {

/// Makes into a working copy of from that starts without the lines recorded
/// so far, so that copying costs nothing however long the document is; into
/// keeps the room it has for lines.
void rebranch(layout_context& into, const layout_context& from)
{
    into.lines = from.lines;
    into.widest_line = from.widest_line;
    into.line_refs.clear();
    into.ref_base = static_cast<std::size_t>(from.lines);
    into.line_height = from.line_height;
    into.alignment = from.alignment;
    into.baseline_shift = from.baseline_shift;
    into.reserved[0] = from.reserved[0];
    into.reserved[1] = from.reserved[1];
    if (into.run != from.run)
        into.run = from.run;
    into.measuring = from.measuring;
}

/// A new working copy of a context (see rebranch).
layout_context branch(const layout_context& from)
{
    layout_context copy;
    rebranch(copy, from);
    return copy;
}

/// Makes into what a branch of it has become.
void adopt(layout_context& into, layout_context& branch_context)
{
    into.lines = branch_context.lines;
    into.widest_line = branch_context.widest_line;
    into.line_height = branch_context.line_height;
    into.alignment = branch_context.alignment;
    into.baseline_shift = branch_context.baseline_shift;
    into.reserved[0] = branch_context.reserved[0];
    into.reserved[1] = branch_context.reserved[1];
    into.line_refs.insert(into.line_refs.end(), branch_context.line_refs.begin(), branch_context.line_refs.end());
}

}

TableCellCell::~TableCellCell() = default;

void TableCellCell::layout(long width, RenderDevice& device, layout_context& context)
{
    ContainerCell::layout(width, device, context);
}

TableCell::TableCell(long padding, long spacing, const unit& table_width)
    : m_padding(padding)
    , m_spacing(spacing)
{
    if (table_width.kind != unit_number) {
        width_unit = table_width;
        m_has_width = true;
    }
}

TableCell::~TableCell() = default;

void testing::set_table_reuse(bool on)
{
    g_reuse = on;
}

void TableCell::share_grid_budget(const std::shared_ptr<GridBudget>& budget)
{
    if (budget)
        m_budget = budget;
}

bool TableCell::grow_grid(std::size_t cells)
{
    if (!m_budget)
        m_budget = std::make_shared<GridBudget>();
    if (m_budget->take(cells))
        return true;
    if (!m_rows_refused && !m_row_refused)
        kav::tracef("rich text: a table's grid of %zu rows and %zu columns would pass the bound of %zu cells of a "
                    "document; the table's later cells are left out",
            m_rows.size(), m_columns.size(), max_grid_cells);
    return false;
}

void TableCell::add_row()
{
    if (m_rows_refused)
        return;
    // Every row is padded to the column count.
    if (!grow_grid(m_columns.size())) {
        m_rows_refused = true;
        return;
    }
    m_row_refused = false;
    m_rows.emplace_back();
}

void TableCell::add_cell(const std::shared_ptr<Cell>& cell)
{
    if (m_rows.empty() || !cell || m_rows_refused || m_row_refused)
        return;
    // A cell past the column count adds a column, a cell on every row.
    if (m_rows.back().cells.size() == m_columns.size() && !grow_grid(m_rows.size())) {
        m_row_refused = true;
        return;
    }
    if (ContainerCell* container = as_container(cell)) {
        container->set_border_width(unit(m_border_width.value != 0.0 ? 1 : 0, unit_pixels));
        container->set_border_colour(m_border_colour);
        const unit padding(static_cast<double>(m_padding), unit_pixels);
        container->set_margins(padding, margin_left | margin_right | margin_top | margin_bottom);
    }
    m_rows.back().cells.push_back(cell);
    m_grid.insert(cell.get());
    tree_changed();
    if (m_columns.size() < m_rows.back().cells.size())
        m_columns.emplace_back();
    m_column_count = static_cast<long>(m_columns.size());
    m_row_count = static_cast<long>(m_rows.size());
}

void TableCell::complete_rows()
{
    for (TableRow& row : m_rows) {
        while (table_cell_count(row) < m_column_count)
            row.cells.push_back(std::make_shared<TableCellCell>());
    }
}

bool TableCell::is_drawn(const Cell& child) const
{
    // A cell outside the grid (one met before any row) is never laid out, so it is not drawn either.
    return m_grid.count(&child) != 0;
}

void TableCell::layout(long available, RenderDevice& device, layout_context& context)
{
    layout_started();
    if (!g_reuse || !context.run || !context.measuring) {
        layout_grid(available, device, context);
        return;
    }
    layout_run& run = *context.run;
    if (!m_measured)
        m_measured = std::make_unique<measured>();
    if (m_measured->serial != run.serial) {
        m_measured->entries.clear();
        m_measured->serial = run.serial;
    }
    const std::shared_ptr<Font> device_font = device.get_font();
    for (const measured::entry& kept : m_measured->entries) {
        if (kept.available != available || kept.line_height != context.line_height
            || kept.alignment != context.alignment || kept.baseline_shift != context.baseline_shift
            || kept.font_known != run.font_known)
            continue;
        if (run.font_known ? !same_font(kept.font, run.font) : kept.device_font != device_font)
            continue;
        x = 0;
        y = 0;
        width = kept.width;
        height = kept.height;
        descent = kept.descent;
        m_preferred_width = kept.preferred_width;
        context.baseline_shift = kept.exit_shift;
        if (device.get_font() != kept.exit_font)
            device.select_font(kept.exit_font);
        run.font_known = kept.exit_font_known;
        run.font = kept.exit_description;
        return;
    }

    measured::entry kept;
    kept.available = available;
    kept.line_height = context.line_height;
    kept.alignment = context.alignment;
    kept.baseline_shift = context.baseline_shift;
    kept.font_known = run.font_known;
    kept.font = run.font;
    kept.device_font = device_font;
    layout_grid(available, device, context);
    kept.width = width;
    kept.height = height;
    kept.descent = descent;
    kept.preferred_width = m_preferred_width;
    kept.exit_shift = context.baseline_shift;
    kept.exit_font = device.get_font();
    kept.exit_font_known = run.font_known;
    kept.exit_description = run.font;
    m_measured->entries.push_back(std::move(kept));
}

void TableCell::distribute_width(RenderDevice& device, layout_context& context, long border)
{
    const long columns = m_column_count;
    const long inner = width - (columns + 1) * m_spacing - 2 * border;
    auto widest_used = [&] {
        long widest = 0;
        for (std::size_t r = 0; r < m_rows.size(); ++r) {
            if (m_rows[r].used_width > m_rows[widest].used_width)
                widest = static_cast<long>(r);
        }
        return m_rows[static_cast<std::size_t>(widest)].used_width;
    };
    long used = widest_used();
    long slack = inner - used;
    bool shrunk = false;

    if (used > inner) {
        // Each cell of the columns that may shrink as narrow as its content
        // allows: as laying it out at width 0 gives it. Where no cell holds a font
        // marker, a picture or a table, the fonts stay as they are through the
        // cells and the widths follow from the words as this layout run measured
        // them; otherwise the cells are laid out.
        std::vector<long> narrowest;
        bool known = true;
        for (std::size_t c = 0; c < m_columns.size() && known; ++c) {
            if (m_columns[c].fixed)
                continue;
            for (TableRow& row : m_rows) {
                if (c >= row.cells.size())
                    continue;
                ContainerCell* container = as_container(row.cells[c]);
                long w = 0;
                if (!container || !container->narrowest_width(0, device, context, w)) {
                    known = false;
                    break;
                }
                narrowest.push_back(w);
            }
        }
        std::size_t next_narrowest = 0;
        for (std::size_t c = 0; c < m_columns.size(); ++c) {
            TableColumn& column = m_columns[c];
            if (column.fixed)
                continue;
            layout_context column_context = branch(context);
            column_context.measuring = true;
            column.full_width = column.width;
            column.preferred_width = 0;
            column.width = 0;
            for (TableRow& row : m_rows) {
                if (c >= row.cells.size())
                    continue;
                const std::shared_ptr<Cell>& cell = row.cells[c];
                if (TableCellCell* own = as_table_cell(cell); own && own->has_cell_height())
                    own->set_height(own->cell_height());
                if (known) {
                    column.width = std::max(column.width, narrowest[next_narrowest++]);
                    continue;
                }
                cell->reset_layout();
                cell->layout(0, device, column_context);
                column.width = std::max(column.width, cell->width);
            }
            column.preferred_width = column.width;
        }
        long sum = 0;
        for (const TableColumn& column : m_columns)
            sum += column.width;
        for (TableRow& row : m_rows)
            row.used_width = sum;
        used = widest_used();
        slack = inner - used;
        shrunk = true;
    }

    if (used >= inner)
        return;
    long total = 0;
    for (const TableColumn& column : m_columns) {
        if (!column.fixed)
            total += shrunk ? column.full_width : column.width;
    }
    if (total != 0) {
        share_out(slack, total, m_columns.size(),
            [&](std::size_t c) { return m_columns[c].fixed ? -1 : (shrunk ? m_columns[c].full_width : m_columns[c].width); },
            [&](std::size_t c, long share) { m_columns[c].width += share; });
        return;
    }
    share_out(slack, used, m_columns.size(), [&](std::size_t c) { return m_columns[c].width; },
        [&](std::size_t c, long share) { m_columns[c].width += share; });
}

void TableCell::layout_grid(long available, RenderDevice& device, layout_context& context)
{
    const long border = to_pixels_y(m_border_width, device);
    if (available == m_memory.laid_out_width)
        return;
    x = 0;
    y = 0;
    struct alignment_guard {
        layout_context& context;
        std::int32_t saved;
        ~alignment_guard() { context.alignment = saved; }
    } keep_alignment { context, context.alignment };
    if (m_format.alignment != align_inherit)
        context.alignment = m_format.alignment;

    if (width_unit.kind == unit_percent) {
        const double v = width_unit.value < 0 ? width_unit.value + 100 : width_unit.value;
        width = static_cast<long>(static_cast<double>(available) * v / 100.0);
    } else {
        width = to_pixels_x(width_unit, device);
        if (width < 0)
            width = available + width;
    }
    const long columns = m_column_count;
    const long rows = m_row_count;
    if (columns == 0 || rows == 0)
        return;
    const long spacing = m_spacing;

    if (border > 0 && (spacing > 6 || context.lines == 0)) {
        context.line_refs.push_back(this);
        ++context.lines;
    }

    for (std::size_t c = 0; c < m_columns.size(); ++c) {
        m_columns[c] = TableColumn();
        for (TableRow& row : m_rows) {
            if (c < row.cells.size())
                set_minimum_height(row.cells[c], unit(0, unit_pixels));
            row.height = 0;
            row.used_width = 0;
            row.fixed_height = false;
        }
    }

    const long inner = width - (columns + 1) * spacing - 2 * border;
    m_preferred_width = 0;
    layout_context measuring = branch(context);
    measuring.measuring = true;
    // The measured cells' lines all go into this one list: room for them at once,
    // for the cells of a table of ordinary size.
    const std::size_t grid = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
    measuring.line_refs.reserve(std::min(grid, k_reserved_cells) * k_cell_lines);
    const long narrowest = to_pixels_x(unit(2, unit_points), device);
    std::size_t widest_row = 0;
    for (std::size_t c = 0; c < m_columns.size(); ++c) {
        TableColumn& column = m_columns[c];
        column.preferred_width = narrowest;
        for (std::size_t r = 0; r < m_rows.size(); ++r) {
            TableRow& row = m_rows[r];
            if (c >= row.cells.size())
                continue;
            const std::shared_ptr<Cell>& cell = row.cells[c];
            TableCellCell* own = as_table_cell(cell);
            if (own && own->has_cell_height()) {
                row.fixed_height = true;
                own->set_height(own->cell_height());
            }
            if (own && own->has_cell_width()) {
                const unit asked = own->cell_width();
                long w = asked.kind == unit_percent ? static_cast<long>(static_cast<double>(inner) * asked.value / 100.0)
                                                    : to_pixels_x(asked, device);
                w = std::min(w, inner);
                column.fixed = true;
                column.preferred_width = std::max(column.preferred_width, w);
                cell->layout(w, device, measuring);
                column.preferred_width = std::max(column.preferred_width, std::min(cell->get_preferred_width(), cell->width));
            } else {
                const long w = column.fixed ? column.width : inner - row.used_width;
                cell->layout(w, device, measuring);
                column.preferred_width = std::max(column.preferred_width, cell->get_preferred_width());
            }
            column.width = column.preferred_width;
            row.used_width += column.width;
            if (row.used_width > m_rows[widest_row].used_width)
                widest_row = r;
        }
    }

    m_preferred_width = m_rows[widest_row].used_width + 2 * border + (columns + 1) * spacing;
    const long slack = inner - m_rows[widest_row].used_width;
    if (slack < 0 || (slack > 0 && m_has_width))
        distribute_width(device, context, border);

    // The cells at their columns' widths, row by row, each on its own branch of
    // the context as it stands after the rows before: the layout that gives the
    // rows their heights is the one the cells keep, and the row's lines are
    // those of its cell with the most.
    long total = 0;
    // One context for the row and one for the cell serve every row and cell:
    // each is made a fresh branch, keeping its room for lines.
    layout_context row_context;
    layout_context cell_context;
    for (TableRow& row : m_rows) {
        rebranch(row_context, context);
        for (std::size_t c = 0; c < row.cells.size() && c < m_columns.size(); ++c) {
            const std::shared_ptr<Cell>& cell = row.cells[c];
            rebranch(cell_context, context);
            // Room for a cell's few lines at once, instead of growing it line by line.
            cell_context.line_refs.reserve(k_cell_lines);
            cell->reset_layout();
            cell->layout(m_columns[c].width, device, cell_context);
            row.height = std::max(row.height, cell->height);
            if (cell_context.lines > row_context.lines)
                std::swap(row_context, cell_context);
        }
        if (row_context.lines > context.lines) {
            if (!row.cells.empty())
                row_context.line_refs[static_cast<std::size_t>(context.lines) - row_context.ref_base] =
                    row.cells.front().get();
            adopt(context, row_context);
        }
        total += row.height;
    }

    const long wanted = to_pixels_y(m_height, device) - 2 * border - (rows + 1) * spacing;
    if (total < wanted) {
        const long extra = wanted - total;
        long free_total = 0;
        for (const TableRow& row : m_rows) {
            if (!row.fixed_height)
                free_total += row.height;
        }
        if (free_total != 0) {
            share_out(extra, free_total, m_rows.size(),
                [&](std::size_t r) { return m_rows[r].fixed_height ? -1 : m_rows[r].height; },
                [&](std::size_t r, long share) { m_rows[r].height += share; });
        } else {
            share_out(extra, total, m_rows.size(), [&](std::size_t r) { return m_rows[r].height; },
                [&](std::size_t r, long share) { m_rows[r].height += share; });
        }
    }

    // Each cell as high as its row.
    long cell_y = border;
    long cell_x = border;
    for (TableRow& row : m_rows) {
        cell_y += spacing;
        cell_x = border;
        for (std::size_t c = 0; c < row.cells.size() && c < m_columns.size(); ++c) {
            const std::shared_ptr<Cell>& cell = row.cells[c];
            cell_x += spacing;
            if (ContainerCell* container = as_container(cell)) {
                // As a layout with that minimum height would leave it, without laying out again.
                ContainerCell::kept_state state = container->kept();
                state.minimum_height = unit(static_cast<double>(row.height), unit_pixels);
                container->restore(state);
            }
            cell->height = std::max(cell->height, row.height);
            cell->set_position(cell_x, cell_y);
            cell_x += cell->width;
        }
        cell_y += row.height;
    }
    finish_size(cell_x, cell_y, border);
}

void TableCell::finish_size(long cell_x, long cell_y, long border)
{
    height = cell_y + m_spacing + border;
    if (!m_has_width)
        width = cell_x + m_spacing + border;
    else
        m_preferred_width = width;
    width = std::max(width, cell_x + m_spacing + border);
}

}
