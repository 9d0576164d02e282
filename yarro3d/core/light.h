#pragma once

// Lights: one Direct3D light description each, with a distance falloff used to
// choose lights for objects, and the engine's lights library that keeps them
// by id.

#include "platform/d3d8/d3d8.h"
#include "yarro3d/core/box3d.h"
#include "yarro3d/core/comstring.h"
#include "yarro3d/core/plugin_holder.h"

#include <cal3d/vector.h>
#include <cfloat>
#include <cstdint>
#include <vector>

namespace yarro3d {

class iscene;

/// The light type that carries only a scene's ambient colour.
inline constexpr uint32_t ambient_light_type = 0x80000009;

class ilight;

/// A lens flare a light shows.
class KAV_EXPORT ilensflare : public ibase {
public:
    virtual void set_data(int32_t data) = 0;
    virtual void set_max_size(uint32_t size) = 0;
    virtual void set_max_distance(uint32_t distance) = 0;
    virtual void set_light(ilight* l) = 0;
    virtual int32_t get_data() = 0;
    virtual uint32_t get_max_size() = 0;
    virtual uint32_t get_max_distance() = 0;
    virtual ilight* get_light() = 0;
    virtual CalVector get_position() = 0;

protected:
    ~ilensflare() = default;
};

class KAV_EXPORT ilight : public ibase {
public:
    /// Colours are A8R8G8B8 words.
    virtual uint32_t get_ambient() = 0;
    virtual uint32_t get_diffuse() = 0;
    virtual uint32_t get_specular() = 0;
    virtual void set_ambient(uint32_t colour) = 0;
    virtual void set_diffuse(uint32_t colour) = 0;
    virtual void set_specular(uint32_t colour) = 0;
    virtual void set_shadow(int32_t shadow) = 0;
    /// Records the scene that holds the light.
    virtual void set_scene(iscene* scene) = 0;
    virtual void set_position(CalVector position) = 0;
    virtual bool get_shadow() = 0;
    /// The box holds the light, or one of its corners is within the light's reach.
    virtual bool affects_box(_box3d box) = 0;
    /// 1 up to the start radius, falling to 0 at the end radius, 0 beyond.
    virtual float get_intensity_at(CalVector point) = 0;
    virtual uint32_t get_type() = 0;
    virtual ilensflare* get_flare() = 0;
    virtual CalVector get_position() = 0;

protected:
    ~ilight() = default;
};

class KAV_EXPORT light : public plugin_holder, public ilight {
public:
    light();
    /// Leaves the current engine's lights library and the recorded scene, and
    /// destroys its flare unless a scene took the flare in.
    ~light() override;

    void release() override;
    /// ibase, ilight.
    bool query_interface(const _Y3DGUID* iid, void** out) override;

    uint32_t get_ambient() override;
    uint32_t get_diffuse() override;
    uint32_t get_specular() override;
    void set_ambient(uint32_t colour) override;
    void set_diffuse(uint32_t colour) override;
    void set_specular(uint32_t colour) override;
    void set_shadow(int32_t shadow) override;
    /// Also takes, as the id the scene knows the light by, the id under which
    /// the current lights library keeps it.
    void set_scene(iscene* scene) override;
    void set_position(CalVector position) override;
    bool get_shadow() override;
    bool affects_box(_box3d box) override;
    float get_intensity_at(CalVector point) override;
    uint32_t get_type() override;
    ilensflare* get_flare() override;
    CalVector get_position() override;

    ilight* as_ilight() { return this; }
    ibase* as_ibase() { return base_interface(); }
    /// Keeps the flare and tells it that this light carries it.
    void attach_flare(ilensflare* flare);

    float m_radius_start = 0.0f;
    float m_radius_end = FLT_MAX;
    int32_t m_scene_id = -1;
    /// Selection bits: 9 when made, 16 for a registered ambient light; the
    /// scene sets bit 4 on a light that lights a drawn object.
    uint32_t m_flags = 9;
    D3DLIGHT8 m_description {};
    iscene* m_scene = nullptr;
    ilensflare* m_flare = nullptr;
    int32_t m_shadow = 0;
};

/// The light behind an interface of the engine's lights, or null.
KAV_EXPORT light* light_of(ilight* itf);

class KAV_EXPORT ilightslibrary {
public:
    /// The id of the light, -1 when it is not listed.
    virtual int find_light(ilight* l) = 0;
    /// The light's id; a light listed already keeps its id.
    virtual int add_light(ilight* l) = 0;
    virtual void delete_light_ptr(ilight* l) = 0;
    /// Unlists and destroys the light of the id.
    virtual void delete_light(int id) = 0;
    /// Unlists the light; it lives on.
    virtual void remove_light(ilight* l) = 0;
    virtual void clear_entry(int id) = 0;
    /// Destroys every light; all ids become invalid.
    virtual void clear() = 0;
    /// Null for an unlisted or unknown id.
    virtual ilight* get_light(int id) = 0;
    /// Appends the ids of the lights matching mask: the scene's lights by their
    /// flags word, or without a scene every listed light by its type.
    virtual void collect_lights(std::vector<int>& out, uint32_t mask, iscene* scene) = 0;
    /// Reads a light file and registers its lights, appending their ids.
    virtual bool load_lights(const char* name, std::vector<int>& out) = 0;
    virtual void free_list(std::vector<int>& ids) = 0;
    virtual ~ilightslibrary() = default;
};

class KAV_EXPORT lights_library : public ilightslibrary {
public:
    lights_library() = default;
    lights_library(const lights_library&) = delete;
    lights_library& operator=(const lights_library&) = delete;
    ~lights_library() override;

    int find_light(ilight* l) override;
    int add_light(ilight* l) override;
    void delete_light_ptr(ilight* l) override;
    void delete_light(int id) override;
    void remove_light(ilight* l) override;
    void clear_entry(int id) override;
    void clear() override;
    ilight* get_light(int id) override;
    void collect_lights(std::vector<int>& out, uint32_t mask, iscene* scene) override;
    bool load_lights(const char* name, std::vector<int>& out) override;
    void free_list(std::vector<int>& ids) override;

private:
    /// A light's id is its place; unlisted entries hold null and are never reused.
    std::vector<ilight*> m_lights;
};

class ifile;

/// The range a light file's "rangemax" gives: the square root of the largest float.
inline constexpr float light_range_max = 1.8446743e19f;

/// Reads the light file: key/value lines for the extension "lgx" (or none),
/// markup for "xml"; false when it cannot be opened or the extension is another.
KAV_EXPORT bool load_light_file(const CComString& name, std::vector<ilight*>& out);
/// The key/value light reader; false when the content cannot be read.
KAV_EXPORT bool read_lights(ifile* file, std::vector<ilight*>& out, const CComString& name);
/// The markup light reader.
KAV_EXPORT bool read_lights_markup(ifile* file, std::vector<ilight*>& out);

} // namespace yarro3d
