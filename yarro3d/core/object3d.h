#pragma once

// The engine's 3D object: a visible, collidable object showing one Cal3D
// model. Its definition file names the model's files; the model's meshes
// share one vertex record and one 16-bit index buffer of the renderer, which
// the model fills on every update, and each submesh is one indexed draw with
// a material, textures and an effect of its own.

#include "yarro3d/core/motion.h"
#include "yarro3d/core/object_interfaces.h"
#include "yarro3d/core/visible_object.h"

#include <cal3d/quaternion.h>
#include <cal3d/vector.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CalBone;

namespace yarro3d {

class core_model;
class ifile;
class model;
struct CMpeg4FDP;

/// One vertex of the collision geometry: position, normal and six further
/// words, of which the third and fourth hold the texture coordinates of map 0.
struct collision_vertex {
    CalVector position;
    CalVector normal;
    float extra[6] = {};
};
static_assert(sizeof(collision_vertex) == _triangle3d::vertex_stride);

/// What a material's map keeps as its user data: the map's texture id.
struct map_texture {
    int texture = -1;
    int unused = -1;
};

class KAV_EXPORT object3d : public visible_object, public iloadable, public iobject3d {
public:
    static constexpr int max_meshes = 10;
    static constexpr int max_submeshes = 10;
    /// Submeshes 0 to 4 have flag words of their own.
    static constexpr int flagged_submeshes = 5;
    /// The wireframe colour that stands for none: draw with the model's materials.
    static constexpr uint32_t no_wireframe_colour = 0xD48383;
    /// Value a's bit: the object fades while the camera is inside it.
    static constexpr int camera_ghost = 4;
    /// Definition files larger than this are refused.
    static constexpr int max_definition_size = 1 << 20;
    /// Cal3D files larger than this are refused.
    static constexpr int max_model_file_size = 64 << 20;

    object3d();
    /// Releases the model, then the lists and the base.
    ~object3d() override;

    void release() override;
    /// ibase, ibutton, iobject3d, iloadable, ipluginsupport, ivisibleobject,
    /// icollisionobject, in this order; nothing else.
    bool query_interface(const _Y3DGUID* iid, void** out) override;

    // ivisibleobject
    int draw() override;
    int render() override;
    /// An object with no parent advances its model and then its children's.
    void advance(float elapsed) override;
    int cull() override;

    // icollisionobject
    /// Sweeps the box against the stored collision faces, as they lie in the object's own space.
    int collide_walk(const _box3d& moving, const CalVector& direction, float* parameter, CalVector& normal,
                     CalVector& point) override;
    void update_world_matrix() override;

    // iloadable
    /// Reads the definition file through the object's resource library.
    bool load(const char* name) override;

    // iobject3d
    int get_mesh_count() override;
    int get_submesh_count(int m) override;
    int get_face_count() override;
    int get_vertex_count() override;
    int get_submesh_material_word(int m, int s) override;
    int get_submesh_vertex_count(int m, int s) override;
    int get_submesh_vertices(int m, int s, int* size, int* first, void** data) override;
    int get_submesh_faces(int m, int s, int* zero, int* start, void** data) override;
    HRESULT get_submesh_vertex_buffer(int m, int s, int unused) override;
    HRESULT get_submesh_index_record(int m, int s, int unused) override;
    int stub_zero(int, int, int) override { return 0; }
    void stub(int, int, int) override {}
    int get_submesh_buffer_id(int m, int s) override;
    int get_submesh_record_id(int m, int s) override;
    bool set_action_by_name(const char* name, float delay) override;
    bool set_action(int motion, float delay) override;
    bool clear_cycle_by_name(const char* name, int unused) override;
    bool clear_cycle(int motion, int unused) override;
    bool blend_cycle_by_name(const char* name, uint32_t duration, int unused, int flag) override;
    bool blend_cycle(int motion, uint32_t duration, int unused, int flag) override;
    bool execute_action(int motion, float delay_in, float delay_out) override;
    bool execute_action_by_name(const char* name, float delay_in, float delay_out) override;
    bool clear_action(int motion, float delay) override;
    bool clear_action_by_name(const char* name, float delay) override;
    void stub_motion(int, int) override {}
    bool clear_action_on_last_frame(int motion, float delay) override;
    bool get_done_action(int* type, int* motion) override;
    bool light_affects(int light_id) override;
    void attach_lights(const std::vector<int>& light_ids) override;
    void drop_light(int light_id) override;
    void set_lighting(bool on) override;
    void add_shadow(ishadow* shadow) override;
    bool create_shadow(int kind, CalVector vector, float a, float b, float c) override;
    void release_shadows() override;
    void update_shadows() override;
    const std::vector<ishadow*>& get_shadow_list() override;
    int get_submesh_texture(int m, int s) override;
    uint32_t get_submesh_diffuse(int m, int s) override;
    uint32_t get_submesh_ambient(int m, int s) override;
    uint32_t get_submesh_specular(int m, int s) override;
    uint32_t get_submesh_emissive(int m, int s) override;
    int get_submesh_stage_count(int m, int s) override;
    void set_submesh_diffuse(int m, int s, uint32_t colour) override;
    void set_submesh_ambient(int m, int s, uint32_t colour) override;
    void set_submesh_specular(int m, int s, uint32_t colour) override;
    void set_submesh_emissive(int m, int s, uint32_t colour) override;
    int set_submesh_texture(int m, int s, int texture) override;
    int get_submesh_texture_id(int m, int s) override;
    int get_intersections(CalVector origin, CalVector direction, int unused, float* u, float* v) override;
    int intersect_segment(CalVector origin, CalVector direction, std::vector<_triangle3d*>* faces) override;
    int pick(CalVector origin, CalVector direction, CalVector* hit, _triangle3d* face, int mode) override;
    void set_flags_word(const int* word) override;
    int get_name_cstr() override;
    int get_value_a() override;
    int get_value_b() override;
    void set_value_a(int value) override;
    void set_value_b(int value) override;
    void set_fade(float fade) override;
    void set_value_c(uint32_t colour) override;
    bool get_bone_position(const char* name, CalVector* out) override;
    bool get_bone_rotation(const char* name, CalQuaternion* out) override;
    bool link_to(iobject3d* target, const char* bone) override;
    uint32_t get_index_word(int unused, int i) override;
    const char* get_empty_text(int, int, int) override { return ""; }
    int compare_draw_order(iobject3d* other) override;
    model* get_cal_model() override;
    bool get_bounding_box(CalVector* max, CalVector* min) override;

    // The object's own operations.
    /// Gives up the model, its records, textures and shadows, and leaves the scene.
    virtual void release_model();
    /// The model goes with the object's ties.
    void detach() override;
    iloadable* as_iloadable() { return this; }
    iobject3d* as_iobject3d() { return this; }
    /// Reads the definition in file, named name, and builds the model.
    virtual bool load_definition(ifile* file, CComString name);
    /// Keeps the light among the object's (at most 8, strongest at the model
    /// box's centre first) when it lights the model box.
    virtual void add_light(int light_id, int unused);
    virtual void add_light_by_id(int light_id);
    /// The object's lights on the device.
    virtual void apply_lights();
    /// The scene's lights for an object that moves: none inside a zone.
    virtual void collect_lights(std::vector<int>& out);
    virtual void draw_wireframe();
    virtual void draw_submeshes();

    /// The motions, lights, bone link and children's advance of one frame.
    void advance_model(float elapsed);
    void draw_model();
    /// After loading, with the moved flag: the bone box becomes the model box.
    void refresh_bounds();
    /// The Cal3D animation id of the motion, attached to the model; -1 when
    /// the object has not loaded or the motion library has no such motion.
    int motion_to_animation(int motion);

    const std::vector<collision_vertex>& collision_vertices() const { return m_collision_vertices; }
    const std::vector<_triangle3d>& collision_faces() const { return m_collision_faces; }
    const std::vector<int>& lights() const { return m_lights; }
    int alpha_function() const { return m_alpha_function; }
    int alpha_reference() const { return m_alpha_reference; }
    bool alpha_test() const { return m_alpha_test != 0; }
    int model_vertex_record() const { return m_vertex_record; }
    float fade() const { return m_fade; }
    int priority() const { return m_draw_priority; }
    core_model* get_core_model() const { return m_core.get(); }
    CalBone* bone() const { return m_bone; }

protected:
    /// release_model without leaving the scene, the controller and the name.
    void release_model_data();
    /// Builds the model from the core model the definition file filled.
    bool build_model();
    /// The bone box (the mesh box when it is thinner than 0.1 along an axis).
    bool model_bounds(_box3d& mesh, _box3d& bones);
    bool read_definition(const char* text, int size, bool* linked);
    bool apply_key(const std::string& key, const std::string& value);
    /// Flag keys; false for a bracketed index outside 0 to 4.
    bool apply_flag(std::string key, const std::string& value);
    /// Reads a Cal3D file of the definition whole through the resource library.
    bool read_model_file(const CComString& value, const std::function<bool(const void*, int)>& loader);
    int test_ray(CalVector& origin, CalVector& direction, CalVector* hit, _triangle3d* face, int mode);
    /// Calls visit with every face: the stored faces, or with the moved flag
    /// those faces on the model's live vertices.
    void walk_faces(const std::function<void(_triangle3d&)>& visit);
    void texture_coordinates_at(const _triangle3d& face, const CalVector& point, float* u, float* v);
    void report_hit(float distance, const CalVector& normal, const CalVector& point);
    bool submesh_ok(int m, int s);
    D3DMATERIAL8* submesh_material(int m, int s);
    uint32_t material_colour(int m, int s, int which);
    void set_material_colour(int m, int s, int which, uint32_t colour);
    imotionlibrary* motions();

    int m_flags_word = 1;
    std::unique_ptr<core_model> m_core;
    std::unique_ptr<model> m_model;
    /// Per mesh and submesh: (vertex record, index record).
    int m_submesh_records[max_meshes][max_submeshes][2];
    int m_unused_words[max_meshes][max_submeshes] = {};
    int m_mesh_count = 0;
    int m_last_submesh_count = 0;
    void* m_free_blocks[50] = {};
    std::vector<collision_vertex> m_collision_vertices;
    std::vector<_triangle3d> m_collision_faces;
    /// Faces met by the last intersect_segment.
    std::vector<_triangle3d> m_hit_faces;
    uint32_t m_submesh_flags[flagged_submeshes] = {};
    std::map<int, int> m_animation_motions;
    std::vector<int> m_lights;
    std::vector<ishadow*> m_shadows;
    CComString m_bone_name;
    CalBone* m_bone = nullptr;
    CMpeg4FDP* m_face_units = nullptr;
    int m_alpha_test = 0;
    int m_alpha_reference = 0;
    int m_alpha_function = 8;
    int m_value_a = 1;
    int m_value_b = 16;
    uint32_t m_value_c = no_wireframe_colour;
    CComString m_definition_folder;
    CComString m_textures_folder;
    bool m_has_textures_folder = false;
    CComString m_shader;
    CComString m_face_units_file;
    /// Map user data handed to the core model's materials.
    std::vector<map_texture*> m_map_records;
};

} // namespace yarro3d
