/*
 * Loads a model from the text form of the X format into a tree of frame objects, then draws it and
 * tests rays against it. load_definition() hands the file's text to parse_text(), whose readers
 * fill vertices, faces and materials; build() then turns those into renderer buffers and records,
 * and the bounds are taken last. The readers run on the loaded object, which owns the scan
 * position, the file version and the named materials, and they write into whichever frame is
 * passed as "into". For drawing, render() has to set the world transform before draw() issues the
 * model, and draw() repeats that pair for nested frames. pick() works on the faces kept in memory,
 * not on the renderer's buffers.
 */
#include "yarro3d/core/object3dx.h"

#include "yarro3d/core/accessors.h"
#include "yarro3d/core/engine.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/core/trace_line.h"
#include "yarro3d/cal3d/vector_ops.h"
#include "yarro3d/render/effect.h"
#include "yarro3d/render/file.h"
#include "yarro3d/render/renderer.h"
#include "yarro3d/render/texture_library.h"

#include "platform/d3d8/d3dx8math.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace yarro3d {

namespace {

/// 10^-n for n fraction digits.
const float fraction_powers[15] = { 1e-1f, 1e-2f, 1e-3f, 1e-4f, 1e-5f, 1e-6f, 1e-7f, 1e-8f, 1e-9f, 1e-10f, 1e-11f,
                                    1e-12f, 1e-13f, 1e-14f, 1e-15f };
/// Only this many fraction digits fit one 32-bit integer; the rest are read and ignored.
constexpr int counted_fraction_digits = 9;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Changes the letters A to Z only, so the result does not depend on the locale; other bytes pass
// through as they are.
std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

/// The text after the last dot of the file name, in any case, is "x".
bool has_x_extension(const std::string& path)
{
    // The folder part is cut off first, so a dot in a folder name is not taken for an extension:
    // "set.x\model" leaves "model", which has no dot and is refused.
    const size_t slash = path.find_last_of("\\/");
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = file.find_last_of('.');
    return dot != std::string::npos && lower(file.substr(dot + 1)) == "x";
}

// Treats the point as a row vector with w = 1, so the translation comes from _41 to _43. There is
// no divide by w, which limits this to affine matrices.
CalVector transform_point(const D3DXMATRIX& m, const CalVector& p)
{
    return CalVector(p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41, p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42,
        p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43);
}

// Leaves out the translation and does not bring the result to unit length; pick() relies on the
// length changing with the matrix's scale.
CalVector transform_direction(const D3DXMATRIX& m, const CalVector& p)
{
    return CalVector(p.x * m._11 + p.y * m._21 + p.z * m._31, p.x * m._12 + p.y * m._22 + p.z * m._32,
        p.x * m._13 + p.y * m._23 + p.z * m._33);
}

/// The mesh's texture; -1 (the material's colour) when its file is missing
/// or unreadable, which is traced.
int load_mesh_texture(texture_library& textures, const CComString& folder, const std::string& name)
{
    const CComString path = folder + CComString(name.c_str());
    const int texture = textures.load_texture(path);
    // A texture that loads but is of kind 2 is treated like a missing one. Its id is released
    // below, because the caller receives -1 and could not release it.
    if (texture != -1 && !textures.is_kind_2(texture))
        return texture;
    trace_line("X file: texture %s not found; the mesh shows its material's colour\n", path.GetString());
    if (texture != -1)
        textures.release_texture(texture);
    return -1;
}

} // namespace

object3dx::object3dx() = default;

object3dx::~object3dx()
{
    // Frames are owned by the object they are nested in, so deleting the direct ones takes down
    // the whole tree through their own destructors.
    for (object3dx* frame : m_frames)
        delete frame;
    m_frames.clear();
}

void object3dx::release()
{
    object3d::release();
}

// The answer goes out through an untyped pointer, so each id needs the cast to its own base: with
// several bases their addresses within the object can differ. An id not listed here returns false
// and leaves out untouched.
bool object3dx::query_interface(const _Y3DGUID* iid, void** out)
{
    if (!iid)
        return false;
    if (*iid == iid_ibase)
        return answer_interface(as_ibase(), out);
    if (*iid == iid_ibutton)
        return answer_interface(static_cast<ibutton*>(this), out);
    if (*iid == iid_iloadable)
        return answer_interface(static_cast<iloadable*>(this), out);
    if (*iid == iid_iobject3d)
        return answer_interface(static_cast<iobject3d*>(this), out);
    if (*iid == iid_iobject3dx)
        return answer_interface(static_cast<iobject3dx*>(this), out);
    if (*iid == iid_ipluginsupport)
        return answer_interface(static_cast<ipluginsupport*>(this), out);
    if (*iid == iid_ivisibleobject)
        return answer_interface(static_cast<ivisibleobject*>(this), out);
    if (*iid == iid_icollisionobject)
        return answer_interface(static_cast<icollisionobject*>(this), out);
    return false;
}

// --- iobject3dx ----------------------------------------------------------------------

int object3dx::get_frame_count()
{
    return static_cast<int>(m_frames.size());
}

// Reaches the direct children only; deeper frames are reached through the returned one. The frame
// stays owned by this object and is gone after the next clear_content().
iobject3dx* object3dx::get_frame(int index)
{
    if (index < 0 || index >= get_frame_count())
        return nullptr;
    return m_frames[static_cast<size_t>(index)];
}

// Returns the vertex count; any of the out pointers may be null. The data pointer leads straight
// into m_collision_vertices, in the object's own space before its world matrix, and holds until
// that list changes, as it does on a new load.
int object3dx::get_vertex_data(int* stride, int* zero, void** data)
{
    if (stride)
        *stride = static_cast<int>(sizeof(collision_vertex));
    if (zero)
        *zero = 0;
    if (data)
        *data = m_collision_vertices.empty() ? nullptr : m_collision_vertices.data();
    return static_cast<int>(m_collision_vertices.size());
}

// Locks the index record in the first slot, which belongs to the lowest material id, and returns
// its number of indices: a record of 12 triangles gives 36. A successful call leaves the record
// locked even when data is null, so it must be paired with release_index_data(). The early return
// of 0 leaves nothing locked here.
int object3dx::get_index_data(int* zero, int* start, void** data)
{
    renderer* r = get_renderer();
    const int index = m_submesh_records[0][0][1];
    void* locked = nullptr;
    if (!r || index == -1 || !r->lock_index_record(index, 0, &locked))
        return 0;
    if (data)
        *data = locked;
    const index_record* record = r->index_record_ptr(index);
    if (zero)
        *zero = 0;
    if (start)
        *start = static_cast<int>(record->start_index);
    return 3 * static_cast<int>(record->count);
}

// Looks up the same first slot again rather than remembering what was locked, so the model must
// not be reloaded between get_index_data() and this call.
int object3dx::release_index_data()
{
    renderer* r = get_renderer();
    const int index = m_submesh_records[0][0][1];
    if (!r || index == -1)
        return D3DERR_INVALIDCALL;
    return r->unlock_index_record(index);
}

// --- placement and drawing ------------------------------------------------------------

void object3dx::update_world_matrix()
{
    // Points are row vectors, so the matrix applied first stands on the left: the frame's own
    // matrix, then that of whatever it hangs on.
    _matrix3d world = m_frame_matrix;
    // A frame follows the frame it is nested in, which may move at any time.
    if (m_frame_parent) {
        world *= *m_frame_parent->get_world_matrix();
        m_world_matrix = world;
        // The flag stays set on purpose: the result is stale as soon as the frame above moves, and
        // nothing here would notice that.
        m_world_matrix_dirty = 1;
        return;
    }
    if (m_parent) {
        if (const _matrix3d* parent_matrix = m_parent->get_world_matrix())
            world *= *parent_matrix;
        m_world_matrix = world;
        m_world_matrix_dirty = 1;
        return;
    }
    world *= _matrix3d(make_local_matrix(m_local_transform));
    m_world_matrix = world;
    // Without a parent the matrix depends on this object's own state alone, so the result may be
    // kept. Code that changes the local transform or the frame matrix must set the flag again.
    m_world_matrix_dirty = 0;
}

// Prepares the device for this object but draws no triangles; draw() must follow before another
// object replaces the world transform. Returns 0 without a renderer.
int object3dx::render()
{
    // Counts this object's own faces; nested frames add theirs when draw() calls their render().
    if (sstatistic* statistic = get_statistic())
        statistic->faces += static_cast<int>(m_collision_faces.size());
    renderer* r = get_renderer();
    if (!r)
        return 0;
    const D3DMATRIX world = *get_world_matrix();
    r->set_transform(D3DTS_WORLD, &world);
    apply_blend_states();
    // Lights are set on the loaded object; its frames are lit by them too.
    m_root->apply_lights();
    return 1;
}

int object3dx::draw()
{
    // A nonzero answer from the event ends the call here, so neither the model nor its frames are
    // drawn and the closing event is not posted.
    if (const int handled = send_event(0, 0))
        return handled;
    // The object's own model has to come before the loop: the render() of a nested frame replaces
    // the world transform that this model needs.
    draw_model();
    for (object3dx* frame : m_frames) {
        frame->render();
        frame->draw();
    }
    return post_event(0, 0);
}

void object3dx::draw_submeshes()
{
    renderer* r = get_renderer();
    if (!r)
        return;
    // Slots are numbered in the order of m_material_map, as build() filled them, and spread over a
    // two-level table: slot max_submeshes + 1 is entry [1][1]. The number of entries is capped so
    // that the table is not read past its end.
    const int entries = std::min(static_cast<int>(m_material_map.size()), max_materials);
    for (int p = 0; p < entries; ++p) {
        const int vertex = m_submesh_records[p / max_submeshes][p % max_submeshes][0];
        const int index = m_submesh_records[p / max_submeshes][p % max_submeshes][1];
        // A material that no face uses keeps its slot but has no index record, so it is passed
        // over rather than ending the loop.
        if (index == -1)
            continue;
        index_record record;
        r->copy_index_record(&record, index);
        r->draw_indexed_record(D3DPT_TRIANGLELIST, vertex, index, 0, record.count);
    }
}

// Appends this object and then its frames, depth first, without clearing the list, which is what
// lets the recursion share one vector.
void object3dx::collect_frames(std::vector<object3dx*>& out)
{
    out.push_back(this);
    for (object3dx* frame : m_frames)
        frame->collect_frames(out);
}

// Takes a ray in scene space and returns 1 for a hit and -1 for a miss, unless test_ray() already
// settles the matter with a nonzero answer, which is passed on. The hit and face pointers may be
// null, and a miss found by the loop leaves them as they were.
int object3dx::pick(CalVector origin, CalVector direction, CalVector* hit, _triangle3d* face, int mode)
{
    // test_ray() gets copies, so the loop below works with the ray as it was passed in, whatever
    // the test does to its arguments.
    CalVector o = origin;
    CalVector d = direction;
    const int staged = test_ray(o, d, hit, face, mode);
    if (staged != 0)
        return staged;
    float best = FLT_MAX;
    _triangle3d nearest;
    D3DXMATRIX nearest_world;
    std::vector<object3dx*> objects;
    collect_frames(objects);
    for (object3dx* object : objects) {
        const D3DXMATRIX world = *object->get_world_matrix();
        D3DXMATRIX inverse;
        float determinant = 0.0f;
        // A matrix without an inverse, such as one with a scale of 0 on an axis, gives no way to
        // bring the ray into the frame, so that frame cannot be hit.
        if (!D3DXMatrixInverse(&inverse, &determinant, &world) || determinant == 0.0f)
            continue;
        // The ray is moved into the frame once, which spares moving each vertex of the frame into
        // the scene.
        const CalVector local_origin = transform_point(inverse, origin);
        // The length must stay as it comes out. In a frame scaled by 2 a unit direction becomes
        // 0.5 long; a face 10 away in the scene is 5 away in the frame and is still reached at t =
        // 10, so hits of different frames can be compared.
        const CalVector local_direction = transform_direction(inverse, direction);
        for (const _triangle3d& candidate : object->m_collision_faces) {
            CalVector point;
            float t = 0.0f;
            // t counts the same along the ray in every frame's space.
            if (candidate.ray_intersect(local_origin, local_direction, point, t) == 1 && t < best) {
                best = t;
                nearest = candidate;
                // The copy's centre serves as storage for the hit point, still in the frame's
                // space; it is moved into the scene after the loop, together with the matrix saved
                // beside it.
                nearest.centre = point;
                nearest_world = world;
            }
        }
    }
    if (best == FLT_MAX)
        return -1;
    // The face as it stands in the scene: its corners (held by the object
    // until its next pick), normal, plane and edge normals, and the hit point.
    const CalVector point = transform_point(nearest_world, nearest.centre);
    if (nearest.vertex[0] && nearest.vertex[1] && nearest.vertex[2]) {
        for (int k = 0; k < 3; ++k)
            m_picked_corners[k].position = transform_point(nearest_world, *nearest.vertex[k]);
        // setup() finds corners by index in the array it is given, and here that array has just
        // three entries. The indices are therefore set to 0, 1, 2 for the call and put back
        // afterwards: a face on vertices 7, 9, 12 is set up as 0, 1, 2 and handed out as 7, 9, 12
        // again.
        const _triangle3d in_frame = nearest;
        for (int k = 0; k < 3; ++k)
            nearest.vertex_index[k] = static_cast<uint16_t>(k);
        nearest.setup(m_picked_corners.data());
        for (int k = 0; k < 3; ++k)
            nearest.vertex_index[k] = in_frame.vertex_index[k];
    }
    // Assigned after setup(), so the field holds the hit point in the scene whatever setup()
    // leaves there.
    nearest.centre = point;
    if (face)
        *face = nearest;
    if (hit)
        *hit = nearest.centre;
    if (m_scene)
        m_scene->self()->report_pick_hit(this, best, nearest.normal, nearest.centre, 1);
    return 1;
}

// --- loading -----------------------------------------------------------------------------

void object3dx::clear_content()
{
    release_model_data();
    // Pointers to frames that were handed out by get_frame() or pick lists end here.
    for (object3dx* frame : m_frames)
        delete frame;
    m_frames.clear();
    m_material_map.clear();
    m_named_materials.clear();
    m_collision_vertices.clear();
    m_collision_faces.clear();
    m_version_major = 0;
    m_version_minor = 0;
    // Normals count as absent until read_mesh_data() meets a MeshNormals block and sets this to 0.
    m_derive_normals = 1;
    m_has_material_list = false;
    m_frame_matrix = _matrix3d();
    m_world_matrix_dirty = 1;
    m_loaded = 0;
}

bool object3dx::load_definition(ifile* file, CComString name)
{
    // The old model is dropped before any check, so a refused file leaves the object empty rather
    // than unchanged.
    clear_content();
    if (!file || file->get_length() > max_file_size)
        return false;
    // The extension is checked before anything is read.
    if (!has_x_extension(name.GetString()))
        return false;
    void* data = nullptr;
    int size = 0;
    if (!file->read_all(&data, &size) || !data)
        return false;
    const bool loaded = parse_text(static_cast<const char*>(data), size, name);
    // The buffer can go whatever the result: the readers copy what they keep, and parse_text()
    // resets its scan pointers before it returns from reading.
    file->free_buffer(data);
    return loaded;
}

// Returns true once the header is accepted, even if a later block is broken: reading stops there
// and the model is built from what was read so far. The caller keeps ownership of the text, which
// need not end in a zero.
bool object3dx::parse_text(const char* text, int size, const CComString& name)
{
    clear_content();
    const std::string path = name.GetString();
    // A slash is looked for only when there is no backslash. The separator stays in the folder, so
    // "models\car.x" gives "models\" and a texture name can be appended directly; a bare file name
    // gives an empty folder.
    size_t slash = path.find_last_of('\\');
    if (slash == std::string::npos)
        slash = path.find_last_of('/');
    const CComString folder(slash == std::string::npos ? "" : path.substr(0, slash + 1).c_str());
    if (!has_x_extension(path))
        return false;
    // The two comparisons read bytes 0 to 11, so at least 12 bytes must be there.
    if (!text || size <= 11 || std::memcmp(text, "xof ", 4) != 0)
        return false;
    // Only the text form is read: a binary or compressed file would read as
    // an empty object.
    if (std::memcmp(text + 8, "txt ", 4) != 0) {
        trace_line("%s is not an X file in text form; not loaded\n", path.c_str());
        return false;
    }
    const auto two_digits = [](const char* p) {
        return (is_digit(p[0]) ? p[0] - '0' : 0) * 10 + (is_digit(p[1]) ? p[1] - '0' : 0);
    };
    // The version is four digits after "xof ": "0302" gives major 3 and minor 2. A character that
    // is no digit counts as 0. read_material_list() chooses its handling of a semicolon by these
    // two numbers.
    m_version_major = two_digits(text + 4);
    m_version_minor = two_digits(text + 6);
    // A text of 12 to 15 bytes passes the header check, so the start is held within it; otherwise
    // the scan would begin past its end.
    m_scan.position = text + std::min(size, 16);
    m_scan.end = text + size;
    m_scan.skip_line();

    for (;;) {
        const std::string token = read_token();
        bool ok = true;
        // An empty token means the end of the text, which between blocks is the normal way to
        // finish.
        if (token.empty())
            break;
        if (token == "template") {
            ok = read_template();
        } else if (token == "Frame") {
            // A top-level frame is read into the loaded object itself, so its name and matrix
            // become the object's own; frames nested in it become new objects.
            ok = read_frame(this, 0);
        } else if (token == "Mesh") {
            ok = read_mesh(this);
        } else if (token == "AnimationSet") {
            ok = skip_block() && skip_block();
        } else if (token == "Material") {
            x_named_material named;
            named.name = read_token();
            D3DMATERIAL8 material {};
            ok = !named.name.empty() && read_material_body(&material, &named.texture);
            if (ok) {
                texture_library* textures = get_texture_library();
                named.material = textures ? textures->add_material(material, 0) : -1;
                // Meshes look these up by name while they are being read, so a named material has
                // to stand in the file before the mesh that refers to it.
                m_named_materials.push_back(named);
            }
        } else {
            ok = skip_block();
        }
        if (!ok) {
            // What came before stays loaded.
            const char* stop = std::clamp(m_scan.position, text, m_scan.end);
            const long line = 1 + static_cast<long>(std::count(text, stop, '\n'));
            trace_line("X file %s: its %.64s block is cut short or holds a count or index past its list (reading "
                       "stopped at line %ld); the rest of the file is not read\n",
                path.c_str(), token.c_str(), line);
            break;
        }
    }
    // The scanner points into the caller's text, which may be freed after this call.
    m_scan = x_text_scanner { nullptr, nullptr };

    build(folder);

    // Bounds of every frame's vertices where they stand, the object at the origin.
    const CalVector saved = m_local_transform.position;
    // The position is set aside so the box comes out relative to the object. The matrix must be
    // marked stale with it, or one computed earlier would bring the old position into the bounds.
    m_local_transform.position = CalVector(0, 0, 0);
    m_world_matrix_dirty = 1;
    std::vector<object3dx*> objects;
    collect_frames(objects);
    // Starting from the opposite extremes lets the first vertex set both corners of the box.
    CalVector min(FLT_MAX, FLT_MAX, FLT_MAX);
    CalVector max(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (object3dx* object : objects) {
        const D3DXMATRIX world = *object->get_world_matrix();
        for (const collision_vertex& v : object->m_collision_vertices) {
            const CalVector p = transform_point(world, v.position);
            min.x = std::min(min.x, p.x);
            min.y = std::min(min.y, p.y);
            min.z = std::min(min.z, p.z);
            max.x = std::max(max.x, p.x);
            max.y = std::max(max.y, p.y);
            max.z = std::max(max.z, p.z);
        }
    }
    set_position(saved);
    const _box3d box(min, max);
    set_local_bounds(box);
    set_model_box(box);
    return true;
}

// --- the reader ----------------------------------------------------------------------------

std::string object3dx::read_token()
{
    // A token ends at a blank and nowhere else, so punctuation written against a word stays with
    // it: "Body{" is one token, "Body {" is two. Blanks and comments before it are passed first,
    // so an empty result means the end of the text.
    m_scan.skip_blanks_and_comments();
    const char* begin = m_scan.position;
    while (m_scan.position < m_scan.end && !is_blank(*m_scan.position))
        ++m_scan.position;
    return std::string(begin, m_scan.position);
}

// Moves ahead to the next number by itself, unlike read_real(). A number too large for an int is
// held at the limit, and where no digits follow the result is 0, so callers check the range and
// the scan position.
int object3dx::read_integer()
{
    m_scan.skip_to_number();
    // A reference, so moving p moves the scan position itself.
    const char*& p = m_scan.position;
    while (p < m_scan.end && is_blank(*p))
        ++p;
    bool negative = false;
    if (p < m_scan.end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    int64_t value = 0;
    while (p < m_scan.end && is_digit(*p)) {
        // Growth stops once the value is past the int range, though the digits are still consumed:
        // 99999999999 stops at 9999999999 and is then clamped to 2147483647. One more step from
        // INT32_MAX fits easily in 64 bits.
        if (value <= INT32_MAX)
            value = value * 10 + (*p - '0');
        ++p;
    }
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Starts at the scan position and passes blanks only, so a caller must first step over a separator
// with skip_one() or skip_to_number(). "1.25e-2" is read as 1, then 25 * 0.01, making 1.25, and is
// then divided by 100 to give 0.0125. Without digits the result is 0.
float object3dx::read_real()
{
    const char*& p = m_scan.position;
    while (p < m_scan.end && is_blank(*p))
        ++p;
    bool negative = false;
    if (p < m_scan.end && *p == '-') {
        negative = true;
        ++p;
    }
    int64_t whole = 0;
    while (p < m_scan.end && is_digit(*p)) {
        if (whole <= INT32_MAX)
            whole = whole * 10 + (*p - '0');
        ++p;
    }
    float value = static_cast<float>(std::min<int64_t>(whole, INT32_MAX));
    if (p < m_scan.end && *p == '.') {
        ++p;
        int32_t fraction = 0;
        int digits = 0;
        while (p < m_scan.end && is_digit(*p)) {
            // Nine digits give at most 999999999, which fits an int32_t. Further digits are still
            // stepped over, so that the scan ends behind the number.
            if (digits < counted_fraction_digits) {
                fraction = fraction * 10 + (*p - '0');
                ++digits;
            }
            ++p;
        }
        if (digits > 0) {
            value += static_cast<float>(fraction) * fraction_powers[digits - 1];
            if (p < m_scan.end && *p == 'e') {
                ++p;
                bool exponent_negative = false;
                if (p < m_scan.end && (*p == '-' || *p == '+')) {
                    exponent_negative = *p == '-';
                    ++p;
                }
                int exponent = 0;
                while (p < m_scan.end && is_digit(*p)) {
                    // Growth stops at three digits, so the exponent cannot overflow however many
                    // are written. The loop below ends early too, once the scale passes FLT_MAX
                    // after 39 steps.
                    if (exponent < 100)
                        exponent = exponent * 10 + (*p - '0');
                    ++p;
                }
                float scale = 1.0f;
                for (int i = 0; i < exponent && scale != 0.0f && scale < FLT_MAX; ++i)
                    scale *= 10.0f;
                value = exponent_negative ? value / scale : value * scale;
            }
        }
    }
    // The sign is applied at the end because the whole part may be 0: "-0.5" would lose it
    // otherwise.
    return negative ? -value : value;
}

// Reads what stands between a block's keyword and its contents, and accepts "{", "name{" and "name
// {". An unnamed block succeeds with an empty name; any other second token, or the end of the
// text, fails.
bool object3dx::read_block_name(std::string* name)
{
    const std::string token = read_token();
    if (token.empty())
        return false;
    std::string found;
    if (token == "{") {
    } else if (token.back() == '{') {
        found = token.substr(0, token.size() - 1);
    } else {
        found = token;
        if (read_token() != "{")
            return false;
    }
    if (name)
        *name = found;
    return true;
}

// Called after a block's keyword has been taken; drops a name or other tokens up to the first "{"
// and then reads to its partner. For "{ a { b } c }" the depth goes 1, 2, 1, 0. Braces count only
// where they stand as tokens of their own.
bool object3dx::skip_block()
{
    for (;;) {
        const std::string token = read_token();
        if (token.empty())
            return false;
        if (token == "{")
            break;
    }
    int depth = 1;
    while (depth > 0) {
        const std::string token = read_token();
        if (token.empty())
            return false;
        if (token == "{")
            ++depth;
        else if (token == "}")
            --depth;
    }
    return true;
}

// Expects two semicolons, one ending the last entry and one ending the list, with blanks or
// comments allowed between. After a failure the first of them may already be consumed.
bool object3dx::list_end()
{
    for (int i = 0; i < 2; ++i) {
        m_scan.skip_blanks_and_comments();
        if (m_scan.position >= m_scan.end || *m_scan.position != ';')
            return false;
        ++m_scan.position;
    }
    return true;
}

// Looks at a single character instead of a token, so a brace written directly after a list, as in
// ";;}", is found as well.
bool object3dx::closing_brace()
{
    m_scan.skip_blanks_and_comments();
    if (m_scan.position >= m_scan.end || *m_scan.position != '}')
        return false;
    ++m_scan.position;
    return true;
}

// Passes whatever character stands there, normally the comma or semicolon between two numbers,
// without checking it. Callers ignore the result and catch the end of the text with their own
// check.
bool object3dx::skip_one()
{
    if (m_scan.position >= m_scan.end)
        return false;
    ++m_scan.position;
    return true;
}

bool object3dx::read_template()
{
    // The two calls run left to right, so the first takes the template's name and the second must
    // find its brace.
    if (read_token().empty() || read_token() != "{")
        return false;
    if (read_token().empty())
        return false;
    // No depth is counted, unlike in skip_block(): the first "}" that stands alone ends the
    // template.
    for (;;) {
        const std::string token = read_token();
        if (token.empty())
            return false;
        if (token == "}")
            return true;
    }
}

// Fills a frame and recurses for nested ones. The depth limit bounds this recursion and, with it,
// that of collect_frames(), build() and the destructor, which walk the same tree.
bool object3dx::read_frame(object3dx* into, int depth)
{
    if (depth >= max_depth)
        return false;
    std::string name;
    if (!read_block_name(&name))
        return false;
    into->set_name(name.c_str());
    for (;;) {
        const std::string token = read_token();
        if (token.empty())
            return false;
        if (token == "}")
            return true;
        if (token == "Frame") {
            // The new frame joins the tree before it is read, so if its block breaks off, the part
            // already read stays in the model and is freed with it.
            if (!read_frame(add_frame(into), depth + 1))
                return false;
        } else if (token == "FrameTransformMatrix") {
            if (!read_block_name(nullptr))
                return false;
            _matrix3d matrix;
            for (int k = 0; k < 16; ++k) {
                m_scan.skip_to_number();
                if (m_scan.position >= m_scan.end)
                    return false;
                // The file gives the matrix row by row, while the second index of m is the row
                // here: k = 12, the first number of the fourth row, goes to m[0][3].
                matrix.m[k % 4][k / 4] = read_real();
            }
            if (!list_end() || !closing_brace())
                return false;
            // Stored only after the whole block has been read, so a broken one leaves the frame's
            // matrix as it was.
            into->m_frame_matrix = matrix;
            into->m_world_matrix = matrix;
        } else if (token == "Mesh") {
            if (!read_mesh(into))
                return false;
        } else if (!skip_block()) {
            return false;
        }
    }
}

// The parent owns the new frame. m_root leads any depth back to the loaded object for lights and
// named materials, and m_frame_parent is the link update_world_matrix() follows.
object3dx* object3dx::add_frame(object3dx* parent)
{
    auto* frame = new object3dx;
    frame->m_root = m_root;
    frame->m_frame_parent = parent;
    parent->m_frames.push_back(frame);
    return frame;
}

bool object3dx::read_mesh(object3dx* into)
{
    // Face and vertex numbers count within their mesh: a second mesh of a
    // frame gets a frame of its own.
    return read_mesh_data(into->m_collision_vertices.empty() ? into : add_frame(into));
}

// Reads vertices, then faces, then the optional blocks in whatever order they come. Those blocks
// are checked against the vertex and face lists, which are complete by then. A failure partway
// keeps what was already added.
bool object3dx::read_mesh_data(object3dx* into)
{
    if (!read_block_name(nullptr))
        return false;
    m_scan.skip_to_number();
    const float counted = read_real();
    // Written as a negated comparison so that a NaN is refused too. The range is checked on the
    // float, since converting one that does not fit an int is undefined.
    if (!(counted >= 0.0f) || counted > static_cast<float>(max_vertices))
        return false;
    const int vertex_count = static_cast<int>(counted);
    if (static_cast<int>(into->m_collision_vertices.size()) + vertex_count > max_vertices)
        return false;
    for (int i = 0; i < vertex_count; ++i) {
        m_scan.skip_to_number();
        // Checked for each vertex, so a large count in a short file ends at the end of the text
        // instead of filling the list with zeros.
        if (m_scan.position >= m_scan.end)
            return false;
        collision_vertex vertex;
        vertex.position.x = read_real();
        skip_one();
        vertex.position.y = read_real();
        skip_one();
        vertex.position.z = read_real();
        into->m_collision_vertices.push_back(vertex);
    }
    if (!list_end())
        return false;
    const int face_count = read_integer();
    if (face_count < 0 || face_count > max_faces)
        return false;
    const int vertices = static_cast<int>(into->m_collision_vertices.size());
    for (int f = 0; f < face_count; ++f) {
        // A polygon is cut into a fan around its first corner, which suits convex shapes. Corners
        // 0, 1, 2, 3 give the triangles (0, 1, 2) and (0, 2, 3): at k = 3 the previous corner is
        // 2.
        const int corners = read_integer();
        if (corners < 3 || m_scan.position >= m_scan.end)
            return false;
        int first = 0;
        int previous = 0;
        for (int k = 0; k < corners; ++k) {
            skip_one();
            const int index = read_integer();
            // A number past the vertex list would address past it.
            if (index < 0 || index >= vertices || m_scan.position > m_scan.end)
                return false;
            if (k == 0) {
                first = index;
            } else if (k == 2) {
                _triangle3d triangle;
                triangle.vertex_index[0] = static_cast<uint16_t>(first);
                triangle.vertex_index[1] = static_cast<uint16_t>(previous);
                triangle.vertex_index[2] = static_cast<uint16_t>(index);
                into->m_collision_faces.push_back(triangle);
            } else if (k > 2) {
                _triangle3d triangle;
                triangle.vertex_index[0] = static_cast<uint16_t>(first);
                triangle.vertex_index[1] = static_cast<uint16_t>(previous);
                triangle.vertex_index[2] = static_cast<uint16_t>(index);
                // Marks a triangle that continues the polygon of the one before it. The material
                // list has one entry for a whole polygon, and read_material_list() uses the mark
                // to hand that entry on.
                triangle.link[2] = -2;
                into->m_collision_faces.push_back(triangle);
            }
            previous = index;
            // The count checked earlier was of polygons. One polygon can give many triangles, so
            // the limit has to be applied to the list itself as it grows.
            if (into->m_collision_faces.size() > static_cast<size_t>(max_faces))
                return false;
        }
    }
    if (!list_end())
        return false;
    for (;;) {
        const std::string token = read_token();
        if (token.empty())
            return false;
        if (token == "}")
            return true;
        bool ok = true;
        if (token == "MeshNormals") {
            into->m_derive_normals = 0;
            ok = read_normals(into);
        } else if (token == "MeshTextureCoords") {
            ok = read_texture_coordinates(into);
        } else if (token == "MeshMaterialList") {
            into->m_has_material_list = true;
            ok = read_material_list(into);
        } else {
            ok = skip_block();
        }
        if (!ok)
            return false;
    }
}

// Reads a list of normals and then, for each polygon, which normal its corners use. This relies on
// the polygons coming in the same order and with the same corner counts as in the mesh.
bool object3dx::read_normals(object3dx* into)
{
    if (!read_block_name(nullptr))
        return false;
    const int normal_count = read_integer();
    if (normal_count < 0 || normal_count > max_faces * 3)
        return false;
    std::vector<CalVector> normals;
    for (int i = 0; i < normal_count; ++i) {
        m_scan.skip_to_number();
        if (m_scan.position >= m_scan.end)
            return false;
        CalVector n;
        n.x = read_real();
        skip_one();
        n.y = read_real();
        skip_one();
        n.z = read_real();
        normals.push_back(n);
    }
    if (!list_end())
        return false;
    const int entries = read_integer();
    std::vector<_triangle3d>& faces = into->m_collision_faces;
    if (entries < 0 || static_cast<size_t>(entries) > faces.size())
        return false;
    size_t walk = 0;
    for (int e = 0; e < entries; ++e) {
        const int corners = read_integer();
        if (corners <= 2 || m_scan.position >= m_scan.end || walk >= faces.size())
            return false;
        // Retraces the fan made by read_mesh_data(): the first three corners are those of one
        // triangle, and each further corner is the third vertex of the next. For a quad 0, 1, 2, 3
        // the fourth normal goes to vertex_index[2] of the second triangle, which is 3.
        const size_t face = walk++;
        for (int k = 0; k < corners; ++k) {
            skip_one();
            // The number is bounded before it is converted: 3e9 would convert to
            // a negative index.
            const float read = read_real();
            if (!(read >= 0.0f) || static_cast<double>(read) >= normal_count)
                return false;
            const int index = static_cast<int>(read);
            int vertex = 0;
            if (k < 3) {
                vertex = faces[face].vertex_index[k];
            } else {
                if (walk >= faces.size())
                    return false;
                vertex = faces[walk++].vertex_index[2];
            }
            // A vertex holds a single normal, so where several polygons share it the last one read
            // stays.
            if (vertex < static_cast<int>(into->m_collision_vertices.size()))
                into->m_collision_vertices[static_cast<size_t>(vertex)].normal = normals[static_cast<size_t>(index)];
        }
    }
    return list_end() && closing_brace();
}

bool object3dx::read_texture_coordinates(object3dx* into)
{
    if (!read_block_name(nullptr))
        return false;
    const int count = read_integer();
    // Coordinates are assigned by position in the list, one pair to each vertex, so the count has
    // to match exactly. An absent or broken block leaves the vertices' values as they were.
    if (count != static_cast<int>(into->m_collision_vertices.size()))
        return false;
    for (collision_vertex& vertex : into->m_collision_vertices) {
        m_scan.skip_to_number();
        if (m_scan.position >= m_scan.end)
            return false;
        // Entries 2 and 3 of extra are the pair that build() copies to the end of each vertex in
        // the buffer.
        vertex.extra[2] = read_real();
        skip_one();
        vertex.extra[3] = read_real();
    }
    return list_end() && closing_brace();
}

bool object3dx::read_material_list(object3dx* into)
{
    if (!read_block_name(nullptr))
        return false;
    // The number of materials is read just to get past it; the map below grows with the materials
    // that actually follow.
    read_integer();
    const int count = read_integer();
    std::vector<_triangle3d>& faces = into->m_collision_faces;
    if (count < 0 || static_cast<size_t>(count) > faces.size())
        return false;
    int used = 0;
    size_t walk = 0;
    int last = -1;
    for (; walk < faces.size() && used < count; ++walk) {
        // The rest of a polygon takes its material without reading a number. With a quad, a
        // triangle and the entries 0, 1, the three triangles get 0, 0 and 1. This must run before
        // sorting, while a polygon's triangles still stand together.
        if (faces[walk].link[2] == -2 && walk > 0) {
            faces[walk].link[2] = faces[walk - 1].link[2];
            last = faces[walk].link[2];
            continue;
        }
        const int value = read_integer();
        if (value < 0 || value >= max_materials || m_scan.position >= m_scan.end)
            return false;
        skip_one();
        faces[walk].link[2] = value;
        last = value;
        ++used;
    }
    if (used < count)
        return false;
    // The loop above ends with the last entry, so if the last polygon had more than three corners,
    // its remaining triangles are still marked -2. They get the last material here, as do faces
    // the list does not cover.
    for (; walk < faces.size(); ++walk)
        faces[walk].link[2] = last;
    // The separator skipped after the last entry is the first semicolon of ";;"; in files up to
    // version 3.2 the second is taken here if it follows directly. One that stands apart comes
    // through as a token and is passed in the loop.
    if ((m_version_major < 3 || (m_version_major == 3 && m_version_minor <= 2)) && m_scan.position < m_scan.end
        && *m_scan.position == ';')
        ++m_scan.position;
    texture_library* textures = get_texture_library();
    for (;;) {
        const std::string token = read_token();
        if (token.empty())
            return false;
        if (token == "}")
            return true;
        if (token == ";")
            continue;
        if (token == "{") {
            const std::string name = read_token();
            for (const x_named_material& named : m_root->m_named_materials)
                if (named.name == name) {
                    // The map is keyed by material id, so naming a material twice keeps one entry.
                    // A name that matches nothing is passed over without an error.
                    if (!into->m_material_map.count(named.material)) {
                        if (static_cast<int>(into->m_material_map.size()) >= max_materials)
                            return false;
                        into->m_material_map[named.material] = named.texture;
                    }
                    break;
                }
            // Takes the brace that closes the reference, as in "{ red }"; left in place, it would
            // end the material list.
            read_token();
        } else if (token == "Material") {
            D3DMATERIAL8 material {};
            std::string texture;
            if (!read_material_body(&material, &texture))
                return false;
            if (static_cast<int>(into->m_material_map.size()) >= max_materials)
                return false;
            const int id = textures ? textures->add_material(material, 0) : -1;
            into->m_material_map[id] = texture;
        } else if (!skip_block()) {
            return false;
        }
    }
}

// Used both for named top-level materials and for those written inside a mesh. The numbers are
// required; the texture name is optional and stays empty without its block, which build() takes as
// untextured.
bool object3dx::read_material_body(D3DMATERIAL8* material, std::string* texture)
{
    if (!read_block_name(nullptr))
        return false;
    // Face colour (4), power, specular (3) and emissive (3): eleven numbers.
    float values[11];
    for (float& value : values) {
        m_scan.skip_to_number();
        if (m_scan.position >= m_scan.end)
            return false;
        value = read_real();
    }
    if (!list_end())
        return false;
    material->Diffuse = D3DCOLORVALUE { values[0], values[1], values[2], values[3] };
    material->Ambient = D3DCOLORVALUE { 0, 0, 0, 0 };
    material->Power = values[4];
    material->Specular = D3DCOLORVALUE { values[5], values[6], values[7], 0 };
    material->Emissive = D3DCOLORVALUE { values[8], values[9], values[10], 0 };
    for (;;) {
        const std::string token = read_token();
        if (token.empty())
            return false;
        if (token == "}")
            return true;
        // Compared without regard to case, so TextureFilename and TextureFileName are both
        // recognised.
        if (lower(token) == "texturefilename") {
            if (!read_block_name(nullptr))
                return false;
            const std::string quoted = read_token();
            // The token must hold an opening quote, the name, a closing quote and a semicolon. For
            // "a.bmp"; that is 8 characters, of which 8 - 3 = 5 from the second on are the name.
            // The shortest one accepted is an empty name.
            if (quoted.size() < 3 || quoted.front() != '"' || quoted.substr(quoted.size() - 2) != "\";")
                return false;
            *texture = quoted.substr(1, quoted.size() - 3);
            if (!closing_brace())
                return false;
        } else if (!skip_block()) {
            return false;
        }
    }
}

// --- the build ----------------------------------------------------------------------------

void object3dx::build(const CComString& folder)
{
    for (object3dx* frame : m_frames)
        frame->build(folder);
    // A frame that merely groups others has nothing to put in buffers and counts as loaded.
    if (m_collision_vertices.empty() || m_collision_faces.empty()) {
        m_loaded = 1;
        return;
    }
    renderer* r = get_renderer();
    texture_library* textures = get_texture_library();
    if (!r || !textures) {
        m_loaded = 0;
        return;
    }
    std::vector<_triangle3d>& faces = m_collision_faces;
    // A mesh without a material list draws with one default material, white and untextured.
    if (!m_has_material_list) {
        D3DMATERIAL8 material {};
        material.Diffuse = D3DCOLORVALUE { 1, 1, 1, 1 };
        // The faces are given number 0 below, and the shift by the smallest id turns that into
        // this material's id.
        m_material_map[textures->add_material(material, 0)] = std::string();
        for (_triangle3d& f : faces)
            f.link[2] = 0;
    }
    // Faces by ascending material number (stable: each material keeps its file order).
    std::stable_sort(faces.begin(), faces.end(),
        [](const _triangle3d& a, const _triangle3d& b) { return a.link[2] < b.link[2]; });
    // pick() later reaches the corners through the pointers in the face, so the vertex list must
    // not be resized while these faces are in use.
    for (_triangle3d& f : faces)
        f.setup(m_collision_vertices.data());
    // Without normals in the file a vertex takes its own position as one, pointing away from the
    // frame's origin as on a ball around it. Its length is not brought to 1.
    if (m_derive_normals)
        for (const _triangle3d& f : faces)
            for (uint16_t index : f.vertex_index)
                m_collision_vertices[index].normal = m_collision_vertices[index].position;
    // Faces carry numbers counted from 0 within their mesh, while the map holds ids from the
    // library. Adding the smallest id joins the two: with ids 5, 6, 7, number 1 becomes 6. This
    // depends on a mesh's ids being consecutive and in list order.
    const int smallest = m_material_map.empty() ? 0 : m_material_map.begin()->first;
    for (_triangle3d& f : faces)
        f.link[2] += smallest;

    const UINT vertex_count = static_cast<UINT>(m_collision_vertices.size());
    IDirect3DVertexBuffer8* vertex_buffer = r->create_vertex_buffer(vertex_count, static_cast<DWORD>(m_vertex_format),
        static_cast<DWORD>(m_vertex_stride), 0, D3DPOOL_MANAGED);
    if (!vertex_buffer) {
        m_loaded = 0;
        return;
    }
    m_vertex_record = r->add_vertex_record(vertex_record { 0, D3DPOOL_MANAGED, vertex_buffer, vertex_count,
        static_cast<DWORD>(m_vertex_format), static_cast<DWORD>(m_vertex_stride) });
    void* locked = nullptr;
    if (IDirect3DVertexBuffer8* written = r->lock_vertex_record(m_vertex_record, D3DLOCK_READONLY, &locked)) {
        auto* out = static_cast<float*>(locked);
        for (const collision_vertex& v : m_collision_vertices) {
            // Eight floats, 32 bytes: position, normal and texture coordinates. The output moves
            // on by m_vertex_stride instead of the record's size, so the stride must be at least
            // 32.
            const float record[8] = { v.position.x, v.position.y, v.position.z, v.normal.x, v.normal.y, v.normal.z,
                                      v.extra[2], v.extra[3] };
            std::memcpy(out, record, sizeof record);
            out += m_vertex_stride / static_cast<int>(sizeof(float));
        }
        r->unlock_buffer_2(written);
    }
    IDirect3DIndexBuffer8* index_buffer = r->create_index_buffer(static_cast<UINT>(faces.size()) * 3);
    if (!index_buffer) {
        m_loaded = 0;
        return;
    }
    // Describes the whole index buffer once. The loop below copies it for each material in use and
    // narrows the copy, so the materials share a single buffer.
    index_record template_record;
    template_record.buffer = index_buffer;
    template_record.count = static_cast<uint32_t>(faces.size());
    const int template_index = r->add_index_record(template_record);
    locked = nullptr;
    if (IDirect3DIndexBuffer8* written = r->lock_index_record(template_index, D3DLOCK_READONLY, &locked)) {
        auto* out = static_cast<uint16_t*>(locked);
        for (const _triangle3d& f : faces)
            for (uint16_t index : f.vertex_index)
                *out++ = index;
        r->unlock_buffer(written);
    }
    int p = 0;
    bool last_found = false;
    for (const auto& [id, texture_name] : m_material_map) {
        if (p >= max_materials)
            break;
        // The slot is counted even when the material turns out to have no faces, because
        // draw_submeshes() counts slots by the size of the map.
        const int position = p++;
        // The faces are sorted by material, so one material's faces form a single run. With ids 5,
        // 5, 6, material 6 has first = 2 and end = 3, which makes a count of 1 triangle and a
        // start index of 6.
        size_t first = 0;
        while (first < faces.size() && faces[first].link[2] != id)
            ++first;
        last_found = first < faces.size();
        if (!last_found)
            continue;
        size_t end = first;
        while (end < faces.size() && faces[end].link[2] == id)
            ++end;
        // Loaded after the check for faces, so a material that nothing uses does not load its
        // texture. With -1 the record is drawn without one.
        const int texture = texture_name.empty() ? -1 : load_mesh_texture(*textures, folder, texture_name);
        const int copy = r->duplicate_index_record(template_index);
        index_record* record = r->index_record_ptr(copy);
        if (!record)
            continue;
        record->count = static_cast<uint32_t>(end - first);
        record->start_index = static_cast<UINT>(first * 3);
        record->textures[0] = texture;
        record->material = id;
        effect material_effect;
        material_effect.set_stage_operation(0, texture != -1 ? 1 : -1, -1);
        record->set_effect(material_effect);
        m_submesh_records[position / max_submeshes][position % max_submeshes][0] = m_vertex_record;
        m_submesh_records[position / max_submeshes][position % max_submeshes][1] = copy;
    }
    // The copies in m_submesh_records are what drawing uses; the template has served its purpose
    // once they are made.
    r->release_index_record(template_index);
    m_loaded = last_found ? 1 : 0;
}

} // namespace yarro3d
