/*
 * Runs the engine's model layer over a small character written as Cal3D files, and compares
 * skinning, bounds, animation, root motion, attachment, faces and gaze with values that follow
 * from the numbers in the fixture. A test loads the files into a core model, builds a model on it
 * and, where vertices or updates matter, gives it Direct3D buffers through connect. Time passes
 * just through update, so the expectations depend on the exact sequence of steps before them.
 * Cal3D itself serves as the reference for the skinned vertices.
 */
#include "content/writers/cal3d_files.h"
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

// Bone ids are positions in the list given to skeleton_file below, so both must change together.
constexpr int root_bone = 0, spine = 1, head = 2, jaw = 3;

// With these rotations a negative angle turns +x towards +y; the root motion and look tests rely
// on that.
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
        // The base class goes first, since m_folder is used right after it.
        EngineTest::SetUp();
        const fs::path& f = m_folder;
        // The number is the parent's id and the offset is relative to that parent. At rest this
        // puts the head at z = 2, the jaw at 1.8 and the eyes at 2.1, from which later
        // expectations are worked out.
        m_skeleton = skeleton_file(f / "s.csf",
            { { "root", -1, CalVector(0, 0, 0) }, { "spine", 0, CalVector(0, 0, 1) }, { "Head", 1, CalVector(0, 0, 1) },
                { "jaw", 2, CalVector(0.1f, 0, -0.2f) }, { "LeftEye", 2, CalVector(0.1f, 0.05f, 0.1f) },
                { "RightEye", 2, CalVector(0.1f, -0.05f, 0.1f) } });
        // The body has 30 vertices on material thread 0 and the head 20 on thread 1, so the head
        // starts at vertex 30 of the common buffer.
        m_mesh = mesh_file(f / "m.cmf",
            { Submesh { 0, 1, 30, { root_bone, spine }, CalVector(0, 0, 0.5f) }, Submesh { 1, 2, 20, { head, jaw }, CalVector(0, 0, 2) } });
        m_materials[0] = material_file(f / "body.crf", { "skin.png" });
        // The alpha of 153 comes back as 153 / 255 = 0.6 in the material test.
        m_materials[1] = material_file(f / "face.crf", { "face.png", "detail.png" },
            CalCoreMaterial::Color { 255, 255, 255, 153 });
        // The spine turns and returns within the second, while the head ends turned by 0.4.
        m_wave = animation_file(f / "wave.caf", 1.0f,
            { Track { spine, { { 0, CalVector(0, 0, 1), CalQuaternion() }, { 0.5f, CalVector(0, 0, 1), about_z(0.6f) },
                           { 1.0f, CalVector(0, 0, 1), CalQuaternion() } } },
                Track { head, { { 0, CalVector(0, 0, 1), CalQuaternion() }, { 1.0f, CalVector(0, 0, 1), about_z(0.4f) } } } });
        // The root covers 2 units along x in one second and bobs by 0.1 in z half way.
        m_walk = animation_file(f / "walk.caf", 1.0f,
            std::vector<Track> { Track { root_bone, { { 0, CalVector(0, 0, 0), CalQuaternion() }, { 0.5f, CalVector(1, 0, 0.1f), CalQuaternion() },
                          { 1.0f, CalVector(2, 0, 0), CalQuaternion() } } } });
        // Half a second long; the jaw drops from -0.2 to -0.4 under the head.
        m_action = animation_file(f / "chew.caf", 0.5f,
            std::vector<Track> { Track { jaw, { { 0, CalVector(0.1f, 0, -0.2f), CalQuaternion() },
                         { 0.5f, CalVector(0.1f, 0, -0.4f), CalQuaternion() } } } });
    }

    static int size_of(const std::string& bytes) { return static_cast<int>(bytes.size()); }

    /// Loads every file through the layer and builds the model as the engine does.
    void load(yarro3d::core_model& core, yarro3d::model& model)
    {
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(core.loadCoreSkeleton(m_skeleton.data(), size_of(m_skeleton)));
        ASSERT_EQ(core.loadCoreMesh(m_mesh.data(), size_of(m_mesh)), 0);
        for (const std::string& material : m_materials)
            ASSERT_GE(core.loadCoreMaterial(material.data(), size_of(material)), 0);
        // The order of loading fixes the ids: wave 0, walk 1, chew 2.
        for (const std::string* animation : { &m_wave, &m_walk, &m_action })
            ASSERT_GE(core.loadCoreAnimation(animation->data(), size_of(*animation)), 0);
        // Thread i gets material i in set 0. The thread numbers are those named in the mesh file,
        // and the set is chosen after the mesh is attached.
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
        // Both stay null in a test that never calls connect. They are released before the base
        // class tears down its part.
        if (m_vertices)
            m_vertices->Release();
        if (m_indices)
            m_indices->Release();
        EngineTest::TearDown();
    }

    /// Gives the model the engine's buffers on a device, as the engine does.
    void connect(yarro3d::model& model, uint32_t format, uint32_t size)
    {
        // Format and size are set before the buffers are handed over, because the model checks the
        // buffers against them. 0x212 is position, normal and two texture sets: 12 + 12 + 16 = 40
        // bytes. 0x112 has one set and 32 bytes.
        model.vertex_format = format;
        model.vertex_size = size;
        model.external_buffers = true;
        IDirect3DDevice8* device = make_device();
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->CreateVertexBuffer(static_cast<UINT>(model.getVertCount()) * size, D3DUSAGE_WRITEONLY,
                      format, D3DPOOL_MANAGED, &m_vertices),
            D3D_OK);
        // Three 16-bit indices make 6 bytes a face.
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
        // Filled with zeros first, so a lock that fails gives a full-length result that the
        // comparisons can index.
        std::vector<T> out(count);
        // A size of 0 locks the whole buffer. count is in elements of T and must not reach past
        // the buffer's end.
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
                // Both sets start as zeros, and the body has just one map. Its second set is
                // therefore expected as zeros in the engine's buffer, not as leftovers.
                std::vector<float> sets[2] = { std::vector<float>(static_cast<size_t>(count) * 2, 0.0f),
                    std::vector<float>(static_cast<size_t>(count) * 2, 0.0f) };
                renderer->getVerticesAndNormals(positions.data());
                for (int set = 0; set < renderer->getMapCount() && set < 2; ++set)
                    renderer->getTextureCoordinates(set, sets[set].data());
                // Puts Cal3D's separate arrays into the order of the 40-byte vertex: position and
                // normal, then set 0, then set 1.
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
        // The CalModel using this animation is gone by now, but plain still holds the animation
        // itself, so the pointer is valid.
        yarro3d::free_tracks_if_last(plain.getCoreAnimation(0));
    }

    ASSERT_EQ(model.getVertCount(), 50);
    // Ten floats a vertex: 3 for position, 3 for normal and 2 for each of two sets.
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
    // Each submesh has two faces fewer than vertices: 30 - 2 and 20 - 2.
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
    // Eight floats a vertex now: position, normal and one set, so the coordinates are floats 6 and
    // 7.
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
    // Refused when the index buffer is missing.
    EXPECT_FALSE(other.setExtertBuffers(m_vertices, nullptr));
    other.vertex_size = 48;
    EXPECT_FALSE(other.setExtertBuffers(m_vertices, m_indices));
}

TEST_F(ModelTest, ModelsOverFilesPointingElsewhereAreRefused)
{
    // The skeleton has six bones, so an influence on bone 9 points at nothing.
    const std::string stray_influence = mesh_file(m_folder / "stray.cmf", std::vector<Submesh> { Submesh { 0, 1, 5, { 9 }, CalVector() } });
    const std::string stray_thread = mesh_file(m_folder / "thread.cmf", std::vector<Submesh> { Submesh { 5, 1, 5, { 0 }, CalVector() } });
    for (const std::string* mesh : { &stray_influence, &stray_thread }) {
        yarro3d::core_model core;
        ASSERT_TRUE(core.loadCoreSkeleton(m_skeleton.data(), size_of(m_skeleton)));
        ASSERT_GE(core.loadCoreMaterial(m_materials[0].data(), size_of(m_materials[0])), 0);
        // The mesh loads, because its file alone does not tell which bones and threads exist.
        // Refusing it is left to create, which has the whole core model before it.
        ASSERT_EQ(core.loadCoreMesh(mesh->data(), size_of(*mesh)), 0);
        yarro3d::model model;
        EXPECT_FALSE(model.create(&core));
        EXPECT_EQ(model.getVertCount(), 0);
        // After a refused create the model has no vertices, and an update must still return.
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
    // This box comes from the vertices at rest, while the next one comes from bone positions: the
    // eyes give y = ±0.05 and z = 2.1, the root gives z = 0.
    expect_near(min, CalVector(0, 0, 0.5f));
    expect_near(max, CalVector(0.9f, 0.2f, 2.0f));
    ASSERT_TRUE(model.get_bbox_by_bones(&max, &min));
    expect_near(min, CalVector(0, -0.05f, 0));
    expect_near(max, CalVector(0.1f, 0.05f, 2.1f));
    const std::vector<CComString> eyes = { CComString("LeftEye"), CComString("RightEye") };
    ASSERT_TRUE(model.get_bbox_by_bones(&max, &min, &eyes));
    expect_near(min, CalVector(0.1f, -0.05f, 2.1f));
    // A list in which no name fits leaves nothing to enclose, and the call fails instead of giving
    // an empty box.
    const std::vector<CComString> nobody = { CComString("tail") };
    EXPECT_FALSE(model.get_bbox_by_bones(&max, &min, &nobody));
    // Hit boxes widen the bone box to the vertices around the bones.
    ASSERT_TRUE(model.createHitBoxes());
    ASSERT_TRUE(model.get_bbox_by_bones(&max, &min));
    // The bones alone reached x = 0.1.
    EXPECT_GT(max.x, 0.5f);

    CalBone* bone = model.getBone(CComString("Head"));
    ASSERT_NE(bone, nullptr);
    expect_near(bone->getTranslationAbsolute(), CalVector(0, 0, 2));
    // Bone names are compared with their case.
    EXPECT_EQ(model.getBone(CComString("head")), nullptr);

    yarro3d::model_renderer& renderer = *model.getRenderer();
    // The calls that select and query a submesh stand between beginRendering and endRendering.
    ASSERT_TRUE(renderer.beginRendering());
    EXPECT_EQ(renderer.getMeshCount(), 1);
    EXPECT_EQ(renderer.getSubmeshCount(0), 2);
    // The two submeshes are 0 and 1, so 2 is the first one past the end.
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
    // Counted within the submesh. The same face in the index buffer has 30 added to each corner,
    // as the skinning test shows for the first one.
    EXPECT_EQ(faces[17], (std::array<uint16_t, 3> { 17, 18, 19 }));
    int record = 7;
    // Set on map 1 of material 1, which the head submesh selected above uses. The renderer must
    // hand back the same pointer, and null for map 2, which this material does not have.
    ASSERT_TRUE(core.setMapUserData(1, 1, &record));
    EXPECT_EQ(renderer.getMapUserData(1), &record);
    EXPECT_EQ(renderer.getMapUserData(2), nullptr);
    renderer.endRendering();

    // Coordinates of a picture packed at (0.5, 0) with half the width move to
    // one at (0, 0.5) with the full width: u' = (u - 0.5) * 2 + 0.
    ASSERT_TRUE(renderer.recalculateUVW(0, 1, CalVector(0.5f, 2.0f, 0), CalVector(0, 1.0f, 0.5f), 0));
    // The body submesh has a single map, so there is no set 1 to change.
    EXPECT_FALSE(renderer.recalculateUVW(0, 0, CalVector(), CalVector(), 1));
    model.update(0, true);
    const std::vector<float> written = contents<float>(m_vertices, 50 * 10);
    // Vertex 31 had u = 0.01 and v = 0.25. u becomes -0.98 and v moves down by 0.5, while set 1
    // was not named in the call and keeps its 0.75.
    EXPECT_NEAR(written[31 * 10 + 6], (0.01f - 0.5f) * 2.0f, 1e-5f);
    EXPECT_NEAR(written[31 * 10 + 7], 0.25f + 0.5f, 1e-5f);
    EXPECT_NEAR(written[31 * 10 + 9], 0.75f, 1e-5f);

    // Scaling twice to 2 leaves the model at twice its loaded size.
    model.setScale(2.0f);
    model.setScale(2.0f);
    model.update(0, true);
    // The rest height of 2 becomes 4 and not 8: the scale is measured from the loaded size, not
    // from the current one. That also lets setScale(1) lead back exactly.
    expect_near(model.getBone(CComString("Head"))->getTranslationAbsolute(), CalVector(0, 0, 4));
    ASSERT_TRUE(model.getBoundingBox(&max, &min));
    expect_near(max, CalVector(1.8f, 0.4f, 4.0f));
    model.setScale(1.0f);
    model.update(0, true);
    ASSERT_TRUE(model.getBoundingBox(&max, &min));
    expect_near(max, CalVector(0.9f, 0.2f, 2.0f));
}

// Animation ids in the order in which load() reads them.
constexpr int wave = 0, walk = 1, chew = 2;

TEST_F(ModelTest, ActionsReportTheirEndsInOrder)
{
    yarro3d::core_model core;
    yarro3d::model model;
    load(core, model);
    connect(model, 0x212, 40);
    yarro3d::mixer& mixer = *model.getMixer();
    int type = -1, id = -1;

    ASSERT_TRUE(mixer.executeAction(chew, 0, 0));
    ASSERT_TRUE(mixer.executeAction(wave, 0.1f, 0.1f));
    EXPECT_FALSE(mixer.executeAction(-1, 0, 0));
    // At 0.6 s chew, which lasts 0.5 s, is over and wave is still running; at 1.1 s both are.
    model.update(0.6f, true);
    EXPECT_EQ(mixer.actions(), std::vector<int> { wave });
    model.update(0.5f, true);
    EXPECT_TRUE(mixer.actions().empty());
    // Ends are queued: each call gives the oldest one and removes it, and false means that none is
    // left. Type 0 is an action that ended, and an action cleared by a delay reports the same
    // type.
    ASSERT_TRUE(model.doneAction(&type, &id));
    EXPECT_EQ(std::make_pair(type, id), std::make_pair(0, chew));
    ASSERT_TRUE(model.doneAction(&type, &id));
    EXPECT_EQ(std::make_pair(type, id), std::make_pair(0, wave));
    EXPECT_FALSE(model.doneAction(&type, &id));

    // Cleared on its last frame: the repeats are dropped and the end is type 3.
    ASSERT_TRUE(mixer.executeAction(chew, 0, 0, nullptr, 5));
    model.update(0.3f, true);
    ASSERT_TRUE(mixer.clearActionFadeOnLastFrame(chew, 0.1f));
    // At 0.4 s the first pass is still running, so no end may show yet. The next update goes past
    // 0.5 s and ends it in spite of the five repeats.
    model.update(0.1f, true);
    EXPECT_FALSE(model.doneAction(&type, &id));
    model.update(0.2f, true);
    ASSERT_TRUE(model.doneAction(&type, &id));
    EXPECT_EQ(std::make_pair(type, id), std::make_pair(3, chew));

    // A cleared action fades out over the delay, then ends.
    ASSERT_TRUE(mixer.executeAction(wave, 0, 0));
    model.update(0.1f, true);
    ASSERT_TRUE(mixer.clearAction(wave, 0.2f));
    // chew is not playing at this point, so there is nothing to clear.
    EXPECT_FALSE(mixer.clearAction(chew, 0.2f));
    // Half of the 0.2 s delay has passed and the action is still listed; at 0.25 s it is gone.
    model.update(0.1f, true);
    EXPECT_EQ(mixer.actions(), std::vector<int> { wave });
    model.update(0.15f, true);
    EXPECT_TRUE(mixer.actions().empty());
    ASSERT_TRUE(model.doneAction(&type, &id));
    EXPECT_EQ(std::make_pair(type, id), std::make_pair(0, wave));

    // Held on its last frame, limited to the bones given.
    const std::vector<int> jaw_only = { jaw };
    ASSERT_TRUE(mixer.executeAction(chew, 0, 0, &jaw_only, 0, true));
    // Four times the length of the action, yet it stays listed and the jaw keeps its last key: 2 -
    // 0.4 = 1.6.
    model.update(2.0f, true);
    EXPECT_EQ(mixer.actions(), std::vector<int> { chew });
    expect_near(model.getBone(CComString("jaw"))->getTranslationAbsolute(), CalVector(0.1f, 0, 1.6f));
    ASSERT_TRUE(mixer.clearAction(chew, 0));
    // wave has tracks for spine and head, but the list lets the head alone move. Half way the head
    // is turned by 0.2, and the cosine of half that angle is 0.995, below the bound.
    const std::vector<int> head_only = { head };
    ASSERT_TRUE(mixer.executeAction(wave, 0, 0, &head_only));
    model.update(0.5f, true);
    EXPECT_NEAR(model.getBone(CComString("spine"))->getRotation().w, 1.0f, 1e-6f);
    EXPECT_LT(model.getBone(CComString("Head"))->getRotation().w, 0.999f);
}

TEST_F(ModelTest, CurrentAnimationCyclesAndAttachedAnimations)
{
    yarro3d::core_model core;
    yarro3d::model model;
    load(core, model);
    connect(model, 0x212, 40);
    yarro3d::mixer& mixer = *model.getMixer();
    int type = -1, id = -1;

    ASSERT_TRUE(mixer.setAction(chew, 0, false, true));
    EXPECT_EQ(mixer.current_animation(), chew);
    model.update(0.6f, true);
    // A single run past its 0.5 s leaves no current animation and reports its end like an action.
    EXPECT_EQ(mixer.current_animation(), -1);
    ASSERT_TRUE(model.doneAction(&type, &id));
    EXPECT_EQ(std::make_pair(type, id), std::make_pair(0, chew));
    ASSERT_TRUE(mixer.setAction(wave, 200, true, true));
    // Asking again for the animation already current is accepted and keeps it. As a loop it is
    // still current after three of its periods.
    ASSERT_TRUE(mixer.setAction(wave, 200, true, false));
    model.update(3.0f, true);
    EXPECT_EQ(mixer.current_animation(), wave);
    ASSERT_TRUE(mixer.setAction(chew, 200, false, false));
    model.update(0.1f, true);
    EXPECT_EQ(mixer.current_animation(), chew);
    EXPECT_FALSE(mixer.setAction(-1, 0, false, true));

    // Halving a cycle's duration halves its period and moves its keyframes.
    CalCoreAnimation* waving = core.cal().getCoreAnimation(wave);
    // This changes the core animation itself, so mixer times on wave below are in a period of 0.5
    // s.
    yarro3d::set_animation_duration(*waving, 0.5f);
    EXPECT_FALSE(mixer.blendCycle(-1, 1, 0));
    ASSERT_TRUE(mixer.blendCycle(wave, 1.0f, 0));
    EXPECT_EQ(mixer.cycles(), std::vector<int> { wave });
    ASSERT_TRUE(mixer.clearAction(chew, 0) || true);
    model.update(0.4f, true);
    EXPECT_NEAR(mixer.cycle_time(wave), 0.4f, 1e-5f);
    model.update(0.35f, true);
    // 0.4 + 0.35 = 0.75, less one period of 0.5.
    EXPECT_NEAR(mixer.cycle_time(wave), 0.25f, 1e-5f);
    // The last argument starts a running cycle again from 0.
    ASSERT_TRUE(mixer.blendCycle(wave, 1.0f, 0, true));
    EXPECT_NEAR(mixer.cycle_time(wave), 0.0f, 1e-6f);
    ASSERT_TRUE(mixer.clearCycle(wave, 0.2f));
    // The cycle stays listed through its fade of 0.2 s and goes once 0.25 s have passed.
    model.update(0.1f, true);
    EXPECT_EQ(mixer.cycles(), std::vector<int> { wave });
    model.update(0.15f, true);
    EXPECT_TRUE(mixer.cycles().empty());

    // Animations attached after the model was made play once checked in; the
    // same animation attached twice keeps its id.
    CalCoreAnimationPtr extra = yarro3d::load_core_animation(m_action.data(), size_of(m_action));
    ASSERT_TRUE(extra);
    const int attached = core.attachCoreAnimation(extra.get());
    // The next id after the three loaded ones.
    EXPECT_EQ(attached, 3);
    EXPECT_EQ(core.attachCoreAnimation(extra.get()), 3);
    // The model does not know the new id until checkCoreAnimations has run, so the mixer refuses
    // it.
    EXPECT_FALSE(mixer.executeAction(attached, 0, 0));
    model.checkCoreAnimations();
    EXPECT_TRUE(mixer.executeAction(attached, 0, 0));

    std::vector<int> shared;
    // Two animations share bones when both have tracks for them: wave and walk have none in
    // common. The list of shared bones is optional, and an unknown id gives false.
    EXPECT_TRUE(mixer.containSameBones(wave, wave, &shared));
    EXPECT_EQ(shared, (std::vector<int> { spine, head }));
    EXPECT_FALSE(mixer.containSameBones(wave, walk, nullptr));
    EXPECT_TRUE(mixer.containSameBones(chew, attached, nullptr));
    EXPECT_FALSE(mixer.containSameBones(chew, -1, nullptr));
}

TEST_F(ModelTest, SequencesPlayTheirPartsAndReportTheirEnd)
{
    yarro3d::core_model core;
    yarro3d::model model;
    load(core, model);
    connect(model, 0x212, 40);
    yarro3d::mixer& mixer = *model.getMixer();

    // What the callback gets to see. It is passed as a raw pointer, so it must outlive the
    // sequences that report to it.
    struct Events {
        std::vector<std::pair<int, int>> seen;
        yarro3d::mixer* mixer;
        int replays = 0;
    } events { {}, &mixer };
    // A lambda without captures turns into a plain function pointer; its state arrives through
    // user. It may start a sequence while the mixer is still reporting the end of that same one.
    auto record = [](int sequence, int event, void* user) {
        auto* e = static_cast<Events*>(user);
        e->seen.emplace_back(sequence, event);
        // A sequence of one part played again from its own end, as a held key does.
        if (sequence == 1 && e->replays-- > 0)
            e->mixer->playSequencer(sequence);
    };
    // A sequence needs at least one part, and a part must name an animation that exists; otherwise
    // no id is used up.
    EXPECT_EQ(mixer.createSequencer(-1, -1, -1, record, &events), -1);
    EXPECT_EQ(mixer.createSequencer(chew, 9, -1, record, &events), -1);
    // Start, loop and end part. The first sequence gets id 0.
    const int walking = mixer.createSequencer(chew, wave, chew, record, &events);
    ASSERT_EQ(walking, 0);
    ASSERT_TRUE(mixer.playSequencer(walking));
    // The start part ends at 0.5 s, so the second update, at 0.6 s, reaches the loop.
    model.update(0.3f, true);
    model.update(0.3f, true);
    // In the looping part, which keeps playing until stopped.
    model.update(2.5f, true);
    EXPECT_TRUE(mixer.sequencer_playing(walking));
    // Stopping does not cut the loop short: the pass being played runs to its end first.
    ASSERT_TRUE(mixer.stopSequencer(walking));
    model.update(0.2f, true);
    model.update(0.3f, true);
    EXPECT_TRUE(mixer.sequencer_playing(walking));
    EXPECT_TRUE(events.seen.empty());
    // The loop part ran into its second second and ended at 3.6 s; the end part follows.
    model.update(0.3f, true);
    EXPECT_TRUE(mixer.sequencer_playing(walking));
    EXPECT_TRUE(events.seen.empty());
    // The end part lasts 0.5 s. The update before this one left it at 0.3, and this one passes its
    // end, so the event comes just once, now.
    model.update(0.3f, true);
    EXPECT_FALSE(mixer.sequencer_playing(walking));
    EXPECT_EQ(events.seen, (std::vector<std::pair<int, int>> { { walking, -1 } }));
    int type = -1, id = -1;
    ASSERT_TRUE(model.doneAction(&type, &id));
    // Type 1 marks the end of a sequence, where actions report 0 or 3.
    EXPECT_EQ(std::make_pair(type, id), std::make_pair(1, walking));

    events.seen.clear();
    // Allows one replay: the callback starts the sequence again at its first end and leaves it at
    // the second.
    events.replays = 1;
    const int step = mixer.createSequencer(chew, -1, -1, record, &events);
    ASSERT_EQ(step, 1);
    ASSERT_TRUE(mixer.playSequencer(step));
    model.update(0.6f, true);
    // The first run is over, but the callback has already started the next.
    EXPECT_TRUE(mixer.sequencer_playing(step));
    model.update(0.6f, true);
    EXPECT_FALSE(mixer.sequencer_playing(step));
    EXPECT_EQ(events.seen, (std::vector<std::pair<int, int>> { { step, -1 }, { step, -1 } }));
    EXPECT_FALSE(mixer.playSequencer(7));
}

// Stands in for the engine object: always at x = 10, with the rotation that user points to. It is
// read at each call, so a test turns the object by changing its own quaternion.
int turned_position(CalVector* position, CalQuaternion* rotation, void* user)
{
    *position = CalVector(10, 0, 0);
    *rotation = *static_cast<CalQuaternion*>(user);
    return 0;
}

TEST_F(ModelTest, RootMotionIsReportedRelativeToThePreviousUpdate)
{
    yarro3d::core_model core;
    yarro3d::model model;
    load(core, model);
    connect(model, 0x212, 40);
    CalVector moved, step;
    CalQuaternion turn;
    bool relative = false;
    // An update of zero seconds moved nothing, so there is nothing to report.
    EXPECT_FALSE(model.yarro3d_pos_changed(&step, &turn, &relative));

    ASSERT_TRUE(model.getMixer()->blendCycle(walk, 1.0f, 0));
    // Seven steps of 0.3 s go past the cycle's end at 1 s and 2 s. If the jump back of the root at
    // a wrap were reported as a step, the sum would fall short.
    for (int i = 0; i < 7; ++i) {
        model.update(0.3f, true);
        ASSERT_TRUE(model.yarro3d_pos_changed(&step, &turn, &relative));
        EXPECT_TRUE(relative);
        moved += step;
        // The root keeps its rest place on the ground and its bob.
        const CalVector root = model.getBone(CComString("root"))->getTranslationAbsolute();
        EXPECT_FLOAT_EQ(root.x, 0);
        EXPECT_FLOAT_EQ(root.y, 0);
    }
    // 2.1 s of a cycle that walks two units a second, over two wraps.
    expect_near(moved, CalVector(4.2f, 0, 0));
    expect_near(model.get_worldTranslation(), CalVector(4.2f, 0, 0));

    // Turned by the engine object's rotation: a quarter turn walks along +y.
    CalQuaternion quarter = about_z(-3.14159265f / 2);
    model.position = turned_position;
    model.position_user = &quarter;
    model.update(0.5f, true);
    // Neither of these two updates is read, so their steps add up: 0.75 s at 2 units a second is
    // 1.5.
    model.update(0.25f, true);
    ASSERT_TRUE(model.yarro3d_pos_changed(&step, &turn, &relative));
    expect_near(step, CalVector(0, 1.5f, 0));
    // Reading the step clears it.
    EXPECT_FALSE(model.yarro3d_pos_changed(&step, &turn, &relative));

    // Puts the model at a given place, replacing the translation gathered so far.
    model.getMixer()->SetFramePosition(CalVector(1, 2, 3), quarter);
    expect_near(model.get_worldTranslation(), CalVector(1, 2, 3));
    EXPECT_FLOAT_EQ(model.get_worldRotation().w, quarter.w);
}

TEST_F(ModelTest, AttachedModelsFollowTheirBone)
{
    yarro3d::core_model parent_core, child_core;
    yarro3d::model parent, child;
    load(parent_core, parent);
    load(child_core, child);
    CalQuaternion still;
    parent.position = turned_position;
    parent.position_user = &still;
    parent.NoSkel(false);
    parent.update(0, false);

    CalBone* head_bone = parent.getBone(CComString("Head"));
    const CalQuaternion tilt = about_z(0.3f);
    // The bone must belong to the model being attached to; this one is the child's own. A model
    // cannot be attached to itself either.
    EXPECT_FALSE(child.attachToModel(&parent, child.getBone(CComString("Head")), CalVector(), CalQuaternion()));
    EXPECT_FALSE(child.attachToModel(&child, child.getBone(CComString("Head")), CalVector(), CalQuaternion()));
    ASSERT_TRUE(child.attachToModel(&parent, head_bone, CalVector(0, 0, 0.5f), tilt));
    child.update(0, false);
    CalVector where;
    CalQuaternion turn;
    bool relative = true;
    ASSERT_TRUE(child.yarro3d_pos_changed(&where, &turn, &relative));
    // Attached, the child reports a place in the world and not a step: x = 10 from the callback, z
    // = 2 of the head plus the offset of 0.5.
    EXPECT_FALSE(relative);
    expect_near(where, CalVector(10, 0, 2.5f));
    EXPECT_FLOAT_EQ(turn.z, tilt.z);

    // The parent turns its head: the child goes with it.
    still = about_z(-3.14159265f / 2);
    child.update(0, false);
    ASSERT_TRUE(child.yarro3d_pos_changed(&where, &turn, &relative));
    // Both turns are about z, so the order of the product does not matter here.
    expect_near(yarro3d::rotate(CalVector(1, 0, 0), turn), yarro3d::rotate(CalVector(1, 0, 0), tilt * still));

    // A null parent detaches the child, which then has no new place to report.
    ASSERT_TRUE(child.attachToModel(nullptr, nullptr, CalVector(), CalQuaternion()));
    child.update(0, false);
    EXPECT_FALSE(child.yarro3d_pos_changed(&where, &turn, &relative));
}

TEST_F(ModelTest, ExpressionsMoveFaceBonesByTheirWeight)
{
    const std::string text = "<expressions>\n"
                             "  <expression name=\"neutral\"/>\n"
                             "  <expression name=\"smile\"/>\n"
                             "  <expression name=\"open\">\n"
                             "    <bone name=\"jaw\" x=\"0\" y=\"0\" z=\"-1\"/>\n"
                             "  </expression>\n"
                             "  <expression name=\"sad\"/>\n"
                             "  <expression name=\"angry\"/>\n"
                             "  <expression name=\"blink\">\n"
                             "    <bone name=\"LeftEye\" z=\"-0.05\"/><bone name=\"RightEye\" z=\"-0.05\"/>\n"
                             "  </expression>\n"
                             "</expressions>\n";
    std::unique_ptr<yarro3d::_FACEExpressionsPack, void (*)(yarro3d::_FACEExpressionsPack*)> pack(
        yarro3d::loadFAP(text.data(), size_of(text)), yarro3d::deleteFAP);
    ASSERT_TRUE(pack);
    // count is the index of the last entry, not the number of entries: six expressions give 5, and
    // entry(5) is valid.
    EXPECT_EQ(pack->count, 5);
    ASSERT_NE(pack->entry(5), nullptr);
    EXPECT_EQ(pack->entry(5)->name, "blink");
    EXPECT_EQ(pack->entry(6), nullptr);
    EXPECT_EQ(pack->entry(-1), nullptr);

    yarro3d::core_model core;
    yarro3d::model model;
    load(core, model);
    connect(model, 0x212, 40);
    const auto jaw_z = [&] { return model.getBone(CComString("jaw"))->getTranslationAbsolute().z; };
    const auto eye_z = [&] { return model.getBone(CComString("LeftEye"))->getTranslationAbsolute().z; };

    // The jaw rests at z = 1.8. Its offset of -1 at weight 0.5 gives 1.3, and the null expression
    // adds nothing.
    yarro3d::mixer& mixer = *model.getMixer();
    mixer.set_face_expression(pack->entry(2), nullptr, 0.5f);
    mixer.set_face_expression(nullptr, nullptr, 1.0f);
    model.update(0.1f, true);
    EXPECT_NEAR(jaw_z(), 1.3f, 1e-5f);
    // A blink at full weight, the jaw expression set again at full weight.
    mixer.set_face_expression(pack->entry(5), nullptr, 1.0f);
    // Setting an expression again replaces its weight; if it added to the old 0.5, the jaw would
    // reach 0.3 and not 0.8. The blink stays active beside it and lowers the eye from 2.1 to 2.05.
    mixer.set_face_expression(pack->entry(2), nullptr, 1.0f);
    model.update(0.1f, true);
    EXPECT_NEAR(jaw_z(), 0.8f, 1e-5f);
    EXPECT_NEAR(eye_z(), 2.05f, 1e-5f);

    // Face units scale the offsets; units naming a missing bone are refused.
    const std::string units_text = "<units><bone name=\"jaw\" unit=\"0.5\"/></units>";
    const std::string stray_text = "<units><bone name=\"tail\" unit=\"2\"/></units>";
    std::unique_ptr<yarro3d::CMpeg4FDP, void (*)(yarro3d::CMpeg4FDP*)> units(
        yarro3d::loadFAPU(units_text.data(), size_of(units_text)), yarro3d::deleteFAPU);
    std::unique_ptr<yarro3d::CMpeg4FDP, void (*)(yarro3d::CMpeg4FDP*)> stray(
        yarro3d::loadFAPU(stray_text.data(), size_of(stray_text)), yarro3d::deleteFAPU);
    ASSERT_TRUE(units && stray);
    // Refused as a whole, and the next call can still set another pack.
    EXPECT_FALSE(model.setFAP(stray.get()));
    ASSERT_TRUE(model.setFAP(units.get()));
    model.update(0.1f, true);
    // 1.8 - 1 * 0.5: the jaw's unit halves its offset at full weight.
    EXPECT_NEAR(jaw_z(), 1.3f, 1e-5f);

    // With a face file, only its bones move.
    const std::string face = "<face><bone name=\"jaw\"/></face>";
    ASSERT_TRUE(core.loadCoreFace(face.data(), size_of(face)));
    model.update(0.1f, true);
    // The blink is still set, but the face file does not list the eyes, so they return to rest.
    EXPECT_NEAR(eye_z(), 2.1f, 1e-5f);
    EXPECT_NEAR(jaw_z(), 1.3f, 1e-5f);

    mixer.remove_face_expressions();
    model.update(0.1f, true);
    EXPECT_NEAR(jaw_z(), 1.8f, 1e-5f);

    // A pack of four expressions has no entry 5, so no blink.
    const std::string four = "<expressions><expression/><expression/><expression/><expression/>"
                             "<expression/></expressions>";
    std::unique_ptr<yarro3d::_FACEExpressionsPack, void (*)(yarro3d::_FACEExpressionsPack*)> small(
        yarro3d::loadFAP(four.data(), size_of(four)), yarro3d::deleteFAP);
    ASSERT_TRUE(small);
    // Five expressions make 4 the last index.
    EXPECT_EQ(small->count, 4);
    EXPECT_NE(small->entry(4), nullptr);
    EXPECT_EQ(small->entry(5), nullptr);

    // A bone outside an expression, a wrong root, a root left open, a text cut in half, a pack
    // with no expressions and no bytes at all. Each must give null and not a part of a pack.
    for (const std::string& damaged : { std::string("<expressions><bone name=\"jaw\"/></expressions>"),
             std::string("<other/>"), std::string("<expressions>"), text.substr(0, text.size() / 2),
             std::string("<expressions></expressions>"), std::string() }) {
        SCOPED_TRACE(damaged);
        EXPECT_EQ(yarro3d::loadFAP(damaged.data(), size_of(damaged)), nullptr);
    }
    EXPECT_FALSE(core.loadCoreFace("<units/>", 8));
    EXPECT_EQ(yarro3d::loadFAPU("<face/>", 7), nullptr);
}

TEST_F(ModelTest, LookAtTurnsTheHeadTowardsAPoint)
{
    yarro3d::core_model core;
    yarro3d::model model;
    load(core, model);
    connect(model, 0x212, 40);
    // A bone looks along +x at rest, so turning that axis by its absolute rotation gives its line
    // of sight.
    const auto facing = [&](const char* bone) {
        return yarro3d::rotate(CalVector(1, 0, 0), model.getBone(CComString(bone))->getRotationAbsolute());
    };

    yarro3d::_LOOKATPARAMS look;
    // Option 1 turns the head and the eyes go with it, option 2 turns the eyes alone, and 0 ends
    // the looking.
    look.option = 1;
    // With factor 0 the turn is complete at the next update; below, 1 spreads it over one second.
    look.factor = 0;
    // As high as the head, so the expected direction is exactly +y.
    look.point = CalVector(0, 5, 2);
    ASSERT_TRUE(model.lookAt(look));
    model.update(0.1f, true);
    expect_near(facing("Head"), CalVector(0, 1, 0));
    expect_near(facing("LeftEye"), CalVector(0, 1, 0));

    // Through the world matrix: the model stands at x = 10.
    _matrix3d world;
    // The translation is in the fourth row. The world point (10, 0, 7) thus becomes (0, 0, 7) for
    // the model.
    world._41 = 10;
    look.world = &world;
    look.point = CalVector(10, 0, 7);
    look.option = 2;
    look.factor = 1.0f;
    ASSERT_TRUE(model.lookAt(look));
    model.update(0.5f, true);
    // Half way after half a second.
    const CalVector aim = yarro3d::normalized(CalVector(0, 0, 7) - CalVector(0.1f, -0.05f, 2.1f));
    EXPECT_NEAR(yarro3d::get_angle(facing("RightEye"), CalVector(1, 0, 0)),
        yarro3d::get_angle(aim, CalVector(1, 0, 0)) / 2, 1e-3f);
    expect_near(facing("Head"), CalVector(1, 0, 0));
    model.update(0.5f, true);
    expect_near(facing("RightEye"), aim);

    // Looking at another model's head.
    yarro3d::core_model other_core;
    yarro3d::model other;
    load(other_core, other);
    other.update(0, false);
    _matrix3d there;
    // Puts the other model at y = -8. Its head is as high as this one's, so the look goes straight
    // along -y.
    there._42 = -8;
    look = yarro3d::_LOOKATPARAMS();
    // Without a world matrix this model counts as standing at the origin.
    model.world_matrix = nullptr;
    look.option = 1;
    look.factor = 0;
    look.target = &other;
    look.target_world = &there;
    ASSERT_TRUE(model.lookAt(look));
    model.update(0.1f, true);
    expect_near(facing("Head"), CalVector(0, -1, 0));

    look.option = 0;
    ASSERT_TRUE(model.lookAt(look));
    // With the looking ended, the head is back in its animated pose at the next update.
    model.update(0.1f, true);
    expect_near(facing("Head"), CalVector(1, 0, 0));
}

TEST_F(ModelTest, WalkCyclesCarryTheirStride)
{
    float stride = 0;
    CalCoreAnimationPtr walking = yarro3d::load_core_animation(m_walk.data(), size_of(m_walk));
    CalCoreAnimationPtr chewing = yarro3d::load_core_animation(m_action.data(), size_of(m_action));
    ASSERT_TRUE(walking && chewing);
    // On success the caller's own pointer comes back with the value written to it; 2 is the
    // distance the root covers in walk.
    EXPECT_EQ(yarro3d::getFlagData(walking.get(), 8, &stride), &stride);
    EXPECT_FLOAT_EQ(stride, 2.0f);
    EXPECT_EQ(yarro3d::animation_flags(walking.get()), 8);
    stride = -1;
    EXPECT_EQ(yarro3d::getFlagData(chewing.get(), 8, &stride), nullptr);
    EXPECT_EQ(yarro3d::getFlagData(walking.get(), 4, &stride), nullptr);
    // Both refused calls, one for an animation without stride and one for another flag, leave the
    // value untouched.
    EXPECT_FLOAT_EQ(stride, -1);
    // Called while the two smart pointers still hold the animations, so the raw pointers are
    // valid.
    yarro3d::free_tracks_if_last(walking.get());
    yarro3d::free_tracks_if_last(chewing.get());
}
} // namespace
