// One frame of the 3D scene controller's orthographic view of a scene of 50
// boxes with two cameras (the grid, the depth placed around the scene and its
// markers, each box coloured and drawn, the cameras' frustums and markers),
// against the engine's renderer drawing the same 50 boxes the same way through
// the same camera alone (begin_view, build_draw_list, draw_objects, end_view).
// Both sides are timed in the submitting thread's CPU: the floor draws less
// (no grid, markers or frustums), and on a machine of few cores the
// rasteriser's share of that extra drawing would weigh on our side alone.
#include "bench/d3d8_device.h"
#include "bench/work_folder.h"
#include "outside/plix/testing/recording_media_object.h"
#include "platform/d3d8/d3d8.h"
#include "src/rm/camera.h"
#include "src/rm/render_manager_interface.h"
#include "src/rm/scene3d.h"
#include "src/rm/scene_controller.h"
#include "src/zel/render_mng.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/engine.h"
#include "yarro3d/core/object3d.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/render/renderer.h"
#include "content/writers/cal3d_files.h"

#include <benchmark/benchmark.h>
#include <cal3d/coremesh.h>
#include <cal3d/coresubmesh.h>
#include <cal3d/saver.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace cal3d_files;

constexpr int k_objects = 50;
constexpr UINT k_width = 320;
constexpr UINT k_height = 240;

const bool headless = [] {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("EGL_PLATFORM", "surfaceless", 0);
    return true;
}();

/// Only the controller's layers: the loop never runs.
class Layers final : public zel::RenderMng {
public:
    Layers() : RenderMng(L"Direct3D8") { }
    bool change_mode(const zel::DeviceMode&) override { return false; }
};

/// The engine on an off-screen device, the scene of a scene media with its
/// boxes and two camera media, and the controller in view 1; made once for both cases.
struct World {
    fs::path folder;
    IDirect3D8* direct3d = nullptr;
    IDirect3DDevice8* device = nullptr;
    yarro3d::renderer* r = nullptr;
    std::unique_ptr<plix_test::RecordingMediaObject> scene_media;
    std::vector<std::unique_ptr<plix_test::RecordingMediaObject>> camera_media;
    std::unique_ptr<rm::rmScene3D> scene;
    std::vector<std::unique_ptr<rm::rmCamera>> cameras;
    std::shared_ptr<Layers> layers;
    std::unique_ptr<rm::rm3DSceneController> controller;
    std::vector<yarro3d::object3d*> objects;
    bool ready = false;

    World()
    {
        folder = bench::make_work_folder("kav-controller-bench");
        skeleton_file(folder / "s.csf", { { "root", -1, CalVector(0, 0, 0) } });
        cal3d_files::box_mesh(folder / "box.cmf", CalVector(-0.5f, -0.5f, -0.5f), CalVector(0.5f, 0.5f, 0.5f));
        material_file(folder / "plain.crf", {}, CalCoreMaterial::Color { 200, 120, 60, 255 });
        std::ofstream(folder / "box.cfg") << "skeleton = s.csf\nmesh = box.cmf\nmaterial = plain.crf\n";

        if (!make_device(k_width, k_height, direct3d, device) || !get_iyarro3d()->create_engine(device, 1))
            return;
        r = get_iyarro3d()->get_current_engine()->get_renderer();

        scene_media = std::make_unique<plix_test::RecordingMediaObject>(rm::media_scene3d);
        scene = std::make_unique<rm::rmScene3D>(scene_media.get());
        scene_media->render_object = scene.get();
        yarro3d::iscene* s = scene->scene();
        if (!s)
            return;
        for (int i = 0; i < k_objects; ++i) {
            auto* o = dynamic_cast<yarro3d::object3d*>(get_iobjslib()->create_object3d());
            if (!o || !o->load((folder / "box.cfg").c_str()))
                return;
            // Ten across, five deep and up.
            o->set_position(CalVector(2.0f * static_cast<float>(i % 10) - 9, static_cast<float>(i / 10),
                2.0f * static_cast<float>(i / 10) - 4));
            s->add_object(o->as_ibase(), true);
            objects.push_back(o);
        }
        s->update();
        for (int i = 0; i < 2; ++i) {
            camera_media.push_back(std::make_unique<plix_test::RecordingMediaObject>(rm::media_camera));
            cameras.push_back(std::make_unique<rm::rmCamera>(camera_media.back().get()));
            camera_media.back()->render_object = cameras.back().get();
            yarro3d::icamera* engine_camera = cameras.back()->camera();
            if (!engine_camera)
                return;
            engine_camera->set_up(CalVector(0, 0, 1));
            engine_camera->set_eye(CalVector(i ? 12.0f : -12.0f, -15, 6));
            engine_camera->look_at(CalVector(0, 0, 0));
            engine_camera->set_perspective(1.0f, 4.0f / 3.0f, 1.0f, 100.0f);
            scene_media->add_child(camera_media.back().get());
        }
        layers = std::make_shared<Layers>();
        controller = std::make_unique<rm::rm3DSceneController>(*layers);
        controller->set_current_scene(scene.get());
        controller->set_view(1);
        ready = true;
    }

    ~World()
    {
        controller.reset();
        cameras.clear();
        scene.reset();
        yarro3d::root::instance().destroy_all();
        if (device)
            device->Release();
        if (direct3d)
            direct3d->Release();
        if (!folder.empty())
            fs::remove_all(folder);
    }

    /// Waits until the device drew everything queued: a read-back goes through the whole queue.
    void finish() { wait_for_queue(device); }

    template <class Draw>
    void frame(Draw draw)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF202040, 1.0f, 0);
        device->BeginScene();
        draw();
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }
};

World& world()
{
    static World made;
    return made;
}

double thread_seconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/// One frame per iteration, timed in the submitting thread's CPU.
template <class Draw>
void run_frames(benchmark::State& state, World& w, Draw draw)
{
    for (auto _ : state) {
        const double start = thread_seconds();
        w.frame(draw);
        state.SetIterationTime(thread_seconds() - start);
    }
    w.finish();
}

void ControllerView_kavelin(benchmark::State& state)
{
    World& w = world();
    if (!w.ready) {
        state.SkipWithError("no engine");
        return;
    }
    const auto draw = [&] { w.controller->render(); };
    w.frame(draw);
    if (w.controller->marker_count() != 4)
        state.SkipWithError("the cameras have no markers");
    run_frames(state, w, draw);
}

void ControllerView_baseline(benchmark::State& state)
{
    World& w = world();
    if (!w.ready) {
        state.SkipWithError("no engine");
        return;
    }
    // The camera as the controller placed it; the boxes as it draws them: lit
    // wireframes in one colour each.
    w.frame([&] { w.controller->render(); });
    yarro3d::icamera* camera = w.controller->own_camera();
    yarro3d::iscene* s = w.scene->scene();
    yarro3d::iviewport* view = get_ivplib()->get_current_viewport();
    std::vector<int> modes;
    for (yarro3d::object3d* o : w.objects) {
        modes.push_back(o->get_draw_mode());
        o->set_draw_mode(2);
    }
    const auto draw = [&] {
        w.r->begin_view(s, view, camera);
        s->build_draw_list();
        w.r->set_render_state(D3DRS_LIGHTING, TRUE);
        s->draw_objects();
        w.r->end_view();
    };
    w.frame(draw);
    if (s->get_objects(nullptr) != k_objects)
        state.SkipWithError("not every object is drawn");
    run_frames(state, w, draw);
    for (std::size_t i = 0; i < w.objects.size(); ++i)
        w.objects[i]->set_draw_mode(modes[i]);
}

}

BENCHMARK(ControllerView_kavelin)->Name("ControllerView/kavelin")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(ControllerView_baseline)->Name("ControllerView/baseline")->UseManualTime()->Unit(benchmark::kMicrosecond);
