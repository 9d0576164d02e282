#pragma once

// Speech clouds: a text in a nine-piece frame whose pointer piece ends at an
// anchor point, with an optional nickname tab above it. The frame and the tab
// are sprites read from a cloud file in markup:
//     <cloud>
//       <background><sprite>... ten items ...</sprite></background>
//       <nickname><sprite>... three items ...</sprite></nickname>
//     </cloud>
// Frame items: 0 top-left, 1 top edge, 2 top-right, 3 left edge, 4 centre,
// 5 right edge, 6 bottom-left, 7 bottom edge, 8 bottom-right, 9 pointer; tab
// items: left end, middle, right end.

#include "yarro3d/core/comstring.h"
#include "yarro3d/core/visible_object.h"

#include <cstdint>

namespace yarro3d {

class ifile;
class itext;
class sprite;

class KAV_EXPORT speech_cloud : public visible_object_base {
public:
    /// Centred above the anchor.
    static constexpr int32_t centred_above = 0x29;

    speech_cloud();
    /// Clears the parts.
    ~speech_cloud() override;

    void release() override;
    /// An internal object: it answers no identifier.
    bool query_interface(const _Y3DGUID* iid, void** out) override;
    int draw() override;
    int render() override { return 1; }
    void advance(float) override {}
    int cull() override { return is_visible() ? 1 : 0; }

    /// Reads the cloud file; missing text objects are made ("Arial", 12).
    bool load(const CComString& file, itext* text, itext* nickname);
    void set_keep_inside(bool shown) { m_shown = shown; }
    /// Arranges the frame and the tab around the current text sizes.
    void layout();
    /// Places the laid-out cloud with its pointer on the anchor, kept on the screen.
    void place_at(int32_t x, int32_t y);
    /// Releases the owned texts, the frame and the tab.
    virtual void clear_parts();

    bool shown() const { return m_shown; }
    sprite* frame() const { return m_frame; }
    sprite* tab() const { return m_tab; }
    itext* text() const { return m_text; }
    itext* nickname() const { return m_nickname; }

private:
    bool read_definition(ifile* file, const CComString& name);
    void place_body(int32_t left, int32_t top);
    void place_nickname(int32_t x, int32_t y);
    bool text_empty(itext* t) const;
    void screen_size(float* width, float* height);

    int32_t m_anchor_x = 0;
    int32_t m_anchor_y = 0;
    int32_t m_left_margin = 10;
    int32_t m_right_margin = 10;
    int32_t m_top_margin = 5;
    int32_t m_bottom_margin = 5;
    bool m_text_owned = false;
    bool m_nickname_owned = false;
    bool m_nickname_present = false;
    bool m_shown = false;
    int32_t m_alignment = centred_above;
    itext* m_text = nullptr;
    itext* m_nickname = nullptr;
    sprite* m_frame = nullptr;
    sprite* m_tab = nullptr;
};

} // namespace yarro3d
