#include "src/rm/render_object.h"

namespace rm {

rmRenderObject::rmRenderObject(plix::plixIMediaObject* media_object)
{
    media = media_object;
}

rmRenderObject::~rmRenderObject() = default;

rmILoadable* rmRenderObject::get_loadable() { return nullptr; }
rmIVisual* rmRenderObject::get_visual() { return nullptr; }
void* rmRenderObject::reserved3() { return nullptr; }
rmIPlayable* rmRenderObject::get_playable() { return nullptr; }
rmIElement* rmRenderObject::get_element() { return nullptr; }
rmIFocusable* rmRenderObject::get_focusable() { return nullptr; }
rmI3DObject* rmRenderObject::get_object3d() { return nullptr; }
rmICamera3D* rmRenderObject::get_camera() { return nullptr; }
rmIViewport3D* rmRenderObject::get_viewport() { return nullptr; }
rmIText* rmRenderObject::get_text() { return nullptr; }
rmIEdit* rmRenderObject::get_edit() { return nullptr; }
rmICharacter* rmRenderObject::get_character() { return nullptr; }
rmIMotion3D* rmRenderObject::get_motion() { return nullptr; }
rmIScriptable* rmRenderObject::get_scriptable() { return nullptr; }
rmIBrowser* rmRenderObject::get_browser() { return nullptr; }
rmIPluginCall* rmRenderObject::get_plugin() { return nullptr; }
void* rmRenderObject::reserved17() { return nullptr; }
void* rmRenderObject::reserved18() { return nullptr; }
rmISnapshot* rmRenderObject::get_image() { return nullptr; }
rmIPath3D* rmRenderObject::get_path() { return nullptr; }
void* rmRenderObject::reserved21() { return nullptr; }
void* rmRenderObject::get_extension(int) { return nullptr; }
void rmRenderObject::update(std::uint64_t) { }
void rmRenderObject::reserved24(std::intptr_t) { }
void rmRenderObject::reserved25(std::intptr_t) { }
void rmRenderObject::reserved26() { }
void rmRenderObject::notify_listeners(int) { }
void rmRenderObject::reserved28() { }
void rmRenderObject::set_value(const std::string&, const std::any&) { }
std::any rmRenderObject::get_value(const std::string&) { return {}; }

}
