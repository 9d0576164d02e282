#pragma once

#include "platform/d3d8/d3d8.h"
#include "src/zel/vertex_buffer.h"

namespace zel::d3d8 {

/// The Direct3D 8 flexible vertex format of the engine's format bits.
constexpr DWORD fvf_of(long format)
{
    return ((format & vertex_position) ? D3DFVF_XYZ : 0u) | ((format & vertex_color) ? D3DFVF_DIFFUSE : 0u)
        | ((format & vertex_texture) ? D3DFVF_TEX1 : 0u);
}

/// A vertex buffer over a Direct3D 8 vertex buffer, which may be missing when
/// the device made none: lock then yields null.
class KAV_EXPORT D3D8VertexBuffer final : public VertexBuffer {
public:
    /// Takes over the reference to buffer (which may be null).
    D3D8VertexBuffer(IDirect3DVertexBuffer8* buffer, const D3DVERTEXBUFFER_DESC& description, unsigned vertex_size,
        unsigned long vertex_count, eVertexType vertex_type);
    D3D8VertexBuffer(const D3D8VertexBuffer&) = delete;
    D3D8VertexBuffer& operator=(const D3D8VertexBuffer&) = delete;
    ~D3D8VertexBuffer() override;

    /// The whole buffer's data; null without a buffer or when the lock fails.
    void* lock() override;
    void unlock() override;

    IDirect3DVertexBuffer8* buffer() const { return m_buffer; }
    const D3DVERTEXBUFFER_DESC& description() const { return m_description; }

private:
    IDirect3DVertexBuffer8* m_buffer;
    D3DVERTEXBUFFER_DESC m_description;
};

}
