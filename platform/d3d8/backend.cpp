/*
 * Carries out Direct3D 8 draws, clears, presents, uploads, copies and reads with OpenGL. A draw
 * merges its state changes into the running state, binds the target, sets the fixed states, finds
 * or builds a shader program, uploads what that program has not yet seen, and then binds textures
 * and vertex arrays. GL objects are created on first use. The back buffer may live directly in the
 * window until something needs it as a texture, and evict_window then moves it. Many GL bindings
 * and switches are mirrored in members to skip repeated calls, so a change to such state must also
 * update its mirror.
 */
#include "platform/d3d8/backend.h"

#include "platform/win32/debugapi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <tuple>

namespace d3d8 {
namespace {

constexpr GLenum k_texture_2d = GL_TEXTURE_2D;
constexpr GLenum k_texture_cube = GL_TEXTURE_CUBE_MAP;

void multiply(const D3DMATRIX& a, const D3DMATRIX& b, D3DMATRIX& out)
{
    // The product is built in a local matrix, so out may be the same object as a or b.
    D3DMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    out = r;
}

// The inverse of the upper 3 x 3 part, row by row; the identity when singular.
void inverse3(const D3DMATRIX& m, float out[9])
{
    const float a = m._11, b = m._12, c = m._13, d = m._21, e = m._22, f = m._23, g = m._31, h = m._32, i = m._33;
    const float det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    // A singular matrix, such as a world scale of zero along one axis, has no inverse. The
    // identity avoids dividing by zero and keeps the values passed to the shader finite.
    if (det == 0.0f) {
        const float identity[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
        std::memcpy(out, identity, sizeof identity);
        return;
    }
    const float k = 1.0f / det;
    out[0] = (e * i - f * h) * k;
    out[1] = (c * h - b * i) * k;
    out[2] = (b * f - c * e) * k;
    out[3] = (f * g - d * i) * k;
    out[4] = (a * i - c * g) * k;
    out[5] = (c * d - a * f) * k;
    out[6] = (d * h - e * g) * k;
    out[7] = (b * g - a * h) * k;
    out[8] = (a * e - b * d) * k;
}

void color(D3DCOLOR c, float out[4])
{
    // A D3DCOLOR packs alpha, red, green and blue from the top byte down, while GL wants red
    // first: 0x80FF0000 becomes 1, 0, 0 and about 0.502.
    out[0] = ((c >> 16) & 0xFF) / 255.0f;
    out[1] = ((c >> 8) & 0xFF) / 255.0f;
    out[2] = (c & 0xFF) / 255.0f;
    out[3] = ((c >> 24) & 0xFF) / 255.0f;
}

GLenum compare_function(DWORD func)
{
    if (func < D3DCMP_NEVER || func > D3DCMP_ALWAYS)
        return GL_ALWAYS;
    // Both APIs number the eight comparisons in the same order, so an offset is enough:
    // D3DCMP_LESSEQUAL is 3 past D3DCMP_NEVER, and GL_LEQUAL is 3 past GL_NEVER.
    return GL_NEVER + (func - D3DCMP_NEVER);
}

GLenum blend_factor(DWORD factor, bool target_alpha)
{
    switch (factor) {
    case D3DBLEND_ZERO:
        return GL_ZERO;
    case D3DBLEND_ONE:
        return GL_ONE;
    case D3DBLEND_SRCCOLOR:
        return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR:
        return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA:
        return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA:
        return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA:
        // A target format without alpha must blend as if its alpha were 1, though the GL texture
        // or window behind it may store some other value. The factor is therefore replaced by the
        // constant it would have, and its inverse by zero.
        return target_alpha ? GL_DST_ALPHA : GL_ONE;
    case D3DBLEND_INVDESTALPHA:
        return target_alpha ? GL_ONE_MINUS_DST_ALPHA : GL_ZERO;
    case D3DBLEND_DESTCOLOR:
        return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR:
        return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT:
        return GL_SRC_ALPHA_SATURATE;
    default:
        return GL_ONE;
    }
}

GLenum blend_equation(DWORD op)
{
    switch (op) {
    case D3DBLENDOP_SUBTRACT:
        return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT:
        return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN:
        return GL_MIN;
    case D3DBLENDOP_MAX:
        return GL_MAX;
    default:
        return GL_FUNC_ADD;
    }
}

GLenum stencil_operation(DWORD op)
{
    switch (op) {
    case D3DSTENCILOP_ZERO:
        return GL_ZERO;
    case D3DSTENCILOP_REPLACE:
        return GL_REPLACE;
    case D3DSTENCILOP_INCRSAT:
        // The names cross over: GL_INCR stops at the largest value, as INCRSAT does, while
        // D3DSTENCILOP_INCR wraps round and needs GL_INCR_WRAP.
        return GL_INCR;
    case D3DSTENCILOP_DECRSAT:
        return GL_DECR;
    case D3DSTENCILOP_INVERT:
        return GL_INVERT;
    case D3DSTENCILOP_INCR:
        return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR:
        return GL_DECR_WRAP;
    default:
        return GL_KEEP;
    }
}

GLenum primitive_mode(D3DPRIMITIVETYPE type)
{
    switch (type) {
    case D3DPT_POINTLIST:
        return GL_POINTS;
    case D3DPT_LINELIST:
        return GL_LINES;
    case D3DPT_LINESTRIP:
        return GL_LINE_STRIP;
    case D3DPT_TRIANGLELIST:
        return GL_TRIANGLES;
    case D3DPT_TRIANGLESTRIP:
        return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN:
        return GL_TRIANGLE_FAN;
    }
    return GL_POINTS;
}

GLenum face_target(const GLTextureObject& texture, UINT face)
{
    // The six cube face targets are consecutive GL values in Direct3D's face order, so face must
    // lie between 0 and 5. It is ignored for a plain texture.
    return texture.cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
}

ColorSource material_source(DWORD value, bool color_vertex)
{
    // With vertex colours switched off the material is used, whatever source the render state
    // names.
    if (!color_vertex)
        return ColorSource::material;
    switch (value) {
    case D3DMCS_COLOR1:
        return ColorSource::diffuse;
    case D3DMCS_COLOR2:
        return ColorSource::specular;
    default:
        return ColorSource::material;
    }
}

void trace(const std::string& text)
{
    OutputDebugStringA(("d3d8: " + text + "\n").c_str());
}

}

bool Backend::FramebufferKey::operator<(const FramebufferKey& other) const
{
    // All four members take part, since the same texture needs a different framebuffer for another
    // level, face or depth buffer.
    return std::tie(color, level, face, depth) < std::tie(other.color, other.level, other.face, other.depth);
}

Backend::Backend(win32::GLContext& context, const GLApi& gl)
    : m_context(context)
    , m_gl(gl)
{
    const char* version = reinterpret_cast<const char*>(m_gl.GetString(GL_VERSION));
    int major = 0, minor = 0;
    if (version)
        std::sscanf(version, "%d.%d", &major, &minor);
    // GL_MIRROR_CLAMP_TO_EDGE belongs to core GL from 4.4 on; apply_sampler falls back to plain
    // mirroring without it.
    m_mirror_once = major > 4 || (major == 4 && minor >= 4);
    // The single extension string is asked for below version 3 only, because core profiles from
    // then on no longer provide it.
    const char* extensions = major < 3 ? reinterpret_cast<const char*>(m_gl.GetString(GL_EXTENSIONS)) : nullptr;
    m_texture_swizzle = major > 3 || (major == 3 && minor >= 3) ||
                        (extensions && (std::strstr(extensions, "GL_ARB_texture_swizzle") ||
                                        std::strstr(extensions, "GL_EXT_texture_swizzle")));
    // Lets the vertex shader set the size of points; without it GL uses one fixed size for them.
    m_gl.Enable(GL_VERTEX_PROGRAM_POINT_SIZE);
    if (m_gl.ProvokingVertex)
        m_gl.ProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    // Pixel rows are exchanged without padding. GL's default of 4 suits the four-byte pixels used
    // here as well, but 1 makes no assumption about the row length.
    m_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    m_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    // The bit counts describe the bound framebuffer, so the window has to be bound before they are
    // read for window_usable.
    m_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    m_gl.GetIntegerv(GL_DEPTH_BITS, &m_window_depth_bits);
    m_gl.GetIntegerv(GL_STENCIL_BITS, &m_window_stencil_bits);
}

Backend::~Backend()
{
    // Only programs and framebuffers are deleted here, as the backend makes and keeps them itself.
    // Texture, renderbuffer and buffer names belong to the shared objects and are deleted through
    // collect. The GL context must still be current.
    for (auto& [key, program] : m_programs)
        m_gl.DeleteProgram(program.name);
    for (auto& [key, name] : m_framebuffers)
        m_gl.DeleteFramebuffers(1, &name);
}

void Backend::collect(Garbage::Names names)
{
    // GL may hand out a deleted name again. A framebuffer left under the old name would then match
    // the key of an unrelated new texture, so the cached framebuffers that use the name go first.
    auto purge = [&](auto matches) {
        for (auto it = m_framebuffers.begin(); it != m_framebuffers.end();) {
            if (matches(it->first)) {
                // Deleting the bound framebuffer makes GL fall back to the window. The value ~0u
                // equals no name in use, so the next comparison fails and a real bind follows.
                if (m_draw_framebuffer == it->second)
                    m_draw_framebuffer = ~0u;
                m_gl.DeleteFramebuffers(1, &it->second);
                it = m_framebuffers.erase(it);
            } else {
                ++it;
            }
        }
    };
    for (GLuint name : names.textures) {
        purge([name](const FramebufferKey& key) { return key.color == name; });
        // GL drops a deleted texture from the current context's bindings. The mirror must forget
        // it too, or a new texture given the same name would be taken for already bound.
        for (auto& bound : m_bound)
            if (bound.second == name)
                bound = {};
        m_gl.DeleteTextures(1, &name);
    }
    for (GLuint name : names.renderbuffers) {
        purge([name](const FramebufferKey& key) { return key.depth == name; });
        m_gl.DeleteRenderbuffers(1, &name);
    }
    for (GLuint name : names.buffers) {
        if (m_array_buffer == name)
            m_array_buffer = ~0u;
        m_gl.DeleteBuffers(1, &name);
    }
}

void Backend::enable(GLenum cap, bool on)
{
    // A switch not yet in the map has an unknown state, so its first use always reaches GL; after
    // that only changes do.
    auto it = m_enabled.find(cap);
    if (it != m_enabled.end() && it->second == on)
        return;
    m_enabled[cap] = on;
    if (on)
        m_gl.Enable(cap);
    else
        m_gl.Disable(cap);
}

void Backend::bind_texture(UINT unit, GLenum target, GLuint name)
{
    // Bindings belong to the active unit, so the unit is switched before anything is bound. On
    // return this unit is active, and the TexParameter and TexSubImage calls that follow rely on
    // that.
    if (m_active_unit != unit) {
        m_gl.ActiveTexture(GL_TEXTURE0 + unit);
        m_active_unit = unit;
    }
    auto& bound = m_bound[unit];
    if (bound.first == target && bound.second == name)
        return;
    // GL keeps a separate binding per target on each unit, but m_bound has one entry for both.
    // Emptying the old target keeps that single entry a full description of the unit.
    if (bound.second && bound.first != target)
        m_gl.BindTexture(bound.first, 0);
    m_gl.BindTexture(target, name);
    bound = { target, name };
}

// Creates the GL texture the first time it is needed and returns its name afterwards. Storage is
// allocated for each level and face, but the pixels stay undefined until an upload or a draw fills
// them.
GLuint Backend::ensure(GLTextureObject& texture)
{
    if (texture.name)
        return texture.name;
    GLuint name = 0;
    m_gl.GenTextures(1, &name);
    const GLenum target = texture.cube ? k_texture_cube : k_texture_2d;
    bind_texture(0, target, name);
    // Pixels that arrive as blue, green, red and alpha bytes: the unsized
    // format lets the driver keep them in that order, so that an upload is a
    // copy (for a sized GL_RGBA8 drivers keep red first, and convert each).
    const bool bgra = texture.layout != GLTextureObject::Layout::rgba;
    for (UINT level = 0; level < texture.levels; ++level) {
        // Sizes halve per level and stop at 1: a 64 x 16 texture has 2 x 1 texels at level 5,
        // where 16 >> 5 alone would give 0.
        const GLsizei w = std::max<GLsizei>(1, texture.width >> level);
        const GLsizei h = std::max<GLsizei>(1, texture.height >> level);
        for (UINT face = 0; face < (texture.cube ? 6u : 1u); ++face)
            m_gl.TexImage2D(face_target(texture, face), level, bgra ? GL_RGBA : GL_RGBA8, w, h, 0,
                            bgra ? GL_BGRA : GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    // GL expects a chain down to 1 x 1 unless told otherwise. Without this limit a texture with
    // fewer levels would count as incomplete under a mipmap filter.
    m_gl.TexParameteri(target, GL_TEXTURE_MAX_LEVEL, texture.levels - 1);
    // The fourth byte of an X8R8G8B8 texel is not alpha: the texture reads as opaque.
    if (texture.layout == GLTextureObject::Layout::bgrx)
        m_gl.TexParameteri(target, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    texture.name = name;
    // The new texture has GL's default filters and wrapping, so parameters remembered from before
    // must not be trusted by apply_sampler.
    texture.sampler_valid = false;
    return name;
}

GLuint Backend::ensure(GLBufferObject& buffer)
{
    if (buffer.name)
        return buffer.name;
    GLuint name = 0;
    m_gl.GenBuffers(1, &name);
    m_gl.BindBuffer(GL_ARRAY_BUFFER, name);
    // BindBuffer has just changed the array binding, so the mirror follows. Without this a later
    // call could skip a bind it needs.
    m_array_buffer = name;
    m_gl.BufferData(GL_ARRAY_BUFFER, buffer.size, nullptr, GL_DYNAMIC_DRAW);
    buffer.name = name;
    return name;
}

GLuint Backend::ensure(GLRenderbufferObject& buffer)
{
    if (buffer.name)
        return buffer.name;
    GLuint name = 0;
    m_gl.GenRenderbuffers(1, &name);
    m_gl.BindRenderbuffer(GL_RENDERBUFFER, name);
    // Depth buffers get 24 bits of depth and 8 of stencil whatever format was asked for. A format
    // without stencil is handled by stencil_bits in apply_fixed_states, which keeps the stencil
    // test off.
    m_gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, buffer.width, buffer.height);
    buffer.name = name;
    return name;
}

// Returns a framebuffer for this image and depth buffer, creating it on first use. A found one is
// returned without being bound, while a new one is left bound for both reading and drawing.
// Callers therefore bind the result themselves, and fetch all the names they need before setting
// separate read and draw bindings.
GLuint Backend::framebuffer(const ColorImage& color, const DepthImage* depth)
{
    const GLuint color_name = ensure(*color.texture);
    // Zero stands for no depth buffer, both in the key and in the attachment test below.
    const GLuint depth_name = depth && *depth ? ensure(*depth->buffer) : 0;
    const FramebufferKey key { color_name, color.level, color.face, depth_name };
    auto it = m_framebuffers.find(key);
    if (it != m_framebuffers.end())
        return it->second;
    GLuint name = 0;
    m_gl.GenFramebuffers(1, &name);
    m_gl.BindFramebuffer(GL_FRAMEBUFFER, name);
    m_draw_framebuffer = name;
    m_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, face_target(*color.texture, color.face),
                              color_name, color.level);
    if (depth_name)
        m_gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_name);
    const GLenum status = m_gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
    // An incomplete framebuffer is reported but still cached, so the message appears once per
    // combination and not with each draw.
    if (status != GL_FRAMEBUFFER_COMPLETE)
        trace("render target incomplete: status " + std::to_string(status));
    m_framebuffers.emplace(key, name);
    return name;
}

bool Backend::window_usable(const ColorImage& color, const DepthImage* depth)
{
    int width = 0, height = 0;
    m_context.drawable_size(width, height);
    // Window and image must match exactly, because drawing into the window maps pixels one to one
    // and evict_window copies the same area back.
    if (static_cast<UINT>(width) != color.width || static_cast<UINT>(height) != color.height)
        return false;
    // The window's depth buffer stands in for the requested one, so it must offer at least 24 bits
    // of depth and as many stencil bits. Without a depth buffer the size alone decides.
    return !depth ||
           (m_window_depth_bits >= 24 && static_cast<UINT>(m_window_stencil_bits) >= depth->stencil_bits);
}

// Moves the back buffer, and its depth buffer if there is one, from the window into their own GL
// objects. Afterwards the texture holds the current pixels and can be sampled, copied or drawn to
// like others.
void Backend::evict_window()
{
    // Moving the pointers out ends the residency at once, while the local copies keep the objects
    // alive until the blits are done.
    const std::shared_ptr<GLTextureObject> color = std::move(m_resident_color);
    const std::shared_ptr<GLRenderbufferObject> depth = std::move(m_resident_depth);
    if (!color)
        return;
    // Only texture, level and face matter to framebuffer, so the format can stay unknown; the
    // stencil count of the depth image below is likewise not read.
    const ColorImage image { color, 0, 0, color->width, color->height, D3DFMT_UNKNOWN };
    const DepthImage depth_image { depth, color->width, color->height, 0 };
    const GLuint target = framebuffer(image, depth ? &depth_image : nullptr);
    const GLint w = static_cast<GLint>(color->width), h = static_cast<GLint>(color->height);
    // The scissor also cuts blits to the draw framebuffer, so it must be off for the full area to
    // arrive.
    enable(GL_SCISSOR_TEST, false);
    m_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    m_gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
    // Source rows run from 0 to h and destination rows from h to 0. The window stores its bottom
    // row first and textures their top row first, so the image is turned over on the way.
    m_gl.BlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Depth and stencil follow the colour with the same turn, so later draws still test against
    // what was drawn in the window. GL allows no filter but GL_NEAREST for them.
    if (depth)
        m_gl.BlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
    // Binds the target for reading as well, because m_draw_framebuffer is one value that stands
    // for both binding points.
    m_gl.BindFramebuffer(GL_FRAMEBUFFER, target);
    m_draw_framebuffer = target;
}

// Decides whether drawing goes to the window or to a framebuffer object, binds it, and tells the
// caller which one and how high it is. The height lets callers turn y coordinates over for the
// window.
Backend::Target Backend::bind_targets(const BindingGroup& bindings)
{
    if (!bindings.color)
        return {};
    const ColorImage& color = bindings.color;
    const DepthImage* depth = bindings.depth ? &bindings.depth : nullptr;
    const bool swap_color = color.texture->window;
    const bool swap_depth = depth && depth->buffer->window;
    if (swap_color && m_resident_color && m_resident_color != color.texture) {
        // A new swap chain: the old one's pixels are gone with it.
        m_resident_color.reset();
        m_resident_depth.reset();
        m_fresh = true;
    }
    // The back buffer may move into the window only while m_fresh says that nothing drawn so far
    // has to be kept; later the window would lack pixels already in the texture. A depth buffer
    // must come from the swap chain too.
    if (!m_resident_color && m_fresh && swap_color && (!depth || swap_depth) && window_usable(color, depth)) {
        m_resident_color = color.texture;
        m_resident_depth = depth ? depth->buffer : nullptr;
    }
    // Once a swap chain image has been used, the frame has begun, and the window cannot become its
    // home until present sets m_fresh again.
    if (swap_color || swap_depth)
        m_fresh = false;
    if (m_resident_color) {
        const bool color_in = color.texture == m_resident_color;
        const bool depth_in = depth && depth->buffer == m_resident_depth;
        // Drawing without a depth buffer may stay in the window, since apply_fixed_states turns
        // the depth and stencil tests off then.
        if (color_in && (!depth || depth_in)) {
            if (m_draw_framebuffer != 0) {
                m_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
                m_draw_framebuffer = 0;
            }
            return { true, true, color.height };
        }
        // One of the pair is in the window and the other is not. GL cannot join the window's
        // buffers with a texture or renderbuffer in one framebuffer, so the pair is moved out.
        // When neither is in use, as with rendering to a texture, the window keeps its content.
        if (color_in || depth_in)
            evict_window();
    }
    const GLuint name = framebuffer(color, depth);
    if (m_draw_framebuffer != name) {
        m_gl.BindFramebuffer(GL_FRAMEBUFFER, name);
        m_draw_framebuffer = name;
    }
    return { true, false, color.height };
}


// Direct3D keeps filters and wrapping per stage, GL here in the texture object, so the last values
// applied are remembered in the texture itself. The texture must be bound on the active unit,
// which draw sees to just before.
void Backend::apply_sampler(GLTextureObject& texture, const DWORD* stage)
{
    static constexpr DWORD k_states[12] = {
        D3DTSS_ADDRESSU,  D3DTSS_ADDRESSV,  D3DTSS_ADDRESSW,      D3DTSS_BORDERCOLOR,
        D3DTSS_MAGFILTER, D3DTSS_MINFILTER, D3DTSS_MIPFILTER,     D3DTSS_MIPMAPLODBIAS,
        D3DTSS_MAXMIPLEVEL, D3DTSS_MAXANISOTROPY, 0, 0,
    };
    // The last two entries stay zero. They fill the array to the length that is compared with
    // texture.sampler and copied into it.
    DWORD wanted[12] = {};
    for (int i = 0; i < 10; ++i)
        wanted[i] = stage[k_states[i]];
    if (texture.sampler_valid && std::memcmp(wanted, texture.sampler, sizeof wanted) == 0)
        return;
    const GLenum target = texture.cube ? k_texture_cube : k_texture_2d;
    auto address = [&](DWORD mode) -> GLint {
        switch (mode) {
        case D3DTADDRESS_MIRROR:
            return GL_MIRRORED_REPEAT;
        case D3DTADDRESS_CLAMP:
            return GL_CLAMP_TO_EDGE;
        case D3DTADDRESS_BORDER:
            return GL_CLAMP_TO_BORDER;
        case D3DTADDRESS_MIRRORONCE:
            // Mirroring without end is the nearest mode older versions have; it differs only
            // beyond the first mirrored copy.
            return m_mirror_once ? GL_MIRROR_CLAMP_TO_EDGE : GL_MIRRORED_REPEAT;
        default:
            return GL_REPEAT;
        }
    };
    m_gl.TexParameteri(target, GL_TEXTURE_WRAP_S, address(wanted[0]));
    m_gl.TexParameteri(target, GL_TEXTURE_WRAP_T, address(wanted[1]));
    if (texture.cube)
        m_gl.TexParameteri(target, GL_TEXTURE_WRAP_R, address(wanted[2]));
    float border[4];
    color(wanted[3], border);
    m_gl.TexParameterfv(target, GL_TEXTURE_BORDER_COLOR, border);
    // Filters above linear, such as the anisotropic one, are treated as linear.
    const bool mag_linear = wanted[4] >= D3DTEXF_LINEAR;
    m_gl.TexParameteri(target, GL_TEXTURE_MAG_FILTER, mag_linear ? GL_LINEAR : GL_NEAREST);
    const bool min_linear = wanted[5] >= D3DTEXF_LINEAR;
    // GL folds the filter within a level and the one between levels into a single value. Linear
    // with D3DTEXF_POINT between levels gives GL_LINEAR_MIPMAP_NEAREST, and with no mip filter the
    // plain GL_LINEAR stays.
    GLint min = min_linear ? GL_LINEAR : GL_NEAREST;
    if (wanted[6] == D3DTEXF_POINT)
        min = min_linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    else if (wanted[6] >= D3DTEXF_LINEAR)
        min = min_linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    m_gl.TexParameteri(target, GL_TEXTURE_MIN_FILTER, min);
    // The bias is a float whose bits are stored in a DWORD, so the bits are reinterpreted and the
    // integer is not converted.
    m_gl.TexParameterf(target, GL_TEXTURE_LOD_BIAS, dword_to_float(wanted[7]));
    // D3DTSS_MAXMIPLEVEL names the most detailed level that may be used, which is GL's base level.
    // It is capped at the last level: 5 on a texture with three levels becomes 2.
    m_gl.TexParameteri(target, GL_TEXTURE_BASE_LEVEL, std::min<GLint>(wanted[8], texture.levels - 1));
    std::memcpy(texture.sampler, wanted, sizeof wanted);
    texture.sampler_valid = true;
}

void Backend::apply_fixed_states(const DrawPacket& packet, const Target& target)
{
    const BindingGroup& bindings = *packet.bindings;
    // What the fixed states depend on besides the render states; textures and
    // streams, which change with nearly every draw, play no part.
    const D3DVIEWPORT8& v = bindings.viewport;
    // Values are compared here because the binding serial also moves when a texture or stream
    // changes. The window flag and height are included, since viewport, culling and sprite origin
    // depend on where the image lives, so an eviction makes them be set again.
    const float context[] = { static_cast<float>(v.X), static_cast<float>(v.Y), static_cast<float>(v.Width),
                              static_cast<float>(v.Height), v.MinZ, v.MaxZ, static_cast<float>(target.window),
                              static_cast<float>(target.height), static_cast<float>(bool(bindings.depth)),
                              static_cast<float>(bindings.depth.stencil_bits),
                              static_cast<float>(bindings.color.format) };
    static_assert(sizeof context == sizeof m_fixed_context);
    // clear sets m_fixed_render_states to 0 to get past this test and have its masks restored.
    if (m_fixed_render_states == m_render_states.serial &&
        std::memcmp(context, m_fixed_context, sizeof context) == 0)
        return;
    m_fixed_render_states = m_render_states.serial;
    std::memcpy(m_fixed_context, context, sizeof context);
    const DWORD* rs = m_render_states.value;

    const D3DVIEWPORT8& vp = bindings.viewport;
    // GL counts window rows from the bottom. In a window 480 high, a viewport at Y 100 with height
    // 200 starts at 480 - 100 - 200 = 180; in a texture it starts at 100.
    const GLint y = target.window ? static_cast<GLint>(target.height - vp.Y - vp.Height) : static_cast<GLint>(vp.Y);
    m_gl.Viewport(vp.X, y, vp.Width, vp.Height);
    m_gl.DepthRange(vp.MinZ, vp.MaxZ);

    // The window may have a depth buffer even when Direct3D has none bound, so the binding is
    // tested along with the render state.
    const bool depth = bindings.depth && rs[D3DRS_ZENABLE] != D3DZB_FALSE;
    enable(GL_DEPTH_TEST, depth);
    m_gl.DepthFunc(compare_function(rs[D3DRS_ZFUNC]));
    m_gl.DepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);

    const bool stencil = bindings.depth.stencil_bits > 0 && rs[D3DRS_STENCILENABLE];
    enable(GL_STENCIL_TEST, stencil);
    m_gl.StencilFunc(compare_function(rs[D3DRS_STENCILFUNC]), static_cast<GLint>(rs[D3DRS_STENCILREF]),
                     rs[D3DRS_STENCILMASK]);
    m_gl.StencilOp(stencil_operation(rs[D3DRS_STENCILFAIL]), stencil_operation(rs[D3DRS_STENCILZFAIL]),
                   stencil_operation(rs[D3DRS_STENCILPASS]));
    m_gl.StencilMask(rs[D3DRS_STENCILWRITEMASK]);

    enable(GL_BLEND, rs[D3DRS_ALPHABLENDENABLE] != 0);
    const bool target_alpha = bindings.color.format != D3DFMT_X8R8G8B8 && bindings.color.format != D3DFMT_R5G6B5 &&
                              bindings.color.format != D3DFMT_X1R5G5B5;
    GLenum source = blend_factor(rs[D3DRS_SRCBLEND], target_alpha);
    GLenum destination = blend_factor(rs[D3DRS_DESTBLEND], target_alpha);
    // These two source values set both factors and override whatever the destination state says.
    if (rs[D3DRS_SRCBLEND] == D3DBLEND_BOTHSRCALPHA) {
        source = GL_SRC_ALPHA;
        destination = GL_ONE_MINUS_SRC_ALPHA;
    } else if (rs[D3DRS_SRCBLEND] == D3DBLEND_BOTHINVSRCALPHA) {
        source = GL_ONE_MINUS_SRC_ALPHA;
        destination = GL_SRC_ALPHA;
    }
    m_gl.BlendFunc(source, destination);
    m_gl.BlendEquation(blend_equation(rs[D3DRS_BLENDOP]));

    // In textures rows are stored top first: what looks clockwise on the
    // screen is counter-clockwise to GL there, and clockwise in the window.
    switch (rs[D3DRS_CULLMODE]) {
    case D3DCULL_CW:
        enable(GL_CULL_FACE, true);
        m_gl.FrontFace(target.window ? GL_CCW : GL_CW);
        m_gl.CullFace(GL_BACK);
        break;
    case D3DCULL_CCW:
        enable(GL_CULL_FACE, true);
        m_gl.FrontFace(target.window ? GL_CW : GL_CCW);
        m_gl.CullFace(GL_BACK);
        break;
    default:
        enable(GL_CULL_FACE, false);
        break;
    }

    switch (rs[D3DRS_FILLMODE]) {
    case D3DFILL_POINT:
        m_gl.PolygonMode(GL_FRONT_AND_BACK, GL_POINT);
        break;
    case D3DFILL_WIREFRAME:
        m_gl.PolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        break;
    default:
        m_gl.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        break;
    }
    m_gl.ShadeModel(rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT ? GL_FLAT : GL_SMOOTH);

    const float bias = static_cast<float>(rs[D3DRS_ZBIAS]);
    // The offset is switched separately for filled, line and point polygons, so the bias also
    // works when the fill mode is wireframe or points.
    enable(GL_POLYGON_OFFSET_FILL, bias != 0.0f);
    enable(GL_POLYGON_OFFSET_LINE, bias != 0.0f);
    enable(GL_POLYGON_OFFSET_POINT, bias != 0.0f);
    // A higher D3DRS_ZBIAS means nearer to the viewer, while a positive GL offset pushes away,
    // hence the minus signs.
    m_gl.PolygonOffset(-bias, -bias);

    const DWORD mask = rs[D3DRS_COLORWRITEENABLE];
    m_gl.ColorMask(mask & D3DCOLORWRITEENABLE_RED ? GL_TRUE : GL_FALSE,
                   mask & D3DCOLORWRITEENABLE_GREEN ? GL_TRUE : GL_FALSE,
                   mask & D3DCOLORWRITEENABLE_BLUE ? GL_TRUE : GL_FALSE,
                   mask & D3DCOLORWRITEENABLE_ALPHA ? GL_TRUE : GL_FALSE);
    enable(GL_DITHER, rs[D3DRS_DITHERENABLE] != 0);
    enable(GL_POINT_SPRITE, rs[D3DRS_POINTSPRITEENABLE] != 0);
    // Sprite coordinates start at the top of the screen.
    m_gl.PointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, target.window ? GL_UPPER_LEFT : GL_LOWER_LEFT);
    enable(GL_SCISSOR_TEST, false);
}

// Finds the program for the current states, building it on first use. The states are boiled down
// to a key of what changes the shader text; plain values such as colours and matrices stay out and
// travel as uniforms, so they cause no new program.
Backend::Program& Backend::program_for(const DrawPacket& packet, const VertexLayout& layout)
{
    const std::uint64_t serials[5] = { m_render_states.serial, m_stage_states.serial,
                                       packet.lighting->serial, packet.bindings->serial,
                                       packet.bindings->fvf };
    // When none of the five inputs has changed, the key would come out the same, so the last
    // program is returned without building one. The pointer is kept between draws, so m_programs
    // must not move its elements when it grows.
    if (m_last_program && std::memcmp(serials, m_key_serials, sizeof serials) == 0)
        return *m_last_program;

    const DWORD* rs = m_render_states.value;
    // The key starts out zeroed, and fields that have no effect stay that way. Two states that
    // differ only in, say, light kinds while lighting is off then share one program.
    ProgramKey key {};
    key.rhw = layout.rhw;
    key.has_normal = layout.normal >= 0;
    key.has_psize = layout.psize >= 0;
    key.has_diffuse = layout.diffuse >= 0;
    key.has_specular = layout.specular >= 0;
    key.texcoord_sets = static_cast<std::uint8_t>(layout.texcoord_sets);
    for (UINT set = 0; set < layout.texcoord_sets; ++set)
        key.texcoord_size[set] = static_cast<std::uint8_t>(layout.texcoord_size[set]);
    // Vertices with rhw are already transformed to the screen, so lighting, normals and point
    // scaling do not apply to them.
    if (!layout.rhw) {
        key.lighting = rs[D3DRS_LIGHTING] != 0;
        key.normalize_normals = rs[D3DRS_NORMALIZENORMALS] != 0;
        key.point_scale = rs[D3DRS_POINTSCALEENABLE] != 0;
    }
    if (key.lighting) {
        key.local_viewer = rs[D3DRS_LOCALVIEWER] != 0;
        const bool color_vertex = rs[D3DRS_COLORVERTEX] != 0;
        key.diffuse_source = material_source(rs[D3DRS_DIFFUSEMATERIALSOURCE], color_vertex);
        key.specular_source = material_source(rs[D3DRS_SPECULARMATERIALSOURCE], color_vertex);
        key.ambient_source = material_source(rs[D3DRS_AMBIENTMATERIALSOURCE], color_vertex);
        key.emissive_source = material_source(rs[D3DRS_EMISSIVEMATERIALSOURCE], color_vertex);
        const LightingGroup& lighting = *packet.lighting;
        for (UINT i = 0; i < lighting.count; ++i) {
            switch (lighting.light[i].Type) {
            case D3DLIGHT_POINT:
                key.light[i] = LightKind::point;
                break;
            case D3DLIGHT_SPOT:
                key.light[i] = LightKind::spot;
                break;
            default:
                key.light[i] = LightKind::directional;
                break;
            }
        }
    }
    key.point_sprite = rs[D3DRS_POINTSPRITEENABLE] != 0;
    UINT stages = 0;
    for (; stages < D3D8_STAGE_COUNT; ++stages) {
        const DWORD* ts = m_stage_states.value[stages];
        // The first stage that is disabled, unset or uses an operation above D3DTOP_LERP ends the
        // cascade, and stages after it are left out even if they are set.
        if (ts[D3DTSS_COLOROP] == D3DTOP_DISABLE || ts[D3DTSS_COLOROP] > D3DTOP_LERP || ts[D3DTSS_COLOROP] == 0)
            break;
        StageKey& stage = key.stage[stages];
        stage.color_op = static_cast<std::uint8_t>(ts[D3DTSS_COLOROP]);
        // The mask keeps the argument selector in the low four bits and the complement and
        // alpha-replicate flags above it.
        stage.color_arg[0] = static_cast<std::uint8_t>(ts[D3DTSS_COLORARG0] & 0x3F);
        stage.color_arg[1] = static_cast<std::uint8_t>(ts[D3DTSS_COLORARG1] & 0x3F);
        stage.color_arg[2] = static_cast<std::uint8_t>(ts[D3DTSS_COLORARG2] & 0x3F);
        stage.alpha_op = static_cast<std::uint8_t>(ts[D3DTSS_ALPHAOP] <= D3DTOP_LERP ? ts[D3DTSS_ALPHAOP] : 0);
        stage.alpha_arg[0] = static_cast<std::uint8_t>(ts[D3DTSS_ALPHAARG0] & 0x3F);
        stage.alpha_arg[1] = static_cast<std::uint8_t>(ts[D3DTSS_ALPHAARG1] & 0x3F);
        stage.alpha_arg[2] = static_cast<std::uint8_t>(ts[D3DTSS_ALPHAARG2] & 0x3F);
        stage.result_temp = (ts[D3DTSS_RESULTARG] & D3DTA_SELECTMASK) == D3DTA_TEMP;
        const auto& texture = packet.bindings->texture[stages];
        stage.texture = !texture ? StageTexture::none : texture->cube ? StageTexture::cube : StageTexture::plain;
        const DWORD index = ts[D3DTSS_TEXCOORDINDEX];
        // The state holds two numbers: the upper half says how coordinates are generated, the
        // lower half which set to use. 0x00020001 gives texgen 2 and set 1. Both are capped to
        // bound the values in the key.
        stage.texgen = static_cast<std::uint8_t>(std::min<DWORD>(index >> 16, 3));
        stage.texcoord_set = static_cast<std::uint8_t>(std::min<DWORD>(index & 0xFFFF, 7));
        const DWORD flags = ts[D3DTSS_TEXTURETRANSFORMFLAGS];
        // The low byte is the number of transformed coordinates, and the projection flag lies
        // above it.
        stage.transform_count = static_cast<std::uint8_t>(std::min<DWORD>(flags & 0xFF, 4));
        stage.projected = (flags & D3DTTFF_PROJECTED) != 0;
    }
    key.stage_count = static_cast<std::uint8_t>(stages);
    key.specular_enable = rs[D3DRS_SPECULARENABLE] != 0;
    // With the alpha test off the field stays 0, which differs from all eight comparisons since
    // they start at 1.
    if (rs[D3DRS_ALPHATESTENABLE])
        key.alpha_func = static_cast<std::uint8_t>(std::min<DWORD>(rs[D3DRS_ALPHAFUNC], D3DCMP_ALWAYS));

    auto it = m_programs.find(key);
    if (it == m_programs.end())
        it = m_programs.emplace(key, build(key)).first;
    std::memcpy(m_key_serials, serials, sizeof serials);
    m_last_program = &it->second;
    return it->second;
}

// Compiles and links the program for a key and looks up its uniforms. A failure is traced with the
// GL log and thrown after the GL objects made so far are deleted.
Backend::Program Backend::build(const ProgramKey& key)
{
    auto compile = [&](GLenum type, const std::string& source) {
        const GLuint shader = m_gl.CreateShader(type);
        const GLchar* text = source.c_str();
        m_gl.ShaderSource(shader, 1, &text, nullptr);
        m_gl.CompileShader(shader);
        GLint ok = 0;
        m_gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char log[4096] = {};
            m_gl.GetShaderInfoLog(shader, sizeof log, nullptr, log);
            trace(std::string("shader does not compile: ") + log + "\n" + source);
            m_gl.DeleteShader(shader);
            throw std::runtime_error("shader does not compile");
        }
        return shader;
    };
    const GLuint vertex = compile(GL_VERTEX_SHADER, vertex_shader_source(key));
    GLuint fragment = 0;
    try {
        fragment = compile(GL_FRAGMENT_SHADER, fragment_shader_source(key));
    } catch (...) {
        // The fragment shader failed, and the finished vertex shader belongs to no program yet, so
        // it has to be deleted here.
        m_gl.DeleteShader(vertex);
        throw;
    }
    Program program;
    program.name = m_gl.CreateProgram();
    m_gl.AttachShader(program.name, vertex);
    m_gl.AttachShader(program.name, fragment);
    // Attribute locations take effect at link time, so they are fixed before it. That gives each
    // program the same locations, and set_vertex_arrays need not know which one is in use.
    for (unsigned location = 0; attribute_name(location); ++location)
        m_gl.BindAttribLocation(program.name, location, attribute_name(location));
    m_gl.LinkProgram(program.name);
    // The shaders are still attached, so GL only marks them and frees them together with the
    // program.
    m_gl.DeleteShader(vertex);
    m_gl.DeleteShader(fragment);
    GLint ok = 0;
    m_gl.GetProgramiv(program.name, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[4096] = {};
        m_gl.GetProgramInfoLog(program.name, sizeof log, nullptr, log);
        trace(std::string("program does not link: ") + log);
        m_gl.DeleteProgram(program.name);
        throw std::runtime_error("program does not link");
    }
    const GLuint p = program.name;
    // A uniform the shader does not use gets location -1, and GL ignores uploads to it. That is
    // why upload_uniforms can set values without asking whether the program has them.
    auto at = [&](const char* name) { return m_gl.GetUniformLocation(p, name); };
    program.world_view = at("u_world_view");
    program.projection = at("u_projection");
    program.normal_matrix = at("u_normal_matrix");
    program.viewport = at("u_viewport");
    program.pixel = at("u_pixel");
    program.point = at("u_point");
    program.point_scale = at("u_point_scale");
    program.texture_matrix = at("u_texture_matrix");
    program.ambient = at("u_ambient");
    program.material_diffuse = at("u_material_diffuse");
    program.material_ambient = at("u_material_ambient");
    program.material_specular = at("u_material_specular");
    program.material_emissive = at("u_material_emissive");
    program.material_power = at("u_material_power");
    program.light_diffuse = at("u_light_diffuse");
    program.light_specular = at("u_light_specular");
    program.light_ambient = at("u_light_ambient");
    program.light_position = at("u_light_position");
    program.light_direction = at("u_light_direction");
    program.light_attenuation = at("u_light_attenuation");
    program.light_spot = at("u_light_spot");
    program.tfactor = at("u_tfactor");
    program.alpha_ref = at("u_alpha_ref");
    // Sampler units can be set only while the program is in use. m_program is updated along with
    // it, or draw would compare against the program used before.
    m_gl.UseProgram(p);
    m_program = p;
    for (unsigned stage = 0; stage < key.stage_count; ++stage) {
        // Sampler n reads texture unit n for good, matching the unit that draw binds stage n to.
        const std::string name = "u_sampler" + std::to_string(stage);
        const GLint location = at(name.c_str());
        if (location >= 0)
            m_gl.Uniform1i(location, static_cast<GLint>(stage));
    }
    return program;
}

// Brings the uniforms of the current program up to date. GL keeps them per program, so the serials
// last seen are stored in the program: one that has not been used for some draws catches up here.
// The program must already be in use.
void Backend::upload_uniforms(Program& program, const DrawPacket& packet, const Target& target)
{
    const DWORD* rs = m_render_states.value;
    const BindingGroup& bindings = *packet.bindings;
    const TransformGroup& transforms = *packet.transforms;
    const bool states_changed = program.render_states != m_render_states.serial;
    const bool transforms_changed = program.transforms != transforms.serial;
    const bool lighting_changed = program.lighting != packet.lighting->serial;

    const D3DVIEWPORT8& vp = bindings.viewport;
    // At least 1, because the size is divided by below and a viewport may be empty.
    const float width = static_cast<float>(std::max<DWORD>(vp.Width, 1));
    const float height = static_cast<float>(std::max<DWORD>(vp.Height, 1));
    // Direct3D's pixel centres sit on whole coordinates, GL's half a pixel
    // further; geometry also moves a little up and left so that centres on an
    // edge fall inside on the top and left edges only, as Direct3D fills.
    constexpr float bias = 0.5f - 1.0f / 128.0f;
    // Three groups of four floats: viewport origin and scale, pixel shift with the vertical
    // direction, and point sizes. For a viewport 640 wide the scale is 2 / 640 = 0.003125, which
    // maps 640 pixels to GL's range of -1 to 1.
    const float frame[12] = {
        static_cast<float>(vp.X), static_cast<float>(vp.Y), 2.0f / width, 2.0f / height,
        2.0f * bias / width, 2.0f * bias / height, target.window ? -1.0f : 1.0f, bias,
        dword_to_float(rs[D3DRS_POINTSIZE]), dword_to_float(rs[D3DRS_POINTSIZE_MIN]),
        dword_to_float(rs[D3DRS_POINTSIZE_MAX]), height,
    };
    // Compared by value, because the target can switch between window and texture without any of
    // the three serials changing.
    if (std::memcmp(frame, program.frame, sizeof frame) != 0) {
        m_gl.Uniform4fv(program.viewport, 1, frame);
        m_gl.Uniform4fv(program.pixel, 1, frame + 4);
        m_gl.Uniform4fv(program.point, 1, frame + 8);
        std::memcpy(program.frame, frame, sizeof frame);
    }

    if (states_changed) {
        float c[4];
        color(rs[D3DRS_TEXTUREFACTOR], c);
        m_gl.Uniform4fv(program.tfactor, 1, c);
        // The reference stays on the scale of 0 to 255 and is not divided as the colours are.
        m_gl.Uniform1f(program.alpha_ref, static_cast<float>(rs[D3DRS_ALPHAREF] & 0xFF));
        color(rs[D3DRS_AMBIENT], c);
        m_gl.Uniform4fv(program.ambient, 1, c);
        const float scale[3] = { dword_to_float(rs[D3DRS_POINTSCALE_A]), dword_to_float(rs[D3DRS_POINTSCALE_B]),
                                 dword_to_float(rs[D3DRS_POINTSCALE_C]) };
        m_gl.Uniform3fv(program.point_scale, 1, scale);
    }
    if (transforms_changed) {
        D3DMATRIX world_view;
        // World comes first because Direct3D multiplies row vectors from the left.
        multiply(transforms.world, transforms.view, world_view);
        // No transpose is asked for: Direct3D's rows are read as GL's columns, which turns its
        // row-vector product into the column-vector product of GLSL.
        m_gl.UniformMatrix4fv(program.world_view, 1, GL_FALSE, &world_view.m[0][0]);
        m_gl.UniformMatrix4fv(program.projection, 1, GL_FALSE, &transforms.projection.m[0][0]);
        float normal[9];
        inverse3(world_view, normal);
        // Here the transpose is needed. The inverse itself must reach the shader, since normals in
        // row-vector form are multiplied by the transposed inverse, which for column vectors is
        // the inverse. This keeps normals perpendicular under uneven scaling.
        m_gl.UniformMatrix3fv(program.normal_matrix, 1, GL_TRUE, normal);
        // Uploads eight matrices in one call, so transforms.texture must hold them one after
        // another.
        m_gl.UniformMatrix4fv(program.texture_matrix, 8, GL_FALSE, &transforms.texture[0].m[0][0]);
    }
    // Light positions and directions are sent in view space, so a moved camera changes them even
    // if no light did.
    if (lighting_changed || transforms_changed) {
        const LightingGroup& lighting = *packet.lighting;
        const D3DMATERIAL8& material = lighting.material;
        m_gl.Uniform4fv(program.material_diffuse, 1, &material.Diffuse.r);
        m_gl.Uniform4fv(program.material_ambient, 1, &material.Ambient.r);
        m_gl.Uniform4fv(program.material_specular, 1, &material.Specular.r);
        m_gl.Uniform4fv(program.material_emissive, 1, &material.Emissive.r);
        m_gl.Uniform1f(program.material_power, material.Power);
        // The arrays have room for eight lights, so lighting.count must not exceed that. Unused
        // entries stay zero.
        float diffuse[8][4] = {}, specular[8][4] = {}, ambient[8][4] = {}, attenuation[8][4] = {};
        float position[8][3] = {}, direction[8][3] = {}, spot[8][3] = {};
        const D3DMATRIX& v = transforms.view;
        for (UINT i = 0; i < lighting.count; ++i) {
            const D3DLIGHT8& light = lighting.light[i];
            std::memcpy(diffuse[i], &light.Diffuse, sizeof diffuse[i]);
            std::memcpy(specular[i], &light.Specular, sizeof specular[i]);
            std::memcpy(ambient[i], &light.Ambient, sizeof ambient[i]);
            const D3DVECTOR& p = light.Position;
            for (int c = 0; c < 3; ++c)
                position[i][c] = p.x * v.m[0][c] + p.y * v.m[1][c] + p.z * v.m[2][c] + v.m[3][c];
            const D3DVECTOR& d = light.Direction;
            float length = 0.0f;
            for (int c = 0; c < 3; ++c) {
                direction[i][c] = d.x * v.m[0][c] + d.y * v.m[1][c] + d.z * v.m[2][c];
                length += direction[i][c] * direction[i][c];
            }
            length = std::sqrt(length);
            // A direction of zero length is left as it is, since dividing would yield values that
            // are not numbers.
            if (length > 0.0f)
                for (float& c : direction[i])
                    c /= length;
            attenuation[i][0] = light.Attenuation0;
            attenuation[i][1] = light.Attenuation1;
            attenuation[i][2] = light.Attenuation2;
            attenuation[i][3] = light.Range;
            // Theta and Phi are full cone angles, so half of each is measured from the axis: a
            // cone of 60 degrees gives cos 30, about 0.866. Ready-made cosines can be compared
            // with a dot product.
            spot[i][0] = std::cos(light.Theta / 2.0f);
            spot[i][1] = std::cos(light.Phi / 2.0f);
            spot[i][2] = light.Falloff;
        }
        m_gl.Uniform4fv(program.light_diffuse, 8, &diffuse[0][0]);
        m_gl.Uniform4fv(program.light_specular, 8, &specular[0][0]);
        m_gl.Uniform4fv(program.light_ambient, 8, &ambient[0][0]);
        m_gl.Uniform3fv(program.light_position, 8, &position[0][0]);
        m_gl.Uniform3fv(program.light_direction, 8, &direction[0][0]);
        m_gl.Uniform4fv(program.light_attenuation, 8, &attenuation[0][0]);
        m_gl.Uniform3fv(program.light_spot, 8, &spot[0][0]);
    }
    program.render_states = m_render_states.serial;
    program.transforms = transforms.serial;
    program.lighting = packet.lighting->serial;
}

// Points the vertex attributes at the bound vertex buffer or at the packet's own vertices, and
// enables just the arrays that the layout has.
void Backend::set_vertex_arrays(const DrawPacket& packet, const VertexLayout& layout)
{
    const BindingGroup& bindings = *packet.bindings;
    const BYTE* base;
    GLsizei stride;
    // Zero unbinds the array buffer, which makes GL read the pointers as client memory. User
    // vertices depend on that, and must stay alive until the draw call has been made.
    GLuint buffer = 0;
    if (packet.user) {
        base = packet.user_vertices.data();
        stride = static_cast<GLsizei>(packet.user_stride);
    } else {
        buffer = ensure(*bindings.vertex_buffer);
        stride = static_cast<GLsizei>(bindings.stride);
        base = nullptr;
        // The base vertex counts for indexed draws only and is folded into the offsets. With base
        // vertex 100, stride 32 and a normal at byte 12 the pointer is 3212. Other draws pass
        // their start to DrawArrays instead.
        if (packet.indexed)
            base += static_cast<std::size_t>(bindings.base_vertex) * stride;
    }
    if (m_array_buffer != buffer) {
        m_gl.BindBuffer(GL_ARRAY_BUFFER, buffer);
        m_array_buffer = buffer;
    }
    unsigned wanted = 0;
    auto attribute = [&](unsigned location, int offset, GLint size, GLenum type, GLboolean normalized) {
        // A negative offset means that the layout lacks this element; its array is then switched
        // off below.
        if (offset < 0)
            return;
        wanted |= 1u << location;
        m_gl.VertexAttribPointer(location, size, type, normalized, stride, base + offset);
    };
    // Transformed vertices carry rhw as a fourth float right after x, y and z.
    attribute(attribute_position, layout.position, layout.rhw ? 4 : 3, GL_FLOAT, GL_FALSE);
    attribute(attribute_normal, layout.normal, 3, GL_FLOAT, GL_FALSE);
    attribute(attribute_psize, layout.psize, 1, GL_FLOAT, GL_FALSE);
    // A D3DCOLOR lies in memory as blue, green, red and alpha. The bytes are passed on in that
    // order, scaled to the range 0 to 1.
    attribute(attribute_diffuse, layout.diffuse, 4, GL_UNSIGNED_BYTE, GL_TRUE);
    attribute(attribute_specular, layout.specular, 4, GL_UNSIGNED_BYTE, GL_TRUE);
    for (UINT set = 0; set < layout.texcoord_sets; ++set)
        attribute(attribute_texcoord0 + set, layout.texcoord[set], static_cast<GLint>(layout.texcoord_size[set]),
                  GL_FLOAT, GL_FALSE);
    // Compares the wanted arrays with those enabled now and touches the differences. An array left
    // on from an earlier layout would keep reading through an old pointer. Locations from 13 up
    // are not covered.
    for (unsigned location = 0; location < 13; ++location) {
        const unsigned bit = 1u << location;
        if ((wanted & bit) == (m_attribute_arrays & bit))
            continue;
        if (wanted & bit)
            m_gl.EnableVertexAttribArray(location);
        else
            m_gl.DisableVertexAttribArray(location);
    }
    // Has to equal what GL has enabled, as the next call computes its changes from it.
    m_attribute_arrays = wanted;
}

// Replays one recorded draw. The order matters: the target decides how viewport and culling are
// set, the layout is part of the program key, and uniforms can be uploaded only once the program
// is in use.
void Backend::draw(const DrawPacket& packet)
{
    // First of all: a later draw carries only what changed after this one.
    packet.render_states.apply_to(m_render_states);
    packet.stage_states.apply_to(m_stage_states);
    const BindingGroup& bindings = *packet.bindings;
    const Target target = bind_targets(bindings);
    if (!target.valid)
        return;
    // The layout depends on the vertex format alone, so it is worked out again only when that
    // changes.
    if (m_last_fvf != bindings.fvf) {
        m_layout = vertex_layout(bindings.fvf);
        m_last_fvf = bindings.fvf;
    }
    apply_fixed_states(packet, target);
    Program& program = program_for(packet, m_layout);
    if (m_program != program.name) {
        m_gl.UseProgram(program.name);
        m_program = program.name;
    }
    upload_uniforms(program, packet, target);

    const DWORD(*ts)[D3D8_STAGESTATE_COUNT] = m_stage_states.value;
    for (UINT stage = 0; stage < D3D8_STAGE_COUNT; ++stage) {
        const auto& texture = bindings.texture[stage];
        if (!texture)
            continue;
        const GLuint name = ensure(*texture);
        // The bind comes before apply_sampler, which sets parameters on whatever texture is bound
        // to the active unit.
        bind_texture(stage, texture->cube ? k_texture_cube : k_texture_2d, name);
        apply_sampler(*texture, ts[stage]);
    }

    set_vertex_arrays(packet, m_layout);
    const GLenum mode = primitive_mode(packet.type);
    if (!packet.indexed) {
        // User vertices begin at the start of the packet's own array, so their first index is 0.
        m_gl.DrawArrays(mode, static_cast<GLint>(packet.user ? 0 : packet.start), static_cast<GLsizei>(packet.count));
        return;
    }
    const bool wide = (packet.user ? packet.user_index_format : bindings.index_format) == D3DFMT_INDEX32;
    const GLenum type = wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
    const std::size_t size = wide ? 4 : 2;
    if (packet.user) {
        // With no element buffer bound, GL takes the last argument as an address in client memory
        // rather than an offset.
        m_gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        m_gl.DrawElements(mode, static_cast<GLsizei>(packet.count), type, packet.user_indices.data());
        return;
    }
    // Creating the index buffer here also binds it as array buffer. That does no harm, as the
    // attribute pointers set above already remember their own buffer.
    m_gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, ensure(*bindings.index_buffer));
    // The start is counted in indices and GL wants bytes: start 300 with 16-bit indices becomes
    // offset 600.
    m_gl.DrawElements(mode, static_cast<GLsizei>(packet.count), type,
                      static_cast<const BYTE*>(nullptr) + packet.start * size);
}

// Clears the chosen buffers within the given rectangles, or within the viewport when there are
// none.
void Backend::clear(const ClearPacket& packet)
{
    const BindingGroup& bindings = *packet.bindings;
    const Target target = bind_targets(bindings);
    if (!target.valid)
        return;
    GLbitfield mask = 0;
    if (packet.flags & D3DCLEAR_TARGET) {
        float c[4];
        color(packet.color, c);
        m_gl.ClearColor(c[0], c[1], c[2], c[3]);
        // GL applies the write masks to clears as well, while a Direct3D clear ignores them, so
        // the masks are opened here and for depth and stencil below.
        m_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (packet.flags & D3DCLEAR_ZBUFFER) {
        m_gl.ClearDepth(std::clamp(packet.z, 0.0f, 1.0f));
        m_gl.DepthMask(GL_TRUE);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (packet.flags & D3DCLEAR_STENCIL) {
        m_gl.ClearStencil(static_cast<GLint>(packet.stencil));
        m_gl.StencilMask(0xFFFFFFFF);
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    m_fixed_render_states = 0; // the masks are set again by the next draw
    const D3DVIEWPORT8& vp = bindings.viewport;
    const LONG vx1 = static_cast<LONG>(vp.X), vy1 = static_cast<LONG>(vp.Y);
    const LONG vx2 = vx1 + static_cast<LONG>(vp.Width), vy2 = vy1 + static_cast<LONG>(vp.Height);
    std::vector<D3DRECT> rects = packet.rects;
    if (rects.empty())
        rects.push_back({ vx1, vy1, vx2, vy2 });
    for (const D3DRECT& r : rects) {
        // Rectangles are cut to the viewport, and one that lies outside it ends up empty and is
        // skipped.
        const LONG x1 = std::max(r.x1, vx1), y1 = std::max(r.y1, vy1);
        const LONG x2 = std::min(r.x2, vx2), y2 = std::min(r.y2, vy2);
        if (x2 <= x1 || y2 <= y1)
            continue;
        // A clear of the whole target needs no scissor, and is faster without.
        const bool whole = x1 == 0 && y1 == 0 && static_cast<UINT>(x2) == bindings.color.width &&
                           static_cast<UINT>(y2) == bindings.color.height;
        enable(GL_SCISSOR_TEST, !whole);
        if (!whole)
            m_gl.Scissor(x1, target.window ? static_cast<LONG>(target.height) - y2 : y1, x2 - x1, y2 - y1);
        m_gl.Clear(mask);
    }
    // The scissor is on only while rectangles are cleared, so later draws and blits are not cut.
    enable(GL_SCISSOR_TEST, false);
}

// Shows the back buffer. If it already lives in the window, a swap is enough; otherwise it is
// copied there first, and stretched when the sizes differ.
void Backend::present(const ColorImage& back_buffer, const RECT* source, const RECT* destination)
{
    if (!back_buffer)
        return;
    const bool resident = m_resident_color == back_buffer.texture;
    if (resident && !source && !destination) {
        // The window keeps being the back buffer's home.
        m_context.swap_buffers();
        m_gl.Flush();
        return;
    }
    {
        // A partial or scaled present needs the image as a source apart from the window it is
        // drawn into, so it moves to its texture first.
        if (resident)
            evict_window();
        const GLuint read = framebuffer(back_buffer, nullptr);
        int width = 0, height = 0;
        m_context.drawable_size(width, height);
        const RECT s = source ? *source
                              : RECT { 0, 0, static_cast<LONG>(back_buffer.width), static_cast<LONG>(back_buffer.height) };
        const RECT d = destination ? *destination : RECT { 0, 0, width, height };
        m_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, read);
        m_gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        enable(GL_SCISSOR_TEST, false);
        // Equal sizes copy pixel by pixel; GL_LINEAR smooths the image only when it is really
        // stretched.
        const bool same_size = s.right - s.left == d.right - d.left && s.bottom - s.top == d.bottom - d.top;
        // The window's rows run bottom first: turn the image over.
        m_gl.BlitFramebuffer(s.left, s.top, s.right, s.bottom, d.left, height - d.top, d.right, height - d.bottom,
                             GL_COLOR_BUFFER_BIT, same_size ? GL_NEAREST : GL_LINEAR);
        m_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        m_draw_framebuffer = 0;
        m_context.swap_buffers();
    }
    m_gl.Flush();
    // What the back buffer held is undefined now: the next frame may start in
    // the window.
    m_fresh = true;
}

void Backend::upload(GLTextureObject& texture, UINT level, UINT face, const RECT& rect, const BYTE* rgba)
{
    // While the image lives in the window its texture is out of date. Writing there would leave
    // the new pixels unseen, and a later eviction would overwrite them.
    if (m_resident_color.get() == &texture)
        evict_window();
    const GLuint name = ensure(texture);
    bind_texture(0, texture.cube ? k_texture_cube : k_texture_2d, name);
    // The source rows must follow each other without gaps, as many pixels wide as the rectangle.
    m_gl.TexSubImage2D(face_target(texture, face), level, rect.left, rect.top, rect.right - rect.left,
                       rect.bottom - rect.top, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}

// Like upload, but for blue-first pixels taken from a larger image: first points at the
// rectangle's top left pixel and row_pixels is the full width of a source row. A 16-wide rectangle
// out of a 256-wide image passes 256, so GL skips 240 pixels after each row.
void Backend::upload_bgra(GLTextureObject& texture, UINT level, UINT face, const RECT& rect, const BYTE* first,
                          UINT row_pixels)
{
    if (m_resident_color.get() == &texture)
        evict_window();
    const GLuint name = ensure(texture);
    bind_texture(0, texture.cube ? k_texture_cube : k_texture_2d, name);
    m_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(row_pixels));
    m_gl.TexSubImage2D(face_target(texture, face), level, rect.left, rect.top, rect.right - rect.left,
                       rect.bottom - rect.top, GL_BGRA, GL_UNSIGNED_BYTE, first);
    // The row length is global GL state. Left set, it would make the next upload read its packed
    // rows with this stride.
    m_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void Backend::upload(GLBufferObject& buffer, UINT offset, UINT size, const BYTE* data)
{
    // The first upload creates the storage at the buffer's full size. After that only the given
    // range is replaced, so offset + size must stay within it.
    const GLuint name = ensure(buffer);
    if (m_array_buffer != name) {
        m_gl.BindBuffer(GL_ARRAY_BUFFER, name);
        m_array_buffer = name;
    }
    m_gl.BufferSubData(GL_ARRAY_BUFFER, offset, size, data);
}

// Copies a rectangle between two images at the same size. Both have their top row first once any
// window content has been moved out, so no turn is needed.
void Backend::copy(const ColorImage& from, const RECT& rect, const ColorImage& to, POINT at)
{
    if (m_resident_color && (m_resident_color == from.texture || m_resident_color == to.texture))
        evict_window();
    // Both names are fetched before the two bindings are set, because creating a framebuffer binds
    // it for reading and drawing alike.
    const GLuint read = framebuffer(from, nullptr);
    const GLuint draw = framebuffer(to, nullptr);
    m_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, read);
    m_gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
    enable(GL_SCISSOR_TEST, false);
    const GLint w = rect.right - rect.left, h = rect.bottom - rect.top;
    m_gl.BlitFramebuffer(rect.left, rect.top, rect.right, rect.bottom, at.x, at.y, at.x + w, at.y + h,
                         GL_COLOR_BUFFER_BIT, GL_NEAREST);
    m_gl.BindFramebuffer(GL_FRAMEBUFFER, draw);
    m_draw_framebuffer = draw;
}

// Returns the rectangle as tightly packed red, green, blue and alpha bytes, top row first,
// wherever the image lives. Reading from the window does not evict it, so the following draws can
// stay there.
std::vector<BYTE> Backend::read(const ColorImage& image, const RECT& rect)
{
    const GLsizei w = rect.right - rect.left, h = rect.bottom - rect.top;
    std::vector<BYTE> rgba(static_cast<std::size_t>(w) * h * 4);
    if (m_resident_color == image.texture) {
        // The window's rows run bottom first.
        m_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        m_draw_framebuffer = 0;
        // The lowest row wanted comes first in the window: with a height of 480 and a rectangle
        // ending at 100, reading starts at row 380.
        m_gl.ReadPixels(rect.left, static_cast<GLint>(image.height) - rect.bottom, w, h, GL_RGBA, GL_UNSIGNED_BYTE,
                        rgba.data());
        const std::size_t row = static_cast<std::size_t>(w) * 4;
        // Swaps rows from the outside inwards to put the top one first. With an odd height the
        // middle row is already in place.
        for (GLsizei top = 0, bottom = h - 1; top < bottom; ++top, --bottom)
            std::swap_ranges(rgba.begin() + top * row, rgba.begin() + (top + 1) * row, rgba.begin() + bottom * row);
        return rgba;
    }
    const GLuint name = framebuffer(image, nullptr);
    m_gl.BindFramebuffer(GL_FRAMEBUFFER, name);
    m_draw_framebuffer = name;
    // Textures already store their top row first, so neither the start row nor the result needs
    // turning.
    m_gl.ReadPixels(rect.left, rect.top, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
}

}
