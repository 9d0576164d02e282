#pragma once

#include "src/rtl/rect.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace zel {

class BitmapImage;
class Facet;
class Texture;

/// How a facet shows an image larger than the display: it keeps the whole
/// image in memory and one texture the size of the view (the display, or the
/// facet's crop), and copies into that texture, scaled, only the part of the
/// image that the facet shows where it stands. Every facet owns one; it is in
/// use (fragment mode) only while it holds such an image.
///
/// A media stream may feed frames through it from its own thread: it marks
/// itself with set_stream, takes the hand-over lock (try_lock, dropping the
/// frame when it is held) while it replaces image and texture and gives it
/// back with lock(false). The render thread holds the same lock (hold) while
/// it reads the image and draws the facet's texture, so neither side sees the
/// other's half-done work.
class KAV_EXPORT FragTexture {
public:
    /// Takes the view from the context's render device (empty without one).
    FragTexture();
    explicit FragTexture(Facet* facet);
    /// Copies every field and shares the image; the copy is not locked.
    FragTexture(const FragTexture& other);
    FragTexture& operator=(const FragTexture& other);
    ~FragTexture();

    bool used() const { return m_used; }
    bool updated() const { return m_updated; }
    /// Out of date (false), the texture is filled again at the facet's next
    /// draw, which the stage is then told to have.
    void set_updated(bool updated);
    /// In use and out of date.
    bool ndupdate() const { return m_used && !m_updated; }
    bool is_stream() const { return m_stream.load(); }
    /// Marks the fragment texture as fed by a stream, for the rest of its life.
    void set_stream() { m_stream.store(true); }
    /// Whether the hand-over lock is taken through lock or try_lock.
    bool is_lock() const { return m_locked.load(); }
    /// Takes (waiting) or gives back the hand-over lock, on one thread.
    void lock(bool locked);
    /// Takes the hand-over lock unless it is held; false then.
    bool try_lock();
    /// Returns once nobody holds the hand-over lock.
    void wait_unlocked() const;
    /// The hand-over lock for the render thread's read and draw.
    std::unique_lock<std::mutex> hold() const;
    void set_fc(Facet* facet) { m_facet = facet; }
    Facet* facet() const { return m_facet; }
    long tx_width() const { return m_tx_width; }
    long tx_height() const { return m_tx_height; }
    long im_width() const;
    long im_height() const;
    std::shared_ptr<BitmapImage> image() const { return m_image; }
    const kav::Rect& view() const { return m_view; }
    void set_view(const kav::Rect& view) { m_view = view; }

    /// Whether an image of w × h needs fragment mode on the device's view.
    static bool need_to_use(int w, int h);
    /// Takes the image. One of the same size as the one held keeps the texture
    /// and marks it out of date; any other enters fragment mode with a new
    /// texture the size of the view, made into texture.
    void set_image(std::shared_ptr<BitmapImage> image, std::shared_ptr<Texture>& texture);
    /// Makes a new texture of the view's size, in powers of two, into texture.
    void reset_image(std::shared_ptr<Texture>& texture);
    /// Leaves fragment mode and releases the image; the texture is not touched.
    void reset();
    /// Follows the device's view again unless the facet has a crop in force.
    void OnPosChange();
    /// Clamps a position of the facet so that at least one of its pixels stays on the view.
    void fix_move(long& x, long& y) const;
    /// The facet's screen rectangle in the fragment texture; marks the texture out of date.
    void update_uv(float& left_u, float& top_v, float& right_u, float& bottom_v, Facet* facet = nullptr);
    /// Copies the part of the image the facet shows into texture.
    void get_tex(std::shared_ptr<Texture>& texture);
    /// Copies into texture the part of the image that lands on the view, with
    /// the view's origin at (x, y) in facet coordinates.
    void get_tex(std::shared_ptr<Texture>& texture, int x, int y, Facet* facet);
    /// Fills texture and makes it the facet's texture.
    void Update(std::shared_ptr<Texture>& texture);
    /// The alpha of a pixel of the image: 255 without image or alpha channel, 0 outside the image.
    long get_alpha(long x, long y) const;

private:
    Facet* facet_or(Facet* facet) const { return facet ? facet : m_facet; }

    std::atomic<bool> m_stream { false };
    bool m_updated = true;
    std::shared_ptr<BitmapImage> m_image;
    float m_u_scale = 1.0f;
    float m_v_scale = 1.0f;
    /// Set by a stream's thread as it hands a frame over, read by the render thread without the hand-over lock.
    std::atomic<bool> m_used { false };
    Facet* m_facet = nullptr;
    long m_tx_width = 0;
    long m_tx_height = 0;
    std::atomic<bool> m_locked { false };
    kav::Rect m_view { 0, 0, 0, 0 };
    mutable std::mutex m_handover;
};

}
