/*
 * Builds the small world that 3D object tests run in: a device of 64 by 48 pixels, an engine on
 * it, a camera at the origin looking along +x with z up, and a skeleton, pictures, materials and a
 * square mesh written to the test's folder. A test loads objects from definition text, adds them
 * to the scene, then calls draw_frame or puts its own steps between begin and end. Loaded objects
 * gather in one list, which TearDown releases before the base class shuts the rest down.
 */
#pragma once

// 3D objects loaded from definition files over Cal3D files written by Cal3D's
// saver, in a scene seen through a camera on an off-screen device.

#include "content/writers/cal3d_files.h"
#include "engine_fixture.h"

#include "platform/d3d8/tests/device_fixture.h"
#include "platform/paintlib/tests/picture_files.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/engine.h"
#include "yarro3d/core/object3d.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/core/scene_library.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/render/renderer.h"
#include "yarro3d/render/texture_library.h"

#include <cal3d/coresubmesh.h>
#include <cal3d/coremesh.h>
#include <cal3d/saver.h>

#include <string>
#include <vector>

namespace yarro3d_test {

using cal3d_files::Square;
using cal3d_files::square_mesh;

using cal3d_files::box_mesh;

class ObjectTest : public EngineTest {
public:
    static constexpr int k_width = 64;
    static constexpr int k_height = 48;

protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        device = make_device(k_width, k_height);
        ASSERT_NE(root()->create_engine(device, 1), nullptr);
        r = root()->get_current_engine()->get_renderer();
        textures = yarro3d::current_texture_library();
        s = get_iscenelib()->get_scene_by_key(1);
        cam = static_cast<yarro3d::camera*>(get_iobjslib()->create_camera());
        view = get_iobjslib()->create_viewport();
        view->set_rect(D3DVIEWPORT8 { 0, 0, k_width, k_height, 0, 1 });
        get_ivplib()->add_viewport(view);
        get_ivplib()->set_current_viewport(view);
        view->set_camera(cam);
        cam->set_up({ 0, 0, 1 });
        cam->set_eye({ 0, 0, 0 });
        cam->look_at({ 10, 0, 0 });
        cam->set_perspective(1.5708f, static_cast<float>(k_width) / k_height, 1.0f, 100.0f);
        s->set_camera(cam->as_icamera());
        // The number after a bone's name is its parent's place in the list: -1 makes the root, and
        // 0 hangs the hand on it, offset by (0, 1, 1).
        cal3d_files::skeleton_file(m_folder / "body.csf",
            { { "root", -1, CalVector(0, 0, 0) }, { "hand", 0, CalVector(0, 1, 1) } });
        picture("red.png", 0xFFFF0000);
        picture("green.png", 0xFF00FF00);
        picture("blue.png", 0xFF0000FF);
        material("red.crf", { "red.png" });
        material("plain.crf", {});
        square_mesh(m_folder / "square.cmf", { Square {} });
    }

    void TearDown() override
    {
        // An object the test has released itself must first be taken out with forget, or this loop
        // releases it a second time.
        for (yarro3d::object3d* o : m_objects)
            o->release();
        // A failed assertion ends SetUp early, yet GoogleTest still runs TearDown, so the camera
        // can be null here.
        if (cam)
            cam->release();
        EngineTest::TearDown();
    }

    void picture(const std::string& name, uint32_t colour, int width = 8, int height = 8)
    {
        const picture_files::Bytes bytes = picture_files::png_file(width, height, PNG_COLOR_TYPE_RGB_ALPHA,
            picture_files::Pixels(static_cast<size_t>(width * height), colour));
        write_file(m_folder / name, std::string(bytes.begin(), bytes.end()));
    }

    void material(const std::string& name, const std::vector<std::string>& maps,
        CalCoreMaterial::Color diffuse = CalCoreMaterial::Color { 255, 255, 255, 255 })
    {
        cal3d_files::material_file(m_folder / name, maps, diffuse);
    }

    std::string path(const std::string& name) const { return (m_folder / name).string(); }

    /// A 3D object made by the objects library, loaded from the definition
    /// text; null when the load fails. The test releases it at its end.
    yarro3d::object3d* load(const std::string& text, const std::string& name = "object.cfg")
    {
        // Loads that share the default name overwrite one file; give a definition that must stay
        // on disk a name of its own.
        write_file(m_folder / name, text);
        auto* o = dynamic_cast<yarro3d::object3d*>(get_iobjslib()->create_object3d());
        // Stored before the load is tried, so an object whose load fails is still released
        // although the caller gets null.
        m_objects.push_back(o);
        return o->load(path(name).c_str()) ? o : nullptr;
    }

    /// The usual red square, five units in front of the camera.
    yarro3d::object3d* red_square(const std::string& extra = {})
    {
        return load("skeleton = body.csf\nmesh = square.cmf\nmaterial = red.crf\n" + extra);
    }

    /// Lets go of an object the test released itself.
    void forget(yarro3d::object3d* o) { std::erase(m_objects, o); }

    void begin(D3DCOLOR background = 0xFF000000)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, background, 1.0f, 0);
        device->BeginScene();
        // A failed assertion leaves this helper alone, not the test that called it.
        ASSERT_TRUE(r->begin_view(s, view, cam->as_icamera()));
    }

    void end()
    {
        // Closes in the reverse order of begin: the view first, then the device's scene around it.
        r->end_view();
        device->EndScene();
    }

    /// One frame through the host's sequence.
    std::vector<D3DCOLOR> draw_frame(D3DCOLOR background = 0xFF000000)
    {
        // The list comes before the clip planes and the drawing that use the frame's objects;
        // stencil shadows are laid over what is already drawn.
        begin(background);
        s->build_draw_list();
        s->fit_clip_planes();
        s->draw_objects();
        s->draw_stencil_shadows();
        end();
        return frame();
    }

    std::vector<D3DCOLOR> frame()
    {
        std::vector<D3DCOLOR> pixels = d3d8_test::read_back_buffer(device);
        // Gives the picture its full size whatever was read, so that at and count work on 3072
        // pixels; missing ones become 0.
        pixels.resize(k_width * k_height);
        return pixels;
    }

    // Pixels lie row by row, so (35, 27) is element 27 * 64 + 35 = 1763; the coordinates are not
    // checked.
    static D3DCOLOR at(const std::vector<D3DCOLOR>& f, int x, int y) { return f[y * k_width + x]; }
    static int count(const std::vector<D3DCOLOR>& f, D3DCOLOR colour)
    {
        return static_cast<int>(std::count(f.begin(), f.end(), colour));
    }

    IDirect3DDevice8* device = nullptr;
    yarro3d::renderer* r = nullptr;
    yarro3d::texture_library* textures = nullptr;
    yarro3d::iscene* s = nullptr;
    yarro3d::camera* cam = nullptr;
    yarro3d::iviewport* view = nullptr;
    std::vector<yarro3d::object3d*> m_objects;
};

} // namespace yarro3d_test
