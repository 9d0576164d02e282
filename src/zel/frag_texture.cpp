/*
 * Shows a large image through a texture that is sized to the display instead of the image. Setting
 * an image picks the texture size and marks the content stale; update_uv maps the facet's screen
 * position to texture coordinates, and get_tex copies the part of the image that falls on the
 * texture, clipped to the image's edges. The m_updated flag links these steps: false asks for a
 * reload, true says the copy was done. A separate mutex, taken through lock, try_lock or hold,
 * lets threads hand the object over.
 */
#include "src/zel/frag_texture.h"

#include "src/zel/facet.h"
#include "src/zel/il/bitmap_image.h"
#include "src/zel/pixel_type.h"
#include "src/zel/render_device.h"
#include "src/zel/render_mng.h"
#include "src/zel/texture.h"
#include "src/zel/zel_context.h"

#include <cstring>

namespace zel {

namespace {

kav::Rect device_view()
{
    if (!zelContext::is_init())
        return kav::Rect(0, 0, 0, 0);
    std::shared_ptr<RenderDevice> device = zelContext::instance().device;
    return device ? device->get_view_rect() : kav::Rect(0, 0, 0, 0);
}

// Gives 1 for zero or less, so the scale divisions in reset_image have a nonzero divisor even
// without a device. 1920 gives 2048; 1024 stays 1024.
long power_of_two_from(long n)
{
    long p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

}

FragTexture::FragTexture() : m_view(device_view())
{
}

FragTexture::FragTexture(Facet* facet) : m_facet(facet), m_view(device_view())
{
}

// The mutex and the m_locked flag are not copied, so a lock held on the source does not carry
// over. The copy points at the same facet as the source.
FragTexture::FragTexture(const FragTexture& other)
    : m_stream(other.m_stream.load())
    , m_updated(other.m_updated)
    , m_image(other.m_image)
    , m_u_scale(other.m_u_scale)
    , m_v_scale(other.m_v_scale)
    , m_used(other.m_used.load())
    , m_facet(other.m_facet)
    , m_tx_width(other.m_tx_width)
    , m_tx_height(other.m_tx_height)
    , m_view(other.m_view)
{
}

FragTexture& FragTexture::operator=(const FragTexture& other)
{
    if (this == &other)
        return *this;
    m_stream.store(other.m_stream.load());
    m_updated = other.m_updated;
    m_image = other.m_image;
    m_u_scale = other.m_u_scale;
    m_v_scale = other.m_v_scale;
    m_used.store(other.m_used.load());
    m_facet = other.m_facet;
    m_tx_width = other.m_tx_width;
    m_tx_height = other.m_tx_height;
    m_view = other.m_view;
    return *this;
}

FragTexture::~FragTexture()
{
    reset();
}

// The flag is set after the mutex is taken and cleared before it is released, so it is true only
// while the mutex is held. Unlocking must happen on the thread that locked, and locking twice on
// one thread is not allowed, as the mutex is not recursive.
void FragTexture::lock(bool locked)
{
    if (locked) {
        m_handover.lock();
        m_locked.store(true);
        return;
    }
    m_locked.store(false);
    m_handover.unlock();
}

bool FragTexture::try_lock()
{
    if (!m_handover.try_lock())
        return false;
    m_locked.store(true);
    return true;
}

// Blocks until the holder lets go, then releases at once; another thread may have taken the mutex
// again by the time this returns.
void FragTexture::wait_unlocked() const
{
    std::lock_guard guard(m_handover);
}

// The caller owns the mutex until the returned lock is destroyed. Unlike lock(true), this leaves
// m_locked as it was.
std::unique_lock<std::mutex> FragTexture::hold() const
{
    return std::unique_lock(m_handover);
}

void FragTexture::set_updated(bool updated)
{
    m_updated = updated;
    if (!updated)
        mark_stage_changed();
}

long FragTexture::im_width() const
{
    return m_image ? m_image->width() : 0;
}

long FragTexture::im_height() const
{
    return m_image ? m_image->height() : 0;
}

bool FragTexture::need_to_use(int w, int h)
{
    const kav::Rect view = device_view();
    const long vw = view.width();
    const long vh = view.height();
    if (w > vw + 1)
        return true;
    if (h > vh)
        return false;
    // Reached with w at most vw + 1 and h at most vh, so it decides the case of one extra column:
    // on a 1920 by 1080 view, 1921 by 1080 is larger, 1921 by 1079 is not. The 64-bit product
    // avoids overflow where long has 32 bits.
    return static_cast<long long>(w) * h > static_cast<long long>(vw) * vh;
}

void FragTexture::set_image(std::shared_ptr<BitmapImage> image, std::shared_ptr<Texture>& texture)
{
    // An image of the same size keeps the texture and the scales, and just asks for a reload.
    if (m_image && image && m_image->width() == image->width() && m_image->height() == image->height()) {
        m_image = std::move(image);
        set_updated(false);
        return;
    }
    m_used = true;
    m_image = std::move(image);
    reset_image(texture);
}

void FragTexture::reset_image(std::shared_ptr<Texture>& texture)
{
    const long w2 = power_of_two_from(m_view.width());
    const long h2 = power_of_two_from(m_view.height());
    // The scale is image size over texture size and may exceed 1: a 4000 pixel wide image on a
    // 2048 texture gives about 1.95. update_uv divides the image size out again.
    m_u_scale = static_cast<float>(im_width()) / static_cast<float>(w2);
    m_v_scale = static_cast<float>(im_height()) / static_cast<float>(h2);
    m_tx_width = w2;
    m_tx_height = h2;
    long type = m_image ? static_cast<long>(m_image->type()) : pixel_x8r8g8b8;
    if (type == pixel_r8g8b8)
        type = pixel_x8r8g8b8;
    std::shared_ptr<TextureManager> manager = zelContext::instance().texture_manager;
    texture = manager ? manager->create(L"facet_frag_texture", w2, h2, type, texture_2d, 0, 0, 1.0f, 1) : nullptr;
    set_updated(false);
}

void FragTexture::reset()
{
    m_used = false;
    m_updated = true;
    m_image.reset();
    m_u_scale = 1.0f;
    m_v_scale = 1.0f;
}

// A cropped facet keeps the view it had; get_tex then starts from that view's origin if the
// device's view has since changed.
void FragTexture::OnPosChange()
{
    if (m_facet && !m_facet->is_cropped())
        m_view = device_view();
}

// Keeps at least one row and column of the facet on screen: a width of 300 allows x down to -299,
// and a view ending at 1920 allows x up to 1919.
void FragTexture::fix_move(long& x, long& y) const
{
    if (!m_facet)
        return;
    const kav::Rect view = device_view();
    if (y < 1 - m_facet->get_height())
        y = 1 - m_facet->get_height();
    if (x < 1 - m_facet->get_width())
        x = 1 - m_facet->get_width();
    if (y > view.bottom - 1)
        y = view.bottom - 1;
    if (x > view.right - 1)
        x = view.right - 1;
}

void FragTexture::update_uv(float& left_u, float& top_v, float& right_u, float& bottom_v, Facet* facet)
{
    facet = facet_or(facet);
    if (!facet || !m_image || im_width() == 0 || im_height() == 0)
        return;
    const float iw = static_cast<float>(im_width());
    const float ih = static_cast<float>(im_height());
    left_u = 0.0f;
    top_v = 0.0f;
    // The image width cancels out, leaving facet width over texture width, so one texel matches
    // one screen pixel. With a 2048 texture, a facet at left 100 and 800 wide runs from 100 / 2048
    // to 900 / 2048.
    right_u = static_cast<float>(facet->get_width()) / iw * m_u_scale;
    bottom_v = static_cast<float>(facet->get_height()) / ih * m_v_scale;
    const float du = static_cast<float>(facet->get_left()) * m_u_scale / iw;
    const float dv = static_cast<float>(facet->get_top()) * m_v_scale / ih;
    left_u += du;
    right_u += du;
    top_v += dv;
    bottom_v += dv;
    set_updated(false);
}

void FragTexture::get_tex(std::shared_ptr<Texture>& texture)
{
    // The negated position is where the screen's origin lies within the facet: left -500 starts
    // 500 facet pixels in.
    if (m_facet)
        get_tex(texture, -static_cast<int>(m_facet->get_left()), -static_cast<int>(m_facet->get_top()), m_facet);
}

void FragTexture::get_tex(std::shared_ptr<Texture>& texture, int x, int y, Facet* facet)
{
    facet = facet_or(facet);
    if (!facet)
        return;
    if (texture && m_image && facet->get_width() > 0 && facet->get_height() > 0) {
        if (m_view != device_view()) {
            x = m_view.left;
            y = m_view.top;
        }
        // Image pixels per facet pixel. For a 4000 wide image in a 2000 wide facet at left -500,
        // sx is 2, x becomes 1000 and a 2048 texture asks for columns 1000 to 5096.
        const float sx = static_cast<float>(im_width()) / static_cast<float>(facet->get_width());
        const float sy = static_cast<float>(im_height()) / static_cast<float>(facet->get_height());
        x = static_cast<int>(static_cast<float>(x) * sx);
        y = static_cast<int>(static_cast<float>(y) * sy);
        kav::Rect d(0, 0, static_cast<int>(texture->width()), static_cast<int>(texture->height()));
        kav::Rect s(x, y, static_cast<int>(static_cast<float>(texture->width()) * sx + static_cast<float>(x)),
            static_cast<int>(static_cast<float>(texture->height()) * sy + static_cast<float>(y)));
        // Whatever is cut from the source is cut from the target too, divided by the scale, so the
        // picture is not stretched. In the example above, 1096 excess columns take 548 off the
        // target, which ends at 1500, the facet's right edge.
        if (s.right > im_width()) {
            d.right -= static_cast<int>(static_cast<float>(s.right - im_width()) / sx);
            s.right = static_cast<int>(im_width());
        }
        if (s.bottom > im_height()) {
            d.bottom -= static_cast<int>(static_cast<float>(s.bottom - im_height()) / sy);
            s.bottom = static_cast<int>(im_height());
        }
        // x is negative here, so subtracting moves the target's left edge inward to where the
        // facet begins.
        if (s.left < 0) {
            d.left -= static_cast<int>(static_cast<float>(x) / sx);
            s.left = 0;
        }
        if (s.top < 0) {
            d.top -= static_cast<int>(static_cast<float>(y) / sy);
            s.top = 0;
        }
        if (!s.empty() && !d.empty())
            texture->load_image(m_image, &s, &d);
    }
    // Set even when nothing was loaded, as for a facet wholly off the texture; set_updated(false)
    // asks again.
    m_updated = true;
}

void FragTexture::Update(std::shared_ptr<Texture>& texture)
{
    if (!m_facet)
        return;
    get_tex(texture);
    // Written directly as a friend, which avoids the resizing and uncropping of put_texture.
    m_facet->_smp_texture = texture;
    mark_stage_changed();
}

// Takes image pixels, not facet pixels. Points outside the image give 0; a missing image, an
// unavailable row or a type not listed below counts as opaque.
long FragTexture::get_alpha(long x, long y) const
{
    if (!m_image)
        return 255;
    if (x < 0 || y < 0 || x >= m_image->width() || y >= m_image->height())
        return 0;
    const std::uint8_t* row = m_image->pixmap(y);
    if (!row)
        return 255;
    switch (static_cast<long>(m_image->type())) {
    case pixel_a8r8g8b8:
        return row[4 * x + 3];
    case pixel_a8:
        return row[x];
    case pixel_a8r3g3b2:
    case pixel_a8p8:
    case pixel_a8l8:
        return row[2 * x + 1];
    // The top bit is the whole alpha, so the result is 0 or 255; memcpy reads the pixel without
    // requiring alignment.
    case pixel_a1r5g5b5: {
        std::uint16_t pixel;
        std::memcpy(&pixel, row + 2 * x, sizeof pixel);
        return (pixel & 0x8000) ? 255 : 0;
    }
    default:
        return 255;
    }
}

}
