#pragma once

#include "src/rm/render_manager_interface.h"
#include "src/zel/render_mng.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kav {
class kavContext;
}
namespace yarro3d {
class ireslibrary;
}

namespace rm {

class rmIRenderObjectEntry;
class rm3DSceneController;

/// The process's render manager: zel's render thread, whose frames give the
/// scene manager its time slice, and the maker of the render objects that the
/// scene manager asks for. One per process, made by CreateRenderManager and
/// kept alive by the thread registry until its thread ends.
///
/// Frames, messages and the scene manager's calls run on the render thread
/// (or while the loop is paused); nothing here takes a lock.
///
/// On a render device with Direct3D the manager starts the 3D engine on that
/// device and hands it a file library over the resource manager; without one
/// the 3D kinds find no engine. There is no 3D scene controller yet, so its
/// operations answer as without one.
class KAV_EXPORT rmRenderManager final : public rmIRenderManager, public zel::RenderMng {
public:
    /// What the render objects alive at once may hold, which is what a page
    /// shows: the memory of its texts and pictures, and its streams (each a
    /// decoding graph with threads of its own and an audio context). Hundreds
    /// of either would take gigabytes, and a picture of a few bytes may claim
    /// hundreds of megabytes; a medium past the budget gets no render object
    /// (a picture: no picture), with a trace line, and the page shows without it.
    static constexpr std::uint64_t max_media_bytes = 384u << 20;
    /// Videos, movies and sounds: each a decoding graph with threads of its own.
    static constexpr int max_streams = 32;
    /// Web browsers: each runs the web engine's pages in processes of its
    /// own (some megabytes and a process a browser, or more).
    static constexpr int max_browsers = 16;
    /// What a text is counted at: its glyphs, whose type of up to 512 pixels
    /// the text itself may ask for (some 3 MB), and per pixel of its placed
    /// size its surface, the scratch surface it is drawn on and the device's
    /// copies of both (measured at some 22 bytes).
    static constexpr std::uint64_t text_glyph_bytes = 3u << 20;
    static constexpr std::uint64_t text_bytes_per_pixel = 24;
    /// What a picture is counted at besides its decoded frames (which a
    /// picture larger than the view keeps, to draw in pieces): per texel of
    /// the texture it is drawn from, at sides rounded up to powers of two,
    /// the device's copy and the GL driver's, 4 bytes each (measured in the
    /// player: a 640 x 480 photo holds some 4.1 MiB, one of 300 x 200 some
    /// 1.1 MiB, a picture of 8192 x 8192 drawn in pieces 198 MiB).
    static constexpr std::uint64_t picture_bytes_per_texel = 8;
    /// What a picture or animation that is drawn holds besides its pixels and
    /// texture, whatever its size: its facet, the device's and the GL
    /// driver's objects and buffers for its texture (measured at some 200 KiB
    /// a picture under the tests' surfaceless GL, and some 360 KiB in the
    /// player on a page of 64 x 64 pictures).
    static constexpr std::uint64_t picture_object_bytes = 384u << 10;
    /// What an edit field or a web browser is counted at: each is a window of
    /// its own whose pixels are captured into a bitmap of its placed size (3
    /// bytes a pixel) and drawn from two textures of that size (the one shown
    /// and the one written, each counted as a picture's, 8 bytes a texel at
    /// sides rounded up to powers of two), besides the window and its objects.
    static constexpr std::uint64_t control_bytes = 256u << 10;
    static constexpr std::uint64_t control_bytes_per_pixel = 3;
    static constexpr std::uint64_t control_textures = 2;
    /// A window that a browser's page opens (on a click) is a browser of its
    /// own, with the engine's processes of its own, drawn from its own
    /// window: each counts as a browser and as a control of the size it
    /// opens at.
    static constexpr long window_width = 800;
    static constexpr long window_height = 600;
    /// What a 3D element or a content plug-in is counted at besides what
    /// making and loading it make, which is counted as it is made
    /// (HeldCount): its render object, the engine's object and their lists.
    /// A Flash movie is a windowed control, counted as an edit field.
    static constexpr std::uint64_t element_bytes = 64u << 10;


    explicit rmRenderManager(kav::kavContext* context);
    /// Destroys the scene controller and the 3D engine, then frees the file
    /// library, the rotation math and the entries list; the render objects
    /// belong to their media objects, which destroy them before.
    ~rmRenderManager() override;

    HRESULT create_render_object(plix::plixIMediaObject* media) override;
    HRESULT destroy_render_object(plix::plixIMediaObject* media) override;
    bool get_flag() override;
    rmInfo get_info(std::uint32_t first, std::uint32_t second) override;
    rmRotationMath* get_rotation_math() override;
    HRESULT set_image_value(plix::plixIMediaObject* media, int value) override;
    void reload_all() override;
    bool set_3d_mode(int mode) override;
    bool set_current_scene3d(plix::plixIMediaObject* media) override;
    std::intptr_t pick(int x, int y) override;
    rmISceneControl* get_scene_control() override;
    int set_controller_value(void* resolver) override;

    /// Stores the mode and switches the current render device to it; after a
    /// switch the 3D engine adapts to the new size, windowed.
    bool change_mode(const zel::DeviceMode& mode) override;
    /// The scene manager's update, the compositions that became current, the
    /// animations, then the engine's own update; nothing at all without a scene manager.
    void Update(time_type time) override;

    /// Starts the 3D engine on the render device's Direct3D device, kept under
    /// that device with the mode's window as its user value, and hands it the
    /// file library, and makes the scene controller; false when there is no
    /// Direct3D device.
    bool start_3d(const zel::DeviceMode& mode);

    /// What the render objects made and not yet destroyed hold of the budget.
    struct media_cost {
        std::uint64_t bytes = 0; ///< of every kind but streams
        int streams = 0;
        int browsers = 0;
        std::uint64_t made = 0; ///< of bytes: what making and loading the entry made (HeldCount)
    };
    const media_cost& media_held() const { return m_media_held; }
    /// Counts a text again at the size its surfaces take now: a text without a
    /// placed size learns it only from its layout, which may be far larger than
    /// its count at creation. False, with a trace line, when the text grows past
    /// the budget: it keeps its count and must not draw at that size. True for
    /// an entry the budget does not hold.
    bool recount_text(rmIRenderObjectEntry* text, long width, long height);
    /// What a text whose surfaces take that size is counted at.
    static std::uint64_t text_cost(long width, long height);
    /// Counts an edit field or a browser again at a new placed size, before
    /// its window takes it: false, with a trace line, when it would pass the
    /// budget; it then keeps its count and must keep its size. True for an
    /// entry the budget does not hold.
    bool recount_control(rmIRenderObjectEntry* control, long width, long height);
    /// What an edit field or a browser of that placed size is counted at.
    static std::uint64_t control_cost(long width, long height);
    /// Counts the windows that a browser's pages keep open: false, with a
    /// trace line, when that many would pass the budget (its count stays, and
    /// the window must not open). True for an entry the budget does not hold.
    /// Any thread (the windows open and close on the GUI thread).
    bool recount_windows(rmIRenderObjectEntry* browser, long windows, const wchar_t* url);
    /// Counts a picture or animation at the picture its decoder described,
    /// before any of its pixels are made: false, with a trace line, when the
    /// picture is past the budget; the entry then holds nothing of it and must
    /// not decode it. A picture of no size counts nothing (a picture that
    /// goes). True for an entry the budget does not hold.
    bool recount_picture(rmIRenderObjectEntry* picture, long width, long height, long type, long frames);
    /// What a picture of that size, pixel type (bimage_type) and frame count
    /// is counted at on the current device's view.
    static std::uint64_t picture_cost(long width, long height, long type, long frames);
    /// The bytes the budget has left for what making or loading the entry
    /// makes (what its last load made included); the budget's room for an
    /// entry being made (null). Empty for an entry the budget does not hold.
    std::optional<std::uint64_t> room_for(rmIRenderObjectEntry* entry) const;
    /// Counts the entry at its base and what its making and its last load
    /// made, in place of what was counted for them before.
    void recount_made(rmIRenderObjectEntry* entry, std::uint64_t made);

    /// The render objects made and not yet destroyed, in creation order.
    const std::vector<rmIRenderObjectEntry*>& entries() const { return m_entries; }
    int mode_3d() const { return m_mode_3d; }
    /// The 3D engine's file library; null until the 3D start-up.
    yarro3d::ireslibrary* file_library() const { return m_file_library; }
    /// The 3D scene controller; null until the 3D start-up.
    rm3DSceneController* scene_controller() const { return m_controller.get(); }

    /// The render thread's handler, called by its loop for each message:
    /// 1 changes the mode, 225 opens a module, 226 and 227 tell the scene
    /// manager of activation; others go to the engine.
    long dispatch_message(message_ptr message) override;

    /// The identifier (catalog:entry) of the module that a command opened
    /// last; empty while none was. Any thread may ask.
    std::wstring opened_module() const;

private:
    /// Prepares the 3D scenes of a composition that became current, then its
    /// inner compositions, depth first.
    void activate(plix::plixIMediaObject* composition);
    void open_module(const std::wstring& argument);

    static media_cost cost_of(plix::plixIMediaObject* media);
    /// Whether an entry counted at counted may be counted at cost instead.
    bool fits(std::uint64_t counted, std::uint64_t cost) const;

    std::vector<rmIRenderObjectEntry*> m_entries;
    /// The budget: what each entry is counted at, the windows of each browser,
    /// and what they hold together. Guarded by m_budget_lock, which is held
    /// for the counting only, never while an entry is made or called.
    mutable std::mutex m_budget_lock;
    std::map<rmIRenderObjectEntry*, media_cost> m_media_costs;
    std::map<rmIRenderObjectEntry*, long> m_windows;
    media_cost m_media_held;
    /// The entries made for animations (media type 0x1B02), in creation order:
    /// the only ones the frame steps.
    std::vector<rmIRenderObjectEntry*> m_animations;
    kav::kavContext* m_context;
    yarro3d::ireslibrary* m_file_library = nullptr;
    plix::plixIMediaObject* m_composition_b = nullptr;
    plix::plixIMediaObject* m_composition_a = nullptr;
    plix::plixIMediaObject* m_composition_c = nullptr;
    rmRotationMath* m_rotation_math;
    int m_mode_3d = 0;
    std::unique_ptr<rm3DSceneController> m_controller;
    mutable std::mutex m_opened_mutex;
    std::wstring m_opened_module;
};

/// rmRenderManager::recount_control on the process's render manager; true
/// without one.
KAV_EXPORT bool recount_control(rmIRenderObjectEntry* control, long width, long height);
/// rmRenderManager::recount_windows on the process's render manager; true
/// without one.
KAV_EXPORT bool recount_windows(rmIRenderObjectEntry* browser, long windows, const wchar_t* url);

}
