#pragma once

// The device state as the GL thread sees it. The device keeps its current
// state in groups held by shared pointers; a draw hands the groups over as they
// are, and a setter copies a group before changing it when the GL thread may
// still hold it. The render and stage states, which callers switch back and
// forth between draws, travel instead as the entries that changed (see
// StateTable). A group gets a new serial number whenever it changes, so the
// GL side can tell at once whether anything in it changed.

#include "platform/d3d8/block_pool.h"
#include "platform/d3d8/d3d8types.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace d3d8 {

std::uint64_t next_serial();

/// Names of GL objects whose owners are gone; the GL thread deletes them
/// before it runs its next task.
class Garbage {
public:
    void texture(unsigned name);
    void buffer(unsigned name);
    void renderbuffer(unsigned name);

    struct Names {
        std::vector<unsigned> textures;
        std::vector<unsigned> buffers;
        std::vector<unsigned> renderbuffers;
    };
    Names take();

private:
    std::mutex m_mutex;
    Names m_names;
};

/// A GL texture: the storage of a texture, a cube texture, a render target or a
/// back buffer. Made on any thread; its GL name is given and used on the GL
/// thread only. A back buffer may live in the window instead (window is set),
/// for as long as the GL side finds that possible.
struct GLTextureObject {
    /// How pixels are sent: converted to red, green, blue and alpha bytes, or
    /// as the memory of an A8R8G8B8 or X8R8G8B8 picture holds them (blue,
    /// green, red, then alpha or a byte that does not count), kept by GL in
    /// that order so that sending them is a plain copy.
    enum class Layout { rgba, bgra, bgrx };

    GLTextureObject(std::shared_ptr<Garbage> garbage, bool cube, UINT width, UINT height, UINT levels,
                    bool window = false, Layout layout = Layout::rgba)
        : garbage(std::move(garbage))
        , cube(cube)
        , window(window)
        , layout(layout)
        , width(width)
        , height(height)
        , levels(levels)
    {
    }
    ~GLTextureObject();
    GLTextureObject(const GLTextureObject&) = delete;
    GLTextureObject& operator=(const GLTextureObject&) = delete;

    std::shared_ptr<Garbage> garbage;
    const std::uint64_t id = next_serial();
    const bool cube;
    const bool window;
    const Layout layout;
    const UINT width;
    const UINT height;
    const UINT levels;

    // GL thread only.
    unsigned name = 0;
    DWORD sampler[12] = {}; // the stage states last applied to its parameters
    bool sampler_valid = false;
};

struct GLBufferObject {
    GLBufferObject(std::shared_ptr<Garbage> garbage, UINT size)
        : garbage(std::move(garbage))
        , size(size)
    {
    }
    ~GLBufferObject();
    GLBufferObject(const GLBufferObject&) = delete;
    GLBufferObject& operator=(const GLBufferObject&) = delete;

    std::shared_ptr<Garbage> garbage;
    const UINT size;
    unsigned name = 0; // GL thread only
};

/// A depth-stencil buffer; the automatic one of a swap chain (window set)
/// lives in the window together with its back buffer.
struct GLRenderbufferObject {
    GLRenderbufferObject(std::shared_ptr<Garbage> garbage, UINT width, UINT height, bool window = false)
        : garbage(std::move(garbage))
        , window(window)
        , width(width)
        , height(height)
    {
    }
    ~GLRenderbufferObject();
    GLRenderbufferObject(const GLRenderbufferObject&) = delete;
    GLRenderbufferObject& operator=(const GLRenderbufferObject&) = delete;

    std::shared_ptr<Garbage> garbage;
    const bool window;
    const UINT width;
    const UINT height;
    unsigned name = 0; // GL thread only
};

/// One level (and cube face) of a GL texture, as a place to draw into or read.
struct ColorImage {
    std::shared_ptr<GLTextureObject> texture;
    UINT level = 0;
    UINT face = 0;
    UINT width = 0;
    UINT height = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;

    explicit operator bool() const { return texture != nullptr; }
};

struct DepthImage {
    std::shared_ptr<GLRenderbufferObject> buffer;
    UINT width = 0;
    UINT height = 0;
    UINT stencil_bits = 0;

    explicit operator bool() const { return buffer != nullptr; }
};

struct RenderStateGroup {
    static constexpr UINT k_size = D3D8_RENDERSTATE_COUNT;
    std::uint64_t serial = next_serial();
    DWORD value[D3D8_RENDERSTATE_COUNT] = {};

    DWORD& at(UINT index) { return value[index]; }
};

/// Stage states by stage, then by type; at() counts them in that order.
struct StageStateGroup {
    static constexpr UINT k_size = D3D8_STAGE_COUNT * D3D8_STAGESTATE_COUNT;
    std::uint64_t serial = next_serial();
    DWORD value[D3D8_STAGE_COUNT][D3D8_STAGESTATE_COUNT] = {};

    DWORD& at(UINT index) { return value[index / D3D8_STAGESTATE_COUNT][index % D3D8_STAGESTATE_COUNT]; }
};

struct TransformGroup {
    std::uint64_t serial = next_serial();
    D3DMATRIX world;
    D3DMATRIX view;
    D3DMATRIX projection;
    D3DMATRIX texture[D3D8_STAGE_COUNT];
};

inline constexpr UINT k_max_active_lights = 8;

/// The material and the enabled lights, in the order of their indexes.
struct LightingGroup {
    std::uint64_t serial = next_serial();
    D3DMATERIAL8 material = {};
    D3DLIGHT8 light[k_max_active_lights] = {};
    UINT count = 0;
};

/// What draws read and write: textures, vertex and index streams, the vertex
/// format, the render targets and the viewport.
struct BindingGroup {
    std::uint64_t serial = next_serial();
    std::shared_ptr<GLTextureObject> texture[D3D8_STAGE_COUNT];
    std::shared_ptr<GLBufferObject> vertex_buffer;
    UINT stride = 0;
    std::shared_ptr<GLBufferObject> index_buffer;
    D3DFORMAT index_format = D3DFMT_INDEX16;
    UINT base_vertex = 0;
    DWORD fvf = 0;
    ColorImage color;
    DepthImage depth;
    D3DVIEWPORT8 viewport = {};
};

/// Makes a group the caller may change: copies it when anyone else (a draw on
/// its way to the GL thread) still holds it. Either way the group gets a new
/// serial, since the GL side may have seen the old contents under the old one.
template <class Group>
Group& writable(std::shared_ptr<Group>& group)
{
    if (group.use_count() != 1)
        group = make_pooled_shared<Group>(*group);
    else
        // use_count() reads the count without ordering: the GL thread's last
        // read of the group, before it dropped its hold, need not have happened
        // yet. Taking and dropping a hold updates the count with acquire order,
        // which puts that read before the writes that follow.
        std::shared_ptr<Group>(group).reset();
    group->serial = next_serial();
    return *group;
}

/// How a state table travels with a draw: the whole table, or only the
/// entries changed since the draw before. The GL side keeps its own copy of
/// the table and brings it up to date with each draw, in the order the draws
/// were made.
template <class Group>
struct StateUpdate {
    static constexpr UINT k_capacity = 16;

    std::shared_ptr<const Group> whole; // null when the changes below say all
    std::uint64_t serial = 0;           // the table's serial after the changes
    UINT count = 0;
    std::uint16_t index[k_capacity] = {};
    DWORD value[k_capacity] = {};

    /// Brings the GL side's copy of the table up to date.
    void apply_to(Group& table) const
    {
        if (whole) {
            table = *whole;
            return;
        }
        for (UINT i = 0; i < count; ++i)
            table.at(index[i]) = value[i];
        table.serial = serial;
    }
};

/// The device's side of a state table: the table, and what changed in it
/// since the last draw was handed to the GL thread. Changing a state costs a
/// table copy only while a draw still holds the table, which happens when the
/// changes were too many to list and the draw took the whole table instead.
/// Whether a draw may hold the table is known here (only take() hands it out),
/// so a change made while none can costs no atomic operation; the table gets
/// its new serial once, when a draw takes the changes.
template <class Group>
class StateTable {
public:
    /// A fresh table; the next draw carries all of it.
    void reset(std::shared_ptr<Group> table)
    {
        m_table = std::move(table);
        m_whole = true;
        m_pending.count = 0;
        m_shared = true;
        m_changed = true;
    }

    const Group& operator*() const { return *m_table; }
    const Group* operator->() const { return m_table.get(); }
    explicit operator bool() const { return m_table != nullptr; }

    void set(UINT index, DWORD value)
    {
        DWORD& entry = own().at(index);
        const DWORD before = entry;
        entry = value;
        m_changed = true;
        if (m_whole)
            return;
        for (UINT i = 0; i < m_pending.count; ++i)
            if (m_pending.index[i] == index) {
                m_pending.value[i] = value;
                return;
            }
        if (m_pending.count == m_pending.k_capacity) {
            m_whole = true;
            return;
        }
        m_pending.index[m_pending.count] = static_cast<std::uint16_t>(index);
        m_pending.value[m_pending.count] = value;
        m_before[m_pending.count] = before;
        ++m_pending.count;
    }

    /// What a draw made now carries; the next draw carries only what changes after it.
    void take(StateUpdate<Group>& update)
    {
        if (!m_whole) {
            // A state switched and switched back since the last draw (as
            // blending around each of many small draws) is no change.
            UINT kept = 0;
            for (UINT i = 0; i < m_pending.count; ++i)
                if (m_pending.value[i] != m_before[i]) {
                    m_pending.index[kept] = m_pending.index[i];
                    m_pending.value[kept] = m_pending.value[i];
                    ++kept;
                }
            m_pending.count = kept;
            if (kept == 0)
                m_changed = false; // the table is as its serial says
        }
        if (m_changed) {
            // The GL side may have seen the old contents under the old serial.
            own().serial = next_serial();
            m_changed = false;
        }
        if (m_whole) {
            update.whole = m_table;
            update.count = 0;
            m_shared = true;
        } else {
            update = m_pending;
        }
        update.serial = m_table->serial;
        m_whole = false;
        m_pending.count = 0;
    }

private:
    /// The table, held by no one else from now until a draw takes it whole.
    Group& own()
    {
        if (m_shared) {
            if (m_table.use_count() != 1)
                m_table = make_pooled_shared<Group>(*m_table);
            else
                // As in writable(): orders the GL thread's last read of the
                // table before the writes that follow.
                std::shared_ptr<Group>(m_table).reset();
            m_shared = false;
        }
        return *m_table;
    }

    static_assert(Group::k_size <= 0x10000);
    std::shared_ptr<Group> m_table;
    StateUpdate<Group> m_pending;
    DWORD m_before[StateUpdate<Group>::k_capacity] = {}; // each pending entry's value at the last draw
    bool m_whole = true;
    bool m_shared = true;  // a draw may hold m_table
    bool m_changed = true; // m_table changed since its serial was given
};

/// The Direct3D 8 defaults of every render state and stage state.
void default_render_states(RenderStateGroup& group, bool depth_enabled);
void default_stage_states(StageStateGroup& group);
D3DMATRIX identity_matrix();

/// Float render states travel as the bits of the float.
inline float dword_to_float(DWORD value)
{
    float result;
    static_assert(sizeof result == sizeof value);
    __builtin_memcpy(&result, &value, sizeof result);
    return result;
}
inline DWORD float_to_dword(float value)
{
    DWORD result;
    __builtin_memcpy(&result, &value, sizeof result);
    return result;
}

/// Vertex layout of a flexible vertex format: byte offsets, -1 when absent.
struct VertexLayout {
    UINT stride = 0;
    bool rhw = false;
    int position = -1;
    int normal = -1;
    int psize = -1;
    int diffuse = -1;
    int specular = -1;
    UINT texcoord_sets = 0;
    int texcoord[8] = { -1, -1, -1, -1, -1, -1, -1, -1 };
    UINT texcoord_size[8] = {};
};
VertexLayout vertex_layout(DWORD fvf);

/// Vertices that primitive_count primitives of the type consume.
UINT vertex_count(D3DPRIMITIVETYPE type, UINT primitive_count);

}
