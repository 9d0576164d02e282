#pragma once

#include "src/rm/media_placement.h"
#include "src/rm/render_object.h"
#include "src/rm/visual_interfaces.h"
#include "src/rtl/tmpfile.h"
#include "src/zel/controls/quicktime_player.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace plix {
class plixIQuickTimeSink;
}

namespace rm {

/// The media type of a QuickTime movie or panorama.
inline constexpr std::uint16_t media_quicktime = 0xB26;

/// The get_extension key of the QuickTime interface.
inline constexpr int quicktime_extension_key = 26;

/// The node and view of a QuickTime VR panorama. Without a player the node
/// operations answer -1, pan and tilt 0.0 and the field of view 1.0.
class rmIQuickTime {
public:
    /// Goes to the node; the node then shown.
    virtual long set_node(long node) = 0;                        // 0
    virtual long node() = 0;                                     // 1
    virtual double pan() = 0;                                    // 2
    /// The pan angle then shown.
    virtual double set_pan(double angle) = 0;                    // 3
    virtual double tilt() = 0;                                   // 4
    virtual double set_tilt(double angle) = 0;                   // 5
    virtual double field_of_view() = 0;                          // 6
    virtual double set_field_of_view(double angle) = 0;          // 7

protected:
    ~rmIQuickTime() = default;
};

/// The render object of a QuickTime movie or QuickTime VR panorama: zel's
/// QuickTime player, made by the first load and reused by later ones, opening
/// the media's source as a stream, placed as the media says. It tells the
/// media's QuickTime sink the node and view after each load and the view every
/// frame, passes node and hot-spot notices on, and answers the hot spot under
/// the pointer as the link "qt://hotSpot=<number>". Where no player can be
/// made, or the player reads nothing of the file, it reports "no_quicktime_decoder".
///
/// Operations run on the render thread; the player's notices arrive on the GUI
/// thread and only pass values on (and set the current hot spot).
class KAV_EXPORT rmQuickTime final : public rmRenderObject,
                                     public rmIRenderObjectEntry,
                                     public rmILoadable,
                                     public rmIVisual,
                                     public rmIPlayable,
                                     public rmIElement,
                                     public rmIQuickTime {
public:
    using player_maker = std::function<std::shared_ptr<zel::QuickTimePlayer>()>;

    explicit rmQuickTime(plix::plixIMediaObject* media);
    /// Withdraws the listener and closes the player's windows.
    ~rmQuickTime() override;

    rmIRenderObject* get_render_object() override { return this; }
    void notify(std::intptr_t, std::intptr_t, std::intptr_t) override { }

    rmILoadable* get_loadable() override { return this; }
    rmIVisual* get_visual() override { return this; }
    rmIPlayable* get_playable() override { return this; }
    rmIElement* get_element() override { return this; }
    /// The QuickTime interface for key 26; null for every other key.
    void* get_extension(int key) override;
    /// Tells the media's QuickTime sink the view.
    void update(std::uint64_t microseconds) override;

    /// Opens the media's source in the player (made on the first load); false
    /// without a source, player, window, resource or a movie the player opens.
    bool load() override;
    /// A copy of the source's resource, through the Save As dialog.
    bool save(const wchar_t* name) override;

    void on_topleft_change() override;
    /// Acts only while the size follows the media.
    void on_size_change() override;
    void on_depth_change() override;
    void on_visible_change() override;
    void on_alpha_change() override;
    /// The movie's size; (0, 0) without a player.
    std::pair<long, long> get_native_size() override;
    void crop(long, long, long, long) override { }
    kav::Rect get_crop_rect() override { return {}; }
    void visual_reserved8(std::intptr_t, std::intptr_t, std::intptr_t) override { }
    long hit_test(long x, long y) override;
    bool copy_to_clipboard() override;
    zel::Facet* get_facet() override;

    /// Plays or stops as the media says.
    void on_play_state_change() override;
    long on_seek_frame() override { return 0; }
    long on_seek_time() override { return 0; }
    void on_loop_change() override { }
    void playable_reserved4(std::intptr_t, std::intptr_t) override { }
    long playable_reserved5() override { return -1; }

    long focus() override { return 0; }
    void element_reserved1() override { }
    void on_enabled_change() override { }
    void click() override { }
    /// Ends a drag in the player's window.
    void element_reserved4() override;
    /// Ends a drag, the mouse leaving the window.
    void element_reserved5() override;
    void element_reserved6() override { }
    bool element_reserved7() override { return false; }
    bool element_reserved8() override { return false; }
    /// The hot spot under the pointer as "qt://hotSpot=<number>"; false over none.
    bool link_at(long x, long y, void* sink) override;

    long set_node(long node) override;
    long node() override;
    double pan() override;
    double set_pan(double angle) override;
    double tilt() override;
    double set_tilt(double angle) override;
    double field_of_view() override;
    double set_field_of_view(double angle) override;

    /// How the player is made; zel's factory unless set (before the first load).
    void set_player_maker(player_maker maker) { m_maker = std::move(maker); }
    /// The player of the first load; null before it.
    std::shared_ptr<zel::QuickTimePlayer> player() const { return m_player; }
    /// The listener advised to the player.
    zel::QuickTimeNotify& listener() { return m_listener; }

private:
    /// Passes the player's notices on to the media's QuickTime sink.
    class Listener final : public zel::QuickTimeNotify {
    public:
        explicit Listener(rmQuickTime& owner) : m_owner(owner) { }
        bool on_leaving_node(long node) override;
        bool on_entering_node(long node) override;
        bool on_trigger_hotspot(long hot_spot) override;
        void on_over_hotspot(long hot_spot, long flags) override;

    private:
        rmQuickTime& m_owner;
    };

    plix::plixIQuickTimeSink* sink();
    void release_player();
    /// Gives the player the media's loop flag, and its named "volume" (an int,
    /// 0-100) and "rate" (a double) where it has them.
    void apply_playback();
    /// Reports the size through the placement with the size not following it meanwhile.
    void report_view(plix::plixIQuickTimeSink& sink);
    /// The stream's bytes, read from its start to its end once, in a stream
    /// of their own that seeks without reading again: memory, or for a movie
    /// larger than the player holds in memory, a temporary file. Empty when
    /// they cannot be read.
    std::shared_ptr<kav::Stream> read_once(std::shared_ptr<kav::Stream> stream);

    Listener m_listener { *this };
    std::shared_ptr<zel::QuickTimePlayer> m_player;
    player_maker m_maker;
    SizeFollower m_size;
    /// Set on the GUI thread, read on the render thread.
    std::atomic<long> m_hot_spot { 0 };
    /// The copy of a movie too large for memory.
    kav::TmpFile m_movie_file;
};

}
