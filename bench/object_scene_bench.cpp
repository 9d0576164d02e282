// One frame of a scene of 200 textured 3D objects (a grid of 288 triangles
// each) lit by two point lights, drawn through the host's per-view sequence
// (begin_view, build_draw_list, fit_clip_planes, draw_objects,
// draw_stencil_shadows, end_view), against the same vertex and index buffers,
// world transforms, materials, lights and textures issued directly on the
// Direct3D device.
#include "bench/d3d8_device.h"
#include "bench/work_folder.h"
#include "platform/d3d8/d3d8.h"
#include "platform/paintlib/tests/picture_files.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/engine.h"
#include "yarro3d/core/light.h"
#include "yarro3d/core/object3d.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/core/scene_library.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/render/renderer.h"
#include "yarro3d/render/texture_library.h"
#include "content/writers/cal3d_files.h"

#include <benchmark/benchmark.h>
#include <cal3d/coremesh.h>
#include <cal3d/coresubmesh.h>
#include <cal3d/saver.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace cal3d_files;

constexpr int k_objects = 200;
constexpr int k_grid = 12;
constexpr UINT k_width = 320;
constexpr UINT k_height = 240;

void write_grid_mesh(const fs::path& path)
{
    CalCoreMeshPtr mesh = new CalCoreMesh();
    auto* submesh = new CalCoreSubmesh();
    constexpr int side = k_grid + 1;
    submesh->reserve(side * side, 1, k_grid * k_grid * 2, 0);
    submesh->setCoreMaterialThreadId(0);
    for (int v = 0; v < side * side; ++v) {
        const float a = static_cast<float>(v % side) / k_grid;
        const float b = static_cast<float>(v / side) / k_grid;
        CalCoreSubmesh::Vertex vertex;
        vertex.position = CalVector(0.2f * a * b, 1 - 2 * a, 1 - 2 * b);
        vertex.normal = CalVector(-1, 0, 0);
        vertex.collapseId = -1;
        vertex.faceCollapseCount = 0;
        vertex.vectorInfluence.push_back(CalCoreSubmesh::Influence { 0, 1.0f });
        submesh->setVertex(v, vertex);
        submesh->setTextureCoordinate(v, 0, CalCoreSubmesh::TextureCoordinate { a, b });
    }
    int f = 0;
    for (int y = 0; y < k_grid; ++y)
        for (int x = 0; x < k_grid; ++x) {
            const int i = y * side + x;
            CalCoreSubmesh::Face one;
            one.vertexId[0] = i;
            one.vertexId[1] = i + side;
            one.vertexId[2] = i + side + 1;
            CalCoreSubmesh::Face two;
            two.vertexId[0] = i;
            two.vertexId[1] = i + side + 1;
            two.vertexId[2] = i + 1;
            submesh->setFace(f++, one);
            submesh->setFace(f++, two);
        }
    mesh->addCoreSubmesh(submesh);
    CalSaver::saveCoreMesh(path.string(), mesh.get());
}

/// The engine on an off-screen device with the scene, its camera, two lights
/// and the loaded objects; made once for both cases.
struct World {
    fs::path folder;
    IDirect3D8* direct3d = nullptr;
    IDirect3DDevice8* device = nullptr;
    yarro3d::renderer* r = nullptr;
    yarro3d::iscene* s = nullptr;
    yarro3d::camera* cam = nullptr;
    yarro3d::iviewport* view = nullptr;
    std::vector<yarro3d::object3d*> objects;
    std::vector<yarro3d::light*> lamps;
    bool ready = false;

    World()
    {
        folder = bench::make_work_folder("kav-object-scene-bench");
        skeleton_file(folder / "s.csf", { { "root", -1, CalVector(0, 0, 0) } });
        write_grid_mesh(folder / "grid.cmf");
        material_file(folder / "skin.crf", { "skin.png" });
        picture_files::Pixels texels;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                texels.push_back(0xFF000000u | static_cast<uint32_t>(x * 8) << 16 | static_cast<uint32_t>(y * 8) << 8 | 0x40);
        const picture_files::Bytes png = picture_files::png_file(32, 32, PNG_COLOR_TYPE_RGB_ALPHA, texels);
        std::ofstream(folder / "skin.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
            static_cast<std::streamsize>(png.size()));
        std::ofstream(folder / "grid.cfg") << "skeleton = s.csf\nmesh = grid.cmf\nmaterial = skin.crf\n";

        if (!make_device(k_width, k_height, direct3d, device) || !get_iyarro3d()->create_engine(device, 1))
            return;
        r = get_iyarro3d()->get_current_engine()->get_renderer();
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
        cam->set_perspective(1.5708f, static_cast<float>(k_width) / k_height, 1.0f, 200.0f);
        s->set_camera(cam->as_icamera());
        for (int i = 0; i < 2; ++i) {
            auto* lamp = new yarro3d::light;
            lamp->m_description.Type = D3DLIGHT_POINT;
            lamp->m_description.Diffuse = { 1, 0.9f, 0.8f, 1 };
            lamp->m_description.Range = 500;
            lamp->m_description.Attenuation0 = 1;
            lamp->set_position(CalVector(0, i ? 20.0f : -20.0f, 10));
            s->add_light(lamp);
            lamps.push_back(lamp);
        }
        s->update();
        for (int i = 0; i < k_objects; ++i) {
            auto* o = dynamic_cast<yarro3d::object3d*>(get_iobjslib()->create_object3d());
            if (!o || !o->load((folder / "grid.cfg").c_str()))
                return;
            // A wall of objects in front of the camera, twenty across and ten high.
            o->set_position(CalVector(30.0f + static_cast<float>(i % 3), 2.5f * static_cast<float>(i % 20) - 24,
                2.5f * static_cast<float>(i / 20) - 12));
            s->add_object(o->as_ibase(), true);
            objects.push_back(o);
        }
        ready = true;
    }

    ~World()
    {
        for (yarro3d::light* lamp : lamps)
            lamp->release();
        if (cam)
            cam->release();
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
};

World& world()
{
    static World made;
    return made;
}

void engine_frame(benchmark::State& state)
{
    World& w = world();
    if (!w.ready) {
        state.SkipWithError("no engine");
        return;
    }
    auto frame = [&] {
        w.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF202040, 1.0f, 0);
        w.device->BeginScene();
        w.r->begin_view(w.s, w.view, w.cam->as_icamera());
        w.s->build_draw_list();
        w.s->fit_clip_planes();
        w.s->draw_objects();
        w.s->draw_stencil_shadows();
        w.r->end_view();
        w.device->EndScene();
        w.device->Present(nullptr, nullptr, nullptr, nullptr);
    };
    frame();
    if (w.s->get_objects(nullptr) != k_objects)
        state.SkipWithError("not every object is drawn");
    for (auto _ : state)
        frame();
    w.finish();
}

void device_frame(benchmark::State& state)
{
    World& w = world();
    if (!w.ready) {
        state.SkipWithError("no engine");
        return;
    }
    // What the engine issues for each object, gathered once.
    struct Draw {
        D3DMATRIX world;
        D3DMATERIAL8 material;
        IDirect3DBaseTexture8* texture;
        IDirect3DVertexBuffer8* vertices;
        IDirect3DIndexBuffer8* indices;
        UINT vertex_count;
        UINT faces;
    };
    std::vector<Draw> draws;
    yarro3d::texture_library* textures = yarro3d::current_texture_library();
    for (yarro3d::object3d* o : w.objects) {
        yarro3d::vertex_record vertices;
        w.r->copy_vertex_record(&vertices, o->model_vertex_record());
        yarro3d::index_record indices;
        w.r->copy_index_record(&indices, o->get_submesh_record_id(0, 0));
        draws.push_back(Draw { *o->get_world_matrix(), *textures->get_material(indices.material),
            textures->get_d3d_texture(indices.textures[0]), vertices.buffer, indices.buffer, vertices.count,
            indices.count });
    }
    D3DMATRIX view;
    D3DMATRIX projection;
    IDirect3DDevice8* d = w.device;
    w.r->begin_view(w.s, w.view, w.cam->as_icamera());
    d->GetTransform(D3DTS_VIEW, &view);
    d->GetTransform(D3DTS_PROJECTION, &projection);
    w.r->end_view();
    auto frame = [&] {
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF202040, 1.0f, 0);
        d->BeginScene();
        d->SetTransform(D3DTS_VIEW, &view);
        d->SetTransform(D3DTS_PROJECTION, &projection);
        d->SetRenderState(D3DRS_LIGHTING, TRUE);
        d->SetRenderState(D3DRS_AMBIENT, 0);
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        d->SetRenderState(D3DRS_ZENABLE, TRUE);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        for (DWORD i = 0; i < 2; ++i) {
            d->SetLight(i, &w.lamps[i]->m_description);
            d->LightEnable(i, TRUE);
        }
        d->SetVertexShader(0x112);
        for (const Draw& draw : draws) {
            d->SetTransform(D3DTS_WORLD, &draw.world);
            d->SetMaterial(&draw.material);
            d->SetTexture(0, draw.texture);
            d->SetStreamSource(0, draw.vertices, 32);
            d->SetIndices(draw.indices, 0);
            d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, draw.vertex_count, 0, draw.faces);
        }
        d->EndScene();
        d->Present(nullptr, nullptr, nullptr, nullptr);
    };
    frame();
    for (auto _ : state)
        frame();
    w.finish();
    // The engine's caches know nothing of these states.
    w.r->begin_frame();
    w.r->apply_effect_by_id(-1, 0);
}

}

BENCHMARK(engine_frame)->Name("ObjectScene/kavelin")->Unit(benchmark::kMicrosecond);
BENCHMARK(device_frame)->Name("ObjectScene/baseline")->Unit(benchmark::kMicrosecond);
