#pragma once

#include "platform/d3d8/d3d8.h"
#include "src/zel/render_device.h"
#include "src/zel/texture.h"

#include <atomic>
#include <functional>
#include <map>
#include <utility>

namespace zel::d3d8 {

/// The Direct3D 8 format that textures of a pixel type are made in; D3DFMT_UNKNOWN when none.
KAV_EXPORT D3DFORMAT format_of(long pixel_type);
/// The pixel type a texture of a Direct3D 8 format reports; X8R8G8B8 reports
/// the 24-bit code. 0 for formats without one (R8G8B8 and P8 among them).
KAV_EXPORT long pixel_type_of(D3DFORMAT format);

/// A two-dimensional texture over a Direct3D 8 texture of power-of-two sides.
class KAV_EXPORT D3D8Texture final : public Texture {
public:
    /// Takes over the reference to texture (not null) and reads its allocated size from level 0.
    D3D8Texture(IDirect3DTexture8* texture, long usage, eTextureType kind, long used_width, long used_height);
    ~D3D8Texture() override;

    bool load_image(std::shared_ptr<BitmapImage> image, const kav::Rect* source, const kav::Rect* destination) override;
    bool copy_from(std::shared_ptr<Texture> source, const kav::Rect* source_rect, const kav::Rect* destination) override;
    bool load_pixels(const void* pixels, long pixel_type, long width, long height, long line_size, long x, long y,
        long w, long h) override;
    std::shared_ptr<BitmapImage> read_image(long x, long y, long w, long h) override;
    void color_to_alpha() override;
    long pixel_type() override;
    /// The base-texture interface, without a reference added.
    void* native_handle() override;
    long get_alpha(long x, long y) override;

    IDirect3DBaseTexture8* base_texture() const { return m_base; }
    IDirect3DTexture8* texture() const { return m_texture; }

private:
    /// The level-0 surface with a reference, or null.
    IDirect3DSurface8* level0() const;

    IDirect3DBaseTexture8* m_base = nullptr;
    IDirect3DTexture8* m_texture = nullptr;
    IUnknown* m_kind2 = nullptr;
    IUnknown* m_kind3 = nullptr;
    /// Whether native_handle gave the texture out (the stage is held live then).
    std::atomic<bool> m_handed_out { false };
};

/// Makes textures on one Direct3D 8 device: power-of-two sides with the
/// requested size recorded as the used size.
class KAV_EXPORT D3D8TextureManager : public TextureManager {
public:
    /// Holds a reference to the device (which may be null: nothing is made then).
    explicit D3D8TextureManager(IDirect3DDevice8* device);
    D3D8TextureManager(const D3D8TextureManager&) = delete;
    D3D8TextureManager& operator=(const D3D8TextureManager&) = delete;
    ~D3D8TextureManager() override;

    std::shared_ptr<Texture> create_from_image(const std::wstring& name, std::shared_ptr<BitmapImage> image,
        long levels, float quality) override;
    std::shared_ptr<Texture> create(const std::wstring& name, long width, long height, long pixel_type,
        eTextureType kind, long usage, long levels, float quality, long reserved) override;

private:
    IDirect3DDevice8* m_device;
};

/// The Direct3D 8 device's pixel service. It refers to the device's holder
/// of the Direct3D device without owning it.
class KAV_EXPORT D3D8EnvIndepDriver : public EnvIndepDriver {
public:
    using row_converter = std::function<void(void* destination, long destination_line, const void* source,
        long source_line, long width, long height)>;

    explicit D3D8EnvIndepDriver(IDirect3DDevice8* const* device);

    /// Called by the device as it goes: from then on the driver asks a Direct3D object of its own.
    void forget_device() { m_device = nullptr; }

    /// The first of A8, A8L8, A8P8, A8R3G3B2 and A8R8G8B8 that textures can be made in; 0 when none.
    long alpha_texture_type() override;
    /// Copies rows through the converter of the pair of formats; without one,
    /// each row's bytes up to the shorter line size. Equal addresses copy nothing.
    void copy_pixels(long destination_type, void* destination, long destination_line, long source_type,
        const void* source, long source_line, long width, long height) override;

private:
    IDirect3DDevice8* const* m_device;
    std::map<std::pair<D3DFORMAT, D3DFORMAT>, row_converter> m_converters;
};

}
