// Scene files: key/value lines naming the definition files of a set's 3D
// objects, sky boxes, sprites and lens flares, each relative to the scene
// file's folder.

#include "yarro3d/core/accessors.h"
#include "yarro3d/core/billboard.h"
#include "yarro3d/core/definition_file.h"
#include "yarro3d/core/object3d.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/resource_library.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/core/skybox.h"
#include "yarro3d/core/sprite.h"
#include "yarro3d/render/file.h"

#include <string>

namespace yarro3d {

namespace {

/// The folder part of a value as written, without its final separator.
CComString name_of(const CComString& value)
{
    path_helper paths;
    std::string folder = paths.directory_of(value, true).GetString();
    if (!folder.empty())
        folder.pop_back();
    return CComString(folder.c_str());
}

void offer_flares(iscene* s, const CComString& path)
{
    ireslibrary* library = get_ireslib();
    ifile* file = library ? library->open(path.GetString()) : nullptr;
    if (!file)
        return;
    std::vector<ilensflare*> flares;
    read_flares(file, flares, path);
    library->close(file);
    for (ilensflare* flare : flares) {
        void* base = nullptr;
        if (flare && flare->query_interface(&iid_ibase, &base) && s)
            s->add_object(static_cast<ibase*>(base), false);
    }
}

} // namespace

bool scene::load(iscene* s, const CComString& path, std::vector<ibase*>* out)
{
    std::vector<CComString> keys;
    std::vector<CComString> values;
    if (!read_key_value_file(path, keys, values))
        return false;
    path_helper paths;
    const std::string folder = paths.directory_of(path, true).GetString();
    for (size_t i = 0; i < keys.size() && i < values.size(); ++i) {
        std::string key = keys[i].GetString();
        for (char& c : key)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        const CComString name = name_of(values[i]);
        const CComString value((folder + values[i].GetString()).c_str());
        visible_object_base* created = nullptr;
        ibase* created_base = nullptr;
        if (key == "object3d" || key == "skybox") {
            object3d* o = key == "skybox" ? new skybox : new object3d;
            o->m_scene = s;
            o->load(value.GetString());
            if (key == "skybox") {
                o->m_stage_colour[0] = 0x44;
                o->m_stage_alpha[0] = 0x20;
                o->m_lighting = 2;
            } else {
                o->m_stage_colour[0] = 0x16;
                o->m_stage_alpha[0] = 0x41;
            }
            created = o;
            created_base = o->as_ibase();
        } else if (key == "sprite") {
            auto* o = new sprite;
            o->m_scene = s;
            o->load(value.GetString());
            created = o;
            created_base = o->as_ibase();
        } else if (key == "flares") {
            offer_flares(s, value);
            continue;
        } else {
            continue;
        }
        // The objects library owns what a scene file makes (a sprite joins no
        // scene or group that would hand it over).
        if (objects_library* library = current_objects_library()) {
            library->add(created);
            library->add_visible(created);
        }
        if (out)
            out->push_back(created_base);
        created->set_name(name.GetString());
    }
    return true;
}

} // namespace yarro3d
