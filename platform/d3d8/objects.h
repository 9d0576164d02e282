#pragma once

// The device's resources as the application sees them: surfaces, textures,
// cube textures, vertex and index buffers. Their pixels and bytes live in
// memory on the caller's side, in the Direct3D format with a real pitch;
// unlocking sends what changed to the GL thread. Surfaces that are drawn into
// (render targets, back buffers, levels of render-target textures) keep their
// pixels in GL and are read back when locked.

#include "platform/com/com_ptr.h"
#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/state.h"
#include "platform/pixel_blocks/recycled.h"

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace d3d8 {

class Device;

using com::ComPtr;

/// A default-pool resource: made unusable by a Reset it outlives.
class Losable {
public:
    virtual void lose() = 0;

protected:
    ~Losable() = default;
};

/// Pixels of one surface in its Direct3D format. A new store reads as zeros;
/// a lock whose caller writes every byte of its area leaves that area
/// uncleared, and the rest is cleared where it is first needed.
struct PixelStore {
    using Bytes = std::vector<BYTE, pixel_blocks::Recycled<BYTE>>;

    D3DFORMAT format = D3DFMT_UNKNOWN;
    UINT width = 0;
    UINT height = 0;
    UINT pitch = 0;
    Bytes bytes;
    /// Whether the bytes outside the area written are still to be cleared.
    bool uncleared = false;
    RECT written = {};

    /// Makes the bytes, every one cleared or written.
    void allocate();
    /// Makes the bytes for a caller that writes every byte of the area: a
    /// store whose other bytes are still to be cleared leaves them so.
    void allocate_to_overwrite(const RECT& area);
    BYTE* at(LONG x, LONG y);

private:
    void make();
};

class Surface final : public IDirect3DSurface8, public Losable {
public:
    enum class Kind { level, image, render_target, depth_stencil };

    /// A level (and face) of a texture; counts its references with the
    /// container's and keeps its pixels in the given store.
    Surface(Device& device, IDirect3DBaseTexture8& container, PixelStore& store, const D3DSURFACE_DESC& description,
            ColorImage image, bool drawn_into);
    /// A surface of its own: an image surface, a render target or a
    /// depth-stencil surface; those of a swap chain may live in the window.
    Surface(Device& device, Kind kind, const D3DSURFACE_DESC& description, bool lockable, bool swap_chain = false);
    ~Surface();

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice8** device) override;
    HRESULT GetContainer(REFIID riid, void** container) override;
    HRESULT GetDesc(D3DSURFACE_DESC* description) override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;

    void lose() override;

    Kind kind() const { return m_kind; }
    const D3DSURFACE_DESC& description() const { return m_desc; }
    const ColorImage& image() const { return m_image; }
    const DepthImage& depth() const { return m_depth; }
    bool lost() const { return m_lost; }
    bool lockable() const { return m_lockable; }
    /// Whether the GL image holds the current pixels of the rectangle. Caller
    /// holds the device's lock.
    bool gl_holds(const RECT& rect) const;
    Device& device() const { return m_device; }

    /// The current pixels: read back from GL first when GL holds them.
    /// Caller holds the device's lock.
    PixelStore& pixels();
    /// Sends a rectangle of the pixels to GL. Caller holds the device's lock.
    void publish(const RECT& rect);
    /// Records that GL received a rectangle of the current pixels by other
    /// means. Caller holds the device's lock.
    void sent(const RECT& rect);
    /// Waits until no upload still reads the pixels of the rectangle (null:
    /// of the whole surface) from memory. Caller holds the device's lock.
    void settle(const RECT* rect);
    /// Whether an upload may still read the pixels from memory. Caller holds
    /// the device's lock.
    bool uploading() const;

private:
    Device& m_device;
    const Kind m_kind;
    D3DSURFACE_DESC m_desc;
    IDirect3DBaseTexture8* m_container = nullptr;
    std::atomic<ULONG> m_references { 1 };
    PixelStore* m_store = nullptr;
    std::unique_ptr<PixelStore> m_own_store;
    ColorImage m_image;
    DepthImage m_depth;
    bool m_drawn_into = false; // GL holds the pixels
    RECT m_gl_current = {}; // a rectangle of the pixels in memory that GL holds too
    // Uploads that may still read the pixels in memory: the last one's
    // number, and a rectangle around what they read.
    std::uint64_t m_reading_upload = 0;
    RECT m_reading = {};
    bool m_lockable = true;
    bool m_lost = false;
    bool m_locked = false;
    RECT m_lock_rect = {};
    DWORD m_lock_flags = 0;
};

/// What textures and cube textures share: levels of pixels (per face), their
/// surfaces and the GL texture.
class TextureObject : public Losable {
public:
    virtual IDirect3DBaseTexture8& base() = 0;
    const std::shared_ptr<GLTextureObject>& gl() const { return m_gl; }
    bool lost() const { return m_lost; }
    D3DFORMAT format() const { return m_format; }
    UINT levels() const { return m_levels; }
    UINT faces() const { return m_faces; }
    Surface& surface(UINT face, UINT level) { return *m_surfaces[face * m_levels + level]; }
    void lose() override;

protected:
    TextureObject(Device& device, IDirect3DBaseTexture8& self, UINT width, UINT height, UINT levels, UINT faces,
                  DWORD usage, D3DFORMAT format, D3DPOOL pool);
    ~TextureObject();

    Device& m_device;
    std::atomic<ULONG> m_references { 1 };
    D3DFORMAT m_format;
    DWORD m_usage;
    D3DPOOL m_pool;
    UINT m_levels;
    UINT m_faces;
    bool m_lost = false;
    std::shared_ptr<GLTextureObject> m_gl;
    std::vector<PixelStore> m_stores;
    std::vector<std::unique_ptr<Surface>> m_surfaces;
};

class Texture final : public IDirect3DTexture8, public TextureObject {
public:
    Texture(Device& device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice8** device) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD GetLevelCount() override { return m_levels; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* description) override;
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface8** surface) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;

    IDirect3DBaseTexture8& base() override { return *this; }
};

class CubeTexture final : public IDirect3DCubeTexture8, public TextureObject {
public:
    CubeTexture(Device& device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice8** device) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
    DWORD GetLevelCount() override { return m_levels; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* description) override;
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface8** surface) override;
    HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                     DWORD flags) override;
    HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;

    IDirect3DBaseTexture8& base() override { return *this; }
};

/// The texture behind a base-texture pointer, null for objects of another kind.
TextureObject* texture_object(IDirect3DBaseTexture8* texture);

/// Bytes in memory, sent to a GL buffer on unlock: what vertex and index
/// buffers share.
///
/// The GL thread reads an upload from the bytes themselves, not from a copy.
/// Bytes that an upload still reads are not written: a lock that writes, or
/// writable(), moves the buffer to other bytes first, which take a copy of
/// what it holds unless the lock discards the whole buffer. The bytes let go
/// are kept for the next such move, so a buffer refilled every frame (a
/// skinned character's) alternates between two blocks and copies nothing.
class BufferObject : public Losable {
public:
    /// Bytes and the number of uploads posted that still read them.
    struct Block {
        std::vector<BYTE> bytes;
        std::atomic<int> readers { 0 };
    };

    const std::shared_ptr<GLBufferObject>& gl() const { return m_gl; }
    const std::vector<BYTE>& bytes() const { return m_block->bytes; }
    /// The bytes, made safe to write (see above); caller holds the device's lock.
    std::vector<BYTE>& writable();
    bool lost() const { return m_lost; }
    void lose() override;
    /// Sends a range of the bytes to GL. Caller holds the device's lock.
    void publish(UINT offset, UINT size);

protected:
    BufferObject(Device& device, UINT size, D3DPOOL pool);
    ~BufferObject();
    HRESULT lock(UINT offset, UINT size, BYTE** data, DWORD flags);
    HRESULT unlock();

    Device& m_device;
    std::atomic<ULONG> m_references { 1 };
    D3DPOOL m_pool;
    bool m_lost = false;
    std::shared_ptr<Block> m_block;
    /// Bytes an earlier move let go, reused once no upload reads them.
    std::shared_ptr<Block> m_spare;
    std::shared_ptr<GLBufferObject> m_gl;
    UINT m_lock_count = 0;
    UINT m_dirty_begin = 0;
    UINT m_dirty_end = 0;
};

class VertexBuffer final : public IDirect3DVertexBuffer8, public BufferObject {
public:
    VertexBuffer(Device& device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice8** device) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) override { return lock(offset, size, data, flags); }
    HRESULT Unlock() override { return unlock(); }
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* description) override;

private:
    D3DVERTEXBUFFER_DESC m_desc;
};

class IndexBuffer final : public IDirect3DIndexBuffer8, public BufferObject {
public:
    IndexBuffer(Device& device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice8** device) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
    HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) override { return lock(offset, size, data, flags); }
    HRESULT Unlock() override { return unlock(); }
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* description) override;

    D3DFORMAT format() const { return m_desc.Format; }

private:
    D3DINDEXBUFFER_DESC m_desc;
};

}
