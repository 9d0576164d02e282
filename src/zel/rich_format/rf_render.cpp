// Layout and drawing of the cells: containers break their children into
// lines, words are measured with the device's current font, and markers switch
// the device's font and text colour as layout and drawing pass them.

#include "src/rtl/boundary.h"
#include "src/zel/facet.h"
#include "src/zel/polyline.h"
#include "src/zel/render_device.h"
#include "src/zel/rich_format/rf_document.h"
#include "src/zel/rich_format/rf_image.h"
#include "src/zel/rich_format/rf_style.h"
#include "src/zel/rich_format/rf_table.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <limits>
#include <optional>
#include <typeinfo>
#include <utility>
#include <vector>

namespace zel::rf {

namespace {

/// Puts a value back when the scope ends.
template <class T>
class restore_on_exit {
public:
    explicit restore_on_exit(T& place) : m_place(place), m_value(place) { }
    restore_on_exit(const restore_on_exit&) = delete;
    restore_on_exit& operator=(const restore_on_exit&) = delete;
    ~restore_on_exit() { m_place = m_value; }

private:
    T& m_place;
    T m_value;
};

/// Selects the font that was current at construction again at the end.
class font_keeper {
public:
    explicit font_keeper(RenderDevice& device) : m_device(device), m_font(device.get_font()) { }
    font_keeper(const font_keeper&) = delete;
    font_keeper& operator=(const font_keeper&) = delete;
    ~font_keeper() { m_device.select_font(m_font); }

private:
    RenderDevice& m_device;
    std::shared_ptr<Font> m_font;
};

/// A width relative to the available one: percent and factor of it, or a length.
long relative_width(const unit& length, long available, RenderDevice& device)
{
    if (length.kind == unit_percent) {
        const double p = length.value < 0 ? length.value + 100 : length.value;
        return static_cast<long>(static_cast<double>(available) * p / 100);
    }
    if (length.kind == unit_factor) {
        const double f = length.value < 0 ? length.value + 1 : length.value;
        return static_cast<long>(static_cast<double>(available) * f);
    }
    const long pixels = to_pixels_x(length, device);
    return pixels < 0 ? available + pixels : pixels;
}

ColorT argb_colour(const Color& colour)
{
    if (const auto* exact = dynamic_cast<const ColorT*>(&colour))
        return *exact;
    return ColorT(colour[0], colour[1], colour[2], colour[3]);
}

/// The font a marker stands for: reduced by 1.3 for superscript and subscript.
logical_font marker_font(const FontCell& marker)
{
    logical_font font = marker.font;
    if (marker.extra.vertical == vertical_superscript || marker.extra.vertical == vertical_subscript)
        font.size.value /= 1.3;
    return font;
}

/// Whether the cell is a plain word, whose layout and line breaking the
/// container does without asking it: a word, not a kind derived from it. The
/// type's record is compared by address, without the comparison of names that
/// telling other kinds apart would cost; a word told otherwise is only asked.
bool is_word(const Cell& cell)
{
    return &typeid(cell) == &typeid(WordCell);
}

/// Whether a line may break before the cell: a plain word answers from its flag, without a virtual call.
bool breaks_before(Cell& cell)
{
    return is_word(cell) ? static_cast<const WordCell&>(cell).break_before : cell.can_break_before();
}

bool same_description(const logical_font& a, const logical_font& b)
{
    return a.size.value == b.size.value && a.size.kind == b.size.kind && a.face == b.face
        && a.weight.value == b.weight.value && a.weight.kind == b.weight.kind && a.style == b.style && a.mask == b.mask;
}

bool select_created(RenderDevice& device, const logical_font& description, font_cache* cache = nullptr)
{
    std::shared_ptr<Font> font = cache ? cache->get(device, description) : device.create_font(description);
    if (!font)
        return false;
    device.select_font(std::move(font));
    return true;
}

std::atomic<unsigned long> g_layout_serial { 0 };

/// Containers with this many children draw through a band index; shorter ones
/// walk their children, which costs less than keeping the index.
constexpr std::size_t band_index_threshold = 32;

}

std::shared_ptr<Font> font_cache::get(RenderDevice& device, const logical_font& description)
{
    for (const auto& [made_for, font] : m_fonts) {
        if (same_description(made_for, description))
            return font;
    }
    std::shared_ptr<Font> font = device.create_font(description);
    if (font)
        m_fonts.emplace_back(description, font);
    return font;
}

void fill_rect(RenderDevice& device, long x, long y, long width, long height, const std::shared_ptr<Color>& colour)
{
    if (!colour)
        return;
    auto strip = std::make_shared<PolyLineStrip>(static_cast<unsigned>(height), argb_colour(*colour));
    const float line_y = static_cast<float>(y + height / 2 - 1);
    vec2 from { static_cast<float>(x), line_y };
    vec2 to { static_cast<float>(x + width), line_y };
    strip->add_point(from);
    strip->add_point(to);
    device.render_primitive(strip);
}

/// What a word's layout reads besides the word: the same for every word until
/// a cell other than a word is laid out (a font marker selects a font and sets
/// the baseline shift, a container changes the line height and puts it back),
/// so a container works it out once for each run of words.
struct word_setting {
    /// The run and the font the words of the run are measured in.
    layout_key key;
    /// The descent a word takes and what its height gains from the baseline shift.
    long descent = 0;
    long raised = 0;
    /// How the line height makes the height: scaled, or one height for every word.
    enum { scaled, fixed } height_rule = scaled;
    double scale = 1.0;
    long fixed_height = 0;

    word_setting(RenderDevice& device, const layout_context& context)
    {
        // The current font is looked at without taking a share of it.
        const Font* font = device.current_font();
        key = layout_key::of(context.run ? context.run->serial : 0, font);
        const long d0 = font ? font->get_descent() : 0;
        const unit& shift = context.baseline_shift;
        if (shift.kind == unit_pixels && shift.value == 0.0) {
            // No shift, as almost every word has: nothing to convert.
            descent = d0;
        } else {
            long d1 = 0;
            if (shift.kind == unit_factor)
                d1 = static_cast<long>(static_cast<double>(d0) * shift.value);
            else if (shift.kind == unit_percent)
                d1 = static_cast<long>(shift.value / 100 * static_cast<double>(d0));
            else
                d1 = d0 + to_pixels_y(shift, device);
            if (d1 > d0) {
                descent = d1 + (d1 - d0);
            } else {
                raised = d0 - d1;
                descent = d0;
            }
        }
        const unit& line_height = context.line_height;
        // A percentage is a factor of a hundredth: the same product, worked out once.
        if (line_height.kind == unit_percent) {
            scale = line_height.value / 100;
        } else if (line_height.kind == unit_factor) {
            scale = line_height.value;
        } else {
            height_rule = fixed;
            fixed_height = to_pixels_y(line_height, device);
        }
    }
};

// Inlined into the container's loop, which lays out every word of a document:
// the word's own layout is an exported function, which a call reaches only through the PLT.
[[gnu::always_inline]] inline void WordCell::lay_out(RenderDevice& device, const word_setting& setting)
{
    if (text.empty()) {
        width = 0;
        height = 0;
        descent = 0;
        return;
    }
    long measured_height = 0;
    if (m_measured.measure_holds_for(setting.key)) {
        width = m_measured_width;
        measured_height = m_measured_height;
    } else {
        const auto [w, h] = device.calc_text(text.c_str(), static_cast<long>(text.size()), nullptr);
        width = w;
        measured_height = h;
        using limits = std::numeric_limits<std::int32_t>;
        const bool fits = w >= limits::min() && w <= limits::max() && h >= limits::min() && h <= limits::max();
        m_measured_width = static_cast<std::int32_t>(w);
        m_measured_height = static_cast<std::int32_t>(h);
        // A size beyond 32 bits is kept under no key.
        m_measured = fits ? setting.key : layout_key {};
    }
    descent = setting.descent;
    if (setting.height_rule == word_setting::scaled)
        height = static_cast<long>(static_cast<double>(measured_height + setting.raised) * setting.scale);
    else
        height = setting.fixed_height;
}

/// One layout of a container, in its steps: the children are laid out, a run
/// of words at a time; the widths up to each next break are summed; the lines
/// are broken where the next unbroken stretch would overflow; each line is
/// placed (aligned or justified) and recorded. A measuring layout leaves the
/// placing out and records a stand-in for each line.
struct ContainerCell::layout_pass {
    /// The lines a child recorded, while its line is not closed yet.
    struct nested_lines {
        std::size_t child;
        std::size_t begin;
        std::size_t end;
    };

    ContainerCell& cell;
    RenderDevice& device;
    layout_context& context;
    const bool measuring;
    const long pad;
    const long left_margin;
    const long right_margin;
    /// Where this container's lines start in the context's list.
    const std::size_t own_base;

    // The lines the children recorded go after the line that holds them, so that
    // the lines stay in document order: text before a nested block comes first.
    std::vector<nested_lines> spans;
    std::vector<Cell*> nested;
    std::size_t next_span = 0;

    // The line being broken and what the lines before it left.
    long line_x = 0;
    long line_y = 0;
    long run_width = 0;
    long widest = 0;
    long above = 0;
    long below = 0;
    long preferred = 0;

    std::vector<long> own_buffer;

    layout_pass(ContainerCell& cell, RenderDevice& device, layout_context& context)
        : cell(cell)
        , device(device)
        , context(context)
        , measuring(context.measuring)
        , pad(to_pixels_y(cell.m_border_width, device))
        , left_margin(to_pixels_x(cell.m_format.left_margin, device))
        , right_margin(to_pixels_x(cell.m_format.right_margin, device))
        , own_base(context.line_refs.size())
    {
    }

    long left() const { return left_margin + pad; }
    /// The room a line has.
    long room() const { return cell.width - left() - right_margin - pad; }

    /// Lays every child out: each run of words with the setting worked out
    /// once for the run, any other child itself (which may change what the
    /// words after it are laid out with). A measuring layout of words, anchors
    /// and colour markers alone notes where it laid them out, so that their
    /// sizes stand for the next layout in the same state.
    void lay_out_children(const layout_key& now)
    {
        bool plain = measuring && context.run;
        const long inner = cell.width - (left_margin + right_margin) - 2 * pad;
        std::optional<word_setting> setting;
        for (std::size_t i = 0; i < cell.m_children.size(); ++i) {
            Cell* child = cell.m_children[i].get();
            // A word, most children, records no lines and is laid out here without a virtual call.
            if (is_word(*child)) {
                if (!setting)
                    setting.emplace(device, context);
                static_cast<WordCell*>(child)->lay_out(device, *setting);
                continue;
            }
            setting.reset();
            if (plain) {
                const std::type_info& kind = typeid(*child);
                plain = kind == typeid(AnchorCell) || kind == typeid(ColourCell);
            }
            const std::size_t before = context.line_refs.size();
            child->layout(inner, device, context);
            if (context.line_refs.size() > before)
                spans.push_back({ i, before - own_base, context.line_refs.size() - own_base });
        }
        layout_memory& memory = cell.m_memory;
        memory.children = layout_key {};
        memory.narrowest = 0;
        memory.narrowest_known = false;
        if (plain) {
            memory.children = now;
            memory.baseline_shift = context.baseline_shift;
            memory.line_height = context.line_height;
            memory.changes = cell.m_changes;
        }
    }

    /// Takes the lines the children recorded out of the context, to be put back line by line.
    void take_nested_lines()
    {
        if (spans.empty())
            return;
        nested.assign(context.line_refs.begin() + static_cast<std::ptrdiff_t>(own_base), context.line_refs.end());
        context.line_refs.resize(own_base);
    }

    /// For each child, its width plus that of the children after it up to the
    /// next place a line may break: summed once from the back, so that a long
    /// run of cells without a break costs no more than a short one. The layout
    /// run's buffer serves every container: nothing below lays a child out.
    long* sum_unbroken()
    {
        std::vector<long>& unbroken = context.run ? context.run->unbroken : own_buffer;
        unbroken.assign(cell.m_children.size() + 1, 0);
        long* const unbroken_from = unbroken.data();
        std::size_t i = cell.m_children.size();
        bool breaks_after = true;
        for (auto k = cell.m_children.rbegin(); k != cell.m_children.rend(); ++k, --i) {
            Cell& c = **k;
            unbroken_from[i - 1] = c.width + (breaks_after ? 0 : unbroken_from[i]);
            breaks_after = breaks_before(c);
        }
        return unbroken_from;
    }

    /// Puts each child on a line, ending a line where the stretch up to the
    /// next break would overflow it.
    void break_lines(const long* unbroken_from)
    {
        // What the loop reads for every child, held where the children's calls
        // cannot change it, so that it is not read again for each.
        const auto end = cell.m_children.end();
        const std::int32_t valign = cell.m_valign;
        const long avail = room();
        std::size_t index = 0;
        auto line_start = cell.m_children.begin();
        for (auto it = cell.m_children.begin(); it != end; ++it, ++index) {
            Cell& c = **it;
            long offset = 0;
            if (valign == valign_baseline)
                offset = -c.height;
            else if (valign == valign_middle)
                offset = -c.height / 2;
            below = std::max(below, c.descent + c.height + offset);
            if (c.descent + offset < -above)
                above = -(c.descent + offset);
            if (!measuring)
                c.set_position(line_x, c.descent + offset);
            line_x += c.width;
            if (is_word(c)) {
                run_width += c.width;
            } else if (c.is_block()) {
                preferred = std::max({ preferred, run_width, c.get_preferred_width() });
                run_width = 0;
            } else {
                run_width += c.get_preferred_width();
            }

            const auto next = std::next(it);
            if (next != end) {
                const long next_word = unbroken_from[index + 1];
                if (!(line_x + next_word > avail && breaks_before(**next)))
                    continue;
            }
            end_line(line_start, next, index);
            line_start = next;
        }
    }

    /// The line from first up to next ends; index is that of its last child.
    void end_line(cell_list::iterator first, cell_list::iterator next, std::size_t index)
    {
        widest = std::max(widest, line_x);
        above = std::max(above, 0L);
        below = std::max(below, 0L);
        line_y += above;
        // A measuring layout counts the lines, with a stand-in for each, so that
        // a table measured inside tells its lines apart as it does when placed.
        close_line(measuring ? first->get() : place_line(first, next), index);
    }

    /// Moves the line's children to their places; answers the line's reference
    /// cell: its highest, or its first content cell, or its first cell.
    Cell* place_line(cell_list::iterator first, cell_list::iterator next)
    {
        const long avail = room();
        Cell* reference = nullptr;
        if (below > 0) {
            for (auto k = first; k != next; ++k) {
                if (!(*k)->is_marker()) {
                    reference = k->get();
                    break;
                }
            }
        }
        if (!reference)
            reference = first->get();

        if (context.alignment == align_justify && next != cell.m_children.end()) {
            const long gap = avail - line_x;
            auto first_content = first;
            while (first_content != next && (*first_content)->is_marker())
                ++first_content;
            long count = 0;
            if (gap > 0 && first_content != next) {
                for (auto k = std::next(first_content); k != next; ++k) {
                    if ((*k)->can_break_before() && !(*k)->is_marker())
                        ++count;
                }
            }
            if (count > 0) {
                // The markers before the first content cell stay where the line put them.
                long k_counted = 0;
                for (auto k = first_content; k != next; ++k) {
                    Cell& c = **k;
                    if (k != first_content && c.can_break_before() && !c.is_marker())
                        ++k_counted;
                    c.set_position(c.x + left() + k_counted * gap / count, c.y + line_y);
                    if (c.height > reference->height)
                        reference = &c;
                }
                return reference;
            }
        }
        long offset_x = 0;
        if (context.alignment == align_right)
            offset_x = avail - line_x;
        else if (context.alignment == align_centre)
            offset_x = (avail - line_x) / 2;
        offset_x = std::max(offset_x, 0L) + left();
        for (auto k = first; k != next; ++k) {
            Cell& c = **k;
            c.set_position(c.x + offset_x, c.y + line_y);
            if (c.height > reference->height)
                reference = &c;
        }
        return reference;
    }

    /// Records the line by its reference cell, then the lines of the blocks
    /// it holds, and starts the next line below it.
    void close_line(Cell* reference, std::size_t index)
    {
        if (below > 0) {
            ++context.lines;
            context.widest_line = std::max(context.widest_line, static_cast<int>(line_x));
            context.line_refs.push_back(reference);
        }
        for (; next_span < spans.size() && spans[next_span].child <= index; ++next_span) {
            const nested_lines& span = spans[next_span];
            context.line_refs.insert(context.line_refs.end(), nested.begin() + static_cast<std::ptrdiff_t>(span.begin),
                nested.begin() + static_cast<std::ptrdiff_t>(span.end));
        }
        line_y += below;
        line_x = 0;
        above = 0;
        below = 0;
    }
};

void ContainerCell::layout(long available, RenderDevice& device, layout_context& context)
{
    if (m_memory.done(available, context.measuring))
        return;
    // Only the sizes of a measuring layout count: the children's positions and
    // the lines are laid out again before they are used.
    layout_started();
    x = 0;
    y = 0;
    restore_on_exit<unit> keep_line_height(context.line_height);
    restore_on_exit<std::int32_t> keep_alignment(context.alignment);
    if (m_format.line_height.kind != unit_number)
        context.line_height = m_format.line_height;
    if (m_format.alignment != align_inherit)
        context.alignment = m_format.alignment;

    layout_pass pass(*this, device, context);
    pass.line_y = to_pixels_y(m_format.top_margin, device) + pass.pad;
    m_preferred_width = 0;
    width = relative_width(width_unit, available, device);

    const layout_key now = layout_key::of(context.run ? context.run->serial : 0, device.current_font());
    const bool sizes_stand = m_memory.sizes_stand(now, context, m_changes);
    if (!sizes_stand)
        pass.lay_out_children(now);
    pass.take_nested_lines();
    const long* unbroken = pass.sum_unbroken();
    if (!sizes_stand && m_memory.children.run != 0)
        note_narrowest(device, unbroken);
    pass.break_lines(unbroken);

    height = pass.line_y + to_pixels_y(m_format.bottom_margin, device) + pass.pad;
    height = std::max(height, to_pixels_y(m_height, device));
    m_preferred_width = std::max(pass.preferred, pass.run_width) + pass.right_margin + pass.left() + pass.pad;
    width = std::max(width, pass.widest + pass.right_margin + pass.left() + pass.pad);
    m_memory.laid_out_width = available;
    m_memory.only_measured = pass.measuring;
}

void ContainerCell::note_narrowest(RenderDevice& device, const long* unbroken)
{
    // The steps of narrowest_width at available 0, over the sizes the children
    // have now: known only when each word's size is the one it was measured at
    // under the key just noted, as narrowest_width asks.
    layout_memory& memory = m_memory;
    const std::size_t count = m_children.size();
    for (const std::shared_ptr<Cell>& child : m_children) {
        long measured = 0;
        if (is_word(*child) && !static_cast<const WordCell&>(*child).measured_width(memory.children, measured))
            return;
    }
    const long pad = to_pixels_y(m_border_width, device);
    const long own = relative_width(width_unit, 0, device);
    const long left_margin = to_pixels_x(m_format.left_margin, device);
    const long right_margin = to_pixels_x(m_format.right_margin, device);
    const long left = left_margin + pad;
    const long avail = own - left - right_margin - pad;
    long line_x = 0;
    long widest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        line_x += m_children[i]->width;
        if (i + 1 < count && !(line_x + unbroken[i + 1] > avail && breaks_before(*m_children[i + 1])))
            continue;
        widest = std::max(widest, line_x);
        line_x = 0;
    }
    memory.narrowest = std::max(own, widest + right_margin + left + pad);
    memory.narrowest_known = true;
}

bool ContainerCell::narrowest_width(long available, RenderDevice& device, const layout_context& context, long& result)
{
    if (!context.run)
        return false;
    const layout_key now = layout_key::of(context.run->serial, device.current_font());
    if (available == 0 && m_memory.narrowest_stands(now, m_changes)) {
        result = m_memory.narrowest;
        return true;
    }
    // The same steps as a measuring layout's, for the widths alone.
    const long pad = to_pixels_y(m_border_width, device);
    const long own = relative_width(width_unit, available, device);
    const long left_margin = to_pixels_x(m_format.left_margin, device);
    const long right_margin = to_pixels_x(m_format.right_margin, device);
    const long inner = own - (left_margin + right_margin) - 2 * pad;
    const std::size_t count = m_children.size();
    // The children's widths and, after them, the unbroken widths from each child
    // on, in the run's room; a nested container takes the room after them.
    std::vector<long>& room = context.run->narrowest;
    const std::size_t base = room.size();
    struct give_back {
        std::vector<long>& room;
        std::size_t base;
        ~give_back() { room.resize(base); }
    } on_exit { room, base };
    room.resize(base + 2 * count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        Cell* child = m_children[i].get();
        const std::type_info& kind = typeid(*child);
        long w = 0;
        if (kind == typeid(WordCell)) {
            if (!static_cast<WordCell*>(child)->measured_width(now, w))
                return false;
        } else if (kind == typeid(ColourCell) || kind == typeid(AnchorCell)) {
            // Their layout leaves their size as it is.
            w = child->width;
        } else if (kind == typeid(ContainerCell) || kind == typeid(TableCellCell)) {
            if (!static_cast<ContainerCell*>(child)->narrowest_width(inner, device, context, w))
                return false;
        } else {
            return false;
        }
        room[base + i] = w;
    }
    long* widths = room.data() + base;
    long* unbroken = widths + count;
    const long left = left_margin + pad;
    const long avail = own - left - right_margin - pad;
    {
        unbroken[count] = 0;
        bool breaks_after = true;
        for (std::size_t i = count; i-- > 0;) {
            unbroken[i] = widths[i] + (breaks_after ? 0 : unbroken[i + 1]);
            breaks_after = breaks_before(*m_children[i]);
        }
    }
    long line_x = 0;
    long widest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        line_x += widths[i];
        if (i + 1 < count && !(line_x + unbroken[i + 1] > avail && breaks_before(*m_children[i + 1])))
            continue;
        widest = std::max(widest, line_x);
        line_x = 0;
    }
    result = std::max(own, widest + right_margin + left + pad);
    return true;
}

void ContainerCell::draw(RenderDevice& device, long x0, long y0, long top, long bottom, draw_context* context)
{
    const long ax = x0 + x;
    const long ay = y0 + y;
    if (m_background) {
        const long t = std::max(ay, top);
        const long b = std::min(ay + height - 1, bottom);
        if (b > t)
            fill_rect(device, ax, t, width, b - t + 1, m_background);
    }
    if (m_border_colour && m_border_width.value > 0.0) {
        const long bw = to_pixels_y(m_border_width, device);
        // Cuts a strip to the band; false when nothing of it is left.
        auto clip = [&](long& ey, long& h) {
            if (ey + h > bottom)
                h = bottom - ey;
            if (ey < top) {
                h -= top - ey;
                ey = top;
            }
            return h > 0;
        };
        long ey = ay;
        long h = height;
        if (clip(ey, h)) {
            fill_rect(device, ax, ey, bw, h, m_border_colour);
            fill_rect(device, ax + width - bw, ey, bw, h, m_border_colour);
        }
        ey = ay + (bw < 2 ? 1 : 0);
        h = bw;
        if (clip(ey, h))
            fill_rect(device, ax + bw, ey, width - 2 * bw, h, m_border_colour);
        ey = ay + height - bw + (bw < 2 ? 1 : 0);
        h = bw;
        if (clip(ey, h))
            fill_rect(device, ax + bw, ey, width - 2 * bw, h, m_border_colour);
    }
    if (m_children.size() < band_index_threshold) {
        for (const std::shared_ptr<Cell>& child : m_children) {
            if (!is_drawn(*child))
                continue;
            if (ay + child->y <= bottom && ay + child->y + child->height > top)
                child->draw(device, ax, ay, top, bottom, context);
            else
                child->draw_offscreen(device, ax, ay, top, bottom, context);
        }
        return;
    }
    // Of a run of children outside the band only the last font and the last
    // colour they leave act: those two are drawn, once, before the next child
    // that draws itself.
    const std::vector<band_entry>& entries = band().entries;
    Cell* font = nullptr;
    Cell* colour = nullptr;
    auto apply = [&] {
        if (font)
            font->draw(device, ax, ay, top, bottom, context);
        if (colour)
            colour->draw(device, ax, ay, top, bottom, context);
        font = nullptr;
        colour = nullptr;
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const band_entry& entry = entries[i];
        if (!entry.drawn)
            continue;
        if (ay + entry.top <= bottom && ay + entry.bottom > top) {
            apply();
            m_children[i]->draw(device, ax, ay, top, bottom, context);
        } else if (entry.opaque) {
            apply();
            m_children[i]->draw_offscreen(device, ax, ay, top, bottom, context);
        } else {
            if (entry.font)
                font = entry.font;
            if (entry.colour)
                colour = entry.colour;
        }
    }
    apply();
}

void ContainerCell::collect_markers(offscreen_markers& markers)
{
    for (const std::shared_ptr<Cell>& child : m_children) {
        if (!is_drawn(*child))
            continue;
        Cell* cell = child.get();
        if (auto* font = dynamic_cast<FontCell*>(cell)) {
            markers.font = font;
            if (font->reference && !dynamic_cast<FontCell*>(font->reference.get()))
                markers.walk = true;
        } else if (auto* colour = dynamic_cast<ColourCell*>(cell)) {
            markers.colours.push_back(colour);
            if (colour->reference && !dynamic_cast<ColourCell*>(colour->reference.get()))
                markers.walk = true;
        } else if (auto* container = dynamic_cast<ContainerCell*>(cell)) {
            container->collect_markers(markers);
        }
    }
}

namespace {

/// Whether drawing the colour marker sets a text colour.
bool sets_colour(const Cell* cell)
{
    const auto* colour = dynamic_cast<const ColourCell*>(cell);
    while (colour && colour->reference)
        colour = dynamic_cast<const ColourCell*>(colour->reference.get());
    // Whatever another kind of cell does when drawn, it is left to do it.
    return !colour || ((colour->flags & ColourCell::sets_text) && colour->colour);
}

}

const ContainerCell::offscreen_markers& ContainerCell::markers()
{
    const std::uint64_t version = tree_version();
    if (m_offscreen.version != version) {
        m_offscreen = offscreen_markers {};
        collect_markers(m_offscreen);
        m_offscreen.version = version;
    }
    return m_offscreen;
}

namespace {

/// The font marker a chain of references ends in, or null when it ends in another kind of cell.
const FontCell* final_font(const FontCell* marker)
{
    while (marker && marker->reference)
        marker = dynamic_cast<const FontCell*>(marker->reference.get());
    return marker;
}

/// Likewise for colour markers.
const ColourCell* final_colour(const ColourCell* marker)
{
    while (marker && marker->reference)
        marker = dynamic_cast<const ColourCell*>(marker->reference.get());
    return marker;
}

}

const ContainerCell::band_index& ContainerCell::band()
{
    const std::uint64_t version = tree_version();
    const std::uint64_t generation = layout_generation();
    if (m_band && m_band->version == version && m_band->generation == generation && m_band->changes == m_changes)
        return *m_band;
    if (!m_band)
        m_band = std::make_unique<band_index>();
    band_index& band = *m_band;
    band.entries.clear();
    band.entries.reserve(m_children.size());
    for (const std::shared_ptr<Cell>& child : m_children) {
        Cell* cell = child.get();
        band_entry entry { cell->y, cell->y + cell->height, true, is_drawn(*cell), nullptr, nullptr };
        // Only the kinds whose drawing outside the band is known are summed up;
        // any other child is asked itself, in its place.
        const std::type_info& kind = typeid(*cell);
        if (kind == typeid(WordCell) || kind == typeid(ImageCell)) {
            entry.opaque = false;
        } else if (kind == typeid(FontCell)) {
            if (final_font(static_cast<FontCell*>(cell))) {
                entry.opaque = false;
                entry.font = cell;
            }
        } else if (kind == typeid(ColourCell)) {
            if (const ColourCell* last = final_colour(static_cast<ColourCell*>(cell))) {
                entry.opaque = false;
                if ((last->flags & ColourCell::sets_text) && last->colour)
                    entry.colour = cell;
            }
        } else if (kind == typeid(ContainerCell) || kind == typeid(TableCellCell) || kind == typeid(TableCell)) {
            // What draw_offscreen below draws for it.
            const offscreen_markers& kept = static_cast<ContainerCell*>(cell)->markers();
            const auto set = std::find_if(kept.colours.rbegin(), kept.colours.rend(), sets_colour);
            Cell* last_colour = set == kept.colours.rend() ? nullptr : *set;
            const bool plain_font = !kept.font || final_font(dynamic_cast<FontCell*>(kept.font));
            const bool plain_colour = !last_colour || final_colour(dynamic_cast<ColourCell*>(last_colour));
            if (!kept.walk && plain_font && plain_colour) {
                entry.opaque = false;
                entry.font = kept.font;
                entry.colour = last_colour;
            }
        }
        band.entries.push_back(entry);
    }
    band.version = version;
    band.generation = generation;
    band.changes = m_changes;
    return band;
}

void ContainerCell::draw_offscreen(RenderDevice& device, long x0, long y0, long top, long bottom, draw_context* context)
{
    // Outside the band a container draws nothing; only the state its markers
    // leave matters: the last font and the last colour that is set. Gathered
    // once, so that drawing one page of a long document does not walk all of it.
    markers();
    if (m_offscreen.walk) {
        ContainerCell::draw(device, x0, y0, top, bottom, context);
        return;
    }
    if (m_offscreen.font)
        m_offscreen.font->draw(device, x0, y0, top, bottom, context);
    for (auto it = m_offscreen.colours.rbegin(); it != m_offscreen.colours.rend(); ++it) {
        if (sets_colour(*it)) {
            (*it)->draw(device, x0, y0, top, bottom, context);
            break;
        }
    }
}

void WordCell::layout(long, RenderDevice& device, layout_context& context)
{
    lay_out(device, word_setting(device, context));
}

void WordCell::draw(RenderDevice& device, long x0, long y0, long top, long bottom, draw_context* context)
{
    if (y0 + y < top || y0 + y + height > bottom)
        return;
    if (context && context->pending_font) {
        const FontCell* marker = std::exchange(context->pending_font, nullptr);
        select_created(device, marker_font(*marker), context->fonts);
    }
    device.render_text(text.c_str(), static_cast<long>(text.size()), x0 + x, y0 + y, nullptr, nullptr);
}

void FontCell::layout(long available, RenderDevice& device, layout_context& context)
{
    if (reference) {
        reference->layout(available, device, context);
        return;
    }
    // Only a raised or lowered font needs a copy of the description, made smaller.
    const bool resized = extra.vertical == vertical_superscript || extra.vertical == vertical_subscript;
    const logical_font resized_font = resized ? marker_font(*this) : logical_font();
    const logical_font& reduced = resized ? resized_font : font;
    if (extra.vertical == vertical_superscript)
        context.baseline_shift = unit(-reduced.size.value / 1.7, reduced.size.kind);
    else if (extra.vertical == vertical_subscript)
        context.baseline_shift = unit(reduced.size.value / 7, reduced.size.kind);
    else
        context.baseline_shift = unit(0, unit_pixels);
    if (select_created(device, reduced, context.run ? context.run->fonts : nullptr) && context.run) {
        context.run->font_known = true;
        context.run->font = reduced;
    }
}

void FontCell::draw(RenderDevice& device, long x0, long y0, long top, long bottom, draw_context* context)
{
    if (reference) {
        reference->draw(device, x0, y0, top, bottom, context);
        return;
    }
    if (!context) {
        select_created(device, marker_font(*this));
        return;
    }
    // Only the marker is noted: the markers of the parts outside the band copy no font.
    context->pending_font = this;
}

void ColourCell::draw(RenderDevice& device, long x0, long y0, long top, long bottom, draw_context* context)
{
    if (reference) {
        reference->draw(device, x0, y0, top, bottom, context);
        return;
    }
    if ((flags & sets_text) && colour)
        device.set_text_color(colour);
}

void ImageCell::layout(long available, RenderDevice& device, layout_context&)
{
    x = 0;
    y = 0;
    // A percentage or factor of either side is taken of the available width.
    auto side = [&](const unit& length) -> long {
        if (length.kind == unit_number)
            return -1;
        if (length.kind == unit_percent || length.kind == unit_factor)
            return relative_width(length, available, device);
        return to_pixels_y(length, device);
    };
    const long w = side(width_unit);
    const long h = side(height_unit);
    if (!facet) {
        // Nothing to measure: the cell keeps no room but its spacing.
        width = std::min(2 * to_pixels_y(hspace, device), available);
        height = 2 * to_pixels_y(vspace, device);
        descent = 0;
        return;
    }
    if (w != -1)
        facet->set_width(w);
    if (h != -1)
        facet->set_height(h);
    width = facet->get_width() + 2 * to_pixels_y(hspace, device);
    height = facet->get_height() + 2 * to_pixels_y(vspace, device);
    if (width > available)
        width = available;
    if (alignment == image_top)
        descent = height;
    else if (alignment == image_middle)
        descent = height / 2;
    else
        descent = 0;
}

void ImageCell::draw(RenderDevice& device, long x0, long y0, long top, long bottom, draw_context*)
{
    if (!facet)
        return;
    const long hs = to_pixels_y(hspace, device);
    const long vs = to_pixels_y(vspace, device);
    const long ix = x0 + x + hs;
    long iy = y0 + y + vs;
    const long fw = facet->get_width();
    const long fh = facet->get_height();
    long crop_y = 0;
    long w = fw;
    long h = fh;
    bool cut = false;
    if (fw > width) {
        w = width;
        cut = true;
    }
    if (iy < top) {
        crop_y = top - iy;
        iy = top;
        h -= crop_y;
        cut = true;
    }
    if (iy + h > bottom) {
        h -= iy + h - bottom;
        cut = true;
    }
    if (cut) {
        facet->set_height(h);
        facet->set_width(w);
        facet->crop(0, crop_y, w, h);
    }
    facet->set_topleft(ix, iy);
    const std::shared_ptr<Font> previous = device.select_font(nullptr);
    // A picture that cannot draw itself leaves a gap, never a broken page.
    kav::contained([&] { facet->render(device); });
    facet->clear_crop();
    facet->set_size(fw, fh);
    device.select_font(previous);
}

void DocumentCell::layout(long available, RenderDevice& device)
{
    if (m_memory.laid_out_width == available)
        return;
    const std::shared_ptr<Style> style = get_style(L"default");
    font_keeper keep_font(device);
    m_context = layout_context();
    m_context.run = std::make_shared<layout_run>();
    m_context.run->serial = ++g_layout_serial;
    m_context.run->fonts = &m_fonts;
    if (style) {
        m_context.line_height = style->format.line_height;
        m_context.alignment = style->format.alignment;
    }
    ContainerCell::layout(available, device, m_context);
    if (!m_context.line_refs.empty())
        height += m_context.line_refs.back()->descent;
}

void DocumentCell::render(RenderDevice& device, long x0, long y0, long top, long bottom)
{
    device.set_state(RenderDevice::state_alpha_blend, 1);
    device.set_state(RenderDevice::state_alpha_mask, 1);
    const std::shared_ptr<Style> style = get_style(L"default");
    if (style && style->has_background() && width > 0 && bottom - top > 0 && style->background[0] != 0) {
        const long* c = style->background;
        auto band = std::make_shared<PolyLineStrip>(static_cast<unsigned>(bottom - top), ColorT(c[0], c[1], c[2], c[3]));
        const float band_y = static_cast<float>(top + (bottom - top) / 2 - 1);
        vec2 from { static_cast<float>(x0 + x), band_y };
        vec2 to { static_cast<float>(x0 + x + width), band_y };
        band->add_point(from);
        band->add_point(to);
        device.render_primitive(band);
    }
    {
        font_keeper keep_font(device);
        draw_context context;
        context.fonts = &m_fonts;
        ContainerCell::draw(device, x0, y0, top, bottom, &context);
    }
    device.set_state(RenderDevice::state_alpha_blend, 0);
    device.set_state(RenderDevice::state_alpha_mask, 0);
}

}
