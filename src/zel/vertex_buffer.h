#pragma once

namespace zel {

/// Vertex format bits. A vertex holds the fields of the bits set, in this order.
enum eVertexType : long {
    /// Position x, y, z as floats (12 bytes).
    vertex_position = 0x2,
    /// Diffuse colour, 32-bit ARGB (4 bytes).
    vertex_color = 0x20,
    /// One pair of texture coordinates u, v as floats (8 bytes).
    vertex_texture = 0x100,
};

/// The bytes of one vertex of that format.
constexpr unsigned vertex_size_of(long format)
{
    return ((format & vertex_position) ? 12u : 0u) + ((format & vertex_color) ? 4u : 0u)
        + ((format & vertex_texture) ? 8u : 0u);
}

/// The vertices of one drawable in device memory. The owner locks the buffer,
/// writes its vertices, unlocks it and binds it with the device's set_vertex.
class KAV_EXPORT VertexBuffer {
public:
    VertexBuffer(unsigned vertex_size, unsigned long vertex_count, eVertexType vertex_type)
        : vertex_size(vertex_size), vertex_count(vertex_count), vertex_type(vertex_type)
    {
    }
    VertexBuffer(const VertexBuffer&) = default;
    VertexBuffer& operator=(const VertexBuffer&) = default;
    virtual ~VertexBuffer();

    /// The vertex data to write; null when the buffer cannot be locked.
    virtual void* lock() = 0;
    virtual void unlock() = 0;

    unsigned get_ver_size() const { return vertex_size; }
    unsigned long get_ver_num() const { return vertex_count; }

    unsigned vertex_size;
    unsigned long vertex_count;
    eVertexType vertex_type;
};

}
