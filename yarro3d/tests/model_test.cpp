#include "cal3d_files.h"
#include "engine_fixture.h"

#include "yarro3d/cal3d/animation.h"
#include "yarro3d/cal3d/core_model.h"
#include "yarro3d/cal3d/face.h"
#include "yarro3d/cal3d/model.h"
#include "yarro3d/cal3d/vector_ops.h"

#include <cal3d/bone.h>
#include <cal3d/coremodel.h>
#include <cal3d/loader.h>
#include <cal3d/mixer.h>
#include <cal3d/model.h>
#include <cal3d/renderer.h>
#include <cal3d/skeleton.h>

#include <cmath>
#include <cstring>

using namespace yarro3d_test;
using namespace cal3d_files;

namespace {

constexpr int root_bone = 0, spine = 1, head = 2, jaw = 3;

CalQuaternion about_z(float angle)
{
    return yarro3d::quaternion_from_axis_angle(CalVector(0, 0, 1), angle);
}

void expect_near(const CalVector& a, const CalVector& b, float tolerance = 1e-4f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

/// The test character: root, spine, head, jaw and eyes; a body submesh on the
/// root and spine with one map, a head submesh on the head and jaw with two;
/// a wave cycle, a walk cycle moving the root and a short jaw action.
class ModelTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        const fs::path& f = m_folder;
        m_skeleton = skeleton_file(f / "s.csf",
            { { "root", -1, CalVector(0, 0, 0) }, { "spine", 0, CalVector(0, 0, 1) }, { "Head", 1, CalVector(0, 0, 1) },
                { "jaw", 2, CalVector(0.1f, 0, -0.2f) }, { "LeftEye", 2, CalVector(0.1f, 0.05f, 0.1f) },
                { "RightEye", 2, CalVector(0.1f, -0.05f, 0.1f) } });
        m_mesh = mesh_file(f / "m.cmf",
            { Submesh { 0, 1, 30, { root_bone, spine }, CalVector(0, 0, 0.5f) }, Submesh { 1, 2, 20, { head, jaw }, CalVector(0, 0, 2) } });
        m_materials[0] = material_file(f / "body.crf", { "skin.png" });
        m_materials[1] = material_file(f / "face.crf", { "face.png", "detail.png" },
            CalCoreMaterial::Color { 255, 255, 255, 153 });
        m_wave = animation_file(f / "wave.caf", 1.0f,
            { Track { spine, { { 0, CalVector(0, 0, 1), CalQuaternion() }, { 0.5f, CalVector(0, 0, 1), about_z(0.6f) },
                           { 1.0f, CalVector(0, 0, 1), CalQuaternion() } } },
                Track { head, { { 0, CalVector(0, 0, 1), CalQuaternion() }, { 1.0f, CalVector(0, 0, 1), about_z(0.4f) } } } });
        m_walk = animation_file(f / "walk.caf", 1.0f,
            std::vector<Track> { Track { root_bone, { { 0, CalVector(0, 0, 0), CalQuaternion() }, { 0.5f, CalVector(1, 0, 0.1f), CalQuaternion() },
                          { 1.0f, CalVector(2, 0, 0), CalQuaternion() } } } });
        m_action = animation_file(f / "chew.caf", 0.5f,
            std::vector<Track> { Track { jaw, { { 0, CalVector(0.1f, 0, -0.2f), CalQuaternion() },
                         { 0.5f, CalVector(0.1f, 0, -0.4f), CalQuaternion() } } } });
    }

    static int size_of(const std::string& bytes) { return static_cast<int>(bytes.size()); }

    /// Loads every file through the layer and builds the model as the engine does.
    void load(yarro3d::core_model& core, yarro3d::model& model)
    {
        ASSERT_TRUE(core.loadCoreSkeleton(m_skeleton.data(), size_of(m_skeleton)));
        ASSERT_EQ(core.loadCoreMesh(m_mesh.data(), size_of(m_mesh)), 0);
        for (const std::string& material : m_materials)
            ASSERT_GE(core.loadCoreMaterial(material.data(), size_of(material)), 0);
        for (const std::string* animation : { &m_wave, &m_walk, &m_action })
            ASSERT_GE(core.loadCoreAnimation(animation->data(), size_of(*animation)), 0);
        for (int i = 0; i < 2; ++i) {
            core.cal().createCoreMaterialThread(i);
            core.cal().setCoreMaterialId(i, 0, i);
        }
        ASSERT_TRUE(model.create(&core));
        ASSERT_TRUE(model.attachMesh(0));
        model.setMaterialSet(0);
    }

    void TearDown() override
    {
        if (m_vertices)
            m_vertices->Release();
        if (m_indices)
            m_indices->Release();
        EngineTest::TearDown();
    }

    /// Gives the model the engine's buffers on a device, as the engine does.
    void connect(yarro3d::model& model, uint32_t format, uint32_t size)
    {
        model.vertex_format = format;
        model.vertex_size = size;
        model.external_buffers = true;
        IDirect3DDevice8* device = make_device();
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->CreateVertexBuffer(static_cast<UINT>(model.getVertCount()) * size, D3DUSAGE_WRITEONLY,
                      format, D3DPOOL_MANAGED, &m_vertices),
            D3D_OK);
        ASSERT_EQ(device->CreateIndexBuffer(static_cast<UINT>(model.getFaceCount()) * 6, D3DUSAGE_WRITEONLY,
                      D3DFMT_INDEX16, D3DPOOL_MANAGED, &m_indices),
            D3D_OK);
        ASSERT_TRUE(model.setExtertBuffers(m_vertices, m_indices));
        ASSERT_TRUE(model.attachVB(device));
        model.update(0, true);
        model.NoSkel(false);
    }

    /// What the model wrote into the vertex (or index) buffer.
    template<typename T, typename Buffer>
    static std::vector<T> contents(Buffer* buffer, size_t count)
    {
        BYTE* data = nullptr;
        std::vector<T> out(count);
        if (SUCCEEDED(buffer->Lock(0, 0, &data, D3DLOCK_READONLY))) {
            std::memcpy(out.data(), data, count * sizeof(T));
            buffer->Unlock();
        }
        return out;
    }

    IDirect3DVertexBuffer8* m_vertices = nullptr;
    IDirect3DIndexBuffer8* m_indices = nullptr;
    std::string m_skeleton, m_mesh, m_materials[2], m_wave, m_walk, m_action;
};


TEST_F(ModelTest, SkinnedVerticesMatchCal3DsOwnRenderer)
{
    yarro3d::core_model core;
    yarro3d::model model;
    load(core, model);
    connect(model, 0x212, 40);
    ASSERT_TRUE(model.getMixer()->blendCycle(0, 1.0f, 0));
    model.update(0.3f, true);

    // The same files through Cal3D alone, with its own mixer and renderer.
    std::vector<float> expected;
    {
        CalCoreModel plain("plain");
        ASSERT_TRUE(plain.loadCoreSkeleton((m_folder / "s.csf").string()));
        ASSERT_EQ(plain.loadCoreMesh((m_folder / "m.cmf").string()), 0);
        ASSERT_EQ(plain.loadCoreMaterial((m_folder / "body.crf").string()), 0);
        ASSERT_EQ(plain.loadCoreMaterial((m_folder / "face.crf").string()), 1);
        ASSERT_EQ(plain.loadCoreAnimation((m_folder / "wave.caf").string()), 0);
        for (int i = 0; i < 2; ++i) {
            plain.createCoreMaterialThread(i);
            plain.setCoreMaterialId(i, 0, i);
        }
        {
            CalModel cal(&plain);
            cal.attachMesh(0);
            cal.setMaterialSet(0);
            cal.getMixer()->blendCycle(0, 1.0f, 0);
            // Cal3D's mixer starts its clock on the update after a blend.
            cal.update(0);
            cal.update(0.3f);
            CalRenderer* renderer = cal.getRenderer();
            ASSERT_TRUE(renderer->beginRendering());
            for (int s = 0; s < 2; ++s) {
                ASSERT_TRUE(renderer->selectMeshSubmesh(0, s));
                const int count = renderer->getVertexCount();
                std::vector<float> positions(static_cast<size_t>(count) * 6);
                std::vector<float> sets[2] = { std::vector<float>(static_cast<size_t>(count) * 2, 0.0f),
                    std::vector<float>(static_cast<size_t>(count) * 2, 0.0f) };
                renderer->getVerticesAndNormals(positions.data());
                for (int set = 0; set < renderer->getMapCount() && set < 2; ++set)
                    renderer->getTextureCoordinates(set, sets[set].data());
                for (int v = 0; v < count; ++v) {
                    for (int k = 0; k < 6; ++k)
                        expected.push_back(positions[static_cast<size_t>(v * 6 + k)]);
                    for (const std::vector<float>& set : sets) {
                        expected.push_back(set[static_cast<size_t>(v * 2)]);
                        expected.push_back(set[static_cast<size_t>(v * 2 + 1)]);
                    }
                }
            }
            renderer->endRendering();
        }
        yarro3d::free_tracks_if_last(plain.getCoreAnimation(0));
    }

    ASSERT_EQ(model.getVertCount(), 50);
    ASSERT_EQ(expected.size(), 50u * 10);
    const std::vector<float> written = contents<float>(m_vertices, expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(written[i], expected[i], 1e-5f) << "float " << i;
    // The head submesh carries its second set: v of set 1 is 0.75.
    EXPECT_FLOAT_EQ(written[30 * 10 + 9], 0.75f);
    // The spine is turned: the body's vertices are not at rest.
    EXPECT_GT(std::fabs(written[10 * 10 + 1] - 0.1f), 1e-3f);

    // Indices run across the whole buffer: the head's first face starts at 30.
    const std::vector<uint16_t> indices = contents<uint16_t>(m_indices, static_cast<size_t>(model.getFaceCount()) * 3);
    EXPECT_EQ(model.getFaceCount(), 28 + 18);
    EXPECT_EQ((std::vector<uint16_t>(indices.begin(), indices.begin() + 3)), (std::vector<uint16_t> { 0, 1, 2 }));
    EXPECT_EQ((std::vector<uint16_t>(indices.begin() + 28 * 3, indices.begin() + 28 * 3 + 3)),
        (std::vector<uint16_t> { 30, 31, 32 }));
}

TEST_F(ModelTest, OneSetFormatTakesTheFirstSet)
{
    yarro3d::core_model core;
    yarro3d::model model;
    load(core, model);
    connect(model, 0x112, 32);
    model.update(0, true);
    const std::vector<float> written = contents<float>(m_vertices, 50 * 8);
    // Vertex 31 is the head's second: u 0.01, v 0.25 of set 0, at rest.
    EXPECT_NEAR(written[31 * 8 + 0], 0.1f, 1e-5f);
    EXPECT_NEAR(written[31 * 8 + 2], 2.0f, 1e-5f);
    EXPECT_NEAR(written[31 * 8 + 6], 0.01f, 1e-6f);
    EXPECT_NEAR(written[31 * 8 + 7], 0.25f, 1e-6f);
    // A buffer too small for the model, or a vertex size the layout does not have, is refused.
    yarro3d::model other;
    yarro3d::core_model other_core;
    load(other_core, other);
    EXPECT_FALSE(other.setExtertBuffers(m_vertices, nullptr));
    other.vertex_size = 48;
    EXPECT_FALSE(other.setExtertBuffers(m_vertices, m_indices));
}

TEST_F(ModelTest, ModelsOverFilesPointingElsewhereAreRefused)
{
    const std::string stray_influence = mesh_file(m_folder / "stray.cmf", std::vector<Submesh> { Submesh { 0, 1, 5, { 9 }, CalVector() } });
    const std::string stray_thread = mesh_file(m_folder / "thread.cmf", std::vector<Submesh> { Submesh { 5, 1, 5, { 0 }, CalVector() } });
    for (const std::string* mesh : { &stray_influence, &stray_thread }) {
        yarro3d::core_model core;
        ASSERT_TRUE(core.loadCoreSkeleton(m_skeleton.data(), size_of(m_skeleton)));
        ASSERT_GE(core.loadCoreMaterial(m_materials[0].data(), size_of(m_materials[0])), 0);
        ASSERT_EQ(core.loadCoreMesh(mesh->data(), size_of(*mesh)), 0);
        yarro3d::model model;
        EXPECT_FALSE(model.create(&core));
        EXPECT_EQ(model.getVertCount(), 0);
        model.update(0.1f, true);
    }
    yarro3d::model empty;
    EXPECT_FALSE(empty.create(nullptr));
}

TEST_F(ModelTest, BoundsBonesMaterialsAndCoordinates)
{
    yarro3d::core_model core;
    yarro3d::model model;
    load(core, model);
    connect(model, 0x212, 40);

    CalVector max, min;
    ASSERT_TRUE(model.getBoundingBox(&max, &min));
    expect_near(min, CalVector(0, 0, 0.5f));
    expect_near(max, CalVector(0.9f, 0.2f, 2.0f));
    ASSERT_TRUE(model.get_bbox_by_bones(&max, &min));
    expect_near(min, CalVector(0, -0.05f, 0));
    expect_near(max, CalVector(0.1f, 0.05f, 2.1f));
    const std::vector<CComString> eyes = { CComString("LeftEye"), CComString("RightEye") };
    ASSERT_TRUE(model.get_bbox_by_bones(&max, &min, &eyes));
    expect_near(min, CalVector(0.1f, -0.05f, 2.1f));
    const std::vector<CComString> nobody = { CComString("tail") };
    EXPECT_FALSE(model.get_bbox_by_bones(&max, &min, &nobody));
    // Hit boxes widen the bone box to the vertices around the bones.
    ASSERT_TRUE(model.createHitBoxes());
    ASSERT_TRUE(model.get_bbox_by_bones(&max, &min));
    EXPECT_GT(max.x, 0.5f);

    CalBone* bone = model.getBone(CComString("Head"));
    ASSERT_NE(bone, nullptr);
    expect_near(bone->getTranslationAbsolute(), CalVector(0, 0, 2));
    EXPECT_EQ(model.getBone(CComString("head")), nullptr);

    yarro3d::model_renderer& renderer = *model.getRenderer();
    ASSERT_TRUE(renderer.beginRendering());
    EXPECT_EQ(renderer.getMeshCount(), 1);
    EXPECT_EQ(renderer.getSubmeshCount(0), 2);
    EXPECT_FALSE(renderer.selectMeshSubmesh(0, 2));
    ASSERT_TRUE(renderer.selectMeshSubmesh(0, 1));
    EXPECT_EQ(renderer.getMapCount(), 2);
    EXPECT_EQ(renderer.getMapType(0), 1);
    EXPECT_EQ(renderer.getMapType(1), 3);
    EXPECT_EQ(renderer.getVertexCount(), 20);
    const D3DMATERIAL8 material = renderer.getMaterial();
    EXPECT_FLOAT_EQ(material.Diffuse.a, 0.6f);
    EXPECT_FLOAT_EQ(material.Ambient.r, 0.2f);
    EXPECT_FLOAT_EQ(material.Power, 8.0f);
    const auto faces = renderer.getVectorFace();
    ASSERT_EQ(faces.size(), 18u);
    EXPECT_EQ(faces[17], (std::array<uint16_t, 3> { 17, 18, 19 }));
    int record = 7;
    ASSERT_TRUE(core.setMapUserData(1, 1, &record));
    EXPECT_EQ(renderer.getMapUserData(1), &record);
    EXPECT_EQ(renderer.getMapUserData(2), nullptr);
    renderer.endRendering();

    // Coordinates of a picture packed at (0.5, 0) with half the width move to
    // one at (0, 0.5) with the full width: u' = (u - 0.5) * 2 + 0.
    ASSERT_TRUE(renderer.recalculateUVW(0, 1, CalVector(0.5f, 2.0f, 0), CalVector(0, 1.0f, 0.5f), 0));
    EXPECT_FALSE(renderer.recalculateUVW(0, 0, CalVector(), CalVector(), 1));
    model.update(0, true);
    const std::vector<float> written = contents<float>(m_vertices, 50 * 10);
    EXPECT_NEAR(written[31 * 10 + 6], (0.01f - 0.5f) * 2.0f, 1e-5f);
    EXPECT_NEAR(written[31 * 10 + 7], 0.25f + 0.5f, 1e-5f);
    EXPECT_NEAR(written[31 * 10 + 9], 0.75f, 1e-5f);
}
} // namespace
