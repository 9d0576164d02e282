#pragma once

// The GL side of a device: runs on the device's GL thread with its context
// current, and turns draws, clears, uploads, read-backs and presents into GL.
// Everything colour lives in GL as 8-bit RGBA. Textures keep their rows top
// row first, so what is drawn into them is drawn upside down in GL terms. The
// back buffer (with its depth buffer) is drawn straight into the window
// whenever the window has its size, and moves into its texture when it is used
// in a way the window cannot serve; Present then turns it over into the window.

#include "platform/d3d8/gl_api.h"
#include "platform/d3d8/shaders.h"
#include "platform/d3d8/state.h"

#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace d3d8 {

struct DrawPacket {
    StateUpdate<RenderStateGroup> render_states;
    StateUpdate<StageStateGroup> stage_states;
    std::shared_ptr<const TransformGroup> transforms;
    std::shared_ptr<const LightingGroup> lighting;
    std::shared_ptr<const BindingGroup> bindings;
    D3DPRIMITIVETYPE type = D3DPT_POINTLIST;
    UINT start = 0; // first vertex, or first index of an indexed draw
    UINT count = 0; // vertices, or indices of an indexed draw
    bool indexed = false;
    // Draws from the caller's memory carry their own copy of it.
    bool user = false;
    std::vector<BYTE> user_vertices;
    UINT user_stride = 0;
    std::vector<BYTE> user_indices;
    D3DFORMAT user_index_format = D3DFMT_INDEX16;
};

struct ClearPacket {
    std::shared_ptr<const BindingGroup> bindings;
    std::vector<D3DRECT> rects;
    DWORD flags = 0;
    D3DCOLOR color = 0;
    float z = 1.0f;
    DWORD stencil = 0;
};

class Backend {
public:
    Backend(win32::GLContext& context, const GLApi& gl);
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    /// Deletes the GL objects whose owners are gone.
    void collect(Garbage::Names names);

    void draw(const DrawPacket& packet);
    void clear(const ClearPacket& packet);
    /// Shows the rectangle of the back buffer in the window's rectangle (null
    /// rectangles: all of each) and swaps.
    void present(const ColorImage& back_buffer, const RECT* source, const RECT* destination);

    /// Whether textures can read their alpha as one whatever they hold (what
    /// the bgrx layout needs).
    bool texture_swizzle() const { return m_texture_swizzle; }

    /// Writes RGBA rows into a rectangle of a texture level.
    void upload(GLTextureObject& texture, UINT level, UINT face, const RECT& rect, const BYTE* rgba);
    /// Writes rows of blue, green, red and alpha (or unused) bytes, row_pixels
    /// apart, into a rectangle of a level of a texture of a bgra or bgrx layout.
    void upload_bgra(GLTextureObject& texture, UINT level, UINT face, const RECT& rect, const BYTE* first,
                     UINT row_pixels);
    void upload(GLBufferObject& buffer, UINT offset, UINT size, const BYTE* data);
    /// Copies a rectangle of one image to a point of another, as it is.
    void copy(const ColorImage& from, const RECT& rect, const ColorImage& to, POINT at);
    /// Reads a rectangle of an image as RGBA rows, top row first.
    std::vector<BYTE> read(const ColorImage& image, const RECT& rect);

private:
    struct Program {
        GLuint name = 0;
        GLint world_view = -1, projection = -1, normal_matrix = -1, viewport = -1, pixel = -1, point = -1,
              point_scale = -1, texture_matrix = -1, ambient = -1, material_diffuse = -1, material_ambient = -1,
              material_specular = -1, material_emissive = -1, material_power = -1, light_diffuse = -1,
              light_specular = -1, light_ambient = -1, light_position = -1, light_direction = -1,
              light_attenuation = -1, light_spot = -1, tfactor = -1, alpha_ref = -1;
        std::uint64_t render_states = 0, transforms = 0, lighting = 0;
        float frame[12] = {}; // the viewport and point values last set
    };

    /// Where a draw goes: the window (rows bottom first) or a framebuffer
    /// object (rows top first).
    struct Target {
        bool valid = false;
        bool window = false;
        UINT height = 0;
    };

    struct FramebufferKey {
        GLuint color;
        UINT level;
        UINT face;
        GLuint depth;
        bool operator<(const FramebufferKey& other) const;
    };

    GLuint ensure(GLTextureObject& texture);
    GLuint ensure(GLBufferObject& buffer);
    GLuint ensure(GLRenderbufferObject& buffer);
    GLuint framebuffer(const ColorImage& color, const DepthImage* depth);
    Target bind_targets(const BindingGroup& bindings);
    bool window_usable(const ColorImage& color, const DepthImage* depth);
    void evict_window();
    void bind_texture(UINT unit, GLenum target, GLuint name);
    void apply_sampler(GLTextureObject& texture, const DWORD* stage);
    void apply_fixed_states(const DrawPacket& packet, const Target& target);
    Program& program_for(const DrawPacket& packet, const VertexLayout& layout);
    Program build(const ProgramKey& key);
    void upload_uniforms(Program& program, const DrawPacket& packet, const Target& target);
    void set_vertex_arrays(const DrawPacket& packet, const VertexLayout& layout);
    void enable(GLenum cap, bool on);

    win32::GLContext& m_context;
    const GLApi& m_gl;
    bool m_mirror_once = false;
    bool m_texture_swizzle = false;
    GLint m_window_depth_bits = 0;
    GLint m_window_stencil_bits = 0;

    // The back buffer (and depth buffer) whose pixels are in the window now;
    // fresh after a Present, when the next back buffer used may move in.
    std::shared_ptr<GLTextureObject> m_resident_color;
    std::shared_ptr<GLRenderbufferObject> m_resident_depth;
    bool m_fresh = true;

    std::unordered_map<ProgramKey, Program, ProgramKeyHash> m_programs;
    std::map<FramebufferKey, GLuint> m_framebuffers;

    // Cached GL state.
    GLuint m_draw_framebuffer = ~0u;
    GLuint m_program = ~0u;
    GLuint m_array_buffer = ~0u;
    UINT m_active_unit = ~0u;
    std::pair<GLenum, GLuint> m_bound[D3D8_STAGE_COUNT] = {};
    std::unordered_map<GLenum, bool> m_enabled;
    unsigned m_attribute_arrays = 0;

    // The render and stage states as the draws so far left them.
    RenderStateGroup m_render_states;
    StageStateGroup m_stage_states;

    // What the last draw set up, to skip the work when nothing changed.
    std::uint64_t m_fixed_render_states = 0;
    float m_fixed_context[11] = {};
    std::uint64_t m_key_serials[5] = {};
    Program* m_last_program = nullptr;
    DWORD m_last_fvf = ~0u;
    VertexLayout m_layout;
};

}
