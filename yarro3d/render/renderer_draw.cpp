// The renderer's vertex and index records and its drawing operations.

#include "yarro3d/render/renderer.h"

#include "yarro3d/cal3d/vector_ops.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/engine.h"
#include "yarro3d/render/effect.h"
#include "yarro3d/render/texture_library.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace yarro3d {

namespace {

// Keeps tables of vertex and index buffers addressed by integer index, and draws from them, from
// raw buffers or from caller memory through a Direct3D 8 device. A draw from records selects the
// vertex record first; draw_passes then applies the effect and runs the draw call once per pass,
// binding the index record each time if there is one. select_vertex_record skips an index that is
// already bound, so code that changes the stream by another route calls forget_bound_records.
// Draws from caller memory read their layout from m_vertex_format and m_vertex_stride, which must
// be set beforehand. The line, box, point and quad helpers build their vertices on the spot and
// set that layout themselves.
constexpr DWORD line_format = 0x152;
// Must equal the byte size of line_format: position 12, normal 12, diffuse 4 and one coordinate
// pair 8 make 36.
constexpr DWORD line_stride = 36;
constexpr DWORD screen_line_format = 0x44;
// Transformed position with rhw takes 16 bytes and diffuse 4, which makes 20.
constexpr DWORD screen_line_stride = 20;
constexpr DWORD screen_quad_format = 0x244;
// Transformed position 16, diffuse 4 and two coordinate pairs of 8 make 36. The same size as
// line_stride is a coincidence of two different layouts.
constexpr DWORD screen_quad_stride = 36;

// The twelve edges of a box over its corners in draw_box_edges' order.
constexpr WORD box_edges[24] = { 0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4, 0, 4, 1, 5, 2, 6, 3, 7 };

// Field order follows the fixed order of a Direct3D vertex format, so the fields can't be
// rearranged. Positions are already in screen space and rhw is set to 1 by the draws below.
struct screen_line_vertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
};
// The vertices are handed to the device as raw memory with screen_line_stride, so padding or an
// added field would shift every vertex after the first.
static_assert(sizeof(screen_line_vertex) == 20);

// The first coordinate pair is for the texture in stage 0 and the second for stage 1.
// draw_masked_quad fills both, draw_quad leaves them at zero.
struct screen_quad_vertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
    float u0, v0, u1, v1;
};
static_assert(sizeof(screen_quad_vertex) == 36);

// The normal and the zero coordinates carry no information for a line. They are filled in because
// line_format includes them.
line_vertex make_line_vertex(const CalVector& position, D3DCOLOR colour)
{
    return { position, CalVector(0, 1, 0), colour, 0, 0 };
}

} // namespace

// Gives null for -1 and any other index outside the table, which is how the callers below detect a
// bad index. Don't hold the pointer across a call that adds a record, since the table may move its
// elements.
vertex_record* renderer::vertex_at(int index)
{
    if (index < 0 || index >= static_cast<int>(m_vertex_records.size()))
        return nullptr;
    return &m_vertex_records[index];
}

index_record* renderer::index_at(int index)
{
    if (index < 0 || index >= static_cast<int>(m_index_records.size()))
        return nullptr;
    return &m_index_records[index];
}

void renderer::forget_bound_records()
{
    // No record has index -1, so the next select_vertex_record with a real index binds again
    // instead of returning early.
    m_bound_vertex_record = -1;
    m_bound_index_record = -1;
}

// Adds up the bytes of each part the format names. For 0x152 that is 12 + 12 + 4 + 8 = 36, and for
// 0x244 it is 16 + 4 + 16 = 36.
int renderer::fvf_size(DWORD format)
{
    int size = 0;
    // The position kinds are codes within the mask, not separate flags: XYZB1 has the bits of both
    // XYZ and XYZRHW. They must be compared as a whole value.
    switch (format & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ:
        size = 12;
        break;
    case D3DFVF_XYZRHW:
    case D3DFVF_XYZB1:
        size = 16;
        break;
    case D3DFVF_XYZB2:
        size = 20;
        break;
    case D3DFVF_XYZB3:
        size = 24;
        break;
    case D3DFVF_XYZB4:
        size = 28;
        break;
    case D3DFVF_XYZB5:
        size = 32;
        break;
    default:
        break;
    }
    if (format & D3DFVF_NORMAL)
        size += 12;
    if (format & D3DFVF_PSIZE)
        size += 4;
    if (format & D3DFVF_DIFFUSE)
        size += 4;
    if (format & D3DFVF_SPECULAR)
        size += 4;
    // Bits 8 to 11 hold the number of coordinate sets. Each is counted as two floats, so a format
    // that asks for one, three or four floats per set gets the same size as one with pairs.
    size += 8 * static_cast<int>((format >> 8) & 0xF);
    return size;
}

IDirect3DVertexBuffer8* renderer::create_vertex_buffer(UINT count, DWORD format, DWORD stride, DWORD usage,
                                                       D3DPOOL pool)
{
    if (!m_device)
        return nullptr;
    // Multiplied in 64 bits so that a large count is caught by the next check instead of wrapping
    // to a small length.
    const uint64_t length = static_cast<uint64_t>(count) * stride;
    if (length == 0 || length > std::numeric_limits<UINT>::max())
        return nullptr;
    // If the device refuses to switch to software vertex processing, the buffer is still created,
    // but without that usage flag. The render state is not switched back afterwards.
    if (usage & D3DUSAGE_SOFTWAREPROCESSING) {
        if (FAILED(m_device->SetRenderState(D3DRS_SOFTWAREVERTEXPROCESSING, TRUE)))
            usage &= ~D3DUSAGE_SOFTWAREPROCESSING;
    }
    IDirect3DVertexBuffer8* buffer = nullptr;
    if (FAILED(m_device->CreateVertexBuffer(static_cast<UINT>(length), usage, format, pool, &buffer)))
        return nullptr;
    return buffer;
}

// Uses no usage flags and the managed pool, whatever the record's own usage and pool say. The old
// buffer pointer is overwritten without a Release, so the record must not own a buffer at this
// point.
bool renderer::create_vertex_buffer_for(vertex_record& record)
{
    record.buffer = create_vertex_buffer(record.count, record.format, record.stride, 0, D3DPOOL_MANAGED);
    return record.buffer != nullptr;
}

IDirect3DIndexBuffer8* renderer::create_index_buffer(UINT count)
{
    // Indices are 16 bits wide, so the limit on count keeps count * 2 within a UINT.
    if (!m_device || count == 0 || count > std::numeric_limits<UINT>::max() / 2)
        return nullptr;
    IDirect3DIndexBuffer8* buffer = nullptr;
    if (FAILED(m_device->CreateIndexBuffer(count * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &buffer)))
        return nullptr;
    return buffer;
}

// The record is added even when the buffer can't be created. The returned index is then valid but
// its buffer is null, so an index alone doesn't prove that there is something to draw.
int renderer::create_vertex_record(UINT count, DWORD format, DWORD usage, D3DPOOL pool)
{
    vertex_record record;
    record.usage = usage;
    record.pool = pool;
    record.count = count;
    record.format = format;
    record.stride = static_cast<DWORD>(fvf_size(format));
    record.buffer = create_vertex_buffer(count, format, record.stride, usage, pool);
    return add_vertex_record(record);
}

int renderer::add_vertex_record(vertex_record record)
{
    m_vertex_records.push_back(record);
    return static_cast<int>(m_vertex_records.size()) - 1;
}

int renderer::add_index_record(index_record record)
{
    // Taken before the push, the table size is the slot the record is about to fill, so own_index
    // matches the returned index.
    record.own_index = static_cast<int32_t>(m_index_records.size());
    m_index_records.push_back(record);
    return record.own_index;
}

// Both records share one buffer, each with its own reference, so each can be released separately.
// The copy keeps the source's own_index: duplicating record 3 in a table of 10 returns 10, while
// own_index still says 3.
int renderer::duplicate_index_record(int index)
{
    const index_record* original = index_at(index);
    if (!original)
        return -1;
    index_record copy = *original;
    if (copy.buffer)
        copy.buffer->AddRef();
    m_index_records.push_back(copy);
    return static_cast<int>(m_index_records.size()) - 1;
}

// Leaves out untouched when the index is bad. The copied buffer pointer carries no reference of
// its own, so it must not be released through the copy.
vertex_record* renderer::copy_vertex_record(vertex_record* out, int index)
{
    if (const vertex_record* record = vertex_at(index); record && out)
        *out = *record;
    return out;
}

index_record* renderer::copy_index_record(index_record* out, int index)
{
    if (const index_record* record = index_at(index); record && out)
        *out = *record;
    return out;
}

index_record* renderer::index_record_ptr(int index)
{
    return index_at(index);
}

UINT renderer::vertex_record_count(int index)
{
    const vertex_record* record = vertex_at(index);
    return record ? record->count : 0;
}

// The caller borrows the buffer: no reference is added.
IDirect3DIndexBuffer8* renderer::get_index_buffer(int index)
{
    const index_record* record = index_at(index);
    return record ? record->buffer : nullptr;
}

void renderer::set_record_material(int index, int material)
{
    if (index_record* record = index_at(index))
        record->material = material;
}

// Gives up the record's reference but leaves the record in the table, so the indices of later
// records don't shift. Returns -1 for an unknown index and 0 otherwise, even if there was no
// buffer to release.
int renderer::release_index_record(int index)
{
    if (index == -1)
        return -1;
    index_record* record = index_at(index);
    if (!record)
        return -1;
    if (IDirect3DIndexBuffer8* buffer = record->buffer) {
        record->buffer = nullptr;
        buffer->Release();
    }
    return 0;
}

int renderer::release_vertex_record(int index)
{
    if (index == -1)
        return -1;
    vertex_record* record = vertex_at(index);
    if (!record)
        return -1;
    if (record->buffer && record->buffer->Release() == 0)
        record->buffer = nullptr;
    return 0;
}

// Locks the whole buffer, since offset and size are both zero. A non-null result means the buffer
// is locked and must be unlocked, by unlock_vertex_record or through the returned pointer. On
// failure data is not written.
IDirect3DVertexBuffer8* renderer::lock_vertex_record(int index, DWORD flags, void** data)
{
    vertex_record* record = vertex_at(index);
    if (!record || !record->buffer)
        return nullptr;
    BYTE* bytes = nullptr;
    if (FAILED(record->buffer->Lock(0, 0, &bytes, flags)))
        return nullptr;
    if (data)
        *data = bytes;
    return record->buffer;
}

// Works like lock_vertex_record, with unlock_index_record as its counterpart.
IDirect3DIndexBuffer8* renderer::lock_index_record(int index, DWORD flags, void** data)
{
    index_record* record = index_at(index);
    if (!record || !record->buffer)
        return nullptr;
    BYTE* bytes = nullptr;
    if (FAILED(record->buffer->Lock(0, 0, &bytes, flags)))
        return nullptr;
    if (data)
        *data = bytes;
    return record->buffer;
}

// The resource interface has no Unlock, so the type is asked at run time to pick the cast.
// Textures and other resources are refused.
HRESULT renderer::unlock_buffer(IDirect3DResource8* buffer)
{
    if (!buffer)
        return D3DERR_INVALIDCALL;
    switch (buffer->GetType()) {
    case D3DRTYPE_VERTEXBUFFER:
        return static_cast<IDirect3DVertexBuffer8*>(buffer)->Unlock();
    case D3DRTYPE_INDEXBUFFER:
        return static_cast<IDirect3DIndexBuffer8*>(buffer)->Unlock();
    default:
        return D3DERR_INVALIDCALL;
    }
}

HRESULT renderer::unlock_buffer_2(IDirect3DResource8* buffer)
{
    return unlock_buffer(buffer);
}

HRESULT renderer::unlock_vertex_record(int index)
{
    vertex_record* record = vertex_at(index);
    return record && record->buffer ? record->buffer->Unlock() : D3DERR_INVALIDCALL;
}

HRESULT renderer::unlock_index_record(int index)
{
    index_record* record = index_at(index);
    return record && record->buffer ? record->buffer->Unlock() : D3DERR_INVALIDCALL;
}

void renderer::select_vertex_record(int index)
{
    // Relies on m_bound_vertex_record matching what the device holds. Any code that sets stream 0
    // directly has to call forget_bound_records, or this return would leave the wrong buffer
    // bound.
    if (index == m_bound_vertex_record)
        return;
    const vertex_record* record = vertex_at(index);
    if (!record)
        return;
    // Draws from caller memory use these two fields as well, so selecting a record also changes
    // the layout they will assume.
    m_vertex_format = record->format;
    m_vertex_stride = record->stride;
    if (m_device) {
        m_device->SetStreamSource(0, record->buffer, record->stride);
        m_device->SetVertexShader(record->format);
    }
    m_bound_vertex_record = index;
}

// Unlike select_vertex_record, this binds again even if the index is already bound, so textures
// and material are restored on each pass of a draw. Returns null only for a bad index.
index_record* renderer::bind_index_record(int index, int)
{
    index_record* record = index_at(index);
    if (!record)
        return nullptr;
    if (m_device)
        m_device->SetIndices(record->buffer, record->base_vertex);
    if (!m_skip_textures) {
        // set_texture may clear stages, but never adds records: the reference stays valid.
        for (DWORD stage = 0; stage < 3; ++stage)
            set_texture(record->textures[stage], stage);
    }
    if (m_statistic)
        ++m_statistic->index_bindings;
    m_bound_index_record = index;
    if (!m_skip_materials && record->material > -1 && m_textures && m_device) {
        if (const D3DMATERIAL8* material = m_textures->get_material(record->material))
            m_device->SetMaterial(material);
    }
    return record;
}

// One see-through part is enough: a material with diffuse alpha below 1, or any assigned texture
// with an alpha channel according to the library. Without a texture library the answer is 0.
uint8_t renderer::is_index_record_translucent(int index)
{
    const index_record* record = index_at(index);
    if (!record || !m_textures)
        return 0;
    if (record->material != -1) {
        if (const D3DMATERIAL8* material = m_textures->get_material(record->material); material && material->Diffuse.a < 1.0f)
            return 1;
    }
    for (int32_t id : record->textures)
        if (id != -1 && m_textures->has_alpha(id))
            return 1;
    return 0;
}

effect* index_record::set_effect(const effect& definition)
{
    effect_library* library = current_effect_library();
    if (!library)
        return nullptr;
    // The library finds or adds the definition, so the record holds a pointer to the library's
    // item and not to the caller's definition. Without a current library the method returns early
    // and the previous effect stays.
    record_effect = library->get_item(library->find_or_add(definition));
    return record_effect;
}

// Repacks 48-byte source vertices into the target layout. Returns the position just past the last
// vertex, destination + stride * count, so a further batch can be appended there. Any format other
// than the two handled is skipped over without writing.
void* renderer::copy_vertices(const void* source, void* destination, DWORD format, DWORD stride, UINT count)
{
    auto* out = static_cast<BYTE*>(destination);
    const auto* in = static_cast<const BYTE*>(source);
    for (UINT i = 0; i < count; ++i, in += 48, out += stride) {
        // Source: position, normal, an unread word, diffuse, two coordinate pairs.
        if (format == 0x152) {
            // Writes 36 bytes: the word at offset 24 is jumped over, diffuse moves from 28 to 24,
            // and only the first coordinate pair is kept. The stride must be at least 36.
            std::memcpy(out, in, 24);
            std::memcpy(out + 24, in + 28, 4);
            std::memcpy(out + 28, in + 32, 8);
        } else if (format == 0x212) {
            // This layout has no diffuse, so both coordinate pairs, 16 bytes, follow the normal
            // directly. The stride must be at least 40.
            std::memcpy(out, in, 24);
            std::memcpy(out + 24, in + 32, 16);
        }
    }
    return out;
}

void renderer::transform_vertices(void* vertices, DWORD format, UINT count, const D3DXMATRIX* matrix)
{
    // Only these two layouts are accepted, both with an already transformed position; others are
    // left unchanged. Their strides are 16 + 4 + 8 = 28 and 16 + 4 + 16 = 36.
    DWORD stride = 0;
    if (format == 0x144)
        stride = 28;
    else if (format == 0x244)
        stride = 36;
    if (!stride || !matrix)
        return;
    auto* bytes = static_cast<BYTE*>(vertices);
    for (UINT i = 0; i < count; ++i, bytes += stride) {
        // Only the first 12 bytes of a vertex are read and written back, so rhw, colour and
        // coordinates keep their values.
        float xyz[3];
        std::memcpy(xyz, bytes, sizeof(xyz));
        CalVector v(xyz[0], xyz[1], xyz[2]);
        transform(v, *matrix);
        xyz[0] = v.x;
        xyz[1] = v.y;
        xyz[2] = v.z;
        std::memcpy(bytes, xyz, sizeof(xyz));
    }
}

bool renderer::process_vertices(UINT source_start, IDirect3DVertexBuffer8* destination, UINT destination_index,
                                UINT count, DWORD flags)
{
    // The device reads its source from the bound stream, so the source buffer must already be set.
    // Note that the device takes the destination index before the count, in a different order from
    // this method.
    return m_device && SUCCEEDED(m_device->ProcessVertices(source_start, destination_index, count, destination, flags));
}

bool renderer::process_vertex_records(int source, int destination, UINT source_start, UINT destination_index,
                                      UINT count, DWORD flags)
{
    const vertex_record* from = vertex_at(source);
    const vertex_record* to = vertex_at(destination);
    if (count == 0 || !from || !to || !from->buffer || !to->buffer)
        return false;
    // ProcessVertices has no source argument, so the source record has to be selected first. It
    // stays bound afterwards.
    select_vertex_record(source);
    return process_vertices(source_start, to->buffer, destination_index, count, flags);
}

// Calls apply(-1) to ask whether an effect takes over the draw. If not, draw runs once. Otherwise
// each pass is applied and drawn in turn: with two passes the order is apply(-1), apply(0), draw,
// apply(1), draw.
template<typename Apply, typename Draw>
HRESULT renderer::draw_passes(Apply apply, Draw draw)
{
    if (!apply(-1))
        return draw();
    HRESULT result = D3D_OK;
    // Read only after apply(-1), and kept in a local so that the loop length stays fixed while the
    // passes are applied.
    const int passes = m_pass_count;
    m_in_multi_pass = true;
    for (int p = 0; p < passes; ++p) {
        m_pass_index = p;
        apply(p);
        result = draw();
    }
    m_in_multi_pass = false;
    m_pass_index = 0;
    // Holds the result of the last pass; with a pass count of zero nothing is drawn and it is
    // D3D_OK.
    return result;
}

HRESULT renderer::draw_indexed_record(D3DPRIMITIVETYPE type, int vertex_record_index, int index_record_index, int,
                                      UINT primitive_count)
{
    // Checking the index record here is what allows the draw step below to use the pointer from
    // bind_index_record without a test.
    if (!m_device || !vertex_at(vertex_record_index) || !index_at(index_record_index))
        return D3DERR_INVALIDCALL;
    select_vertex_record(vertex_record_index);
    const UINT vertex_count = vertex_record_count(vertex_record_index);
    return draw_passes([&](int pass) { return apply_record_effect(index_record_index, pass); },
        [&] {
            // Bound inside the draw step, hence after the effect of each pass, so the record's own
            // textures and material are set last unless the skip flags hold them back.
            const index_record* record = bind_index_record(index_record_index, 0);
            return m_device->DrawIndexedPrimitive(type, 0, vertex_count, record->start_index, primitive_count);
        });
}

HRESULT renderer::draw_vertex_record(D3DPRIMITIVETYPE type, int vertex_record_index, int effect_index,
                                     UINT primitive_count, UINT start_vertex)
{
    if (!m_device || !vertex_at(vertex_record_index))
        return D3DERR_INVALIDCALL;
    select_vertex_record(vertex_record_index);
    draw_passes([&](int pass) { return apply_effect_by_id(effect_index, pass); },
        [&] { return m_device->DrawPrimitive(type, start_vertex, primitive_count); });
    return 0;
}

// Draws with indices from caller memory by locking the record's buffer and passing its contents as
// caller memory too. Indices count from the start of the buffer.
HRESULT renderer::draw_vertex_record_up(D3DPRIMITIVETYPE type, int vertex_record_index, const WORD* indices,
                                        UINT primitive_count)
{
    // Drawing from caller memory makes Direct3D 8 drop the stream 0 and index buffer settings, so
    // the remembered records would no longer be true.
    forget_bound_records();
    const vertex_record* record = vertex_at(vertex_record_index);
    if (!m_device || !record)
        return 0;
    m_vertex_format = record->format;
    m_vertex_stride = record->stride;
    m_device->SetVertexShader(m_vertex_format);
    void* data = nullptr;
    IDirect3DVertexBuffer8* buffer = lock_vertex_record(vertex_record_index, D3DLOCK_READONLY, &data);
    if (!buffer)
        return 0;
    const HRESULT result = m_device->DrawIndexedPrimitiveUP(type, 0, record->count, primitive_count, indices,
        D3DFMT_INDEX16, data, m_vertex_stride);
    // The draw reads directly from the locked memory, so the buffer can be unlocked only after the
    // call returns.
    buffer->Unlock();
    return result;
}

// Vertices must be laid out as m_vertex_format and m_vertex_stride say. Set them before the call,
// as line_states does for the line helpers.
HRESULT renderer::draw_indexed_primitive_up(D3DPRIMITIVETYPE type, const void* vertices, UINT min_index,
                                            UINT vertex_count, const WORD* indices, UINT primitive_count)
{
    if (!m_device)
        return D3DERR_INVALIDCALL;
    m_device->SetVertexShader(m_vertex_format);
    forget_bound_records();
    return m_device->DrawIndexedPrimitiveUP(type, min_index, vertex_count, primitive_count, indices, D3DFMT_INDEX16,
        vertices, m_vertex_stride);
}

HRESULT renderer::draw_indexed(D3DPRIMITIVETYPE type, IDirect3DVertexBuffer8* vertices, UINT min_index,
                               UINT vertex_count, UINT start_index, UINT primitive_count,
                               IDirect3DIndexBuffer8* indices)
{
    if (!m_device)
        return D3DERR_INVALIDCALL;
    m_device->SetStreamSource(0, vertices, m_vertex_stride);
    // The buffers were set directly, without a record, so a later select_vertex_record must not
    // take its old record for bound.
    forget_bound_records();
    m_device->SetVertexShader(m_vertex_format);
    m_device->SetIndices(indices, 0);
    return m_device->DrawIndexedPrimitive(type, min_index, vertex_count, start_index, primitive_count);
}

// The vertices pointer has to stay valid for the whole call, because each pass of the effect reads
// it again.
HRESULT renderer::draw_primitive_up(D3DPRIMITIVETYPE type, const void* vertices, UINT primitive_count,
                                    int effect_index)
{
    if (!m_device)
        return D3DERR_INVALIDCALL;
    m_device->SetVertexShader(m_vertex_format);
    forget_bound_records();
    return draw_passes([&](int pass) { return apply_effect_by_id(effect_index, pass); },
        [&] { return m_device->DrawPrimitiveUP(type, primitive_count, vertices, m_vertex_stride); });
}

// Must run before the vertices are drawn, since it also sets the layout that the draw reads.
// Lighting is not touched here, so each caller turns it off or sets it separately.
void renderer::line_states()
{
    set_texture(-1, 0);
    apply_color_stage(0x86, 0);
    apply_alpha_stage(0x20, 0);
    set_vertex_format(line_format, line_stride);
}

HRESULT renderer::draw_lines_3d(const CalVector* segments, UINT count, D3DCOLOR colour)
{
    if (!m_device || !segments || count == 0)
        return D3D_OK;
    m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
    line_states();
    std::vector<line_vertex> vertices;
    vertices.reserve(2 * static_cast<size_t>(count));
    // Each segment is a pair of points, so segments must hold 2 * count entries: a count of 3
    // reads 6 points.
    for (UINT i = 0; i < 2 * count; ++i)
        vertices.push_back(make_line_vertex(segments[i], colour));
    return draw_primitive_up(D3DPT_LINELIST, vertices.data(), count, -1);
}

// Uses only the positions; colour replaces whatever colours the two vertices carry.
HRESULT renderer::draw_segment(line_vertex from, line_vertex to, D3DCOLOR colour)
{
    return draw_line_3d(from.position, to.position, colour);
}

HRESULT renderer::draw_line_3d(CalVector from, CalVector to, D3DCOLOR colour)
{
    if (!m_device)
        return D3DERR_INVALIDCALL;
    m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
    line_states();
    const line_vertex vertices[2] = { make_line_vertex(from, colour), make_line_vertex(to, colour) };
    const WORD indices[2] = { 0, 1 };
    return draw_indexed_primitive_up(D3DPT_LINELIST, vertices, 0, 2, indices, 1);
}

HRESULT renderer::draw_line_xy(float x1, float y1, float z1, float x2, float y2, float z2, D3DCOLOR colour)
{
    return draw_line_3d(CalVector(x1, y1, z1), CalVector(x2, y2, z2), colour);
}

HRESULT renderer::draw_box_edges(line_vertex minimum, line_vertex maximum, D3DCOLOR colour)
{
    const CalVector& a = minimum.position;
    const CalVector& b = maximum.position;
    // Corners 0 to 3 go round the face at a.z, and 4 to 7 repeat the same round at b.z. Corner i
    // and corner i + 4 therefore differ only in z, which is what the last four pairs of box_edges
    // join.
    const CalVector corners[8] = { { a.x, a.y, a.z }, { a.x, b.y, a.z }, { b.x, b.y, a.z }, { b.x, a.y, a.z },
        { a.x, a.y, b.z }, { a.x, b.y, b.z }, { b.x, b.y, b.z }, { b.x, a.y, b.z } };
    return draw_axes_marker(corners, colour);
}

// Draws the twelve edges of a box from exactly eight corners, in the order built by
// draw_box_edges. Edges are joined by index alone, so the corners may also belong to a rotated or
// skewed box.
HRESULT renderer::draw_axes_marker(const CalVector* corners, D3DCOLOR colour)
{
    if (!m_device || !corners)
        return D3DERR_INVALIDCALL;
    set_lighting(2);
    line_states();
    line_vertex vertices[8];
    for (int i = 0; i < 8; ++i)
        vertices[i] = make_line_vertex(corners[i], colour);
    return draw_indexed_primitive_up(D3DPT_LINELIST, vertices, 0, 8, box_edges, 12);
}

HRESULT renderer::draw_box(_box3d box, int)
{
    // The zero colours are placeholders that draw_box_edges ignores; the edges are drawn in an
    // opaque dark blue.
    return draw_box_edges(make_line_vertex(box.min, 0), make_line_vertex(box.max, 0), 0xFF0000AA);
}

HRESULT renderer::draw_point_marker(CalVector position, D3DCOLOR colour)
{
    if (!m_device)
        return D3DERR_INVALIDCALL;
    set_lighting(2);
    // The look depends on what was last bound to stage 0: with a texture the point is drawn as a
    // sprite, without one as a plain coloured point. Bind or clear that stage before calling.
    if (m_bound_texture[0]) {
        apply_alpha_stage(0x16, 0);
        apply_color_stage(0x19, 0);
        m_device->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
    } else {
        apply_color_stage(0x82, 0);
        apply_alpha_stage(0x20, 0);
        m_device->SetRenderState(D3DRS_POINTSPRITEENABLE, FALSE);
    }
    set_vertex_format(line_format, line_stride);
    forget_bound_records();
    m_device->SetVertexShader(m_vertex_format);
    const line_vertex vertex = make_line_vertex(position, colour);
    return m_device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &vertex, line_stride);
}

HRESULT renderer::draw_closed_line(const std::vector<CalVector>& points, D3DCOLOR colour)
{
    if (!m_device || points.empty())
        return D3D_OK;
    set_lighting(2);
    line_states();
    std::vector<line_vertex> vertices;
    vertices.reserve(points.size() + 1);
    // Runs one step past the end, and the remainder wraps it to the first point, which closes the
    // loop. Four points give vertices 0, 1, 2, 3, 0 and so four lines, the count passed to the
    // draw.
    for (size_t i = 0; i <= points.size(); ++i)
        vertices.push_back(make_line_vertex(points[i % points.size()], colour));
    clear_stage(1);
    return draw_primitive_up(D3DPT_LINESTRIP, vertices.data(), static_cast<UINT>(points.size()), -1);
}

HRESULT renderer::draw_lines_2d(const float* segments, UINT count, D3DCOLOR colour)
{
    if (!m_device || !segments || count == 0)
        return D3D_OK;
    set_lighting(2);
    set_texture(-1, 0);
    apply_color_stage(0x82, 0);
    apply_alpha_stage(0x20, 0);
    set_vertex_format(screen_line_format, screen_line_stride);
    std::vector<screen_line_vertex> vertices;
    vertices.reserve(2 * static_cast<size_t>(count));
    for (UINT i = 0; i < count; ++i) {
        // Four floats make one segment: x and y of the start, then x and y of the end. Segment 2
        // starts at float 8.
        const float* s = segments + 4 * static_cast<size_t>(i);
        vertices.push_back({ s[0], s[1], 1.0f, 1.0f, colour });
        vertices.push_back({ s[2], s[3], 1.0f, 1.0f, colour });
    }
    return draw_primitive_up(D3DPT_LINELIST, vertices.data(), count, -1);
}

HRESULT renderer::draw_quad(int left, int top, int right, int bottom, D3DCOLOR colour)
{
    if (!m_device)
        return D3DERR_INVALIDCALL;
    set_cull(1);
    set_z_enable(2);
    const auto l = static_cast<float>(left), t = static_cast<float>(top);
    const auto r = static_cast<float>(right), b = static_cast<float>(bottom);
    // A strip needs this zigzag order, left top, left bottom, right top, right bottom, for its two
    // triangles to cover the rectangle.
    const screen_quad_vertex vertices[4] = { { l, t, 1, 1, colour, 0, 0, 0, 0 }, { l, b, 1, 1, colour, 0, 0, 0, 0 },
        { r, t, 1, 1, colour, 0, 0, 0, 0 }, { r, b, 1, 1, colour, 0, 0, 0, 0 } };
    m_device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
    m_device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
    set_vertex_format(screen_quad_format, screen_quad_stride);
    const HRESULT result = draw_primitive_up(D3DPT_TRIANGLESTRIP, vertices, 2, -1);
    // Filtering and depth are set to fixed values afterwards, not to what they were before the
    // call.
    m_device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    m_device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    set_z_enable(1);
    return result;
}

// Draws a picture only where its rectangle overlaps the mask's, with the mask's alpha multiplied
// into the picture's. Rectangles are left, top, right, bottom. q is a copy, so trimming its
// coordinates doesn't affect the caller.
HRESULT renderer::draw_masked_quad(masked_quad q)
{
    if (!m_device)
        return D3DERR_INVALIDCALL;
    const LONG left = std::max(q.picture[0], q.mask[0]);
    const LONG top = std::max(q.picture[1], q.mask[1]);
    const LONG right = std::min(q.picture[2], q.mask[2]);
    const LONG bottom = std::min(q.picture[3], q.mask[3]);
    // An empty overlap leaves before any state is changed. Passing this test also proves that both
    // rectangles have positive width and height, so the divisions in cut can't be by zero.
    if (left >= right || top >= bottom)
        return 1;
    // Cuts the coordinates spanning rectangle r down to the overlap.
    const auto cut = [&](const LONG* r, float& u, float& v, float& du, float& dv) {
        const auto width = static_cast<float>(r[2] - r[0]);
        const auto height = static_cast<float>(r[3] - r[1]);
        // The start must move before du is scaled, as it needs the full span. For a rectangle from
        // 100 to 300 with u 0 and du 1, an overlap from 150 to 250 gives u = 50 / 200 = 0.25 and
        // du = 100 / 200 = 0.5.
        u += static_cast<float>(left - r[0]) * du / width;
        du = du * static_cast<float>(right - left) / width;
        v += static_cast<float>(top - r[1]) * dv / height;
        dv = dv * static_cast<float>(bottom - top) / height;
    };
    cut(q.mask, q.mask_u, q.mask_v, q.mask_du, q.mask_dv);
    cut(q.picture, q.picture_u, q.picture_v, q.picture_du, q.picture_dv);

    set_z_enable(2);
    set_texture_raw(m_textures ? m_textures->get_d3d_texture(q.picture_texture) : nullptr, 0);
    set_texture_raw(m_textures ? m_textures->get_d3d_texture(q.mask_texture) : nullptr, 1);
    set_texture_raw(nullptr, 2);
    IDirect3DDevice8* d = m_device;
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    // Stage 0 tints the picture with the vertex colour but takes alpha from the texture alone, so
    // the alpha in q.colour has no effect here.
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    // Stage 1 passes the colour on and multiplies the alphas: 0.5 in the picture and 0.5 in the
    // mask blend at 0.25.
    d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    d->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_TEXTURE);

    const auto l = static_cast<float>(left), t = static_cast<float>(top);
    const auto r = static_cast<float>(right), b = static_cast<float>(bottom);
    const float pu = q.picture_u, pv = q.picture_v, pdu = q.picture_du, pdv = q.picture_dv;
    const float mu = q.mask_u, mv = q.mask_v, mdu = q.mask_du, mdv = q.mask_dv;
    // Same strip order as draw_quad. The bottom corners add the v span and the right corners the u
    // span, for the picture pair and the mask pair alike.
    const screen_quad_vertex vertices[4] = { { l, t, 1, 1, q.colour, pu, pv, mu, mv },
        { l, b, 1, 1, q.colour, pu, pv + pdv, mu, mv + mdv }, { r, t, 1, 1, q.colour, pu + pdu, pv, mu + mdu, mv },
        { r, b, 1, 1, q.colour, pu + pdu, pv + pdv, mu + mdu, mv + mdv } };
    d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
    d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
    set_vertex_format(screen_quad_format, screen_quad_stride);
    const HRESULT result = draw_primitive_up(D3DPT_TRIANGLESTRIP, vertices, 2, -1);
    d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    // The states above went to the device directly: make the caches honest again.
    lock_effects();
    unlock_effects();
    set_z_enable(1);
    return result;
}

} // namespace yarro3d
