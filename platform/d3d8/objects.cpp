#include "platform/d3d8/objects.h"

#include "platform/d3d8/device.h"
#include "platform/d3d8/format.h"

#include <algorithm>
#include <cstring>

namespace d3d8 {
namespace {

UINT level_size(UINT size, UINT level) { return std::max(1u, size >> level); }

}

void PixelStore::make()
{
    if (pitch == 0)
        pitch = row_pitch(format, width);
    if (bytes.empty()) {
        bytes.resize(static_cast<std::size_t>(pitch) * height);
        uncleared = true;
        written = {};
    }
}

void PixelStore::allocate()
{
    make();
    if (!uncleared)
        return;
    uncleared = false;
    if (written.right <= written.left || written.bottom <= written.top) {
        std::memset(bytes.data(), 0, bytes.size());
        return;
    }
    const FormatInfo* info = format_info(format);
    const std::size_t pixel = info ? info->bytes : 4;
    const std::size_t left = static_cast<std::size_t>(written.left) * pixel;
    const std::size_t right = static_cast<std::size_t>(written.right) * pixel;
    for (UINT y = 0; y < height; ++y) {
        BYTE* row = bytes.data() + static_cast<std::size_t>(y) * pitch;
        if (static_cast<LONG>(y) < written.top || static_cast<LONG>(y) >= written.bottom) {
            std::memset(row, 0, pitch);
        } else {
            std::memset(row, 0, left);
            std::memset(row + right, 0, pitch - right);
        }
    }
}

void PixelStore::allocate_to_overwrite(const RECT& area)
{
    make();
    if (uncleared && written.right <= written.left)
        written = area;
    // The same area written again (each picture of a video) leaves the rest as it is.
    if (uncleared && area.left >= written.left && area.top >= written.top && area.right <= written.right
        && area.bottom <= written.bottom)
        return;
    allocate();
}

BYTE* PixelStore::at(LONG x, LONG y)
{
    const FormatInfo* info = format_info(format);
    return bytes.data() + static_cast<std::size_t>(y) * pitch + static_cast<std::size_t>(x) * (info ? info->bytes : 4);
}

// Surfaces.

Surface::Surface(Device& device, IDirect3DBaseTexture8& container, PixelStore& store,
                 const D3DSURFACE_DESC& description, ColorImage image, bool drawn_into)
    : m_device(device)
    , m_kind(Kind::level)
    , m_desc(description)
    , m_container(&container)
    , m_store(&store)
    , m_image(std::move(image))
    , m_drawn_into(drawn_into)
{
}

Surface::Surface(Device& device, Kind kind, const D3DSURFACE_DESC& description, bool lockable, bool swap_chain)
    : m_device(device)
    , m_kind(kind)
    , m_desc(description)
    , m_lockable(lockable)
{
    m_device.hold();
    m_own_store = std::make_unique<PixelStore>();
    m_own_store->format = description.Format;
    m_own_store->width = description.Width;
    m_own_store->height = description.Height;
    m_store = m_own_store.get();
    switch (kind) {
    case Kind::image:
        m_store->allocate();
        break;
    case Kind::render_target:
        m_image.texture = std::make_shared<GLTextureObject>(m_device.garbage(), false, description.Width,
                                                            description.Height, 1, swap_chain);
        m_image.width = description.Width;
        m_image.height = description.Height;
        m_image.format = description.Format;
        m_drawn_into = true;
        break;
    case Kind::depth_stencil: {
        const FormatInfo* info = format_info(description.Format);
        m_depth.buffer = std::make_shared<GLRenderbufferObject>(m_device.garbage(), description.Width,
                                                                description.Height, swap_chain);
        m_depth.width = description.Width;
        m_depth.height = description.Height;
        m_depth.stencil_bits = info ? info->stencil_bits : 0;
        break;
    }
    case Kind::level:
        break;
    }
    if (description.Pool == D3DPOOL_DEFAULT)
        m_device.track(*this);
}

Surface::~Surface()
{
    if (m_kind == Kind::level)
        return;
    m_device.untrack(*this);
    m_device.release();
}

HRESULT Surface::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DSurface8) {
        AddRef();
        *object = static_cast<IDirect3DSurface8*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG Surface::AddRef()
{
    if (m_container)
        return m_container->AddRef();
    return ++m_references;
}

ULONG Surface::Release()
{
    if (m_container)
        return m_container->Release();
    const ULONG left = --m_references;
    if (left == 0)
        delete this;
    return left;
}

HRESULT Surface::GetDevice(IDirect3DDevice8** device)
{
    if (!device)
        return D3DERR_INVALIDCALL;
    m_device.AddRef();
    *device = &m_device;
    return D3D_OK;
}

HRESULT Surface::GetContainer(REFIID riid, void** container)
{
    if (!container)
        return D3DERR_INVALIDCALL;
    if (m_container)
        return m_container->QueryInterface(riid, container);
    return m_device.QueryInterface(riid, container);
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* description)
{
    if (!description)
        return D3DERR_INVALIDCALL;
    *description = m_desc;
    return D3D_OK;
}

PixelStore& Surface::pixels()
{
    m_store->allocate();
    if (m_drawn_into && m_image)
        m_device.read_back(m_image, *m_store, RECT { 0, 0, static_cast<LONG>(m_desc.Width), static_cast<LONG>(m_desc.Height) });
    return *m_store;
}

namespace {

bool contains(const RECT& outer, const RECT& inner)
{
    return outer.left <= inner.left && outer.top <= inner.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

bool overlap(const RECT& a, const RECT& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

long long area(const RECT& rect)
{
    return static_cast<long long>(rect.right - rect.left) * (rect.bottom - rect.top);
}

}

void Surface::publish(const RECT& rect)
{
    if (!m_image)
        return;
    if (const std::uint64_t upload = m_device.upload(m_image, *m_store, rect)) {
        const RECT& r = m_reading;
        m_reading = m_reading_upload == 0 ? rect
                                          : RECT { std::min(r.left, rect.left), std::min(r.top, rect.top),
                                                   std::max(r.right, rect.right), std::max(r.bottom, rect.bottom) };
        m_reading_upload = upload;
    }
    sent(rect);
}

void Surface::settle(const RECT* rect)
{
    // Parts of a picture written one after another (glyphs into a texture,
    // say) do not wait for each other's uploads.
    if (m_reading_upload == 0 || (rect && !overlap(*rect, m_reading)))
        return;
    m_device.wait_for_upload(m_reading_upload);
    m_reading_upload = 0;
    m_reading = {};
}

bool Surface::uploading() const
{
    return m_reading_upload != 0 && !m_device.uploaded(m_reading_upload);
}

void Surface::sent(const RECT& rect)
{
    // Pixels in memory change only by a lock given back, which sends them, or
    // with a loss: what GL got stays current. One rectangle is remembered, the
    // larger one when they are not nested.
    if (!contains(m_gl_current, rect) && area(rect) >= area(m_gl_current))
        m_gl_current = rect;
}

bool Surface::gl_holds(const RECT& rect) const
{
    return m_image && !m_lost && !m_locked && (m_drawn_into || contains(m_gl_current, rect));
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    std::lock_guard guard(m_device.mutex());
    if (!locked)
        return D3DERR_INVALIDCALL;
    locked->pBits = nullptr;
    locked->Pitch = 0;
    const RECT whole { 0, 0, static_cast<LONG>(m_desc.Width), static_cast<LONG>(m_desc.Height) };
    const RECT area = rect ? *rect : whole;
    if (m_kind == Kind::depth_stencil || !m_lockable || m_lost || m_locked ||
        !valid_rect(area, m_desc.Width, m_desc.Height))
        return D3DERR_INVALIDCALL;
    // What is written through the lock must not reach an upload of earlier pixels.
    settle(&area);
    // A caller that writes every byte of the area leaves the rest of a new
    // texture to be cleared where it is first needed (a video's first picture
    // in its larger texture, say).
    const bool overwritten = (flags & D3DLOCK_DISCARD) && !m_drawn_into;
    if (overwritten)
        m_store->allocate_to_overwrite(area);
    PixelStore& store = overwritten ? *m_store : pixels();
    locked->pBits = store.at(area.left, area.top);
    locked->Pitch = static_cast<INT>(store.pitch);
    m_locked = true;
    m_lock_rect = area;
    m_lock_flags = flags;
    return D3D_OK;
}

HRESULT Surface::UnlockRect()
{
    std::lock_guard guard(m_device.mutex());
    if (!m_locked)
        return D3DERR_INVALIDCALL;
    m_locked = false;
    // A read-only lock is not enforced: what was written into pixels kept in
    // memory is sent all the same. Pixels drawn by GL were only read.
    if (!m_lost && (!(m_lock_flags & D3DLOCK_READONLY) || !m_drawn_into))
        publish(m_lock_rect);
    return D3D_OK;
}

void Surface::lose()
{
    settle(nullptr);
    m_lost = true;
    m_locked = false;
    m_gl_current = {};
    m_image = {};
    m_depth = {};
    if (m_own_store)
        m_own_store->bytes = {};
}

// Textures.

TextureObject::TextureObject(Device& device, IDirect3DBaseTexture8& self, UINT width, UINT height, UINT levels,
                             UINT faces, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : m_device(device)
    , m_format(format)
    , m_usage(usage)
    , m_pool(pool)
    , m_levels(levels)
    , m_faces(faces)
{
    m_device.hold();
    const bool drawn_into = (usage & D3DUSAGE_RENDERTARGET) != 0;
    // Pictures and videos are loaded into A8R8G8B8 and X8R8G8B8 textures:
    // those that only take pixels from memory get them as they are there.
    GLTextureObject::Layout layout = GLTextureObject::Layout::rgba;
    if (!drawn_into && format == D3DFMT_A8R8G8B8)
        layout = GLTextureObject::Layout::bgra;
    else if (!drawn_into && format == D3DFMT_X8R8G8B8 && m_device.texture_swizzle())
        layout = GLTextureObject::Layout::bgrx;
    m_gl = std::make_shared<GLTextureObject>(m_device.garbage(), faces == 6, width, height, levels, false, layout);
    m_stores.resize(static_cast<std::size_t>(faces) * levels);
    m_surfaces.reserve(m_stores.size());
    for (UINT face = 0; face < faces; ++face) {
        for (UINT level = 0; level < levels; ++level) {
            PixelStore& store = m_stores[face * levels + level];
            store.format = format;
            store.width = level_size(width, level);
            store.height = level_size(height, level);
            ColorImage image { m_gl, level, face, store.width, store.height, format };
            m_surfaces.push_back(std::make_unique<Surface>(
                m_device, self, store, surface_description(format, usage, pool, store.width, store.height),
                std::move(image), drawn_into));
        }
    }
    if (pool == D3DPOOL_DEFAULT)
        m_device.track(*this);
}

TextureObject::~TextureObject()
{
    {
        // Pixels an upload may still read go to the GL thread, which lets
        // them go once it has read them: a texture let go right after its
        // picture was loaded does not wait for the upload.
        std::lock_guard guard(m_device.mutex());
        for (std::size_t i = 0; i < m_surfaces.size(); ++i)
            if (m_surfaces[i]->uploading())
                m_device.release_after_uploads(std::move(m_stores[i].bytes));
    }
    m_device.untrack(*this);
    m_device.release();
}

void TextureObject::lose()
{
    m_lost = true;
    m_gl.reset();
    for (auto& surface : m_surfaces)
        surface->lose();
    for (PixelStore& store : m_stores)
        store.bytes = {};
}

TextureObject* texture_object(IDirect3DBaseTexture8* texture)
{
    return dynamic_cast<TextureObject*>(texture);
}

Texture::Texture(Device& device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : TextureObject(device, *this, width, height, levels, 1, usage, format, pool)
{
}

HRESULT Texture::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DResource8 || riid == IID_IDirect3DBaseTexture8 ||
        riid == IID_IDirect3DTexture8) {
        AddRef();
        *object = static_cast<IDirect3DTexture8*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG Texture::AddRef() { return ++m_references; }

ULONG Texture::Release()
{
    const ULONG left = --m_references;
    if (left == 0)
        delete this;
    return left;
}

HRESULT Texture::GetDevice(IDirect3DDevice8** device)
{
    if (!device)
        return D3DERR_INVALIDCALL;
    m_device.AddRef();
    *device = &m_device;
    return D3D_OK;
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* description)
{
    if (level >= m_levels || !description)
        return D3DERR_INVALIDCALL;
    *description = surface(0, level).description();
    return D3D_OK;
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface8** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (level >= m_levels)
        return D3DERR_INVALIDCALL;
    Surface& s = surface(0, level);
    s.AddRef();
    *out = &s;
    return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    if (level >= m_levels)
        return D3DERR_INVALIDCALL;
    return surface(0, level).LockRect(locked, rect, flags);
}

HRESULT Texture::UnlockRect(UINT level)
{
    if (level >= m_levels)
        return D3DERR_INVALIDCALL;
    return surface(0, level).UnlockRect();
}

CubeTexture::CubeTexture(Device& device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : TextureObject(device, *this, edge, edge, levels, 6, usage, format, pool)
{
}

HRESULT CubeTexture::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DResource8 || riid == IID_IDirect3DBaseTexture8 ||
        riid == IID_IDirect3DCubeTexture8) {
        AddRef();
        *object = static_cast<IDirect3DCubeTexture8*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CubeTexture::AddRef() { return ++m_references; }

ULONG CubeTexture::Release()
{
    const ULONG left = --m_references;
    if (left == 0)
        delete this;
    return left;
}

HRESULT CubeTexture::GetDevice(IDirect3DDevice8** device)
{
    if (!device)
        return D3DERR_INVALIDCALL;
    m_device.AddRef();
    *device = &m_device;
    return D3D_OK;
}

HRESULT CubeTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* description)
{
    if (level >= m_levels || !description)
        return D3DERR_INVALIDCALL;
    *description = surface(0, level).description();
    return D3D_OK;
}

HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface8** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (level >= m_levels || face > D3DCUBEMAP_FACE_NEGATIVE_Z)
        return D3DERR_INVALIDCALL;
    Surface& s = surface(face, level);
    s.AddRef();
    *out = &s;
    return D3D_OK;
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                              DWORD flags)
{
    if (level >= m_levels || face > D3DCUBEMAP_FACE_NEGATIVE_Z)
        return D3DERR_INVALIDCALL;
    return surface(face, level).LockRect(locked, rect, flags);
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level)
{
    if (level >= m_levels || face > D3DCUBEMAP_FACE_NEGATIVE_Z)
        return D3DERR_INVALIDCALL;
    return surface(face, level).UnlockRect();
}

// Buffers.

BufferObject::BufferObject(Device& device, UINT size, D3DPOOL pool)
    : m_device(device)
    , m_pool(pool)
    , m_block(std::make_shared<Block>())
    , m_gl(std::make_shared<GLBufferObject>(device.garbage(), size))
    // Nothing of a new buffer is on the GL side yet: the first unlock sends
    // it all, whatever the lock's flags, so that what was written through a
    // read-only lock before then is what gets drawn.
    , m_dirty_end(size)
{
    m_block->bytes.assign(size, 0);
    m_device.hold();
    if (pool == D3DPOOL_DEFAULT)
        m_device.track(*this);
}

BufferObject::~BufferObject()
{
    m_device.untrack(*this);
    m_device.release();
}

void BufferObject::lose()
{
    m_lost = true;
    m_gl.reset();
    m_block = std::make_shared<Block>();
    m_spare.reset();
    m_lock_count = 0;
}

namespace {

/// Moves the buffer to bytes no upload reads, keeping what it holds unless told not to.
void move_off_read_bytes(std::shared_ptr<BufferObject::Block>& block, std::shared_ptr<BufferObject::Block>& spare,
                         bool keep)
{
    if (block->readers.load(std::memory_order_acquire) == 0)
        return;
    std::shared_ptr<BufferObject::Block> next;
    if (spare && spare->readers.load(std::memory_order_acquire) == 0)
        next = std::move(spare);
    else
        next = std::make_shared<BufferObject::Block>();
    if (keep)
        next->bytes = block->bytes;
    else
        next->bytes.resize(block->bytes.size());
    spare = std::move(block);
    block = std::move(next);
}

}

std::vector<BYTE>& BufferObject::writable()
{
    move_off_read_bytes(m_block, m_spare, true);
    return m_block->bytes;
}

void BufferObject::publish(UINT offset, UINT size)
{
    if (m_gl && size)
        m_device.upload(m_gl, m_block, offset, size);
}

HRESULT BufferObject::lock(UINT offset, UINT size, BYTE** data, DWORD flags)
{
    std::lock_guard guard(m_device.mutex());
    if (!data)
        return D3DERR_INVALIDCALL;
    *data = nullptr;
    const UINT length = static_cast<UINT>(m_block->bytes.size());
    if (m_lost || offset > length || (size == 0 && offset != 0 && offset >= length))
        return D3DERR_INVALIDCALL;
    if (size == 0)
        size = length - offset;
    if (size > length - offset)
        return D3DERR_INVALIDCALL;
    if (!(flags & D3DLOCK_READONLY)) {
        // Another lock may still hold a pointer into these bytes: they stay.
        // A lock of the whole buffer that discards it takes other bytes
        // without a copy.
        if (m_lock_count == 0)
            move_off_read_bytes(m_block, m_spare, !((flags & D3DLOCK_DISCARD) && offset == 0 && size == length));
        if (m_dirty_end == m_dirty_begin) {
            m_dirty_begin = offset;
            m_dirty_end = offset + size;
        } else {
            m_dirty_begin = std::min(m_dirty_begin, offset);
            m_dirty_end = std::max(m_dirty_end, offset + size);
        }
    }
    ++m_lock_count;
    *data = m_block->bytes.data() + offset;
    return D3D_OK;
}

HRESULT BufferObject::unlock()
{
    std::lock_guard guard(m_device.mutex());
    if (m_lock_count == 0)
        return D3DERR_INVALIDCALL;
    if (--m_lock_count == 0 && m_dirty_end > m_dirty_begin) {
        publish(m_dirty_begin, m_dirty_end - m_dirty_begin);
        m_dirty_begin = m_dirty_end = 0;
    }
    return D3D_OK;
}

VertexBuffer::VertexBuffer(Device& device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
    : BufferObject(device, length, pool)
    , m_desc { D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage, pool, length, fvf }
{
}

HRESULT VertexBuffer::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DResource8 || riid == IID_IDirect3DVertexBuffer8) {
        AddRef();
        *object = static_cast<IDirect3DVertexBuffer8*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG VertexBuffer::AddRef() { return ++m_references; }

ULONG VertexBuffer::Release()
{
    const ULONG left = --m_references;
    if (left == 0)
        delete this;
    return left;
}

HRESULT VertexBuffer::GetDevice(IDirect3DDevice8** device)
{
    if (!device)
        return D3DERR_INVALIDCALL;
    m_device.AddRef();
    *device = &m_device;
    return D3D_OK;
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* description)
{
    if (!description)
        return D3DERR_INVALIDCALL;
    *description = m_desc;
    return D3D_OK;
}

IndexBuffer::IndexBuffer(Device& device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : BufferObject(device, length, pool)
    , m_desc { format, D3DRTYPE_INDEXBUFFER, usage, pool, length }
{
}

HRESULT IndexBuffer::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DResource8 || riid == IID_IDirect3DIndexBuffer8) {
        AddRef();
        *object = static_cast<IDirect3DIndexBuffer8*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG IndexBuffer::AddRef() { return ++m_references; }

ULONG IndexBuffer::Release()
{
    const ULONG left = --m_references;
    if (left == 0)
        delete this;
    return left;
}

HRESULT IndexBuffer::GetDevice(IDirect3DDevice8** device)
{
    if (!device)
        return D3DERR_INVALIDCALL;
    m_device.AddRef();
    *device = &m_device;
    return D3D_OK;
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* description)
{
    if (!description)
        return D3DERR_INVALIDCALL;
    *description = m_desc;
    return D3D_OK;
}

}
