#pragma once

// Scenes: the 3D objects, lights, controllers and camera of one picture. A
// scene advances its objects each frame, builds and sorts the frame's draw
// list, and answers picks, collisions and line-of-sight questions. It owns
// none of what it holds.

#include "yarro3d/core/box3d.h"
#include "yarro3d/core/comstring.h"
#include "yarro3d/core/geometry.h"
#include "yarro3d/core/interfaces.h"

#include <cal3d/vector.h>
#include <cstdint>
#include <vector>

namespace yarro3d {

class engine;
class scene;
class scene_library;
class icamera;
class icollisionobject;
class icontroller;
class speech_cloud_controller;
class ilight;
class iobject3d;
class iscene2d;
class ivisibleobject;
class visible_object;
class visible_object_base;

class KAV_EXPORT iscene {
public:
    /// Controllers and objects advance by the elapsed milliseconds.
    virtual void advance(uint32_t elapsed) = 0;
    /// Rebuilds the drawn list (zones first) and marks the lights in use.
    virtual void update() = 0;
    /// Opens (true, with a new serial) or closes a pick pass.
    virtual void set_active(bool active) = 0;
    virtual icamera* get_camera() = 0;
    /// Any interface of a camera; null leaves the scene without one.
    virtual void set_camera(ibase* camera) = 0;
    /// Fits the camera's near and far planes to the drawn objects.
    virtual void fit_clip_planes() = 0;
    virtual void set_ambient(const uint32_t* value) = 0;
    virtual uint32_t get_ambient() = 0;
    virtual void remove_light_index(int light_id) = 0;
    /// Any interface of a 3D object or group, or of a lens flare (kept apart
    /// from the objects and culled after them); others are left out.
    virtual void add_object(ibase* object, bool drawn) = 0;
    virtual void apply_ambient_light() = 0;
    virtual void draw_stencil_shadows() = 0;
    virtual void add_light(ilight* l) = 0;
    virtual void remove_controller(icontroller* c) = 0;
    virtual void add_controller(icontroller* c) = 0;
    /// 1 when nothing hides the point from the camera.
    virtual int is_point_visible(CalVector point) = 0;
    virtual void begin_pick_nearest(float maximum) = 0;
    virtual void begin_pick_first(float maximum) = 0;
    /// The drawn objects other than excluded whose bounds meet box.
    virtual void collect_candidates(_box3d box, icollisionobject* excluded) = 0;
    virtual void set_ambient_light(uint32_t colour) = 0;
    virtual void build_draw_list() = 0;
    /// Only objects in the list are drawn; null draws every object.
    virtual void set_object_filter(const std::vector<ivisibleobject*>* filter) = 0;
    virtual void clear_objects() = 0;
    virtual void remove_object(ibase* object) = 0;
    virtual _box3d get_objects_box() = 0;
    virtual _box3d get_collision_box() = 0;
    virtual iscene2d* as_scene2d() = 0;
    /// Sweeps box by motion against the candidates; the nearest object met
    /// within *distance, which becomes its parameter.
    virtual icollisionobject* collide(const _box3d& box, const CalVector& motion, float* distance, CalVector& normal,
                                      CalVector& point)
        = 0;
    /// The object under a point of the camera's viewport.
    virtual ivisibleobject* pick_screen(int x, int y, CalVector* point, _triangle3d* record, int mode) = 0;
    /// The nearest object the ray meets.
    virtual icollisionobject* intersect(CalVector origin, CalVector direction, CalVector* point, _triangle3d* record,
                                        int mode)
        = 0;
    virtual ivisibleobject* find_object(const char* name) = 0;
    virtual icollisionobject* get_pick_object() = 0;
    virtual CalVector get_pick_point() = 0;
    virtual float get_pick_distance() = 0;
    virtual CalVector get_pick_normal() = 0;
    /// Null: the draw list's length. A shorter list: -1. Otherwise the draw
    /// list's objects fill the list's first entries and the count is answered.
    virtual int get_objects(std::vector<ivisibleobject*>* out) = 0;
    virtual int get_all_objects(std::vector<ivisibleobject*>* out) = 0;
    virtual void draw_objects() = 0;
    virtual ~iscene() = default;
    virtual scene* self() = 0;
    virtual void detach_object(visible_object_base* object) = 0;
};

class KAV_EXPORT scene : public iscene {
public:
    static constexpr float default_near_plane = 1.1f;
    static constexpr float default_far_plane = 65535.0f;
    static constexpr float clip_margin = 100.0f;
    static constexpr uint32_t default_shadow_colour = 0x05050505;
    static constexpr uint32_t stencil_clear_colour = 0x0090A000;

    explicit scene(scene_library* library = nullptr, yarro3d::engine* owner = nullptr);
    scene(const scene&) = delete;
    scene& operator=(const scene&) = delete;
    /// Lets go of every object and tells the library to forget the scene.
    ~scene() override;

    void advance(uint32_t elapsed) override;
    void update() override;
    void set_active(bool active) override;
    icamera* get_camera() override;
    void set_camera(ibase* camera) override;
    void fit_clip_planes() override;
    void set_ambient(const uint32_t* value) override;
    uint32_t get_ambient() override;
    void remove_light_index(int light_id) override;
    void add_object(ibase* object, bool drawn) override;
    void apply_ambient_light() override;
    void draw_stencil_shadows() override;
    void add_light(ilight* l) override;
    void remove_controller(icontroller* c) override;
    void add_controller(icontroller* c) override;
    int is_point_visible(CalVector point) override;
    void begin_pick_nearest(float maximum) override;
    void begin_pick_first(float maximum) override;
    void collect_candidates(_box3d box, icollisionobject* excluded) override;
    void set_ambient_light(uint32_t colour) override;
    void build_draw_list() override;
    void set_object_filter(const std::vector<ivisibleobject*>* filter) override;
    void clear_objects() override;
    void remove_object(ibase* object) override;
    _box3d get_objects_box() override;
    _box3d get_collision_box() override;
    iscene2d* as_scene2d() override;
    icollisionobject* collide(const _box3d& box, const CalVector& motion, float* distance, CalVector& normal,
                              CalVector& point) override;
    ivisibleobject* pick_screen(int x, int y, CalVector* point, _triangle3d* record, int mode) override;
    icollisionobject* intersect(CalVector origin, CalVector direction, CalVector* point, _triangle3d* record,
                                int mode) override;
    ivisibleobject* find_object(const char* name) override;
    icollisionobject* get_pick_object() override;
    CalVector get_pick_point() override;
    float get_pick_distance() override;
    CalVector get_pick_normal() override;
    int get_objects(std::vector<ivisibleobject*>* out) override;
    int get_all_objects(std::vector<ivisibleobject*>* out) override;
    void draw_objects() override;
    scene* self() override;
    void detach_object(visible_object_base* object) override;

    /// Reads the scene file at path for s: creates, loads and registers its
    /// 3D objects, sky boxes and sprites, which out (when given) receives in
    /// file order, and offers its lens flares to s. False when the file
    /// cannot be read.
    static bool load(iscene* s, const CComString& path, std::vector<ibase*>* out);

    /// A hit found by an object's pick or intersect. Ignored (0) when farther
    /// than the best so far; kept (1) otherwise, converted to world space
    /// when space is 1. In first-hit mode a kept hit throws CPickException.
    int report_pick_hit(visible_object_base* object, float distance, CalVector normal, CalVector point, int space);
    /// The first drawn zone whose bounds meet box.
    visible_object_base* find_zone(const _box3d& box);
    /// Appends the touchable candidates whose bounds meet box; true when out
    /// is not empty afterwards.
    bool collect_touching(const _box3d& box, std::vector<visible_object*>& out);
    /// Appends the scene's light ids whose light's flags share a bit with mask.
    void collect_light_ids(std::vector<int>& out, uint32_t mask);
    /// Marks the light of the id when a drawn object takes it.
    void mark_used_light(int light_id);
    /// Pairwise pass: an entry that a later one precedes swaps with it.
    void sort_draw_list();

    yarro3d::engine* get_engine() const { return m_engine; }
    void set_engine(yarro3d::engine* owner) { m_engine = owner; }
    void set_library(scene_library* library) { m_library = library; }
    uint32_t pick_serial() const { return m_pick_serial; }
    bool pick_active() const { return m_pick_active; }
    const std::vector<int>& lights() const { return m_lights; }
    const std::vector<visible_object_base*>& drawn_objects() const { return m_drawn; }
    const std::vector<visible_object_base*>& all_objects() const { return m_all; }
    const std::vector<visible_object_base*>& draw_list() const { return m_draw_list; }
    const std::vector<visible_object_base*>& candidates() const { return m_candidates; }
    const std::vector<visible_object_base*>& flares() const { return m_flares; }
    const std::vector<visible_object_base*>& overlays() const { return m_overlays; }
    const std::vector<icontroller*>& free_controllers() const { return m_free_controllers; }
    const std::vector<icontroller*>& object_controllers() const { return m_object_controllers; }
    /// Speech clouds, drawn after the objects, farthest first; each controller is kept once.
    void add_cloud(speech_cloud_controller* c);
    void remove_cloud(speech_cloud_controller* c);
    const std::vector<speech_cloud_controller*>& clouds() const { return m_clouds; }
    uint32_t ambient_light() const { return m_ambient_light; }
    /// Objects put themselves here during their cull.
    void add_overlay(visible_object_base* object) { m_overlays.push_back(object); }
    void add_shadow_caster(visible_object_base* object) { m_shadow_casters.push_back(object); }
    const std::vector<ivisibleobject*>* object_filter() const { return m_object_filter; }

private:
    void begin_pick(float maximum, bool first_hit);
    std::vector<icontroller*>& controller_list(icontroller* c);

    std::vector<int> m_lights;
    std::vector<visible_object_base*> m_drawn;
    std::vector<visible_object_base*> m_all;
    std::vector<visible_object_base*> m_candidates;
    std::vector<visible_object_base*> m_draw_list;
    /// The draw list's 3D-object interfaces while it is sorted, entry for entry.
    std::vector<iobject3d*> m_sort_interfaces;
    std::vector<visible_object_base*> m_overlays;
    std::vector<visible_object_base*> m_shadow_casters;
    /// Objects that left while advance walked its copy of the object list.
    std::vector<visible_object_base*> m_left_while_advancing;
    bool m_advancing = false;
    /// Lens flares: culled after the sort, so that a flare in sight stands on the overlays.
    std::vector<visible_object_base*> m_flares;
    _box3d m_query_box;
    std::vector<icontroller*> m_free_controllers;
    std::vector<icontroller*> m_object_controllers;
    std::vector<speech_cloud_controller*> m_clouds;
    icamera* m_camera = nullptr;
    visible_object_base* m_camera_object = nullptr;
    yarro3d::engine* m_engine = nullptr;
    uint32_t m_ambient_light = 0;
    float m_pick_distance = 0.0f;
    CalVector m_pick_normal;
    CalVector m_pick_point;
    visible_object_base* m_picked = nullptr;
    uint32_t m_pick_serial = 0;
    bool m_pick_active = false;
    uint32_t m_stored_ambient = 0;
    const std::vector<ivisibleobject*>* m_object_filter = nullptr;
    bool m_first_hit = false;
    bool m_attach_lights_on_add = false;
    scene_library* m_library = nullptr;
};

} // namespace yarro3d
