/*
 * Holds one reference to a Direct3D 8 vertex buffer until destruction and maps all of it for the
 * caller. Without a buffer, lock yields null and unlock does nothing. A successful lock needs a
 * matching unlock.
 */
#include "src/zel/3d/driver/direct3d/d3d8_vertex_buffer.h"

namespace zel::d3d8 {

D3D8VertexBuffer::D3D8VertexBuffer(IDirect3DVertexBuffer8* buffer, const D3DVERTEXBUFFER_DESC& description,
    unsigned vertex_size, unsigned long vertex_count, eVertexType vertex_type)
    : VertexBuffer(vertex_size, vertex_count, vertex_type)
    , m_buffer(buffer)
    , m_description(description)
{
}

D3D8VertexBuffer::~D3D8VertexBuffer()
{
    if (m_buffer)
        m_buffer->Release();
}

void* D3D8VertexBuffer::lock()
{
    if (!m_buffer)
        return nullptr;
    BYTE* data = nullptr;
    if (FAILED(m_buffer->Lock(0, m_description.Size, &data, 0)))
        return nullptr;
    return data;
}

void D3D8VertexBuffer::unlock()
{
    if (m_buffer)
        m_buffer->Unlock();
}

}
