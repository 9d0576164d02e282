#include "platform/d3d8/state.h"

#include <algorithm>
#include <utility>

namespace d3d8 {

void Garbage::texture(unsigned name)
{
    std::lock_guard guard(m_mutex);
    m_names.textures.push_back(name);
}

void Garbage::buffer(unsigned name)
{
    std::lock_guard guard(m_mutex);
    m_names.buffers.push_back(name);
}

void Garbage::renderbuffer(unsigned name)
{
    std::lock_guard guard(m_mutex);
    m_names.renderbuffers.push_back(name);
}

Garbage::Names Garbage::take()
{
    std::lock_guard guard(m_mutex);
    return std::exchange(m_names, {});
}

GLTextureObject::~GLTextureObject()
{
    if (name)
        garbage->texture(name);
}

GLBufferObject::~GLBufferObject()
{
    if (name)
        garbage->buffer(name);
}

GLRenderbufferObject::~GLRenderbufferObject()
{
    if (name)
        garbage->renderbuffer(name);
}

std::uint64_t next_serial()
{
    static std::atomic<std::uint64_t> s_serial { 0 };
    return ++s_serial;
}

D3DMATRIX identity_matrix()
{
    D3DMATRIX m = {};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

void default_render_states(RenderStateGroup& group, bool depth_enabled)
{
    DWORD* v = group.value;
    std::fill(v, v + D3D8_RENDERSTATE_COUNT, 0);
    v[D3DRS_ZENABLE] = depth_enabled ? D3DZB_TRUE : D3DZB_FALSE;
    v[D3DRS_FILLMODE] = D3DFILL_SOLID;
    v[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    v[D3DRS_ZWRITEENABLE] = TRUE;
    v[D3DRS_LASTPIXEL] = TRUE;
    v[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    v[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    v[D3DRS_CULLMODE] = D3DCULL_CCW;
    v[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    v[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    v[D3DRS_FOGEND] = float_to_dword(1.0f);
    v[D3DRS_FOGDENSITY] = float_to_dword(1.0f);
    v[D3DRS_STENCILFAIL] = D3DSTENCILOP_KEEP;
    v[D3DRS_STENCILZFAIL] = D3DSTENCILOP_KEEP;
    v[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    v[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    v[D3DRS_STENCILMASK] = 0xFFFFFFFF;
    v[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
    v[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
    v[D3DRS_CLIPPING] = TRUE;
    v[D3DRS_LIGHTING] = TRUE;
    v[D3DRS_COLORVERTEX] = TRUE;
    v[D3DRS_LOCALVIEWER] = TRUE;
    v[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    v[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    v[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
    v[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
    v[D3DRS_POINTSIZE] = float_to_dword(1.0f);
    v[D3DRS_POINTSIZE_MIN] = float_to_dword(0.0f);
    v[D3DRS_POINTSCALE_A] = float_to_dword(1.0f);
    v[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
    v[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
    v[D3DRS_PATCHSEGMENTS] = float_to_dword(1.0f);
    v[D3DRS_POINTSIZE_MAX] = float_to_dword(64.0f);
    v[D3DRS_COLORWRITEENABLE] = 0xF;
    v[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
}

void default_stage_states(StageStateGroup& group)
{
    for (DWORD stage = 0; stage < D3D8_STAGE_COUNT; ++stage) {
        DWORD* v = group.value[stage];
        std::fill(v, v + D3D8_STAGESTATE_COUNT, 0);
        v[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        v[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        v[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        v[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        v[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        v[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        v[D3DTSS_TEXCOORDINDEX] = stage;
        v[D3DTSS_ADDRESSU] = D3DTADDRESS_WRAP;
        v[D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
        v[D3DTSS_ADDRESSW] = D3DTADDRESS_WRAP;
        v[D3DTSS_MAGFILTER] = D3DTEXF_POINT;
        v[D3DTSS_MINFILTER] = D3DTEXF_POINT;
        v[D3DTSS_MIPFILTER] = D3DTEXF_NONE;
        v[D3DTSS_MAXANISOTROPY] = 1;
        v[D3DTSS_COLORARG0] = D3DTA_CURRENT;
        v[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        v[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    }
}

VertexLayout vertex_layout(DWORD fvf)
{
    VertexLayout layout;
    UINT offset = 0;
    switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ:
        layout.position = 0;
        offset = 12;
        break;
    case D3DFVF_XYZRHW:
        layout.position = 0;
        layout.rhw = true;
        offset = 16;
        break;
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5:
        layout.position = 0;
        offset = 12 + 4 * (((fvf & D3DFVF_POSITION_MASK) - D3DFVF_XYZB1) / 2 + 1);
        break;
    default:
        break;
    }
    auto take = [&](DWORD bit, int& field, UINT size) {
        if (fvf & bit) {
            field = static_cast<int>(offset);
            offset += size;
        }
    };
    take(D3DFVF_NORMAL, layout.normal, 12);
    take(D3DFVF_PSIZE, layout.psize, 4);
    take(D3DFVF_DIFFUSE, layout.diffuse, 4);
    take(D3DFVF_SPECULAR, layout.specular, 4);
    layout.texcoord_sets = std::min<UINT>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, 8);
    for (UINT set = 0; set < layout.texcoord_sets; ++set) {
        static constexpr UINT k_sizes[4] = { 2, 3, 4, 1 };
        const UINT size = k_sizes[(fvf >> (16 + set * 2)) & 3];
        layout.texcoord[set] = static_cast<int>(offset);
        layout.texcoord_size[set] = size;
        offset += size * 4;
    }
    layout.stride = offset;
    return layout;
}

UINT vertex_count(D3DPRIMITIVETYPE type, UINT primitive_count)
{
    switch (type) {
    case D3DPT_POINTLIST:
        return primitive_count;
    case D3DPT_LINELIST:
        return primitive_count * 2;
    case D3DPT_LINESTRIP:
        return primitive_count + 1;
    case D3DPT_TRIANGLELIST:
        return primitive_count * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        return primitive_count + 2;
    }
    return 0;
}

}
