#pragma once

#include "src/rm/media_placement.h"
#include "src/rm/render_object.h"
#include "src/rm/scriptable.h"
#include "src/rm/visual_interfaces.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace zel {
class FlashPlayer;
}

namespace rm {

/// The media type of a Flash movie.
inline constexpr std::uint16_t media_flash = 0xB24;

/// The get_extension key of the Flash interface.
inline constexpr int flash_extension_key = 27;

/// Keyboard focus of a render object.
class rmIFocusable {
public:
    /// -1 when there is nothing to focus.
    virtual long focus() = 0;                                                        // 0
    virtual void focusable_reserved1() = 0;                                          // 1

protected:
    ~rmIFocusable() = default;
};

/// Variables, scale and window modes and functions of a Flash movie. Without
/// a player each operation does nothing and answers 0. The text operations
/// copy at most length characters of the answer (adding no terminator) and
/// answer the answer's full length.
class rmIFlash {
public:
    virtual void set_variable(const wchar_t* name, const wchar_t* value) = 0;        // 0
    virtual long scale_mode() = 0;                                                   // 1
    virtual void set_scale_mode(long mode) = 0;                                      // 2
    virtual long window_mode() = 0;                                                  // 3
    virtual void set_window_mode(long mode) = 0;                                     // 4
    virtual long get_variable(const wchar_t* name, wchar_t* buffer, unsigned length) = 0; // 5
    virtual long call_function(const wchar_t* request, wchar_t* buffer, unsigned length) = 0; // 6

protected:
    ~rmIFlash() = default;
};

/// The render object of a Flash movie: zel's Flash player, fed a local file by
/// path (a source of ":file://...") or a module resource as a stream, placed as
/// the media says. It reports the movie's size, frame count, length and rate,
/// applies the media's frame, time and play state, keeps the media's time and
/// frame in step each frame and tells it when the last frame is reached. The
/// movie's FS commands go to the media's Flash sink. Where no player can be
/// made (no Flash control is installed here) it reports "no_flash_decoder".
///
/// Operations run on the render thread; the listeners run on the GUI thread.
class KAV_EXPORT rmFlash final : public rmRenderObject,
                                 public rmIRenderObjectEntry,
                                 public rmILoadable,
                                 public rmIVisual,
                                 public rmIPlayable,
                                 public rmIFocusable,
                                 public rmIFlash {
public:
    using player_maker = std::function<std::shared_ptr<zel::FlashPlayer>()>;

    explicit rmFlash(plix::plixIMediaObject* media);
    /// Stops the listeners and closes the player's windows.
    ~rmFlash() override;

    rmIRenderObject* get_render_object() override { return this; }
    void notify(std::intptr_t, std::intptr_t, std::intptr_t) override { }

    rmILoadable* get_loadable() override { return this; }
    rmIVisual* get_visual() override { return this; }
    rmIPlayable* get_playable() override { return this; }
    rmIFocusable* get_focusable() override { return this; }
    rmIScriptable* get_scriptable() override { return &m_scripting; }
    /// The Flash interface for key 27; null for every other key.
    void* get_extension(int key) override;
    /// Keeps the media's time and frame in step with the movie.
    void update(std::uint64_t microseconds) override;

    /// Makes a new player and feeds it the media's source; false without a
    /// source, resource, player or window.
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
    long on_seek_frame() override;
    long on_seek_time() override;
    void on_loop_change() override;
    void playable_reserved4(std::intptr_t, std::intptr_t) override { }
    long playable_reserved5() override { return -1; }

    long focus() override;
    void focusable_reserved1() override { }

    void set_variable(const wchar_t* name, const wchar_t* value) override;
    long scale_mode() override;
    void set_scale_mode(long mode) override;
    long window_mode() override;
    void set_window_mode(long mode) override;
    long get_variable(const wchar_t* name, wchar_t* buffer, unsigned length) override;
    long call_function(const wchar_t* request, wchar_t* buffer, unsigned length) override;

    /// How players are made; zel's factory unless set (before a load).
    void set_player_maker(player_maker maker) { m_maker = std::move(maker); }
    /// The player of the last load; null before it.
    std::shared_ptr<zel::FlashPlayer> player() const { return m_player; }

private:
    void release_player();
    void report_no_decoder();
    /// Reports the size through the placement with the size not following it meanwhile.

    static void on_fs_command(void* context, const wchar_t* command, const wchar_t* arguments);

    std::shared_ptr<zel::FlashPlayer> m_player;
    ControlScripting m_scripting;
    player_maker m_maker;
    SizeFollower m_size;
};

}
