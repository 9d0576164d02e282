#pragma once

#include "src/rtl/lockable.h"

#include <memory>
#include <string>
#include <utility>

namespace kav {
struct Rect;
}

namespace zel {

class BitmapImage;

/// The kind of a texture: 0 and 1 are two-dimensional (callers pass 1).
enum eTextureType : long { texture_2d_plain = 0, texture_2d = 1, texture_kind_2 = 2, texture_kind_3 = 3 };

/// An image in device memory. It is allocated with the device's sides and
/// records separately the used part that holds content; texture coordinates
/// are computed against the used part. Textures are made only by the texture
/// manager of the current device.
class KAV_EXPORT Texture {
public:
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    virtual ~Texture();

    virtual bool load_image(std::shared_ptr<BitmapImage> image, const kav::Rect* source, const kav::Rect* destination) = 0;
    virtual bool copy_from(std::shared_ptr<Texture> source, const kav::Rect* source_rect, const kav::Rect* destination) = 0;
    virtual bool load_pixels(const void* pixels, long pixel_type, long width, long height, long line_size, long x,
        long y, long w, long h) = 0;
    virtual std::shared_ptr<BitmapImage> read_image(long x, long y, long w, long h) = 0;
    virtual void color_to_alpha() = 0;
    virtual long pixel_type() = 0;
    /// The platform's texture object.
    virtual void* native_handle() = 0;
    /// The alpha (0 to 255) of a texel of the used part.
    virtual long get_alpha(long x, long y) = 0;

    /// The allocated size.
    long width() const { return m_width; }
    long height() const { return m_height; }
    std::pair<long, long> size() const { return { m_width, m_height }; }
    /// The used size, at most the allocated one.
    long real_width() const { return m_real_width; }
    long real_height() const { return m_real_height; }
    long depth() const { return m_depth; }
    eTextureType type() const { return m_type; }
    long usage() const { return m_usage; }
    /// False, changing nothing, when w exceeds the allocated width.
    bool set_real_width(unsigned long w);
    bool set_real_height(unsigned long h);

    /// Held while pixels are copied in from another texture and while the texture is read back.
    kav::lockable<kav::mutex> mutex;

protected:
    Texture() = default;

    long m_width = 0;
    long m_height = 0;
    long m_real_width = 0;
    long m_real_height = 0;
    long m_depth = 0;
    eTextureType m_type = texture_2d;
    long m_usage = 0;
};

/// The texture factory of a render device, kept in the engine context.
class KAV_EXPORT TextureManager {
public:
    TextureManager() = default;
    TextureManager(const TextureManager&) { }
    TextureManager& operator=(const TextureManager&) { return *this; }
    virtual ~TextureManager();

    /// A texture holding the image; empty when the device cannot make it.
    virtual std::shared_ptr<Texture> create_from_image(const std::wstring& name, std::shared_ptr<BitmapImage> image,
        long levels, float quality) = 0;
    /// An empty texture; empty when the device cannot make it.
    virtual std::shared_ptr<Texture> create(const std::wstring& name, long width, long height, long pixel_type,
        eTextureType kind, long usage, long levels, float quality, long reserved) = 0;

    /// Keeps the frame texture of a video sink that goes, in place of the one
    /// kept before, for the next video of its size: a player that opens one
    /// movie after another then neither makes nor clears a texture each time.
    void keep_frame_texture(std::shared_ptr<Texture> texture);
    /// The kept frame texture, no longer kept, when its used size and pixel
    /// type are these and nothing else holds it; else empty. It still holds
    /// the last video's picture: the caller loads a frame into it at once.
    std::shared_ptr<Texture> take_frame_texture(long width, long height, long pixel_type);

private:
    kav::lockable<kav::mutex> m_kept_lock;
    std::shared_ptr<Texture> m_kept_frame;
};

}
