#pragma once

#include "src/rm/render_object.h"
#include "src/rm/visual_interfaces.h"

#include <cstdint>
#include <memory>

namespace zel {
class EditControl;
}

namespace rm {

/// The media type of a text input field.
inline constexpr std::uint16_t media_edit_control = 0x1227;

/// The text and look of an input field.
class rmIEdit {
public:
    /// Shows the media's value text in the field; a call made while one runs is ignored.
    virtual void update_text() = 0;                               // 0
    /// Applies the media's font, alignment and colour.
    virtual void update_style() = 0;                              // 1
    /// The field's text; empty without a field. Valid until the next call.
    virtual const wchar_t* text() = 0;                            // 2

protected:
    ~rmIEdit() = default;
};

/// The render object of a one-field text input: zel's edit control placed as
/// the media says, with the font, alignment and colour of the media's edit
/// field and the text of its value object. Keys and focus changes go to the
/// media; a field the media gives no height is one text line high.
///
/// Operations run on the render thread; the listeners run on the GUI thread
/// and only pass the events on to the media.
class KAV_EXPORT rmEditControl final : public rmRenderObject,
                                       public rmIRenderObjectEntry,
                                       public rmILoadable,
                                       public rmIVisual,
                                       public rmIElement,
                                       public rmIEdit {
public:
    explicit rmEditControl(plix::plixIMediaObject* media);
    /// Stops the listeners and closes the field's windows.
    ~rmEditControl() override;

    rmIRenderObject* get_render_object() override { return this; }
    void notify(std::intptr_t, std::intptr_t, std::intptr_t) override { }

    rmILoadable* get_loadable() override { return this; }
    rmIVisual* get_visual() override { return this; }
    rmIElement* get_element() override { return this; }
    rmIEdit* get_edit() override { return this; }

    /// Makes a new field for the media; false when the media's source has no
    /// name or the field's window cannot be made.
    bool load() override;
    /// The media's text as UTF-16 with its byte-order mark, through the Save As
    /// dialog; false without text.
    bool save(const wchar_t* name) override;

    void on_topleft_change() override;
    /// A height of 0 reports the height of one line instead of resizing.
    void on_size_change() override;
    void on_depth_change() override;
    void on_visible_change() override;
    void on_alpha_change() override;
    std::pair<long, long> get_native_size() override;
    void crop(long, long, long, long) override { }
    kav::Rect get_crop_rect() override { return {}; }
    void visual_reserved8(std::intptr_t, std::intptr_t, std::intptr_t) override { }
    long hit_test(long x, long y) override;
    bool copy_to_clipboard() override;
    zel::Facet* get_facet() override;

    /// Gives the field the keyboard focus; -1 without a field.
    long focus() override;
    void element_reserved1() override { }
    void on_enabled_change() override { }
    void click() override { }
    void element_reserved4() override { }
    void element_reserved5() override { }
    void element_reserved6() override { }
    bool element_reserved7() override { return false; }
    bool element_reserved8() override { return false; }
    bool link_at(long, long, void*) override { return false; }

    void update_text() override;
    void update_style() override;
    const wchar_t* text() override;

    /// The field of the last load; null before it.
    std::shared_ptr<zel::EditControl> control() const { return m_control; }

private:
    /// Stops the field's listeners and closes its windows.
    void release_control();
    /// Tells the media the field is one line high at its width.
    void report_one_line(long width);

    static void on_key_down(void* context, int key);
    static void on_set_focus(void* context);
    static void on_kill_focus(void* context);

    std::shared_ptr<zel::EditControl> m_control;
    bool m_updating_text = false;
};

}
