#pragma once

// Small 3D objects and controllers for the scene tests: they answer the
// 3D-object interface a scene asks for, and record what the scene did to them.

#include "yarro3d/core/object3d.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/core/visible_object.h"

#include <string>
#include <vector>

namespace yarro3d_test {

/// A visible object a scene takes in. Its pick reports a hit at hit_distance
/// (none when negative); its cull answers culled; draw order follows priority.
class thing : public yarro3d::object3d {
public:
    explicit thing(std::vector<std::string>* log = nullptr, std::string name = {})
        : m_log(log)
        , m_label(std::move(name))
    {
        // The label is used here because the name parameter has already been moved from.
        set_name(m_label.c_str());
    }
    ~thing() override
    {
        // The count goes through a pointer into the test, so it can be read after the object is
        // gone.
        if (m_destroyed)
            ++*m_destroyed;
    }

    // Destroys the object at once, so release is for objects made with new; one on the stack must
    // not be released.
    void release() override { delete this; }
    bool query_interface(const _Y3DGUID* iid, void** out) override
    {
        // Answers the 3D-object interface itself, which is what makes a scene accept the object;
        // other requests go to the base class.
        if (iid && *iid == yarro3d::iid_iobject3d)
            return yarro3d::answer_interface(static_cast<yarro3d::iobject3d*>(this), out);
        return object3d::query_interface(iid, out);
    }

    int draw() override
    {
        note("draw");
        return 1;
    }
    int render() override
    {
        note("render");
        return 1;
    }
    int cull() override { return culled; }
    void advance(float elapsed) override
    {
        note("advance " + std::to_string(static_cast<int>(elapsed)));
        // Calls visible_object directly and so passes over any advance of object3d.
        visible_object::advance(elapsed);
    }

    bool light_affects(int light_id) override
    {
        lights.push_back(light_id);
        return zone_light;
    }
    void attach_lights(const std::vector<int>& ids) override { lights.insert(lights.end(), ids.begin(), ids.end()); }
    void drop_light(int light_id) override { dropped.push_back(light_id); }
    void update_shadows() override { note("shadows"); }
    const std::vector<yarro3d::ishadow*>& get_shadow_list() override { return shadows; }
    int pick(CalVector, CalVector, CalVector*, _triangle3d*, int) override
    {
        // Counted before the checks, so a pick that misses still shows that the object was asked.
        ++picks;
        if (hit_distance < 0 || !m_scene || (m_flags & yarro3d::object_flag::unpickable))
            return -1;
        // The scene decides whether the hit counts: one that is not the nearest so far is a miss
        // here too. In a first-hit pick the report throws, and the exception passes through.
        return m_scene->self()->report_pick_hit(this, hit_distance, hit_normal, hit_point, 0) == 1 ? 1 : -1;
    }
    int get_value_a() override { return value_a; }
    void set_fade(float fade) override { m_fade = fade; }
    int compare_draw_order(yarro3d::iobject3d* other) override
    {
        // Equal priorities answer 1. The cast is unchecked, so things may be compared with things
        // alone.
        return priority >= static_cast<thing*>(other)->priority ? 1 : -1;
    }

    yarro3d::ivisibleobject* visible() { return as_visible(); }
    yarro3d::icollisionobject* collision() { return this; }
    yarro3d::ibase* base() { return as_ibase(); }

    int culled = 1;
    int value_a = 0;
    int priority = 0;
    bool zone_light = false;
    float hit_distance = -1.0f;
    CalVector hit_normal { 0, 0, 1 };
    CalVector hit_point;
    int picks = 0;
    int* m_destroyed = nullptr;
    std::vector<int> lights;
    std::vector<int> dropped;
    std::vector<yarro3d::ishadow*> shadows;

private:
    void note(const std::string& what)
    {
        if (m_log)
            m_log->push_back(m_label + " " + what);
    }

    std::vector<std::string>* m_log;
    std::string m_label;
};

/// A controller that records its updates and unbindings.
class test_controller : public yarro3d::icontroller {
public:
    test_controller(std::vector<std::string>* log, std::string name, yarro3d::ivisibleobject* object = nullptr)
        : m_log(log)
        , m_label(std::move(name))
        , m_object(object)
    {
    }
    // Does nothing, since the tests keep their controllers on the stack.
    void release() override {}
    bool query_interface(const _Y3DGUID*, void**) override { return false; }
    yarro3d::ivisibleobject* get_object() override { return m_object; }
    void set_active(int) override {}
    void update(uint32_t elapsed, int) override
    {
        if (m_log)
            m_log->push_back(m_label + " update " + std::to_string(elapsed));
    }
    void set_param(uint32_t, void*) override {}
    void attach(yarro3d::ibase* object) override
    {
        // Just a null object changes the binding, while both kinds of call are counted.
        if (!object)
            m_object = nullptr;
        ++attaches;
    }
    int reserved(uintptr_t, uintptr_t) override { return 0; }
    bool get_param(uint32_t, int*) override { return false; }
    yarro3d::icontrolledobject* get_controlled_object() override { return nullptr; }

    int attaches = 0;

private:
    std::vector<std::string>* m_log;
    std::string m_label;
    yarro3d::ivisibleobject* m_object;
};

} // namespace yarro3d_test
