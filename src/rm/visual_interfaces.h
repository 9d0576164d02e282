#pragma once

// The sub-interfaces that the 2D render objects answer, in the same slot
// order in every kind, and the media values that content plug-ins read.

#include "src/rtl/rect.h"

#include <cstdint>
#include <utility>

namespace zel {
class Facet;
}
namespace plix {
class plixIMediaObject;
}

namespace rm {

/// Placement on the screen. Operations 0 to 4 re-read one aspect of the
/// media's placement. Without a facet every operation does nothing.
class rmIVisual {
public:
    virtual void on_topleft_change() = 0;                                   // 0
    virtual void on_size_change() = 0;                                      // 1
    virtual void on_depth_change() = 0;                                     // 2
    virtual void on_visible_change() = 0;                                   // 3
    virtual void on_alpha_change() = 0;                                     // 4
    /// The size of the picture shown; (0, 0) without one.
    virtual std::pair<long, long> get_native_size() = 0;                    // 5
    virtual void crop(long x, long y, long width, long height) = 0;         // 6
    virtual kav::Rect get_crop_rect() = 0;                                  // 7
    virtual void visual_reserved8(std::intptr_t, std::intptr_t, std::intptr_t) = 0; // 8
    /// -1 (true) where the picture is opaque at the point, 0 where it is
    /// (nearly) transparent; -1 without a facet.
    virtual long hit_test(long x, long y) = 0;                              // 9
    virtual bool copy_to_clipboard() = 0;                                   // 10
    /// Not shared; null without a facet.
    virtual zel::Facet* get_facet() = 0;                                    // 11

protected:
    ~rmIVisual() = default;
};

/// Input notifications of the media.
class rmIElement {
public:
    virtual long focus() = 0;                                               // 0
    virtual void element_reserved1() = 0;                                   // 1
    virtual void on_enabled_change() = 0;                                   // 2
    virtual void click() = 0;                                               // 3
    virtual void element_reserved4() = 0;                                   // 4
    virtual void element_reserved5() = 0;                                   // 5
    virtual void element_reserved6() = 0;                                   // 6
    virtual bool element_reserved7() = 0;                                   // 7
    virtual bool element_reserved8() = 0;                                   // 8
    /// The link under the point, handed to the sink (an rmILinkSink); false
    /// when there is none.
    virtual bool link_at(long x, long y, void* sink) = 0;                   // 9

protected:
    ~rmIElement() = default;
};

/// Receives the target of a link that link_at found.
class rmILinkSink {
public:
    virtual void link(const wchar_t* target) = 0;                           // 0

protected:
    ~rmILinkSink() = default;
};

/// Playback of a media that plays: operations 0 to 3 re-read one aspect of
/// the media's playback state.
class rmIPlayable {
public:
    virtual void on_play_state_change() = 0;                                // 0
    /// Seeks to the requested frame; -1 without frames, otherwise what the
    /// media answers to the new frame.
    virtual long on_seek_frame() = 0;                                       // 1
    /// Seeks to the frame of the requested time.
    virtual long on_seek_time() = 0;                                        // 2
    virtual void on_loop_change() = 0;                                      // 3
    virtual void playable_reserved4(std::intptr_t, std::intptr_t) = 0;      // 4
    virtual long playable_reserved5() = 0;                                  // 5

protected:
    ~rmIPlayable() = default;
};

/// Pictures of what other media show.
class rmISnapshot {
public:
    /// Draws the listed media (a null-ended array) within the rectangle into
    /// this object's facet; all four zero take the union of the visible ones.
    virtual void snapshot(plix::plixIMediaObject** media, long left, long top, long right, long bottom) = 0; // 0
    virtual void snapshot_reserved1(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
        std::intptr_t) = 0;                                                                                  // 1
    virtual void snapshot_reserved2(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t) = 0; // 2

protected:
    ~rmISnapshot() = default;
};

/// Named values of a picture, as content plug-ins read them. Names are
/// compared exactly.
class rmIMediaValues {
public:
    /// "MEDIAWIDTH" and "MEDIAHEIGHT": the picture's size, also stored through
    /// out (cut to 16 bits) when it is not null; 0 for another name.
    virtual long get_value(const char* name, short* out, void* unused) = 0;  // 0
    /// "LPDIRECT3DTEXTURE8": the Direct3D texture the picture is shown with; null otherwise.
    virtual void* get_pointer(const char* name) = 0;                         // 1

protected:
    ~rmIMediaValues() = default;
};

}
