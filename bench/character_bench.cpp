// One frame of a skinned character: a model of 5,000 vertices on 40 bones
// playing two blended cycles, advanced and skinned into its vertex buffer
// through the engine's model layer, against Cal3D's own CalModel::update and
// CalRenderer::getVerticesNormalsAndTexCoords into plain memory for the same
// files.
#include "bench/work_folder.h"
#include "platform/d3d8/d3d8.h"
#include "yarro3d/cal3d/core_model.h"
#include "yarro3d/cal3d/model.h"
#include "yarro3d/cal3d/vector_ops.h"
#include "content/writers/cal3d_files.h"

#include <benchmark/benchmark.h>
#include <cal3d/coremodel.h>
#include <cal3d/mixer.h>
#include <cal3d/model.h>
#include <cal3d/renderer.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace cal3d_files;

constexpr int k_bones = 40;
// The mesh is built from two submeshes of this size, which gives the 5,000 vertices; the
// baseline's output array is sized from it too.
constexpr int k_submesh_vertices = 2500;
constexpr float k_frame = 1.0f / 60;

// The model's files, written to a work folder and also kept as bytes: layer loads the strings from
// memory, plain_cal3d reads the same files by path, so folder has to outlive both cases.
struct Files {
    fs::path folder;
    std::string skeleton, mesh, material, cycles[2];

    Files()
    {
        folder = bench::make_work_folder("kav-character-bench");
        std::vector<Bone> bones;
        for (int b = 0; b < k_bones; ++b)
            bones.push_back(Bone { "bone" + std::to_string(b), b == 0 ? -1 : (b - 1) / 2, CalVector(0, 0, 0.3f) });
        skeleton = skeleton_file(folder / "s.csf", bones);
        std::vector<int> body, arms;
        // Even bones go to the body and odd ones to the arms, 20 each, so the two submeshes share
        // no bone.
        for (int b = 0; b < k_bones; ++b)
            (b % 2 ? arms : body).push_back(b);
        mesh = mesh_file(folder / "m.cmf",
            { Submesh { 0, 1, k_submesh_vertices, body, CalVector() }, Submesh { 0, 1, k_submesh_vertices, arms, CalVector(1, 0, 0) } });
        material = material_file(folder / "skin.crf", { "skin.png" });
        for (int c = 0; c < 2; ++c) {
            std::vector<Track> tracks;
            for (int b = 0; b < k_bones; ++b) {
                Track track { b, {} };
                // Five keys at 0, 0.25, 0.5, 0.75 and 1 s span the cycle's whole length of 1.0.
                for (int k = 0; k <= 4; ++k) {
                    // Angles step through 0, 0.2 and 0.4: bone 1 in cycle 0 gets 0.2, 0.4, 0, 0.2,
                    // 0.4. Cycle 0 turns about z and cycle 1 about x, so the blend mixes two
                    // different rotations.
                    const float angle = 0.2f * static_cast<float>((k + b + c) % 3);
                    track.keys.push_back(Key { 0.25f * static_cast<float>(k), CalVector(0, 0, b == 0 ? 0 : 0.3f),
                        yarro3d::quaternion_from_axis_angle(CalVector(c ? 1.0f : 0.0f, 0, c ? 0.0f : 1.0f), angle) });
                }
                tracks.push_back(track);
            }
            cycles[c] = animation_file(folder / ("cycle" + std::to_string(c) + ".caf"), 1.0f, tracks);
        }
    }

    ~Files() { fs::remove_all(folder); }
};

const Files& files()
{
    // Built on the first call and shared by both cases, outside their timed loops; the folder goes
    // when the process exits.
    static const Files made;
    return made;
}

int size_of(const std::string& bytes)
{
    return static_cast<int>(bytes.size());
}

void layer(benchmark::State& state)
{
    const Files& f = files();
    IDirect3D8* direct3d = Direct3DCreate8(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS p {};
    p.BackBufferWidth = 64;
    p.BackBufferHeight = 64;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.SwapEffect = D3DSWAPEFFECT_FLIP;
    p.Windowed = TRUE;
    IDirect3DDevice8* device = nullptr;
    if (!direct3d || FAILED(direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                         D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &p, &device))) {
        state.SkipWithError("no Direct3D device");
        return;
    }
    {
        // This block ends before the device is released, so the model and its vertex buffer are
        // gone by then.
        yarro3d::core_model core;
        yarro3d::model model;
        core.loadCoreSkeleton(f.skeleton.data(), size_of(f.skeleton));
        core.loadCoreMesh(f.mesh.data(), size_of(f.mesh));
        core.loadCoreMaterial(f.material.data(), size_of(f.material));
        for (const std::string& cycle : f.cycles)
            core.loadCoreAnimation(cycle.data(), size_of(cycle));
        // The thread must exist before a material can be assigned to it. Thread 0, set 0 then
        // leads to material 0, the set that setMaterialSet(0) picks.
        core.cal().createCoreMaterialThread(0);
        core.cal().setCoreMaterialId(0, 0, 0);
        if (!model.create(&core) || !model.attachMesh(0) || !model.attachVB(device)) {
            state.SkipWithError("model not built");
        } else {
            model.setMaterialSet(0);
            model.NoSkel(false);
            // Equal weights with no fade-in delay, so both cycles count half from the start.
            model.getMixer()->blendCycle(0, 0.5f, 0);
            model.getMixer()->blendCycle(1, 0.5f, 0);
            // One untimed update keeps first-time work out of the loop.
            model.update(0, true);
            for (auto _ : state)
                model.update(k_frame, true);
        }
    }
    device->Release();
    direct3d->Release();
}

void plain_cal3d(benchmark::State& state)
{
    const Files& f = files();
    CalCoreModel core("plain");
    core.loadCoreSkeleton((f.folder / "s.csf").string());
    core.loadCoreMesh((f.folder / "m.cmf").string());
    core.loadCoreMaterial((f.folder / "skin.crf").string());
    core.loadCoreAnimation((f.folder / "cycle0.caf").string());
    core.loadCoreAnimation((f.folder / "cycle1.caf").string());
    core.createCoreMaterialThread(0);
    core.setCoreMaterialId(0, 0, 0);
    {
        CalModel model(&core);
        model.attachMesh(0);
        model.setMaterialSet(0);
        model.getMixer()->blendCycle(0, 0.5f, 0);
        model.getMixer()->blendCycle(1, 0.5f, 0);
        model.update(0);
        // Eight floats a vertex: position 3, normal 3, texture coordinates 2; 40,000 in all.
        std::vector<float> vertices(2 * k_submesh_vertices * 8);
        CalRenderer* renderer = model.getRenderer();
        for (auto _ : state) {
            model.update(k_frame);
            renderer->beginRendering();
            float* out = vertices.data();
            for (int s = 0; s < renderer->getSubmeshCount(0); ++s) {
                renderer->selectMeshSubmesh(0, s);
                // The call returns the vertices written, so the second submesh starts 2500 * 8 =
                // 20,000 floats in.
                out += renderer->getVerticesNormalsAndTexCoords(out, 1) * 8;
            }
            renderer->endRendering();
            benchmark::ClobberMemory();
        }
    }
    // The model's block has closed, so no mixer is playing these animations any more, while core
    // still holds them.
    for (int id = 0; id < core.getCoreAnimationCount(); ++id)
        yarro3d::free_tracks_if_last(core.getCoreAnimation(id));
}

}

BENCHMARK(layer)->Name("CharacterUpdate/kavelin")->Unit(benchmark::kMicrosecond);
BENCHMARK(plain_cal3d)->Name("CharacterUpdate/baseline")->Unit(benchmark::kMicrosecond);
