#pragma once

// Text objects: screen overlays that show a piece of rich text at a pixel
// position in one font and colour, reached through itext, and able to stand
// in a 2D scene like a sprite.

#include "yarro3d/core/rich_text.h"
#include "yarro3d/core/sprite.h"
#include "yarro3d/core/visible_object.h"

#include <cstdint>
#include <memory>

namespace yarro3d {

/// A text object as the host sees it. "Lays out again" means the text is set
/// again, which does nothing while it is empty.
class KAV_EXPORT itext : public ibase {
public:
    virtual int32_t get_x() = 0;
    virtual int32_t get_y() = 0;
    /// 0 when the text and the new one are both empty (nothing happens), else 1 after laying out.
    virtual int32_t set_text(const char* text) = 0;
    /// 0 means unlimited; lays out again.
    virtual void set_width(uint16_t width) = 0;
    virtual void set_height(uint16_t height) = 0;
    /// The position is applied when drawing; no new layout.
    virtual void set_x(int32_t x) = 0;
    virtual void set_y(int32_t y) = 0;
    virtual int32_t get_width() = 0;
    virtual int32_t get_height() = 0;
    /// The laid-out text's size.
    virtual int32_t get_text_width() = 0;
    virtual int32_t get_text_height() = 0;
    /// Put at the end of the last line drawn when the text does not fit the
    /// box height; lost when nothing has been laid out yet.
    virtual void set_overflow_suffix(const char* suffix) = 0;
    /// Kept; nothing reads it.
    virtual void set_reserved(int32_t word) = 0;
    /// Screen pixels outside the rectangle are left alone; all four values equal means no clipping.
    virtual void set_clip_rect(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
    virtual const char* get_text() = 0;
    /// Needs a renderer; without one nothing changes.
    virtual void set_font_size(int32_t size) = 0;
    /// Nothing when face and size are unchanged; -1 keeps the size or the style (bit 0 bold, bit 1 italic).
    virtual void set_font(const char* face, int32_t size, int32_t style) = 0;
    virtual void set_colour_word(uint32_t colour) = 0;
    /// Each from its low byte.
    virtual void set_colour(int red, int green, int blue, int alpha) = 0;
    /// Lays out again when the word changes; the word itself changes nothing.
    virtual void set_mode_word(int32_t word) = 0;
    /// Colour, text and position, then draws at once; answers 1.
    virtual int32_t set_text_at(float x, float y, uint32_t colour, const char* text, int32_t ignored) = 0;

protected:
    ~itext() = default;
};

/// The font of a text: face list, pixel size and style. Draws nothing itself.
class KAV_EXPORT text_label : public visible_object_base {
public:
    /// A null face is "Times New Roman", a size of -1 is 12.
    text_label(const char* face, int32_t size, int32_t style);

    int draw() override;

    const CComString& face() const { return m_face; }
    int32_t size() const { return m_size; }
    int32_t style() const { return m_style; }

protected:
    CComString m_face;
    int32_t m_size = 12;
    int32_t m_style = 0;
};

class KAV_EXPORT text3d : public text_label, public itext, public isprite {
public:
    text3d(const char* face, int32_t size, int32_t style);
    /// Destroys the layout.
    ~text3d() override;

    void release() override;
    /// ivisibleobject, ibutton, itext, ibase, isprite.
    bool query_interface(const _Y3DGUID* iid, void** out) override;

    itext* as_itext() { return this; }
    isprite* as_isprite() { return this; }
    /// Nothing to reset; answers 0.
    int reset_font_scale() { return 0; }

    int draw() override;
    int render() override;
    void advance(float elapsed) override;
    int cull() override;

    int32_t get_x() override;
    int32_t get_y() override;
    int32_t set_text(const char* text) override;
    void set_width(uint16_t width) override;
    void set_height(uint16_t height) override;
    void set_x(int32_t x) override;
    void set_y(int32_t y) override;
    int32_t get_width() override;
    int32_t get_height() override;
    int32_t get_text_width() override;
    int32_t get_text_height() override;
    void set_overflow_suffix(const char* suffix) override;
    void set_reserved(int32_t word) override;
    void set_clip_rect(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    const char* get_text() override;
    void set_font_size(int32_t size) override;
    void set_font(const char* face, int32_t size, int32_t style) override;
    void set_colour_word(uint32_t colour) override;
    void set_colour(int red, int green, int blue, int alpha) override;
    void set_mode_word(int32_t word) override;
    int32_t set_text_at(float x, float y, uint32_t colour, const char* text, int32_t ignored) override;

    // The sprite operations a text object answers: it has no texture and no items.
    int32_t get_texture() override;
    int32_t unshare_texture() override;
    void set_opacity(float opacity) override;
    void fit_to_texture() override;
    void set_mask_by_name(CComString name) override;
    void set_mask(int32_t texture) override;
    void set_item_corner(int index, int corner, float x, float y) override;
    void get_item_corner(int index, int corner, float* x, float* y) override;
    void set_item_texture_rect(int index, const RECT* texels) override;
    void mirror_horizontal(int index) override;
    void mirror_vertical(int index) override;
    void set_item_visible(int index, bool visible) override;
    void set_item_size(int index, int32_t width, int32_t height) override;
    void set_item_position(int index, int32_t x, int32_t y) override;
    void set_item_uv(int index, float u, float v, float du, float dv) override;
    void get_item_size(int index, int32_t* width, int32_t* height) override;
    void get_item_position(int index, int32_t* x, int32_t* y) override;
    void get_item_uv(int index, float* u, float* v, float* du, float* dv) override;
    bool get_bounds(float* x, float* y, float* width, float* height) override;
    void get_rect(RECT* out) override;
    /// 1 when the point lies on the laid-out text's rectangle, edges included, else -1.
    int hit_test(const uint16_t* x, const uint16_t* y) override;
    bool create_blank(int32_t width, int32_t height, int format, int word) override;
    bool create_for_rect(HWND window, const RECT* rect) override;

    /// Null until the first set_text, get_text_width, get_text_height or set_clip_rect.
    rich_text* layout() const { return m_layout.get(); }
    uint32_t colour() const { return m_colour; }
    float box_width() const { return m_width; }
    float box_height() const { return m_height; }

private:
    rich_text& layout_made();
    /// Sets the current text again.
    void refresh();

    float m_x = 0;
    float m_y = 0;
    float m_width = 0;
    float m_height = 0;
    uint32_t m_colour = 0xFF000000;
    CComString m_text;
    int32_t m_reserved = 0;
    int32_t m_mode_word = 0;
    std::unique_ptr<rich_text> m_layout;
};

} // namespace yarro3d
