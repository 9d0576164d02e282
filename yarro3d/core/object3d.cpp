/*
 * Builds a drawable and collidable object from a core model, draws it and gives access to its
 * submeshes. build_model loads the textures, makes one vertex buffer and one index buffer for the
 * whole model, and stores a pair of renderer record ids per submesh: the shared vertex record and
 * an index record covering that submesh's faces. Drawing, colours, textures and buffer locks later
 * find a submesh through this pair. In a frame, cull decides visibility and fade, render sets the
 * world transform and lights, and draw issues the geometry. Culling, rendering and drawing do
 * nothing until the loaded flag is set, and release_model_data undoes the build.
 */
#include "yarro3d/core/object3d.h"

#include "yarro3d/cal3d/core_model.h"
#include "yarro3d/cal3d/face.h"
#include "yarro3d/cal3d/model.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/engine.h"
#include "yarro3d/core/resource_library.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/render/effect.h"
#include "yarro3d/render/file.h"
#include "yarro3d/render/renderer.h"
#include "yarro3d/render/texture_library.h"

#include <cal3d/coremesh.h>
#include <cal3d/coresubmesh.h>
#include <cal3d/coreskeleton.h>
#include <cal3d/error.h>
#include <cal3d/coremodel.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

namespace yarro3d {

namespace {

// The model's world placement for its root motion: the object's own.
int object_position(CalVector* position, CalQuaternion* rotation, void* user)
{
    // The pointer is the one build_model stored as position_user. Either output may be null when
    // just the other is wanted.
    auto* self = static_cast<object3d*>(user);
    if (position)
        *position = self->get_position();
    if (rotation)
        *rotation = self->get_rotation();
    return 0;
}

// The fraction is cut off, so 0.5 becomes 127. Components are expected within 0 to 1, since the
// mask keeps the low byte and does not clamp.
uint32_t pack(const D3DCOLORVALUE& c)
{
    const auto byte = [](float f) { return static_cast<uint32_t>(static_cast<int>(f * 255.0f)) & 0xFF; };
    return byte(c.a) << 24 | byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

// The word has alpha in its top byte, while D3DCOLORVALUE lists red, green, blue and then alpha,
// so the top byte is read last. 0x80FF0000 gives red 1 and alpha of about 0.502.
D3DCOLORVALUE unpack(uint32_t word)
{
    constexpr float scale = 1.0f / 255.0f;
    return D3DCOLORVALUE { static_cast<float>((word >> 16) & 0xFF) * scale, static_cast<float>((word >> 8) & 0xFF) * scale,
                           static_cast<float>(word & 0xFF) * scale, static_cast<float>((word >> 24) & 0xFF) * scale };
}

// Returns a reference, so the same selector serves for reading and for writing. The submesh colour
// methods pass 0 to 3, and 3 reaches emissive through the default.
D3DCOLORVALUE& colour_of(D3DMATERIAL8& material, int which)
{
    switch (which) {
    case 0: return material.Diffuse;
    case 1: return material.Ambient;
    case 2: return material.Specular;
    default: return material.Emissive;
    }
}

// The model's bounding box queries fill max first, while the box constructor takes min first.
_box3d box_of(const CalVector& max, const CalVector& min)
{
    return _box3d(min, max);
}

} // namespace

object3d::object3d()
{
    for (auto& mesh : m_submesh_records)
        for (auto& pair : mesh) {
            // -1 marks an unused place. release_model_data skips it, so an object that was not
            // built can be destroyed too.
            pair[0] = -1;
            pair[1] = -1;
        }
    m_flags = object_flag::object3d;
    // These defaults suit materials with at most one map. build_model replaces them when a
    // material has two, adding the 8 bytes of a second coordinate pair: 32 becomes 40.
    m_vertex_format = 0x112;
    m_vertex_stride = 32;
    m_draw_priority = 10;
}

object3d::~object3d()
{
    release_model();
    release_shadows();
}

void object3d::release()
{
    delete this;
}

bool object3d::query_interface(const _Y3DGUID* iid, void** out)
{
    if (!iid)
        return false;
    // With multiple inheritance the base pointers can differ in address, so each branch casts to
    // the very interface asked for before handing it out.
    if (*iid == iid_ibase)
        return answer_interface(as_ibase(), out);
    if (*iid == iid_ibutton)
        return answer_interface(static_cast<ibutton*>(this), out);
    if (*iid == iid_iobject3d)
        return answer_interface(static_cast<iobject3d*>(this), out);
    if (*iid == iid_iloadable)
        return answer_interface(static_cast<iloadable*>(this), out);
    if (*iid == iid_ipluginsupport)
        return answer_interface(static_cast<ipluginsupport*>(this), out);
    if (*iid == iid_ivisibleobject)
        return answer_interface(static_cast<ivisibleobject*>(this), out);
    if (*iid == iid_icollisionobject)
        return answer_interface(static_cast<icollisionobject*>(this), out);
    return false;
}

// --- building the model --------------------------------------------------------------

bool object3d::model_bounds(_box3d& mesh, _box3d& bones)
{
    CalVector max;
    CalVector min;
    if (!m_model->getBoundingBox(&max, &min))
        return false;
    mesh = box_of(max, min);
    const std::vector<CComString> none;
    // Without a box from the bones the mesh box stands in for it, so a true answer leaves both
    // outputs filled.
    if (!m_model->get_bbox_by_bones(&max, &min, &none)) {
        bones = mesh;
        return true;
    }
    bones = box_of(max, min);
    // Bones in a row or a plane give no volume to collide with.
    if (bones.max.x - bones.min.x < 0.1f || bones.max.y - bones.min.y < 0.1f || bones.max.z - bones.min.z < 0.1f)
        bones = mesh;
    return true;
}

bool object3d::build_model()
{
    texture_library* textures = get_texture_library();
    renderer* r = get_renderer();
    // A false answer from here on leaves earlier steps in place. Loaded textures are listed in
    // m_map_records and finished submeshes in m_submesh_records, where release_model_data finds
    // them.
    if (!m_core || !textures || !r)
        return false;
    CalCoreModel& core = m_core->cal();
    path_helper paths;
    const CComString folder = m_has_textures_folder ? paths.resolve_relative(m_definition_folder, m_textures_folder)
                                                    : m_definition_folder;

    // The maps' textures; two maps make the vertex carry two coordinate sets.
    for (int material = 0; material < core.getCoreMaterialCount(); ++material) {
        CalCoreMaterial* core_material = core.getCoreMaterial(material);
        if (!core_material)
            continue;
        const int maps = core_material->getMapCount();
        for (int map = 0; map < maps; ++map) {
            // m_map_records owns this record. The core model just carries the pointer as user
            // data, from which the submesh loop below reads the texture id back.
            auto* record = new map_texture;
            record->texture = textures->load_texture(paths.join(folder, m_core->map_filename(material, map)));
            m_map_records.push_back(record);
            m_core->setMapUserData(material, map, record);
        }
        // The vertex buffer is shared, so a single material with two maps widens the vertices of
        // the whole model.
        if (maps == 2) {
            m_vertex_format = 0x212;
            m_vertex_stride = 40;
        }
        if (maps > 2)
            return false;
    }

    // Each material is its own thread.
    for (int material = 0; material < core.getCoreMaterialCount(); ++material) {
        core.createCoreMaterialThread(material);
        // Set 0 maps thread i to material i, and setMaterialSet(0) further down selects that set,
        // so a thread number serves directly as a material number.
        core.setCoreMaterialId(material, 0, material);
    }

    // The model, within what the submesh table holds.
    if (core.getCoreMeshCount() > max_meshes)
        return false;
    // Checked before the model is made, because the submesh loop below writes into
    // m_submesh_records without testing the bounds again.
    for (int mesh = 0; mesh < core.getCoreMeshCount(); ++mesh)
        if (core.getCoreMesh(mesh)->getCoreSubmeshCount() > max_submeshes)
            return false;
    m_model = std::make_unique<model>();
    // The callback reads the placement from this object through a raw pointer. That holds because
    // the object owns the model and so outlives it.
    m_model->position = object_position;
    m_model->position_user = this;
    if (!m_model->create(m_core.get())) {
        CalError::printLastError();
        m_model.reset();
        return false;
    }
    m_model->setScale(1.0f);
    // Attached in index order: the collision step below uses one mesh index for both the renderer
    // and the core model.
    for (int mesh = 0; mesh < core.getCoreMeshCount(); ++mesh)
        if (!m_model->attachMesh(mesh))
            return false;
    m_model->createHitBoxes();
    const int face_count = m_model->getFaceCount();
    const int vertex_count = m_model->getVertCount();
    m_collision_faces.reserve(static_cast<size_t>(face_count));
    // Faces point into the vertex list: it must not move while it fills.
    m_collision_vertices.reserve(static_cast<size_t>(vertex_count));
    m_model->setMaterialSet(0);

    // The shared vertex record.
    if (vertex_count == 0) {
        m_loaded = 0;
        return false;
    }
    // Direct3D keeps a system memory copy of managed resources, so the buffer need not be filled
    // again after a device reset.
    IDirect3DVertexBuffer8* vertices = r->create_vertex_buffer(static_cast<UINT>(vertex_count),
        static_cast<DWORD>(m_vertex_format), static_cast<DWORD>(m_vertex_stride), 0, D3DPOOL_MANAGED);
    if (!vertices)
        return false;
    m_vertex_record = r->add_vertex_record(yarro3d::vertex_record { 0, D3DPOOL_MANAGED, vertices, static_cast<UINT>(vertex_count),
        static_cast<DWORD>(m_vertex_format), static_cast<DWORD>(m_vertex_stride) });

    // One index buffer for every face.
    IDirect3DIndexBuffer8* indices = face_count > 0 ? r->create_index_buffer(static_cast<UINT>(face_count) * 3) : nullptr;
    // Three indices are asked for per triangle, 1500 for 500 faces. A model without faces ends
    // here as well, because no buffer was requested for it.
    if (!indices) {
        m_loaded = 0;
        return false;
    }
    // This record is a pattern: each submesh duplicates it and then sets its own range, textures,
    // material and effect on the same buffer.
    index_record template_record;
    template_record.buffer = indices;
    template_record.count = static_cast<uint32_t>(face_count);
    const int template_index = r->add_index_record(template_record);
    model_renderer* cal_renderer = m_model->getRenderer();
    if (!cal_renderer) {
        // The template's index lives in a local variable, where release_model_data could not find
        // it, so it has to be released before returning.
        r->release_index_record(template_index);
        return false;
    }

    // Each submesh: an index record of its faces with its textures and
    // effect, and its collision geometry.
    int faces_before = 0;
    // Running offsets into the shared buffers. After a first submesh with 10 faces and 24
    // vertices, the second one's range starts at index 30 and its corner 0 becomes collision
    // vertex 24.
    int vertices_before = 0;
    m_mesh_count = cal_renderer->getMeshCount();
    for (int mesh = 0; mesh < m_mesh_count; ++mesh) {
        m_last_submesh_count = cal_renderer->getSubmeshCount(mesh);
        for (int submesh = 0; submesh < m_last_submesh_count; ++submesh) {
            // A skipped submesh keeps its ids at -1 and adds nothing to the offsets.
            if (!cal_renderer->selectMeshSubmesh(mesh, submesh))
                continue;
            const int material = textures->add_material(cal_renderer->getMaterial(), m_value_a & camera_ghost);
            // The optional shader file is loaded first, so that the stage operations set below are
            // applied on top of it.
            effect submesh_effect;
            if (!m_shader.IsEmpty())
                submesh_effect.load(m_definition_folder + m_shader);
            const int record_index = r->duplicate_index_record(template_index);
            // Looked up after the duplication and used for this submesh alone, as the pointer may
            // not hold once further records are added.
            index_record* record = r->index_record_ptr(record_index);
            const int submesh_faces = cal_renderer->getFaceCount();
            record->count = static_cast<uint32_t>(submesh_faces);
            record->start_index = static_cast<UINT>(faces_before) * 3;
            const int maps = cal_renderer->getMapCount();
            int map0_texture = -1;
            for (int map = 0; map < maps && map < 3; ++map) {
                if (const auto* user = static_cast<const map_texture*>(cal_renderer->getMapUserData(map))) {
                    record->textures[map] = user->texture;
                    // The record holds a reference of its own: release_model gives it back.
                    textures->add_ref(user->texture);
                    if (map == 0)
                        map0_texture = user->texture;
                }
                submesh_effect.set_stage_operation(map, cal_renderer->getMapType(map), -1);
            }
            // A submesh without maps still gets an operation for stage 0: -1 takes the place of
            // the map type and the material id is passed instead.
            if (maps == 0)
                submesh_effect.set_stage_operation(0, -1, material);
            record->set_effect(submesh_effect);
            record->material = material;
            // One translucent submesh makes the whole object count as translucent, which moves it
            // behind opaque objects in compare_draw_order.
            if (r->is_index_record_translucent(record_index))
                m_translucent = 1;
            m_submesh_records[mesh][submesh][0] = m_vertex_record;
            m_submesh_records[mesh][submesh][1] = record_index;

            // The collision geometry: the core submesh's vertices and faces.
            CalCoreSubmesh* core_submesh = core.getCoreMesh(mesh)->getCoreSubmesh(submesh);
            const auto& core_vertices = core_submesh->getVectorVertex();
            const auto& sets = core_submesh->getVectorVectorTextureCoordinate();
            for (size_t v = 0; v < core_vertices.size(); ++v) {
                collision_vertex vertex;
                vertex.position = core_vertices[v].position;
                vertex.normal = core_vertices[v].normal;
                // Texture coordinates come from the first set. The size test covers a set that is
                // empty or shorter than the vertex list.
                if (!sets.empty() && v < sets[0].size()) {
                    vertex.extra[2] = sets[0][v].u;
                    vertex.extra[3] = sets[0][v].v;
                }
                m_collision_vertices.push_back(vertex);
            }
            // Submeshes past the flag words have none: their faces take 0.
            const uint32_t flags = submesh < flagged_submeshes ? m_submesh_flags[submesh] : 0;
            for (const auto& f : cal_renderer->getVectorFace()) {
                _triangle3d face;
                face.vertex_index[0] = static_cast<uint16_t>(f[0] + vertices_before);
                // Corners 1 and 2 change places unless m_cull is 1, which reverses the winding.
                // With 24 vertices before it, face (0, 1, 2) is stored as (24, 26, 25), or as (24,
                // 25, 26) when m_cull is 1. The indices have 16 bits, so a vertex index has to
                // stay within 65535.
                face.vertex_index[1] = static_cast<uint16_t>((m_cull == 1 ? f[1] : f[2]) + vertices_before);
                face.vertex_index[2] = static_cast<uint16_t>((m_cull == 1 ? f[2] : f[1]) + vertices_before);
                // The submesh's vertices were appended above, before its faces, because the
                // corners index into this list.
                face.setup(m_collision_vertices.data());
                // The face remembers where it came from: the texture of map 0, or -1 without one,
                // then the material and the submesh number.
                face.link[0] = map0_texture;
                face.link[2] = material;
                face.link_more[1] = submesh;
                face.flags = flags;
                m_collision_faces.push_back(face);
            }
            faces_before += submesh_faces;
            vertices_before += static_cast<int>(core_vertices.size());
        }
    }

    // The template goes; the model fills the buffers from now on.
    r->release_index_record(template_index);
    m_model->vertex_format = static_cast<uint32_t>(m_vertex_format);
    m_model->vertex_size = static_cast<uint32_t>(m_vertex_stride);
    m_model->external_buffers = true;
    if (!m_model->setExtertBuffers(vertices, indices) || !m_model->attachVB(r->get_device()))
        return false;
    m_model->update(0.0f, true);

    // Bounds and placement.
    _box3d mesh_box;
    _box3d bone_box;
    if (!model_bounds(mesh_box, bone_box))
        return false;
    // The flags are put back after the two setters, so that placing the object during the build
    // does not count as a change. refresh_bounds below tests one of these bits.
    const uint32_t flags = m_flags;
    set_position(m_model->get_worldTranslation());
    set_rotation(m_model->get_worldRotation());
    m_flags = flags;
    // The box is turned about the origin without being moved, since it is stored as local bounds.
    if (m_collision_shape != 1) {
        bone_box = bone_box.transform(m_model->get_worldRotation(), CalVector(0, 0, 0));
        bone_box.align();
    }
    set_local_bounds(bone_box);
    set_model_box(mesh_box);

    // Loaded: the bounds follow the placement, and the skeleton leaves its
    // rest pose for the animations.
    m_loaded = 1;
    // This returns at once while m_loaded is 0, so the flag has to be set before the call.
    refresh_bounds();
    m_model->NoSkel(false);

    // Face units, when the file can be read.
    if (!m_face_units_file.IsEmpty()) {
        // A missing library or an unreadable file is no failure and the object simply has no face
        // units. Units that load but are refused by the model do fail the build.
        ireslibrary* library = get_resource_library();
        if (ifile* file = library ? library->open(m_face_units_file) : nullptr) {
            void* data = nullptr;
            int size = 0;
            // The length is tested before read_all, so a file above the limit is not read into
            // memory.
            if (file->get_length() <= max_model_file_size && file->read_all(&data, &size)) {
                m_face_units = loadFAPU(data, size);
                file->free_buffer(data);
            }
            library->close(file);
            if (m_face_units && !m_model->setFAP(m_face_units))
                return false;
        }
    }

    // The first pose and the world matrix, before the first frame asks.
    advance(0.0f);
    update_world_matrix();
    return true;
}

void object3d::refresh_bounds()
{
    if (!m_loaded || !m_model)
        return;
    _box3d mesh;
    _box3d bones;
    if (!model_bounds(mesh, bones))
        return;
    // build_model stores the mesh box as the model box. Once the moved bit is set, the box around
    // the bones in their present pose takes its place.
    if (m_flags & object_flag::moved)
        set_model_box(bones);
}

void object3d::release_model()
{
    release_model_data();
    // The qualified name picks the base version. A plain detach() would reach object3d::detach,
    // which calls release_model again without end.
    visible_object_base::detach();
}

void object3d::detach()
{
    release_model();
}

void object3d::release_model_data()
{
    texture_library* textures = get_texture_library();
    renderer* r = get_renderer();
    // The model lets go of the buffers first: the renderer's records forget
    // a buffer only when they give up its last reference.
    if (m_model)
        m_model->destroy();
    for (auto& mesh : m_submesh_records)
        for (auto& pair : mesh) {
            // The id is copied out and the pair cleared straight away, even without a renderer, so
            // a repeated call finds nothing to release twice.
            const int index = pair[1];
            pair[0] = -1;
            pair[1] = -1;
            if (index == -1 || !r)
                continue;
            // These are the references build_model added for the record's own use. They are given
            // back while the record can still be read, before it is released below.
            if (const index_record* record = r->index_record_ptr(index); record && textures)
                for (int32_t id : record->textures)
                    if (id != -1)
                        textures->release_texture(id);
            r->release_index_record(index);
        }
    if (m_vertex_record != -1 && r) {
        // A buffer the device still streams from keeps a reference there, and
        // the record would go on naming it after giving up its own.
        vertex_record record;
        r->copy_vertex_record(&record, m_vertex_record);
        IDirect3DDevice8* device = r->get_device();
        IDirect3DVertexBuffer8* streamed = nullptr;
        UINT stride = 0;
        if (device && record.buffer && SUCCEEDED(device->GetStreamSource(0, &streamed, &stride)) && streamed) {
            if (streamed == record.buffer) {
                device->SetStreamSource(0, nullptr, 0);
                r->begin_frame();
            }
            // GetStreamSource adds a reference to the buffer it returns, so this is needed whether
            // or not it was the object's buffer.
            streamed->Release();
        }
        r->release_vertex_record(m_vertex_record);
    }
    m_vertex_record = -1;
    for (void*& block : m_free_blocks) {
        std::free(block);
        block = nullptr;
    }
    // The textures the maps loaded: each map's load holds one reference.
    for (map_texture* record : m_map_records) {
        // A texture loaded for one map and used by two submeshes took three references in
        // build_model: one for the load, given back here, and two for the index records, given
        // back above.
        if (textures && record->texture != -1)
            textures->release_texture(record->texture);
        delete record;
    }
    m_map_records.clear();
    release_shadows();
    if (m_face_units) {
        deleteFAPU(m_face_units);
        m_face_units = nullptr;
    }
    // The model was created from the core model, so it is destroyed first.
    m_model.reset();
    m_core.reset();
    m_collision_vertices.clear();
    m_collision_faces.clear();
    m_hit_faces.clear();
    m_mesh_count = 0;
    m_last_submesh_count = 0;
    m_loaded = 0;
    m_translucent = 0;
}

// --- one frame's drawing ------------------------------------------------------------

int object3d::cull()
{
    if (!m_loaded)
        return 0;
    // The stamp is taken before the visibility tests, so loaded objects outside the view are
    // stamped too.
    if (renderer* r = get_renderer())
        m_frame_stamp = r->frame_number();
    if (!m_visible || !in_camera_view(0))
        return 0;
    // Bit 0 of the shadow mode keeps the object out of the scene's shadow casters. Objects that
    // failed the view test above do not get this far.
    if (!(m_shadow_mode & 1) && m_scene)
        m_scene->self()->add_shadow_caster(this);
    if ((m_value_a & camera_ghost) && m_scene && m_scene->get_camera()) {
        const CalVector eye = m_scene->get_camera()->get_eye();
        const _box3d bounds = get_bounds();
        const float d = (bounds.center() - eye).length();
        const float s = bounds.maxdim();
        // Opacity is full while the eye is at least one largest box side away from the centre, and
        // falls in proportion when it comes nearer. A box with a largest side of 4 seen from a
        // distance of 1 gets 0.25; with the eye exactly at the centre it gets 0.1.
        set_fade(s <= d ? 1.0f : d > 0.0f ? d / s : 0.1f);
    }
    return 1;
}

int object3d::render()
{
    if (!m_loaded)
        return 0;
    object3d* shown = this;
    // A linked object adds the other object's faces to the statistics, while the world matrix and
    // lights set below stay its own. This lets one model be shown at several placements.
    if (m_flags & object_flag::linked)
        shown = dynamic_cast<object3d*>(m_link.object);
    if (sstatistic* statistic = get_statistic(); statistic && shown && shown->m_model)
        statistic->faces += shown->m_model->getFaceCount();
    renderer* r = get_renderer();
    if (!r)
        return 0;
    const D3DMATRIX world = *get_world_matrix();
    r->set_transform(D3DTS_WORLD, &world);
    apply_blend_states();
    apply_lights();
    return 1;
}

int object3d::draw()
{
    // A nonzero answer takes the place of the drawing, and then the closing post_event is left out
    // as well.
    if (send_event(0, 0))
        return 1;
    draw_model();
    post_event(0, 0);
    return 1;
}

void object3d::draw_model()
{
    if (!m_loaded)
        return;
    // The drawing of an object3d sets no world transform, so the linked geometry appears where
    // this object's render call has put it.
    if (m_flags & object_flag::linked) {
        if (m_link.object)
            m_link.object->draw();
        return;
    }
    renderer* r = get_renderer();
    if (!r)
        return;
    if (m_alpha_test)
        r->set_alpha_test(1, static_cast<DWORD>(m_alpha_function), static_cast<DWORD>(m_alpha_reference));
    if (m_draw_mode == 2) {
        draw_wireframe();
    } else {
        if (m_fade != 1.0f) {
            // Depth first, so that the faded object's own back faces stay hidden.
            // Blending must be on for that pass, or it would draw the colour as well.
            r->lock_effects();
            r->save_render_state(D3DRS_ALPHABLENDENABLE);
            r->set_render_state(D3DRS_ALPHABLENDENABLE, TRUE);
            // These factors compute 0 times the source plus 1 times the destination. The colour on
            // screen stays as it is while the depth buffer can still be written.
            r->set_render_state(D3DRS_SRCBLEND, D3DBLEND_ZERO);
            r->set_render_state(D3DRS_DESTBLEND, D3DBLEND_ONE);
            draw_submeshes();
            // The blend factors are set by hand, because the enable state alone was saved. With an
            // alpha of 0.25, a quarter of the object's colour is mixed with three quarters of what
            // lies behind it.
            r->set_render_state(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            r->set_render_state(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            r->restore_render_state(D3DRS_ALPHABLENDENABLE);
            r->unlock_effects();
        }
        draw_submeshes();
    }
    // Switched off again so that the test does not carry over to whatever is drawn next.
    if (m_alpha_test)
        r->set_alpha_test(0, 8, 255);
}

void object3d::draw_submeshes()
{
    renderer* r = get_renderer();
    model_renderer* cal_renderer = m_model ? m_model->getRenderer() : nullptr;
    // Once beginRendering has succeeded, the function has to reach endRendering, which is why the
    // loops below skip a submesh with continue and do not return.
    if (!r || !cal_renderer || !cal_renderer->beginRendering())
        return;
    for (int mesh = 0; mesh < cal_renderer->getMeshCount() && mesh < max_meshes; ++mesh)
        for (int submesh = 0; submesh < cal_renderer->getSubmeshCount(mesh) && submesh < max_submeshes; ++submesh) {
            if (!cal_renderer->selectMeshSubmesh(mesh, submesh))
                continue;
            index_record record;
            // The record's count is a number of triangles, not of indices, and is passed on as the
            // primitive count.
            r->copy_index_record(&record, m_submesh_records[mesh][submesh][1]);
            r->draw_indexed_record(D3DPT_TRIANGLELIST, m_submesh_records[mesh][submesh][0],
                m_submesh_records[mesh][submesh][1], 0, record.count);
        }
    cal_renderer->endRendering();
}

void object3d::draw_wireframe()
{
    renderer* r = get_renderer();
    texture_library* textures = get_texture_library();
    if (!m_loaded || !r)
        return;
    // Both switches are read before they are changed and written back at the end, so a caller that
    // had raised them finds them as they were.
    const uint8_t skip_materials = static_cast<uint8_t>(r->skip_materials());
    const uint8_t skip_textures = static_cast<uint8_t>(r->skip_textures());
    // Without a colour of its own the wireframe goes through the same submesh drawing with the
    // device stages left alone.
    const bool one_colour = m_value_c != no_wireframe_colour && textures;
    IDirect3DDevice8* device = r->get_device();
    if (one_colour) {
        r->set_skip_materials(1);
        r->set_skip_textures(1);
        const D3DMATERIAL8 material = textures->make_material(0xFF000000, 0xFF000000, 0, m_value_c, 0.0f);
        device->SetMaterial(&material);
        // The lit colour alone: textures bound by earlier draws and the
        // submeshes' stage words would tint it.
        r->lock_effects();
        // SELECTARG1 passes its first argument through unblended, here the lit diffuse colour and
        // its alpha. Disabling stage 1 ends the texture cascade after stage 0.
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    r->save_render_state(D3DRS_FILLMODE);
    r->set_render_state(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    draw_submeshes();
    r->restore_render_state(D3DRS_FILLMODE);
    if (one_colour) {
        r->unlock_effects();
        // The stages were changed behind the renderer's caches.
        r->apply_effect_by_id(-1, 0);
    }
    r->set_skip_materials(skip_materials);
    r->set_skip_textures(skip_textures);
}

void object3d::set_fade(float fade)
{
    texture_library* textures = get_texture_library();
    renderer* r = get_renderer();
    model_renderer* cal_renderer = m_model ? m_model->getRenderer() : nullptr;
    // beginRendering is tested last, so a return from here leaves no rendering pass open.
    if (!m_loaded || !textures || !r || !cal_renderer || !cal_renderer->beginRendering())
        return;
    for (int mesh = 0; mesh < cal_renderer->getMeshCount() && mesh < max_meshes; ++mesh)
        for (int submesh = 0; submesh < cal_renderer->getSubmeshCount(mesh) && submesh < max_submeshes; ++submesh) {
            const index_record* record = r->index_record_ptr(m_submesh_records[mesh][submesh][1]);
            D3DMATERIAL8* material = record ? textures->get_material(record->material) : nullptr;
            if (!material)
                continue;
            // Relative alphas of the submeshes stay.
            const float a = material->Diffuse.a;
            // The stored alpha already contains the old fade, so a / m_fade is the submesh's own
            // share. An alpha of 0.4 at fade 0.5 means 0.8, and a new fade of 0.25 stores 0.2.
            // When the old fade or the alpha is 0 that share cannot be recovered, and the alpha
            // starts over from the new fade.
            material->Diffuse.a = m_fade == 0.0f || a == 0.0f ? fade : a / m_fade * fade;
        }
    cal_renderer->endRendering();
    // Stored after the loop, because the loop divides by the old value.
    m_fade = fade;
    m_translucent = 1;
}

int object3d::compare_draw_order(iobject3d* other_interface)
{
    // Most objects are plain 3D objects: their type is checked without walking the hierarchy.
    auto* other = other_interface && typeid(*other_interface) == typeid(object3d)
        ? static_cast<object3d*>(other_interface)
        : dynamic_cast<object3d*>(other_interface);
    if (!other)
        return -1;
    // 1 places this object before the other in drawing order and -1 places it after. The tests run
    // from strongest to weakest, so a later one counts just when the earlier ones leave the pair
    // undecided.
    const bool first = (m_flags & object_flag::background) != 0;
    const bool other_first = (other->m_flags & object_flag::background) != 0;
    if (first != other_first)
        return first ? 1 : -1;
    // The negations reduce both words to true or false, so that different nonzero values compare
    // equal. Opaque objects go first, as translucent ones blend with what is already drawn.
    if (!m_translucent != !other->m_translucent)
        return m_translucent ? -1 : 1;
    // The world bounds as get_bounds answers them, without copying the boxes.
    const _box3d& mine = m_world_bounds;
    const _box3d& theirs = other->m_world_bounds;
    if (mine.intersect(theirs)) {
        // The comparison is unsigned and the larger priority goes first. A negative priority
        // therefore ranks above the positive ones: -1 becomes 4294967295.
        const auto p = static_cast<uint32_t>(m_draw_priority);
        const auto q = static_cast<uint32_t>(other->m_draw_priority);
        if (p != q)
            return p > q ? 1 : -1;
        // Of two overlapping objects with equal priority the enclosing one goes first, so that its
        // contents are drawn over it.
        if (mine.contain(theirs))
            return 1;
        if (theirs.contain(mine))
            return -1;
    }
    if (m_translucent && other->m_translucent) {
        icamera* camera = m_scene ? m_scene->get_camera() : nullptr;
        if (!camera)
            return -1;
        const CalVector eye = camera->get_eye();
        const CalVector a = mine.center() - eye;
        const CalVector b = theirs.center() - eye;
        // A vector times itself is its squared length, which orders distances without a square
        // root. The farther object goes first: centres 3 and 4 away compare as 9 and 16, and the
        // one at 4 is drawn before the other.
        const float da = a * a;
        const float db = b * b;
        return da > db ? 1 : -1;
    }
    return -1;
}

// --- meshes, materials and geometry access ------------------------------------------

bool object3d::submesh_ok(int m, int s)
{
    // The counts come from the model and the two maxima from the size of the submesh table. An
    // index has to pass both before the table is read with it.
    return m >= 0 && s >= 0 && m < get_mesh_count() && s < get_submesh_count(m) && m < max_meshes
        && s < max_submeshes;
}

int object3d::get_mesh_count()
{
    return m_model && m_model->getRenderer() ? m_model->getRenderer()->getMeshCount() : 0;
}

int object3d::get_submesh_count(int m)
{
    if (m < 0 || m >= get_mesh_count())
        return 0;
    return m_model->getRenderer()->getSubmeshCount(m);
}

int object3d::get_face_count()
{
    return m_loaded && m_model ? m_model->getFaceCount() : 0;
}

int object3d::get_vertex_count()
{
    return m_loaded && m_model ? m_model->getVertCount() : 0;
}

int object3d::get_submesh_material_word(int m, int s)
{
    renderer* r = get_renderer();
    if (!m_loaded || !r || !submesh_ok(m, s))
        return 0;
    const index_record* record = r->index_record_ptr(m_submesh_records[m][s][1]);
    // The answer is the number of triangles in the submesh's index record, and 0 for a submesh
    // that does not exist.
    return record ? static_cast<int>(record->count) : 0;
}

int object3d::get_submesh_vertex_count(int m, int s)
{
    // getVertexCount works on the submesh selected last, so the selection has to succeed before it
    // is read.
    if (!m_loaded || !submesh_ok(m, s) || !m_model->getRenderer()->selectMeshSubmesh(m, s))
        return 0;
    return m_model->getRenderer()->getVertexCount();
}

int object3d::get_submesh_vertices(int m, int s, int* size, int* first, void** data)
{
    renderer* r = get_renderer();
    if (!m_loaded || !r || !submesh_ok(m, s))
        return 0;
    void* locked = nullptr;
    // A failed lock is reported as the address -1 and not as null, so callers have to test for
    // that value. After a successful one the buffer is still locked on return, and
    // get_submesh_vertex_buffer unlocks it.
    if (!r->lock_vertex_record(m_submesh_records[m][s][0], D3DLOCK_READONLY, &locked))
        locked = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
    if (data)
        *data = locked;
    int before = 0;
    // The submeshes share one vertex buffer, so the first vertex is the sum of the counts before
    // this one. For mesh 1, submesh 1 that is the whole of mesh 0 plus submesh 0 of mesh 1.
    for (int mesh = 0; mesh <= m; ++mesh)
        for (int submesh = 0; submesh < (mesh == m ? s : get_submesh_count(mesh)); ++submesh)
            before += get_submesh_vertex_count(mesh, submesh);
    if (first)
        *first = before;
    if (size)
        *size = m_vertex_stride;
    return get_submesh_vertex_count(m, s);
}

int object3d::get_submesh_faces(int m, int s, int* zero, int* start, void** data)
{
    renderer* r = get_renderer();
    if (!m_loaded || !r || !submesh_ok(m, s))
        return 0;
    const int index = m_submesh_records[m][s][1];
    void* locked = nullptr;
    // The index buffer is still locked when the method returns a count. get_submesh_index_record
    // is the call that unlocks it.
    if (!r->lock_index_record(index, 0, &locked) || !locked)
        return 0;
    if (data)
        *data = locked;
    const index_record* record = r->index_record_ptr(index);
    if (zero)
        *zero = 0;
    if (start)
        *start = static_cast<int>(record->start_index);
    // The start and the answer both count indices, three per triangle: a submesh of 10 faces
    // answers 30.
    return 3 * static_cast<int>(record->count);
}

HRESULT object3d::get_submesh_vertex_buffer(int m, int s, int)
{
    // This ends the lock that get_submesh_vertices leaves open, so the two calls belong together.
    renderer* r = get_renderer();
    if (!r || !submesh_ok(m, s))
        return D3DERR_INVALIDCALL;
    return r->unlock_vertex_record(m_submesh_records[m][s][0]);
}

HRESULT object3d::get_submesh_index_record(int m, int s, int)
{
    // The counterpart of get_submesh_faces: it unlocks the index buffer behind the submesh's
    // record.
    renderer* r = get_renderer();
    if (!r || !submesh_ok(m, s))
        return D3DERR_INVALIDCALL;
    return r->unlock_buffer(r->get_index_buffer(m_submesh_records[m][s][1]));
}

// Out of range reads the first entry rather than past the table.
int object3d::get_submesh_buffer_id(int m, int s)
{
    // Tested against the table size alone, so it answers without a model too. An unused place and
    // an index out of range both give -1.
    if (m < 0 || s < 0 || m >= max_meshes || s >= max_submeshes)
        return -1;
    return m_submesh_records[m][s][0];
}

int object3d::get_submesh_record_id(int m, int s)
{
    if (m < 0 || s < 0 || m >= max_meshes || s >= max_submeshes)
        return -1;
    return m_submesh_records[m][s][1];
}

int object3d::get_submesh_texture(int m, int s)
{
    renderer* r = get_renderer();
    if (!r || get_mesh_count() == 0 || !submesh_ok(m, s))
        return -1;
    const index_record* record = r->index_record_ptr(m_submesh_records[m][s][1]);
    // The answer is the id of the record's material. The texture id comes from
    // get_submesh_texture_id.
    return record ? record->material : -1;
}

// The table is read without a range check, so callers have to pass submesh_ok first, as the two
// colour methods below do.
D3DMATERIAL8* object3d::submesh_material(int m, int s)
{
    renderer* r = get_renderer();
    texture_library* textures = get_texture_library();
    if (!r || !textures)
        return nullptr;
    const index_record* record = r->index_record_ptr(m_submesh_records[m][s][1]);
    return record ? textures->get_material(record->material) : nullptr;
}

uint32_t object3d::material_colour(int m, int s, int which)
{
    if (!submesh_ok(m, s))
        return 0;
    D3DMATERIAL8* material = submesh_material(m, s);
    // A submesh without a material reads as opaque white, which keeps it apart from the 0 answered
    // for a bad index.
    return material ? pack(colour_of(*material, which)) : 0xFFFFFFFF;
}

void object3d::set_material_colour(int m, int s, int which, uint32_t colour)
{
    if (!submesh_ok(m, s))
        return;
    // The colour is written into the texture library's material, so submeshes whose records carry
    // the same material id change together.
    if (D3DMATERIAL8* material = submesh_material(m, s))
        colour_of(*material, which) = unpack(colour);
}

uint32_t object3d::get_submesh_diffuse(int m, int s)
{
    return material_colour(m, s, 0);
}

uint32_t object3d::get_submesh_ambient(int m, int s)
{
    return material_colour(m, s, 1);
}

uint32_t object3d::get_submesh_specular(int m, int s)
{
    return material_colour(m, s, 2);
}

uint32_t object3d::get_submesh_emissive(int m, int s)
{
    return material_colour(m, s, 3);
}

void object3d::set_submesh_diffuse(int m, int s, uint32_t colour)
{
    set_material_colour(m, s, 0, colour);
}

void object3d::set_submesh_ambient(int m, int s, uint32_t colour)
{
    set_material_colour(m, s, 1, colour);
}

void object3d::set_submesh_specular(int m, int s, uint32_t colour)
{
    set_material_colour(m, s, 2, colour);
}

void object3d::set_submesh_emissive(int m, int s, uint32_t colour)
{
    set_material_colour(m, s, 3, colour);
}

int object3d::get_submesh_stage_count(int m, int s)
{
    renderer* r = get_renderer();
    const index_record* record = r && submesh_ok(m, s) ? r->index_record_ptr(m_submesh_records[m][s][1]) : nullptr;
    if (!record)
        return 1;
    // Counting starts at 1, so a record with two textures answers 3 and one without textures
    // answers 1, the same as an unknown submesh.
    int count = 1;
    for (int32_t id : record->textures)
        if (id != -1)
            ++count;
    return count;
}

int object3d::set_submesh_texture(int m, int s, int texture)
{
    texture_library* textures = get_texture_library();
    renderer* r = get_renderer();
    index_record* record = r && m >= 0 && s >= 0 && m < max_meshes && s < max_submeshes
        ? r->index_record_ptr(m_submesh_records[m][s][1])
        : nullptr;
    if (!textures || !record)
        return -1;
    // The new reference is taken before the old one is given back below. Setting the texture the
    // submesh already has thus cannot drop its last reference in between.
    textures->add_ref(texture);
    textures->build_mipmaps(texture);
    const int old = record->textures[0];
    const texture_record* o = textures->get_record(old);
    const texture_record* t = textures->get_record(texture);
    if (o && t && o->texture_width > 0 && o->texture_height > 0 && t->texture_width > 0 && t->texture_height > 0
        && m_model && m_model->getRenderer()) {
        // An image may fill just a part of its texture, so its place is expressed in fractions of
        // the texture: offset, then size. An image 64 wide at offset 128 in a texture 256 wide
        // starts at 0.5 and spans 0.25.
        const auto part = [](const texture_record* x) {
            const float w = static_cast<float>(x->texture_width);
            const float h = static_cast<float>(x->texture_height);
            return std::array<float, 4> { static_cast<float>(x->x_offset) / w, static_cast<float>(x->y_offset) / h,
                                          static_cast<float>(x->image_width) / w, static_cast<float>(x->image_height) / h };
        };
        const std::array<float, 4> a = part(o);
        const std::array<float, 4> b = part(t);
        // The submesh's coordinates need adapting when the two places differ. Each axis passes the
        // old offset, the ratio of new to old size and the new offset: going from offset 0.5 and
        // size 0.25 to offset 0 and size 1 passes (0.5, 4, 0). The tests for 0 protect the two
        // divisions.
        if (a != b && a[2] != 0.0f && a[3] != 0.0f)
            m_model->getRenderer()->recalculateUVW(m, s, CalVector(a[0], b[2] / a[2], b[0]),
                CalVector(a[1], b[3] / a[3], b[1]), 0);
    }
    const int released = textures->release_texture(old);
    // The record may have moved while textures were made.
    record = r->index_record_ptr(m_submesh_records[m][s][1]);
    if (record)
        record->textures[0] = texture;
    return released;
}

int object3d::get_submesh_texture_id(int m, int s)
{
    renderer* r = get_renderer();
    const index_record* record = r && m >= 0 && s >= 0 && m < max_meshes && s < max_submeshes
        ? r->index_record_ptr(m_submesh_records[m][s][1])
        : nullptr;
    return record ? record->textures[0] : -1;
}

// --- values --------------------------------------------------------------------------

void object3d::set_flags_word(const int* word)
{
    if (word)
        m_flags_word = *word;
}

int object3d::get_name_cstr()
{
    // Answers the number stored by set_flags_word, not a text.
    return m_flags_word;
}

int object3d::get_value_a()
{
    return m_value_a;
}

int object3d::get_value_b()
{
    return m_value_b;
}

void object3d::set_value_a(int value)
{
    // build_model passes the camera_ghost bit along when it adds materials, while cull reads it on
    // each call. A change after the build therefore affects the distance fade but not how those
    // materials were added.
    m_value_a = value;
}

void object3d::set_value_b(int value)
{
    m_value_b = value;
}

void object3d::set_value_c(uint32_t colour)
{
    // draw_wireframe uses this colour for the whole object; no_wireframe_colour makes it keep the
    // submeshes' own look.
    m_value_c = colour;
}

uint32_t object3d::get_index_word(int, int i)
{
    // The first argument is ignored: the words are kept by submesh number and shared by the
    // meshes, which is also how build_model gives them to the collision faces.
    return i >= 0 && i < flagged_submeshes ? m_submesh_flags[i] : 0;
}

model* object3d::get_cal_model()
{
    // The object keeps ownership, so the pointer must not be deleted and is no longer valid after
    // release_model_data.
    return m_model.get();
}

bool object3d::get_bounding_box(CalVector* max, CalVector* min)
{
    // Without a loaded model the answer is false and both vectors are left unwritten.
    return m_loaded && m_model && m_model->getBoundingBox(max, min);
}

void object3d::set_lighting(bool on)
{
    // Off is stored as 2 and not 0, so m_lighting cannot be tested as a plain true or false.
    m_lighting = on ? 1 : 2;
}

} // namespace yarro3d
