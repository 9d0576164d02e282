// One frame of a 3D scene with a skinned character (two meshes of 2,000
// vertices on 20 bones) seen by a camera, drawn through a viewport render
// object's facet (the viewport binds its camera, keeps the device's
// transforms and render states, clears its depth and stencil and hands the
// device back in zel's 2D state), against the 3D engine's renderer drawing
// the same scene with the same camera into the same viewport directly. Both
// frames clear, draw and present on zel's Direct3D 8 device.

#include "bench/d3d8_device.h"
#include "bench/work_folder.h"
#include "outside/plix/testing/recording_media_object.h"
#include "platform/d3d8/d3d8.h"
#include "platform/win32/windows.h"
#include "src/rm/camera.h"
#include "src/rm/character.h"
#include "src/rm/render_manager_interface.h"
#include "src/rm/viewport.h"
#include "src/zel/render_device.h"
#include "src/zel/zel_api.h"
#include "src/zel/zel_context.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/engine.h"
#include "yarro3d/core/object3d.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/core/scene_library.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/core/visible_object.h"
#include "yarro3d/render/renderer.h"
#include "content/writers/cal3d_files.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace cal3d_files;
using plix_test::RecordingMediaObject;
using plix_test::Test3DProperties;
using plix_test::TestCharacter;
using plix_test::TestPlacement;
using plix_test::TestSource;
using plix_test::TestViewport;

constexpr long k_width = 320;
constexpr long k_height = 240;
// The bones are shared out evenly, ten to each of the two meshes.
constexpr int k_bones = 20;
constexpr int k_submesh_vertices = 2000;

// Off screen, whatever the session offers.
const bool headless = [] {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("EGL_PLATFORM", "surfaceless", 0);
    return true;
}();

LRESULT window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcW(window, message, wparam, lparam);
}

/// zel's device on a window, the engine on its Direct3D device, and a scene
/// with a character, a camera and a viewport render object over the frame.
struct World {
    fs::path folder;
    HWND window = nullptr;
    std::shared_ptr<zel::RenderDevice> device;
    // Borrowed from the zel device and not released here; it stays null until make_device()
    // succeeds, which the destructor uses as its sign that there is an engine to take down.
    IDirect3DDevice8* d3d = nullptr;
    yarro3d::irenderer* r = nullptr;
    yarro3d::iscene* scene = nullptr;

    // The media objects are declared before the render objects that are built on their addresses,
    // so they outlive them. For the same reason a World must stay where it was made.
    RecordingMediaObject scene_media { rm::media_scene3d };
    TestSource character_source;
    Test3DProperties character_3d;
    TestCharacter character_settings;
    RecordingMediaObject character_media { rm::media_character };
    Test3DProperties camera_3d;
    RecordingMediaObject camera_media { rm::media_camera };
    TestPlacement placement;
    TestViewport viewport_settings;
    RecordingMediaObject viewport_media { rm::media_viewport };
    std::unique_ptr<rm::rmCharacter> character;
    std::unique_ptr<rm::rmCamera> camera;
    std::unique_ptr<rm::rmViewport> viewport;
    // Set by the last step of the constructor. An early return leaves it false, and both
    // benchmarks then skip with an error instead of touching pointers that may be null.
    bool ready = false;

    World()
    {
        if (!write_files() || !make_device())
            return;
        if (!get_iyarro3d()->create_engine(d3d, 1))
            return;
        r = get_irenderer();
        // The scene is found by the address of scene_media, the same object that character_3d and
        // camera_3d name as their scene; this is what ties the scene drawn by the baseline to the
        // character and the camera.
        scene = get_iscenelib()->get_scene_by_key(reinterpret_cast<std::uintptr_t>(&scene_media));

        character_source.text = (folder / "walker.cfg").wstring();
        character_3d.scene_object = &scene_media;
        // The media object is filled in before the render object is built on it, and gets its link
        // back to the render object before load(). The camera and the viewport below follow the
        // same pattern.
        character_media.source_object = &character_source;
        character_media.properties_3d_object = &character_3d;
        character_media.character_object = &character_settings;
        character = std::make_unique<rm::rmCharacter>(&character_media);
        character_media.render_object = character.get();
        if (!character->load())
            return;
        character->object()->set_lighting(false);
        scene->update();

        camera_3d.scene_object = &scene_media;
        camera_media.properties_3d_object = &camera_3d;
        camera = std::make_unique<rm::rmCamera>(&camera_media);
        camera_media.render_object = camera.get();
        yarro3d::icamera* eye = camera->camera();
        if (!eye)
            return;
        eye->set_up({ 0, 0, 1 });
        // The camera looks along +x from 3.5 units away, well between the clip planes at 0.5 and
        // 100, with z up as the bones rise along z. The y of 0.5 matches the offset of the second
        // mesh.
        eye->set_eye({ -3, 0.5f, 1 });
        eye->look_at({ 0.5f, 0.5f, 1 });
        // The cast keeps the aspect ratio at 320 / 240 = 1.33; a division of integers would give
        // 1.
        eye->set_perspective(1.2f, static_cast<float>(k_width) / k_height, 0.5f, 100.0f);

        placement.width = k_width;
        placement.height = k_height;
        viewport_settings.camera_object = &camera_media;
        viewport_media.placement_object = &placement;
        viewport_media.viewport_object = &viewport_settings;
        viewport = std::make_unique<rm::rmViewport>(&viewport_media);
        viewport_media.render_object = viewport.get();
        // The engine's viewport must already hold this very camera, otherwise the two benchmarks
        // would draw different views.
        ready = viewport->engine_viewport() && viewport->engine_viewport()->get_camera() == eye;
    }

    // Takes things down from the top: the render objects, starting with the viewport that refers
    // to the camera, then the engine that draws on the device, then the device. The context's own
    // references to the device and the texture manager are dropped as well before the window goes.
    // It also runs after a constructor that returned early, hence the tests for null and empty.
    ~World()
    {
        viewport.reset();
        camera.reset();
        character.reset();
        if (d3d)
            yarro3d::root::instance().destroy_all();
        device.reset();
        zel::zelContext::instance().device.reset();
        zel::zelContext::instance().texture_manager.reset();
        if (window)
            DestroyWindow(window);
        if (!folder.empty())
            fs::remove_all(folder);
    }

    bool write_files()
    {
        folder = bench::make_work_folder("kav-viewport-bench");
        std::vector<Bone> bones;
        // The bones form a binary tree: bone 0 is the root, bones 1 and 2 hang from it, and bone
        // 19 hangs from bone 9. A parent always has a lower index than its children, so it is
        // already in the list.
        for (int b = 0; b < k_bones; ++b)
            bones.push_back(Bone { "bone" + std::to_string(b), b == 0 ? -1 : (b - 1) / 2, CalVector(0, 0, 0.1f) });
        skeleton_file(folder / "s.csf", bones);
        std::vector<int> body, arms;
        // Even bones go to the body and odd ones to the arms.
        for (int b = 0; b < k_bones; ++b)
            (b % 2 ? arms : body).push_back(b);
        mesh_file(folder / "m.cmf",
            { Submesh { 0, 1, k_submesh_vertices, body, CalVector() },
                Submesh { 0, 1, k_submesh_vertices, arms, CalVector(0, 0.5f, 0) } });
        material_file(folder / "skin.crf", {});
        // The stream is a temporary, closed at the end of this statement, so the text is on file
        // before load() reads it. It names the other files without a folder, as they lie beside
        // it.
        std::ofstream(folder / "walker.cfg") << "skeleton = s.csf\nmesh = m.cmf\nmaterial = skin.crf\n";
        return true;
    }

    bool make_device()
    {
        WNDCLASSEXW wc {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = window_proc;
        wc.lpszClassName = L"viewportBench";
        RegisterClassExW(&wc);
        RECT frame { 0, 0, k_width, k_height };
        // Grows the rectangle by the borders and the title, so that the client area is 320 x 240.
        // Left and top may turn negative, so the window's size is taken as a difference.
        AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
        window = CreateWindowExW(0, wc.lpszClassName, L"viewport", WS_OVERLAPPEDWINDOW, 0, 0,
            frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, nullptr, nullptr);
        device = ZEL_createDevice(L"Direct3D8", &zel::zelContext::instance());
        zel::DeviceMode mode {};
        mode.width = k_width;
        mode.height = k_height;
        mode.bits_per_pixel = 32;
        mode.frequency = 60;
        mode.windowed = 1;
        std::wcscpy(mode.driver, L"Direct3D8");
        mode.window = window;
        // On failure the device is dropped and d3d stays null, so the destructor leaves the engine
        // alone.
        if (!window || !device || !device->init() || !device->set_display(window, mode)) {
            device.reset();
            return false;
        }
        d3d = static_cast<IDirect3DDevice8*>(device->get_device());
        return d3d != nullptr;
    }

    /// Waits until every frame drawn so far is done: a read-back goes through the whole queue.
    void finish() { wait_for_queue(d3d); }

    /// Whether the last frame drawn shows something besides the cleared target.
    bool drew_something()
    {
        // GetBackBuffer adds a reference, given back by the Release below.
        IDirect3DSurface8* back = nullptr;
        if (FAILED(d3d->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back)))
            return false;
        D3DLOCKED_RECT locked {};
        bool found = false;
        if (SUCCEEDED(back->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
            // Rows are stepped by the locked pitch, which may exceed 320 * 4 = 1280 bytes. The
            // mask drops the top byte, and what remains is compared with the colour that frame()
            // clears to; the two constants have to change together.
            for (long y = 0; y < k_height && !found; ++y)
                for (long x = 0; x < k_width && !found; ++x)
                    found = (reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch)[x]
                                & 0xFFFFFF)
                        != 0x202040;
            back->UnlockRect();
        }
        back->Release();
        return found;
    }

    /// One frame: a cleared target, the drawing, the frame shown (unless only drawn).
    template <class Draw>
    void frame(Draw draw, bool show = true)
    {
        d3d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF202040, 1.0f, 0);
        d3d->BeginScene();
        draw();
        d3d->EndScene();
        if (show)
            d3d->Present(nullptr, nullptr, nullptr, nullptr);
    }
};

// Built once, by whichever benchmark asks first, and shared by both, so that they draw the same
// scene on the same device.
World& world()
{
    static World made;
    return made;
}

void through_viewport(benchmark::State& state)
{
    World& w = world();
    if (!w.ready) {
        state.SkipWithError("no engine, character or viewport");
        return;
    }
    zel::Facet* facet = w.viewport->get_facet();
    auto draw = [&] { facet->render(*w.device); };
    // An untimed first frame, which also takes the costs of first use out of the loop. It is not
    // presented, because the back buffer's contents cannot be relied on after Present and
    // drew_something() reads them.
    w.frame(draw, false);
    // After SkipWithError the loop below runs no iterations, so no return is needed.
    if (!w.drew_something())
        state.SkipWithError("the viewport draws nothing");
    for (auto _ : state)
        w.frame(draw);
    // Drains the queue, so that frames still pending do not run on into the next benchmark.
    w.finish();
}

void by_engine(benchmark::State& state)
{
    World& w = world();
    if (!w.ready) {
        state.SkipWithError("no engine, character or viewport");
        return;
    }
    yarro3d::iviewport* view = w.viewport->engine_viewport();
    yarro3d::icamera* eye = w.camera->camera();
    auto draw = [&] {
        // The draw list is built before the clip planes are fitted and the objects drawn, and the
        // shadows come last. end_view() is called even when begin_view() returns false and nothing
        // is drawn.
        if (w.r->begin_view(w.scene, view, eye)) {
            w.scene->build_draw_list();
            w.scene->fit_clip_planes();
            w.scene->draw_objects();
            w.scene->draw_stencil_shadows();
        }
        w.r->end_view();
    };
    w.frame(draw, false);
    // Besides the pixels, the count must be exactly one: another object in the scene would add
    // work that is not the character's.
    if (w.scene->get_objects(nullptr) != 1 || !w.drew_something())
        state.SkipWithError("the character is not drawn");
    for (auto _ : state)
        w.frame(draw);
    w.finish();
}

}

BENCHMARK(through_viewport)->Name("ViewportFrame/kavelin")->Unit(benchmark::kMicrosecond);
BENCHMARK(by_engine)->Name("ViewportFrame/baseline")->Unit(benchmark::kMicrosecond);
