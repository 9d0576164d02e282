/*
 * Builds a speech bubble from a frame sprite, a nickname tab and two texts, and keeps it on the
 * screen above an anchor point. load opens the definition and reads the sprites, layout fits their
 * pieces to the measured texts, place_at moves everything to the anchor, and draw shows the parts
 * that have text. place_at works from the sprite bounds, so layout has to come first, and again
 * after a text changes size.
 */
#include "yarro3d/core/speech_cloud.h"

#include "yarro3d/core/accessors.h"
#include "yarro3d/core/definition_file.h"
#include "yarro3d/core/resource_library.h"
#include "yarro3d/core/sprite.h"
#include "yarro3d/core/text3d.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/render/renderer.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace yarro3d {

namespace {

std::string tag_name(const char* text)
{
    std::string out = text ? text : "";
    // The cast to unsigned char is needed because tolower is undefined for negative char values
    // other than EOF.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int32_t width16(itext* t)
{
    return t ? static_cast<int16_t>(t->get_text_width()) : 0;
}

int32_t height16(itext* t)
{
    return t ? static_cast<int16_t>(t->get_text_height()) : 0;
}

void draw_part(ibase* part)
{
    void* found = nullptr;
    if (part && part->query_interface(&iid_ivisibleobject, &found))
        static_cast<ivisibleobject*>(found)->draw();
}

} // namespace

speech_cloud::speech_cloud() = default;

speech_cloud::~speech_cloud()
{
    clear_parts();
}

void speech_cloud::release()
{
    delete this;
}

bool speech_cloud::query_interface(const _Y3DGUID*, void**)
{
    return false;
}

// The sprites belong to the cloud, but a text is released only if load created it; one passed in
// stays with its caller. Clearing the pointers and flags makes a second call harmless.
void speech_cloud::clear_parts()
{
    if (m_text_owned && m_text)
        m_text->release();
    if (m_nickname_owned && m_nickname)
        m_nickname->release();
    if (m_frame)
        m_frame->release();
    if (m_tab)
        m_tab->release();
    m_text = nullptr;
    m_nickname = nullptr;
    m_frame = nullptr;
    m_tab = nullptr;
    m_text_owned = false;
    m_nickname_owned = false;
}

bool speech_cloud::text_empty(itext* t) const
{
    const char* text = t ? t->get_text() : nullptr;
    return !text || !*text;
}

// The file is opened before anything else changes, so a missing file leaves the cloud as it was.
// Texts passed in are borrowed and must live as long as the cloud uses them.
bool speech_cloud::load(const CComString& file, itext* text, itext* nickname)
{
    ireslibrary* library = get_ireslib();
    ifile* opened = library ? library->open(file.GetString()) : nullptr;
    if (!opened)
        return false;
    if (!text) {
        text = (new text3d("Arial", 12, 0))->as_itext();
        m_text_owned = true;
    }
    if (!nickname) {
        nickname = (new text3d("Arial", 12, 0))->as_itext();
        m_nickname_owned = true;
    }
    m_text = text;
    m_nickname = nickname;
    const bool read = read_definition(opened, file);
    library->close(opened);
    return read;
}

// Reads one sprite for each background or nickname element and skips closing tags and other
// elements. Names are compared in lower case.
bool speech_cloud::read_definition(ifile* file, const CComString& name)
{
    markup_file_tokenizer reader(file, max_definition_bytes);
    reader.next_tag();
    while (reader.read_element()) {
        if (reader.flags() & markup_tag::flag_close)
            continue;
        const std::string element = tag_name(reader.get_name().c_str());
        if (element != "background" && element != "nickname")
            continue;
        auto* part = new sprite;
        reader.next_tag();
        // The sprite is not stored in a member yet, so a failed read must release it here.
        if (!part->read_markup_elements(reader, name)) {
            part->release();
            return false;
        }
        // A repeated element replaces the earlier sprite, which is released first.
        sprite*& slot = element == "background" ? m_frame : m_tab;
        if (slot)
            slot->release();
        slot = part;
        if (element == "nickname")
            m_nickname_present = true;
    }
    return true;
}

// Items 0 to 8 form a three by three grid with 8 pixel corners, whose edges and middle stretch;
// item 9 hangs below the bottom edge near its centre. With margins of 10, a 100 by 20 text and a
// nickname 12 high, w is 120, h is 40, nh is 32, l is -10 and t is 22. Item 1 is then 104 wide,
// item 2 starts at x = 102 and item 9 at (42, 62).
void speech_cloud::layout()
{
    if (!m_frame)
        return;
    const int32_t w = width16(m_text) + m_left_margin + m_right_margin;
    const int32_t h = height16(m_text) + m_top_margin + m_bottom_margin;
    const int32_t nw = width16(m_nickname) + m_left_margin + m_right_margin;
    const int32_t nh = height16(m_nickname) + m_bottom_margin + m_top_margin;
    const int32_t l = -m_left_margin;
    const int32_t t = nh - m_top_margin;
    sprite& f = *m_frame;
    f.set_item_position(0, l, t);
    f.set_item_position(1, l + 8, t);
    f.set_item_size(1, w - 16, 8);
    f.set_item_position(2, l + w - 8, t);
    f.set_item_position(3, l, t + 8);
    f.set_item_size(3, 8, h - 16);
    f.set_item_position(4, l + 8, t + 8);
    f.set_item_size(4, w - 16, h - 16);
    f.set_item_position(5, l + w - 8, t + 8);
    f.set_item_size(5, 8, h - 16);
    f.set_item_position(6, l, t + h - 8);
    f.set_item_position(7, l + 8, t + h - 8);
    f.set_item_size(7, w - 16, 8);
    f.set_item_position(8, l + w - 8, t + h - 8);
    f.set_item_position(9, l + w / 2 - 8, t + h);
    // The tab is three pieces in a row, centred on the frame: with the same margins a nickname 40
    // wide gives nw = 60 and x = -10 + 60 - 30 = 20.
    if (m_nickname_present && m_tab && !text_empty(m_nickname)) {
        const int32_t x = l + w / 2 - nw / 2;
        const int32_t y = -m_top_margin - 5;
        m_tab->set_item_position(0, x, y);
        m_tab->set_item_size(0, 8, nh);
        m_tab->set_item_position(1, x + 8, y);
        m_tab->set_item_size(1, nw - 16, nh);
        m_tab->set_item_position(2, x + nw - 8, y);
        m_tab->set_item_size(2, 8, nh);
    }
}

void speech_cloud::screen_size(float* width, float* height)
{
    *width = 0;
    *height = 0;
    // The back buffer's size is a fallback that a current viewport overrides. With neither, both
    // results stay 0.
    renderer* r = get_renderer();
    if (r && r->get_device()) {
        IDirect3DSurface8* back = nullptr;
        if (SUCCEEDED(r->get_device()->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back)) && back) {
            D3DSURFACE_DESC desc {};
            if (SUCCEEDED(back->GetDesc(&desc))) {
                *width = static_cast<float>(desc.Width);
                *height = static_cast<float>(desc.Height);
            }
            // GetBackBuffer adds a reference to the surface, which has to be given back.
            back->Release();
        }
    }
    iviewport* current = r ? r->current_viewport_info() : nullptr;
    if (!current) {
        iviewportlibrary* viewports = get_ivplib();
        current = viewports ? viewports->get_current_viewport() : nullptr;
    }
    if (current) {
        D3DVIEWPORT8 rect {};
        current->get_rect(&rect);
        *width = static_cast<float>(rect.Width);
        *height = static_cast<float>(rect.Height);
    }
}

// The anchor is the point the bubble speaks from: the frame goes above it and roughly centred on
// it, then is pushed back inside the screen.
void speech_cloud::place_at(int32_t x, int32_t y)
{
    if (!m_frame || !m_text)
        return;
    m_anchor_x = x;
    m_anchor_y = y;
    float fx = 0, fy = 0, fw = 0, fh = 0;
    if (!m_frame->get_bounds(&fx, &fy, &fw, &fh))
        return;
    float tw = 0, th = 0;
    if (m_tab) {
        float tx = 0, ty = 0;
        if (!m_tab->get_bounds(&tx, &ty, &tw, &th))
            return;
    }
    int32_t d = width16(m_text);
    if (m_frame->items().size() >= 10) {
        int32_t pw = 0, ph = 0;
        m_frame->get_item_size(9, &pw, &ph);
        // Short texts are centred as if they were three widths of item 9. With a text of 30, an
        // item of 16 and margins of 10, d is 48 and left is x - 34.
        d = std::max(d, 3 * pw);
    }
    int32_t left = x - (m_left_margin + m_right_margin + d) / 2;
    int32_t top = y - static_cast<int32_t>(fh);
    if (left < 0)
        left = 0;
    if (static_cast<float>(top) - th < 0)
        top = 0;
    if (m_shown && !text_empty(m_text)) {
        float sw = 0, sh = 0;
        screen_size(&sw, &sh);
        left = std::max(left, 0);
        top = std::max(top, 0);
        // A frame 120 wide at left = 750 on a screen of 800 moves to 680. This test comes after
        // the one against 0, so a frame wider than the screen keeps its right edge in view.
        if (static_cast<float>(left) + fw > sw)
            left = static_cast<int32_t>(sw - fw);
        if (static_cast<float>(top) + fh > sh)
            top = static_cast<int32_t>(sh - fh);
        place_body(left, top);
        place_nickname(static_cast<int32_t>(fw * 0.5f + static_cast<float>(left) - tw * 0.5f),
                       static_cast<int32_t>(static_cast<float>(top) - th - 5.0f));
        // Two corners of item 9 meet at the anchor itself, so the tail still points there when the
        // body was pushed aside.
        m_frame->set_item_corner(9, 2, static_cast<float>(x), static_cast<float>(y));
        m_frame->set_item_corner(9, 3, static_cast<float>(x), static_cast<float>(y));
    } else {
        // With no speech to show, the nickname alone is centred on the anchor with its lower edge
        // there.
        place_nickname(static_cast<int32_t>(static_cast<float>(x) - tw * 0.5f),
                       static_cast<int32_t>(static_cast<float>(y) - th));
    }
}

// An empty text or a missing frame also switches m_shown off, so draw leaves out the speech part
// from then on.
void speech_cloud::place_body(int32_t left, int32_t top)
{
    if (!m_frame || text_empty(m_text)) {
        m_shown = false;
        return;
    }
    m_frame->set_item_position(-1, left, top);
    m_text->set_x(left + m_left_margin);
    m_text->set_y(top + m_top_margin);
}

// Tab and nickname move together; if the tab is missing or the name is empty, neither moves.
void speech_cloud::place_nickname(int32_t x, int32_t y)
{
    if (!m_tab || text_empty(m_nickname))
        return;
    m_tab->set_item_position(-1, x, y);
    m_nickname->set_x(x + m_left_margin);
    m_nickname->set_y(y + m_top_margin);
}

// Each sprite is drawn before its text so that the text lies on top. A visible cloud returns 1
// even when both texts are empty.
int speech_cloud::draw()
{
    if (!is_visible())
        return 0;
    if (m_shown && !text_empty(m_text)) {
        if (m_frame)
            m_frame->draw();
        draw_part(m_text);
    }
    if (!text_empty(m_nickname)) {
        if (m_tab)
            m_tab->draw();
        draw_part(m_nickname);
    }
    return 1;
}

} // namespace yarro3d
