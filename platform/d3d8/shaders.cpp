#include "platform/d3d8/shaders.h"

#include <string_view>

namespace d3d8 {
namespace {

template <class... Parts>
void line(std::string& out, Parts&&... parts)
{
    (out.append(parts), ...);
    out.push_back('\n');
}

std::string number(unsigned value) { return std::to_string(value); }

std::string color_source(ColorSource source, const ProgramKey& key, const char* material)
{
    if (source == ColorSource::diffuse && key.has_diffuse)
        return "a_diffuse.bgra";
    if (source == ColorSource::specular && key.has_specular)
        return "a_specular.bgra";
    return material;
}

// The texture coordinate input of a stage as Direct3D feeds it to the
// texture transform: missing components after the last given one become 1
// then 0.
std::string texcoord_input(const ProgramKey& key, const StageKey& stage)
{
    switch (stage.texgen) {
    case 1:
        return "vec4(normal, 1.0)";
    case 2:
        return "vec4(eye.xyz, 1.0)";
    case 3:
        return "vec4(reflect(normalize(eye.xyz), safe_normalize(normal)), 1.0)";
    default:
        break;
    }
    if (stage.texcoord_set >= key.texcoord_sets)
        return "vec4(0.0, 0.0, 0.0, 1.0)";
    const std::string a = "a_tex" + number(stage.texcoord_set);
    if (!stage.transform_count)
        return a;
    switch (key.texcoord_size[stage.texcoord_set]) {
    case 1:
        return "vec4(" + a + ".x, 1.0, 0.0, 0.0)";
    case 2:
        return "vec4(" + a + ".xy, 1.0, 0.0)";
    case 3:
        return "vec4(" + a + ".xyz, 1.0)";
    default:
        return a;
    }
}

void write_lighting(std::string& out, const ProgramKey& key)
{
    line(out, "    vec4 m_diffuse = ", color_source(key.diffuse_source, key, "u_material_diffuse"), ";");
    line(out, "    vec4 m_ambient = ", color_source(key.ambient_source, key, "u_material_ambient"), ";");
    line(out, "    vec4 m_specular = ", color_source(key.specular_source, key, "u_material_specular"), ";");
    line(out, "    vec4 m_emissive = ", color_source(key.emissive_source, key, "u_material_emissive"), ";");
    line(out, "    vec3 ambient_sum = u_ambient.rgb;");
    line(out, "    vec3 diffuse_sum = vec3(0.0);");
    line(out, "    vec3 specular_sum = vec3(0.0);");
    line(out, "    vec3 to_viewer = ", key.local_viewer ? "-safe_normalize(eye.xyz)" : "vec3(0.0, 0.0, -1.0)", ";");
    for (unsigned i = 0; i < 8; ++i) {
        const LightKind kind = key.light[i];
        if (kind == LightKind::none)
            continue;
        const std::string n = "[" + number(i) + "]";
        line(out, "    {");
        if (kind == LightKind::directional) {
            line(out, "        vec3 l = -u_light_direction", n, ";");
            line(out, "        float att = 1.0;");
        } else {
            line(out, "        vec3 d = u_light_position", n, " - eye.xyz;");
            line(out, "        float dist = length(d);");
            line(out, "        vec3 l = dist > 0.0 ? d / dist : vec3(0.0, 0.0, 1.0);");
            line(out, "        vec4 k = u_light_attenuation", n, ";");
            line(out, "        float att = dist <= k.w ? 1.0 / (k.x + k.y * dist + k.z * dist * dist) : 0.0;");
            if (kind == LightKind::spot) {
                line(out, "        vec3 s = u_light_spot", n, ";");
                line(out, "        float rho = dot(-l, u_light_direction", n, ");");
                line(out, "        att *= rho > s.x ? 1.0 : (rho <= s.y ? 0.0 : "
                          "pow((rho - s.y) / (s.x - s.y), s.z));");
            }
        }
        line(out, "        ambient_sum += u_light_ambient", n, ".rgb * att;");
        line(out, "        diffuse_sum += u_light_diffuse", n, ".rgb * (max(dot(normal, l), 0.0) * att);");
        line(out, "        float ndh = dot(normal, safe_normalize(l + to_viewer));");
        line(out, "        if (ndh > 0.0)");
        line(out, "            specular_sum += u_light_specular", n, ".rgb * (pow(ndh, u_material_power) * att);");
        line(out, "    }");
    }
    line(out, "    diffuse = vec4(m_emissive.rgb + m_ambient.rgb * ambient_sum + m_diffuse.rgb * diffuse_sum, "
              "m_diffuse.a);");
    line(out, "    specular = vec4(m_specular.rgb * specular_sum, m_specular.a);");
}

std::string argument(unsigned arg, unsigned stage)
{
    std::string base;
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE:
        base = "diffuse";
        break;
    case D3DTA_CURRENT:
        base = stage == 0 ? "diffuse" : "current";
        break;
    case D3DTA_TEXTURE:
        base = "tex";
        break;
    case D3DTA_TFACTOR:
        base = "u_tfactor";
        break;
    case D3DTA_SPECULAR:
        base = "specular";
        break;
    case D3DTA_TEMP:
        base = "temp";
        break;
    default:
        base = "vec4(0.0)";
        break;
    }
    if (arg & D3DTA_ALPHAREPLICATE)
        base = "vec4(" + base + ".a)";
    if (arg & D3DTA_COMPLEMENT)
        base = "(vec4(1.0) - " + base + ")";
    return base;
}

// The result of a colour operation (rgb) or alpha operation (a) over the
// arguments a0, a1 and a2 of the stage.
std::string operation(unsigned op, const char* c, const std::string& passthrough)
{
    const std::string s = c;
    const std::string a0 = "a0" + s, a1 = "a1" + s, a2 = "a2" + s;
    switch (op) {
    case D3DTOP_SELECTARG1:
        return a1;
    case D3DTOP_SELECTARG2:
        return a2;
    case D3DTOP_MODULATE:
        return a1 + " * " + a2;
    case D3DTOP_MODULATE2X:
        return a1 + " * " + a2 + " * 2.0";
    case D3DTOP_MODULATE4X:
        return a1 + " * " + a2 + " * 4.0";
    case D3DTOP_ADD:
        return a1 + " + " + a2;
    case D3DTOP_ADDSIGNED:
        return a1 + " + " + a2 + " - 0.5";
    case D3DTOP_ADDSIGNED2X:
        return "(" + a1 + " + " + a2 + " - 0.5) * 2.0";
    case D3DTOP_SUBTRACT:
        return a1 + " - " + a2;
    case D3DTOP_ADDSMOOTH:
        return a1 + " + " + a2 + " - " + a1 + " * " + a2;
    case D3DTOP_BLENDDIFFUSEALPHA:
        return "mix(" + a2 + ", " + a1 + ", diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA:
        return "mix(" + a2 + ", " + a1 + ", tex.a)";
    case D3DTOP_BLENDFACTORALPHA:
        return "mix(" + a2 + ", " + a1 + ", u_tfactor.a)";
    case D3DTOP_BLENDCURRENTALPHA:
        return "mix(" + a2 + ", " + a1 + ", current.a)";
    case D3DTOP_BLENDTEXTUREALPHAPM:
        return a1 + " + " + a2 + " * (1.0 - tex.a)";
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
        return s == ".rgb" ? "a1.rgb + a1.a * a2.rgb" : a1;
    case D3DTOP_MODULATECOLOR_ADDALPHA:
        return s == ".rgb" ? "a1.rgb * a2.rgb + vec3(a1.a)" : a1;
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
        return s == ".rgb" ? "(1.0 - a1.a) * a2.rgb + a1.rgb" : a1;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
        return s == ".rgb" ? "(vec3(1.0) - a1.rgb) * a2.rgb + vec3(a1.a)" : a1;
    case D3DTOP_MULTIPLYADD:
        return a0 + " + " + a1 + " * " + a2;
    case D3DTOP_LERP:
        return "mix(" + a2 + ", " + a1 + ", " + a0 + ")";
    default:
        return passthrough;
    }
}

void write_stage(std::string& out, const ProgramKey& key, unsigned index)
{
    const StageKey& stage = key.stage[index];
    const std::string n = number(index);
    line(out, "    {");
    // Point sprites spread (0, 0) to (1, 1) over every sprite, on every stage.
    const std::string coord = key.point_sprite ? "vec4(gl_PointCoord, 0.0, 1.0)" : "gl_TexCoord[" + n + "]";
    if (stage.texture == StageTexture::none) {
        line(out, "        vec4 tex = vec4(1.0);");
    } else if (stage.texture == StageTexture::cube) {
        line(out, "        vec4 tex = textureCube(u_sampler", n, ", ", coord, ".xyz);");
    } else if (stage.projected && stage.transform_count >= 2 && !key.point_sprite) {
        const std::string w = coord + "." + std::string(1, "xyzw"[stage.transform_count - 1]);
        line(out, "        vec4 tex = texture2D(u_sampler", n, ", ", coord, ".xy / ", w, ");");
    } else {
        line(out, "        vec4 tex = texture2D(u_sampler", n, ", ", coord, ".xy);");
    }
    line(out, "        vec4 a0 = ", argument(stage.color_arg[0], index), ";");
    line(out, "        vec4 a1 = ", argument(stage.color_arg[1], index), ";");
    line(out, "        vec4 a2 = ", argument(stage.color_arg[2], index), ";");
    line(out, "        vec4 result;");
    if (stage.color_op == D3DTOP_DOTPRODUCT3) {
        line(out, "        result = vec4(clamp(4.0 * dot(a1.rgb - 0.5, a2.rgb - 0.5), 0.0, 1.0));");
    } else {
        line(out, "        result.rgb = clamp(", operation(stage.color_op, ".rgb", "current.rgb"), ", 0.0, 1.0);");
        line(out, "        a0 = ", argument(stage.alpha_arg[0], index), ";");
        line(out, "        a1 = ", argument(stage.alpha_arg[1], index), ";");
        line(out, "        a2 = ", argument(stage.alpha_arg[2], index), ";");
        const unsigned alpha_op = stage.alpha_op == D3DTOP_DISABLE ? 0 : stage.alpha_op;
        line(out, "        result.a = clamp(", operation(alpha_op, ".a", "current.a"), ", 0.0, 1.0);");
    }
    line(out, "        ", stage.result_temp ? "temp" : "current", " = result;");
    line(out, "    }");
}

const char* compare(unsigned func)
{
    switch (func) {
    case D3DCMP_NEVER:
        return "false";
    case D3DCMP_LESS:
        return "alpha < u_alpha_ref";
    case D3DCMP_EQUAL:
        return "alpha == u_alpha_ref";
    case D3DCMP_LESSEQUAL:
        return "alpha <= u_alpha_ref";
    case D3DCMP_GREATER:
        return "alpha > u_alpha_ref";
    case D3DCMP_NOTEQUAL:
        return "alpha != u_alpha_ref";
    case D3DCMP_GREATEREQUAL:
        return "alpha >= u_alpha_ref";
    default:
        return "true";
    }
}

}

std::size_t ProgramKeyHash::operator()(const ProgramKey& key) const
{
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(&key), sizeof key));
}

const char* attribute_name(unsigned location)
{
    static const char* const k_names[] = {
        "a_position", "a_normal", "a_psize", "a_diffuse", "a_specular", "a_tex0", "a_tex1",
        "a_tex2",     "a_tex3",   "a_tex4",  "a_tex5",    "a_tex6",     "a_tex7",
    };
    return location < std::size(k_names) ? k_names[location] : nullptr;
}

std::string vertex_shader_source(const ProgramKey& key)
{
    std::string out;
    line(out, "#version 120");
    line(out, "attribute vec4 a_position;");
    line(out, "attribute vec3 a_normal;");
    line(out, "attribute float a_psize;");
    line(out, "attribute vec4 a_diffuse;");
    line(out, "attribute vec4 a_specular;");
    for (unsigned set = 0; set < key.texcoord_sets; ++set)
        line(out, "attribute vec4 a_tex", number(set), ";");
    line(out, "uniform mat4 u_world_view;");
    line(out, "uniform mat4 u_projection;");
    line(out, "uniform mat3 u_normal_matrix;");
    line(out, "uniform vec4 u_viewport;"); // x, y, 2 / width, 2 / height
    // The shift from Direct3D's pixel centres to GL's in clip units (x, y),
    // 1 when rows are stored top first (textures) or -1 when bottom first (the
    // window), and the shift in pixels.
    line(out, "uniform vec4 u_pixel;");
    line(out, "uniform vec4 u_point;");    // size, minimum, maximum, viewport height
    line(out, "uniform vec3 u_point_scale;");
    line(out, "uniform mat4 u_texture_matrix[8];");
    line(out, "uniform vec4 u_ambient;");
    line(out, "uniform vec4 u_material_diffuse;");
    line(out, "uniform vec4 u_material_ambient;");
    line(out, "uniform vec4 u_material_specular;");
    line(out, "uniform vec4 u_material_emissive;");
    line(out, "uniform float u_material_power;");
    line(out, "uniform vec4 u_light_diffuse[8];");
    line(out, "uniform vec4 u_light_specular[8];");
    line(out, "uniform vec4 u_light_ambient[8];");
    line(out, "uniform vec3 u_light_position[8];");
    line(out, "uniform vec3 u_light_direction[8];");
    line(out, "uniform vec4 u_light_attenuation[8];"); // constant, linear, quadratic, range
    line(out, "uniform vec3 u_light_spot[8];");        // cos(theta / 2), cos(phi / 2), falloff
    line(out, "vec3 safe_normalize(vec3 v) { float l = length(v); return l > 0.0 ? v / l : v; }");
    line(out, "void main() {");
    line(out, "    vec4 diffuse = ", key.has_diffuse ? "a_diffuse.bgra" : "vec4(1.0)", ";");
    line(out, "    vec4 specular = ", key.has_specular ? "a_specular.bgra" : "vec4(0.0)", ";");
    line(out, "    float size = ", key.has_psize ? "a_psize" : "u_point.x", ";");
    if (key.rhw) {
        // Screen positions: pixel centres sit on whole coordinates.
        line(out, "    vec4 eye = vec4(0.0, 0.0, 0.0, 1.0);");
        line(out, "    vec3 normal = vec3(0.0);");
        line(out, "    float w = a_position.w != 0.0 ? 1.0 / a_position.w : 1.0;");
        line(out, "    vec2 ndc = (a_position.xy + u_pixel.w - u_viewport.xy) * u_viewport.zw - 1.0;");
        line(out, "    ndc.y *= u_pixel.z;");
        line(out, "    gl_Position = vec4(ndc * w, (2.0 * a_position.z - 1.0) * w, w);");
    } else {
        line(out, "    vec4 eye = u_world_view * vec4(a_position.xyz, 1.0);");
        line(out, "    vec4 clip = u_projection * eye;");
        // Direct3D clips depth to [0, w] and puts pixel centres on whole
        // coordinates.
        line(out, "    gl_Position = vec4(clip.x + clip.w * u_pixel.x, u_pixel.z * (-clip.y + clip.w * u_pixel.y), "
                  "2.0 * clip.z - clip.w, clip.w);");
        line(out, "    vec3 normal = u_normal_matrix * ", key.has_normal ? "a_normal" : "vec3(0.0)", ";");
        if (key.normalize_normals)
            line(out, "    normal = safe_normalize(normal);");
        if (key.lighting)
            write_lighting(out, key);
        if (key.point_scale) {
            line(out, "    float de = length(eye.xyz);");
            line(out, "    float k = u_point_scale.x + u_point_scale.y * de + u_point_scale.z * de * de;");
            line(out, "    size = u_point.w * size * (k > 0.0 ? sqrt(1.0 / k) : 1.0);");
        }
    }
    line(out, "    gl_PointSize = clamp(size, u_point.y, u_point.z);");
    line(out, "    gl_FrontColor = clamp(diffuse, 0.0, 1.0);");
    line(out, "    gl_FrontSecondaryColor = clamp(specular, 0.0, 1.0);");
    for (unsigned s = 0; s < key.stage_count; ++s) {
        const StageKey& stage = key.stage[s];
        if (stage.texture == StageTexture::none)
            continue;
        const std::string n = number(s);
        line(out, "    {");
        line(out, "        vec4 t = ", texcoord_input(key, stage), ";");
        if (stage.transform_count && !key.rhw)
            line(out, "        t = u_texture_matrix[", n, "] * t;");
        line(out, "        gl_TexCoord[", n, "] = t;");
        line(out, "    }");
    }
    line(out, "}");
    return out;
}

std::string fragment_shader_source(const ProgramKey& key)
{
    std::string out;
    line(out, "#version 120");
    for (unsigned s = 0; s < key.stage_count; ++s) {
        if (key.stage[s].texture == StageTexture::plain)
            line(out, "uniform sampler2D u_sampler", number(s), ";");
        else if (key.stage[s].texture == StageTexture::cube)
            line(out, "uniform samplerCube u_sampler", number(s), ";");
    }
    line(out, "uniform vec4 u_tfactor;");
    line(out, "uniform float u_alpha_ref;");
    line(out, "void main() {");
    line(out, "    vec4 diffuse = gl_Color;");
    line(out, "    vec4 specular = gl_SecondaryColor;");
    line(out, "    vec4 current = diffuse;");
    line(out, "    vec4 temp = vec4(0.0);");
    for (unsigned s = 0; s < key.stage_count; ++s)
        write_stage(out, key, s);
    line(out, "    vec4 color = current;");
    if (key.specular_enable)
        line(out, "    color.rgb = clamp(color.rgb + specular.rgb, 0.0, 1.0);");
    if (key.alpha_func && key.alpha_func != D3DCMP_ALWAYS) {
        line(out, "    float alpha = floor(color.a * 255.0 + 0.5);");
        line(out, "    if (!(", compare(key.alpha_func), ")) discard;");
    }
    line(out, "    gl_FragColor = color;");
    line(out, "}");
    return out;
}

}
