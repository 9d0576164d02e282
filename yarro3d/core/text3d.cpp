/*
 * Keeps one text with its font, colour, box and position, and shows it through a rich_text layout
 * made on first need. Setters for font, box size, colour and mode word store their value and go
 * through refresh to set_text, which hands the settings to the layout and lays the text out again.
 * Position setters only store, since draw passes the position on each time. While the text is
 * empty refresh does nothing, so earlier settings wait in the fields until the first set_text.
 */
#include "yarro3d/core/text3d.h"

#include "yarro3d/core/accessors.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/render/renderer.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace yarro3d {

namespace {

float unlimited_when_zero(float side)
{
    return side == 0 ? FLT_MAX : side;
}

int32_t truncated(float value)
{
    if (!(value > -2147483520.0f && value < 2147483520.0f))
        return 0;
    return static_cast<int32_t>(value);
}

} // namespace

// --- text_label ------------------------------------------------------------------------

text_label::text_label(const char* face, int32_t size, int32_t style)
    : m_face(face ? face : "Times New Roman")
    , m_size(size == -1 ? 12 : size)
    , m_style(style)
{
}

int text_label::draw()
{
    return 0;
}

// --- text3d ----------------------------------------------------------------------------

text3d::text3d(const char* face, int32_t size, int32_t style) : text_label(face, size, style), m_mode_word(size)
{
    m_cull = 2;
    // The box starts at the current viewport's size. Without one both sides stay 0, which set_text
    // passes on as unlimited.
    if (iviewportlibrary* viewports = get_ivplib()) {
        if (iviewport* current = viewports->get_current_viewport()) {
            m_width = static_cast<float>(current->get_width());
            m_height = static_cast<float>(current->get_height());
        }
    }
}

text3d::~text3d()
{
    m_layout.reset();
}

void text3d::release()
{
    delete this;
}

bool text3d::query_interface(const _Y3DGUID* iid, void** out)
{
    if (!iid)
        return false;
    if (*iid == iid_ivisibleobject)
        return answer_interface(as_visible(), out);
    if (*iid == iid_ibutton)
        return answer_interface(static_cast<ibutton*>(this), out);
    if (*iid == iid_itext)
        return answer_interface(as_itext(), out);
    if (*iid == iid_ibase)
        return answer_interface(as_ibase(), out);
    if (*iid == iid_isprite)
        return answer_interface(as_isprite(), out);
    return false;
}

int text3d::draw()
{
    // Without a device nothing is touched and the answer is 0. With a device but no layout the
    // states are still set and the answer is 1.
    renderer* r = get_renderer();
    IDirect3DDevice8* device = r ? r->get_device() : nullptr;
    if (!device)
        return 0;
    device->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_LINEAR);
    device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    apply_blend_states();
    r->set_z_enable(2);
    if (m_layout)
        m_layout->draw(get_x(), get_y());
    r->set_z_enable(1);
    return 1;
}

int text3d::render()
{
    return 1;
}

void text3d::advance(float)
{
}

int text3d::cull()
{
    // Only a visibility of exactly 1 counts; another non-zero value answers 0.
    return m_visible == 1 ? 1 : 0;
}

rich_text& text3d::layout_made()
{
    if (!m_layout)
        m_layout = std::make_unique<rich_text>(this);
    return *m_layout;
}

void text3d::refresh()
{
    // A copy, because set_text assigns to m_text and would otherwise read from the string it is
    // replacing.
    const CComString text = m_text;
    set_text(text.GetString());
}

int32_t text3d::get_x()
{
    return truncated(m_x);
}

int32_t text3d::get_y()
{
    return truncated(m_y);
}

int32_t text3d::set_text(const char* text)
{
    const bool empty = !text || !*text;
    // Clearing a text that was not empty goes on to the layout, so the old text disappears from
    // the screen; only a second clearing stops here.
    if (empty && m_text.IsEmpty())
        return 0;
    m_text = empty ? "" : text;
    rich_text& layout = layout_made();
    // The italic bit goes first and the bold bit second: style 1 is passed as 0, 1 and style 2 as
    // 1, 0.
    layout.set_font(m_face.GetString(), m_size, (m_style & 2) ? 1 : 0, (m_style & 1) ? 1 : 0);
    layout.set_colour(m_colour);
    layout.set_text(m_text);
    layout.layout(m_x, m_y, unlimited_when_zero(m_width), unlimited_when_zero(m_height));
    return 1;
}

void text3d::set_width(uint16_t width)
{
    m_width = width;
    refresh();
}

void text3d::set_height(uint16_t height)
{
    m_height = height;
    refresh();
}

void text3d::set_x(int32_t x)
{
    m_x = static_cast<float>(x);
}

void text3d::set_y(int32_t y)
{
    m_y = static_cast<float>(y);
}

int32_t text3d::get_width()
{
    return truncated(m_width);
}

int32_t text3d::get_height()
{
    return truncated(m_height);
}

int32_t text3d::get_text_width()
{
    return truncated(layout_made().get_extent().width);
}

int32_t text3d::get_text_height()
{
    return truncated(layout_made().get_extent().height);
}

void text3d::set_overflow_suffix(const char* suffix)
{
    if (!m_layout)
        return;
    // The suffix is handed to the layout alone; this object keeps no copy of it.
    m_layout->set_overflow_suffix(suffix);
    refresh();
}

void text3d::set_reserved(int32_t word)
{
    m_reserved = word;
}

void text3d::set_clip_rect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    layout_made().set_clip_rect(left, top, right, bottom);
}

const char* text3d::get_text()
{
    return m_text.GetString();
}

void text3d::set_font_size(int32_t size)
{
    if (size == m_size || !get_renderer())
        return;
    m_size = size;
    refresh();
}

void text3d::set_font(const char* face, int32_t size, int32_t style)
{
    // A null face keeps the current one.
    const char* new_face = face ? face : m_face.GetString();
    // The style is not compared. At size 12, set_font(nullptr, 12, 1) stops here, while
    // set_font(nullptr, -1, 1) passes, as -1 differs from 12, and changes the style alone.
    if (m_face.Compare(new_face) == 0 && size == m_size)
        return;
    // new_face may point into m_face itself, so a separate string is built before the assignment.
    m_face = CComString(new_face);
    if (size != -1)
        m_size = size;
    if (style != -1)
        m_style = style;
    if (get_renderer())
        refresh();
}

void text3d::set_colour_word(uint32_t colour)
{
    m_colour = colour;
    // refresh stops early on an empty text, so a layout that already exists gets the colour here.
    if (m_layout)
        m_layout->set_colour(colour);
    refresh();
}

void text3d::set_colour(int red, int green, int blue, int alpha)
{
    // Packed as alpha, red, green, blue from the top byte: red 255, green 128, blue 0, alpha 255
    // give 0xFFFF8000.
    set_colour_word(static_cast<uint32_t>(alpha & 0xFF) << 24 | static_cast<uint32_t>(red & 0xFF) << 16
                    | static_cast<uint32_t>(green & 0xFF) << 8 | static_cast<uint32_t>(blue & 0xFF));
}

void text3d::set_mode_word(int32_t word)
{
    if (word == m_mode_word)
        return;
    m_mode_word = word;
    refresh();
}

int32_t text3d::set_text_at(float x, float y, uint32_t colour, const char* text, int32_t)
{
    // The colour lays out the old text once more before the new text replaces it. The position
    // comes last, which is early enough because only draw needs it.
    set_colour_word(colour);
    set_text(text);
    set_x(truncated(x));
    set_y(truncated(y));
    draw();
    return 1;
}

// --- the sprite operations ---------------------------------------------------------------

int32_t text3d::get_texture()
{
    return -1;
}

int32_t text3d::unshare_texture()
{
    return -1;
}

// The getters among these write nothing, so the caller's variables keep what they held.
void text3d::set_opacity(float) {}
void text3d::fit_to_texture() {}
void text3d::set_mask_by_name(CComString) {}
void text3d::set_mask(int32_t) {}
void text3d::set_item_corner(int, int, float, float) {}
void text3d::get_item_corner(int, int, float*, float*) {}
void text3d::set_item_texture_rect(int, const RECT*) {}
void text3d::mirror_horizontal(int) {}
void text3d::mirror_vertical(int) {}
void text3d::set_item_visible(int, bool) {}
void text3d::set_item_size(int, int32_t, int32_t) {}
void text3d::set_item_position(int, int32_t, int32_t) {}
void text3d::set_item_uv(int, float, float, float, float) {}
void text3d::get_item_size(int, int32_t*, int32_t*) {}
void text3d::get_item_position(int, int32_t*, int32_t*) {}
void text3d::get_item_uv(int, float*, float*, float*, float*) {}

bool text3d::get_bounds(float*, float*, float*, float*)
{
    return false;
}

void text3d::get_rect(RECT* out)
{
    if (out)
        *out = RECT {};
}

int text3d::hit_test(const uint16_t* x, const uint16_t* y)
{
    if (!x || !y)
        return -1;
    // 64 bits keep position plus size from overflowing. The size is cut to 16 bits first, so a
    // width of 65,546 counts as 10. Text at x 10 and 50 wide is hit from 10 to 60.
    const int64_t left = get_x();
    const int64_t top = get_y();
    const int64_t right = left + static_cast<uint16_t>(get_text_width());
    const int64_t bottom = top + static_cast<uint16_t>(get_text_height());
    return *x >= left && *x <= right && *y >= top && *y <= bottom ? 1 : -1;
}

bool text3d::create_blank(int32_t, int32_t, int, int)
{
    return false;
}

bool text3d::create_for_rect(HWND, const RECT*)
{
    return false;
}

} // namespace yarro3d
