/*
 * Keeps the cells of a rich-text document together as a tree and answers questions about it. Plain
 * cells supply default answers, while containers pass text, searches, point tests and layout
 * resets on to their children in order. Children are owned by their container and point back
 * weakly, and add_child keeps both directions in step. Changes here that affect layout set
 * laid_out_width to -1, and two counters shared by all documents mark gathered markers and
 * positions as stale.
 */
#include "src/zel/rich_format/rf_cell.h"

#include "src/zel/rich_format/rf_arena.h"
#include "src/zel/rich_format/rf_image.h"

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <limits>
#include <stdexcept>
#include <memory>

namespace zel::rf {

namespace {

// Relaxed order is enough for both counters: they are only numbers to compare and publish no other
// data. The tree version starts at 0 while offscreen_markers starts at the largest value, so a
// fresh set of markers does not pass for a current one.
std::atomic<std::uint64_t> g_tree_version { 0 };
std::atomic<std::uint64_t> g_layout_generation { 0 };

}

LinkInfo::LinkInfo(const wchar_t* href, const wchar_t* target)
    : href(href ? href : L"")
    , target(target ? target : L"")
{
}

Cell::~Cell() = default;

long Cell::get_preferred_width()
{
    return width;
}

std::shared_ptr<LinkInfo> Cell::get_link()
{
    return link;
}

void Cell::layout(long, RenderDevice&, layout_context&)
{
    x = 0;
    y = 0;
}

void Cell::reset_layout() { }

void Cell::draw(RenderDevice&, long, long, long, long, draw_context*) { }

// Forwards to draw so that a marker outside the band still changes the device's state for the
// cells after it; words override this to do nothing.
void Cell::draw_offscreen(RenderDevice& device, long x, long y, long top, long bottom, draw_context* context)
{
    draw(device, x, y, top, bottom, context);
}

bool Cell::can_break_before()
{
    return false;
}

bool Cell::is_marker()
{
    return true;
}

bool Cell::is_block()
{
    return false;
}

std::wstring Cell::get_text()
{
    return {};
}

// A cell without a living container has no root and gets null, whereas a topmost container answers
// with itself.
Cell* Cell::get_root()
{
    const std::shared_ptr<ContainerCell> container = get_parent();
    return container ? container->get_root() : nullptr;
}

// An empty name matches a cell that has no id, because cell_id compares equal to it then. For
// find_root the name is ignored.
Cell* Cell::find(int kind, const std::wstring& name)
{
    if (kind == find_id)
        return id == name ? this : nullptr;
    if (kind == find_root)
        return get_root();
    return nullptr;
}

// A point inside the cell hits it in every mode. Otherwise hit_after accepts a cell that follows
// the point in reading order, and hit_before one that precedes it. For a cell 10 wide and 5 high,
// (12, 3) hits only with hit_before and (-1, 3) only with hit_after.
Cell* Cell::hit_test(long px, long py, int mode)
{
    if (px >= 0 && px < width && py >= 0 && py < height)
        return this;
    if ((mode & hit_after) && (py < 0 || (py < height && px < width)))
        return this;
    if ((mode & hit_before) && (py >= height || (py >= 0 && px >= 0)))
        return this;
    return nullptr;
}

bool Cell::copy_to_clipboard(Clipboard&)
{
    return false;
}

// Sums the offsets up the chain of containers: a cell at (5, 2) in a container at (10, 20) under a
// root at (0, 100) lies at (15, 122).
std::pair<long, long> Cell::absolute_position() const
{
    std::pair<long, long> position(x, y);
    for (std::shared_ptr<ContainerCell> up = get_parent(); up; up = up->get_parent()) {
        position.first += up->x;
        position.second += up->y;
    }
    return position;
}

ContainerCell::ContainerCell()
{
    // A container takes line height and alignment from the blocks around it.
    m_format.line_height = unit(0, unit_number);
    m_format.alignment = align_inherit;
}

ContainerCell::~ContainerCell() = default;

long ContainerCell::get_preferred_width()
{
    return m_preferred_width;
}

void ContainerCell::reset_layout()
{
    // Positions gathered from this subtree are about to become stale, so the generation is raised
    // first.
    layout_started();
    width = 0;
    height = 0;
    for (const std::shared_ptr<Cell>& child : m_children)
        child->reset_layout();
    m_memory.laid_out_width = -1;
}

// Each container adds its own line end, even when empty, so a paragraph "ab" inside a division
// ends in two of them.
std::wstring ContainerCell::get_text()
{
    std::wstring text;
    for (const std::shared_ptr<Cell>& child : m_children)
        text += child->get_text();
    return text + L"\r\n";
}

Cell* ContainerCell::get_root()
{
    const std::shared_ptr<ContainerCell> container = get_parent();
    return container ? container->get_root() : this;
}

Cell* ContainerCell::find(int kind, const std::wstring& name)
{
    // The container itself is tried before its children, then the search goes depth first, so the
    // first match in document order wins. A search for the root ends here, without visiting
    // children.
    if (Cell* found = Cell::find(kind, name))
        return found;
    for (const std::shared_ptr<Cell>& child : m_children) {
        if (Cell* found = child->find(kind, name))
            return found;
    }
    return nullptr;
}

Cell* ContainerCell::hit_test(long px, long py, int mode)
{
    // The modes are tried in the order inside, after, before, and the first one set decides: its
    // null is final even when other bits are set. Only the first child containing the point is
    // asked.
    if (mode & hit_inside) {
        for (const std::shared_ptr<Cell>& c : m_children) {
            if (c->x <= px && px < c->x + c->width && c->y <= py && py < c->y + c->height)
                return c->hit_test(px - c->x, py - c->y, mode);
        }
        return nullptr;
    }
    if (mode & hit_after) {
        for (const std::shared_ptr<Cell>& c : m_children) {
            // Children that end before the point are skipped; a later one is still tried when a
            // nested container finds nothing.
            if (py < c->y || (py < c->y + c->height && px < c->x + c->width)) {
                if (Cell* found = c->hit_test(px - c->x, py - c->y, mode))
                    return found;
            }
        }
        return nullptr;
    }
    if (mode & hit_before) {
        Cell* last = nullptr;
        for (const std::shared_ptr<Cell>& c : m_children) {
            // Stops at the first child that starts after the point. With children 10 wide at x 0,
            // 10 and 20 on one row, a point at x 12 is answered by the second: the third breaks
            // the loop.
            if (c->y + c->height > py && (c->y > py || c->x > px))
                break;
            if (Cell* found = c->hit_test(px - c->x, py - c->y, mode))
                last = found;
        }
        return last;
    }
    return nullptr;
}

void ContainerCell::set_margins(const unit& value, int mask)
{
    if (mask & margin_indent)
        m_format.indent = value;
    if (mask & margin_left)
        m_format.left_margin = value;
    if (mask & margin_right)
        m_format.right_margin = value;
    if (mask & margin_top)
        m_format.top_margin = value;
    if (mask & margin_bottom)
        m_format.bottom_margin = value;
    // The last layout was made with the old margins, so its width must not let the next one be
    // skipped. The containers around this one keep theirs.
    m_memory.laid_out_width = -1;
}

void ContainerCell::set_alignment(long alignment)
{
    m_format.alignment = static_cast<std::int32_t>(alignment);
    m_memory.laid_out_width = -1;
}

void ContainerCell::set_height(const unit& minimum)
{
    m_height = minimum;
    m_memory.laid_out_width = -1;
}

std::uint64_t tree_version()
{
    return g_tree_version.load(std::memory_order_relaxed);
}

void tree_changed()
{
    g_tree_version.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t layout_generation()
{
    return g_layout_generation.load(std::memory_order_relaxed);
}

void layout_started()
{
    g_layout_generation.fetch_add(1, std::memory_order_relaxed);
}

void ContainerCell::set_line_height(const unit& height)
{
    m_format.line_height = height;
    m_memory.laid_out_width = -1;
}

void ContainerCell::keep_children_in(std::pmr::memory_resource* memory)
{
    if (!memory || m_children.get_allocator().resource() == memory)
        return;
    cell_list moved(memory);
    // Reserving before any child is moved means that a failed allocation leaves m_children
    // untouched and the moves below cannot throw.
    moved.reserve(std::max<std::size_t>(m_children.size(), 8));
    for (std::shared_ptr<Cell>& child : m_children)
        moved.push_back(std::move(child));
    // A moved list keeps the memory it came with.
    std::destroy_at(&m_children);
    // Move construction takes over the new memory resource together with the buffer; assigning
    // would keep the old resource, since a pmr allocator does not propagate.
    std::construct_at(&m_children, std::move(moved));
}

void add_child(const std::shared_ptr<ContainerCell>& parent, std::shared_ptr<Cell> child)
{
    if (!parent || !child || child.get() == parent.get())
        return;
    // A container placed inside itself would own itself and never be freed.
    // Only a container (a block) can be one of parent's containers; words, the
    // most frequent children, are told apart without a cast. A container
    // without children holds no other container, as every new one a reader
    // opens.
    const auto* container = child->is_block() ? dynamic_cast<const ContainerCell*>(child.get()) : nullptr;
    if (container && !container->is_empty()) {
        // Example: A holds B, and A is added to B. The walk up from B meets A, and nothing
        // changes.
        for (std::shared_ptr<ContainerCell> up = parent->get_parent(); up; up = up->get_parent()) {
            if (up.get() == child.get())
                return;
        }
    }
    // A new cell, as a reader adds them, has never had a container.
    if (!child->parent.expired()) {
        if (const std::shared_ptr<ContainerCell> former = child->get_parent()) {
            // The child parameter holds its own share, so the cell survives leaving the former
            // list. If former is parent itself, the child moves to the end: adding a to a, b, c
            // gives b, c, a.
            std::erase(former->m_children, child);
            former->m_memory.laid_out_width = -1;
            ++former->m_changes;
        }
    }
    child->parent = parent;
    // Most containers get a few children: room for them at once.
    if (parent->m_children.empty())
        parent->m_children.reserve(8);
    // What is gathered from a subtree covers only its markers and containers:
    // a word or a picture added leaves it as it is.
    const bool gathered = child->is_block() || child->is_marker();
    // This empties child, so its kind had to be read before.
    parent->m_children.push_back(std::move(child));
    parent->m_memory.laid_out_width = -1;
    ++parent->m_changes;
    // One raise also covers the container the child left, as all containers share the count.
    if (gathered)
        tree_changed();
}

namespace {

// The largest 32-bit value is refused too, so that the length plus the terminating zero still fits
// 32 bits.
std::uint32_t word_length(std::wstring_view text)
{
    if (text.size() >= std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("word too long");
    return static_cast<std::uint32_t>(text.size());
}

// The target needs room for one character more than the text, for the zero.
wchar_t* copy_word(std::wstring_view text, wchar_t* into)
{
    text.copy(into, text.size());
    into[text.size()] = 0;
    return into;
}

}

// The length is checked before memory is taken, and m_text is initialised first, so the cast for
// m_size loses nothing.
word_text::word_text(std::wstring_view text)
    : m_text(copy_word(text, new wchar_t[word_length(text) + std::size_t(1)]))
    , m_size(static_cast<std::uint32_t>(text.size()))
    , m_owned(true)
{
}

word_text::word_text(std::wstring_view text, cell_arena& arena)
    : m_text(copy_word(text,
          static_cast<wchar_t*>(arena.allocate_unheld((word_length(text) + std::size_t(1)) * sizeof(wchar_t), alignof(wchar_t)))))
    , m_size(static_cast<std::uint32_t>(text.size()))
    , m_owned(false)
{
}

// Letters in an arena are left alone: they took no hold and go when the arena does.
word_text::~word_text()
{
    if (m_owned)
        delete[] m_text;
}

WordCell::~WordCell() = default;

namespace {

bool is_white(wchar_t c)
{
    // Printable ASCII is never white space and a blank always is; only the
    // rest needs the locale.
    if (c > L' ' && c < 0x7F)
        return false;
    return c == L' ' || std::iswspace(static_cast<wint_t>(c));
}

}

// After "foo", the word "bar " loses its break flag; after "foo " it keeps it. Empty words are
// ruled out first because back reads the last character. Two cells without a container would
// compare as having the same one, hence the test for expired. The flag is never set again here.
void WordCell::join_check(WordCell* previous)
{
    if (!previous || previous->text.empty() || text.empty())
        return;
    if (is_white(previous->text.back()) || !is_white(text.back()))
        return;
    // The same living container; compared without taking a share of it, as a
    // reader does for every word it adds.
    if (!parent.expired() && !parent.owner_before(previous->parent) && !previous->parent.owner_before(parent))
        break_before = false;
}

FontCell::~FontCell() = default;

ColourCell::ColourCell(std::int32_t a, std::int32_t r, std::int32_t g, std::int32_t b, std::int32_t flags)
    : flags(flags)
    , colour(std::make_shared<ColorT>(a, r, g, b))
{
}

ColourCell::~ColourCell() = default;

AnchorCell::~AnchorCell() = default;

// The anchor's name answers only find_anchor; its id is separate and is matched by the base class.
Cell* AnchorCell::find(int kind, const std::wstring& wanted)
{
    if (kind == find_anchor && name == wanted)
        return this;
    return Cell::find(kind, wanted);
}

ImageCell::~ImageCell() = default;

}
