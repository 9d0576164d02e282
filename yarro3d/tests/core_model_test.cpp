/*
 * Builds tiny Cal3D skeletons, meshes, materials and animations, saves them with CalSaver, and
 * hands the bytes read back to yarro3d's loaders, so the input is what Cal3D itself writes. The
 * fixture's helpers take the bone or material-thread number to store, which lets a test make a
 * file that is sound alone but points outside the model. One test checks references between loaded
 * parts, the other checks material loading against damaged bytes.
 */
#include "engine_fixture.h"

#include "yarro3d/cal3d/animation.h"
#include "yarro3d/cal3d/core_model.h"
#include "yarro3d/cal3d/material.h"

#include <cal3d/corebone.h>
#include <cal3d/corekeyframe.h>
#include <cal3d/corematerial.h>
#include <cal3d/coremesh.h>
#include <cal3d/coreskeleton.h>
#include <cal3d/coresubmesh.h>
#include <cal3d/coretrack.h>
#include <cal3d/saver.h>

#include <cstring>

using namespace yarro3d_test;

namespace {

class CoreModelTest : public ::testing::Test {
protected:
    // Each test gets a folder named after itself. The helpers reuse fixed file names inside it, so
    // a second mesh() call overwrites m.cmf; earlier results survive because the bytes were read
    // into a string before returning.
    void SetUp() override { m_folder = fresh_folder(testing::UnitTest::GetInstance()->current_test_info()->name()); }

    std::string skeleton()
    {
        CalCoreSkeletonPtr skeleton = new CalCoreSkeleton();
        // Minus one marks a bone without a parent. The loop then gives root id 0, and spine parent
        // 0 and id 1, so 0 and 1 are the only bone numbers valid in these tests.
        int parent = -1;
        CalCoreBone* previous = nullptr;
        for (const char* name : { "root", "spine" }) {
            auto* bone = new CalCoreBone(name);
            bone->setCoreSkeleton(skeleton.get());
            bone->setParentId(parent);
            parent = skeleton->addCoreBone(bone);
            if (previous)
                previous->addChildId(parent);
            previous = bone;
        }
        skeleton->calculateState();
        const fs::path path = m_folder / "s.csf";
        EXPECT_TRUE(CalSaver::saveCoreSkeleton(path.string(), skeleton.get()));
        return read_whole(path);
    }

    std::string mesh(int bone, int thread)
    {
        CalCoreMeshPtr mesh = new CalCoreMesh();
        auto* submesh = new CalCoreSubmesh();
        // Room for three vertices, one set of texture coordinates, one face and no springs. The
        // set calls below index into this storage, so it has to come first.
        submesh->reserve(3, 1, 1, 0);
        submesh->setCoreMaterialThreadId(thread);
        for (int v = 0; v < 3; ++v) {
            CalCoreSubmesh::Vertex vertex;
            vertex.position = CalVector(static_cast<float>(v), 0, 0);
            vertex.normal = CalVector(0, 0, 1);
            vertex.collapseId = -1;
            vertex.faceCollapseCount = 0;
            vertex.vectorInfluence.push_back(CalCoreSubmesh::Influence { bone, 1.0f });
            submesh->setVertex(v, vertex);
            submesh->setTextureCoordinate(v, 0, CalCoreSubmesh::TextureCoordinate { 0, 0 });
        }
        CalCoreSubmesh::Face face;
        face.vertexId[0] = 0;
        face.vertexId[1] = 1;
        face.vertexId[2] = 2;
        submesh->setFace(0, face);
        mesh->addCoreSubmesh(submesh);
        const fs::path path = m_folder / "m.cmf";
        EXPECT_TRUE(CalSaver::saveCoreMesh(path.string(), mesh.get()));
        return read_whole(path);
    }

    std::string material()
    {
        CalCoreMaterialPtr material = new CalCoreMaterial();
        material->reserve(1);
        CalCoreMaterial::Map map;
        map.strFilename = "skin.png";
        material->setMap(0, map);
        material->setShininess(0.5f);
        const fs::path path = m_folder / "m.crf";
        EXPECT_TRUE(CalSaver::saveCoreMaterial(path.string(), material.get()));
        return read_whole(path);
    }

    std::string animation(int bone)
    {
        CalCoreAnimationPtr animation = new CalCoreAnimation();
        animation->setDuration(1.0f);
        auto* track = new CalCoreTrack();
        track->create();
        track->setCoreBoneId(bone);
        auto* keyframe = new CalCoreKeyframe();
        keyframe->create();
        keyframe->setTime(0);
        track->addCoreKeyframe(keyframe);
        animation->addCoreTrack(track);
        const fs::path path = m_folder / "a.caf";
        EXPECT_TRUE(CalSaver::saveCoreAnimation(path.string(), animation.get()));
        // Called after saving, which still needs the tracks, and before the pointer gives up the
        // animation.
        yarro3d::free_tracks_if_last(animation.get());
        return read_whole(path);
    }

    static int size_of(const std::string& bytes) { return static_cast<int>(bytes.size()); }

    fs::path m_folder;
};

TEST_F(CoreModelTest, ReferencesAcrossFilesAreChecked)
{
    const std::string bones = skeleton();
    const std::string sound_mesh = mesh(1, 0);
    // Bone 2 is one past the last bone, 1. The next file keeps a valid bone but names thread 1,
    // while only material 0 gets loaded, so each file breaks a single reference.
    const std::string foreign_bone = mesh(2, 0);
    const std::string foreign_thread = mesh(0, 1);
    const std::string colours = material();
    const std::string walk = animation(1);
    const std::string stray = animation(4);

    yarro3d::core_model model;
    EXPECT_FALSE(model.check_references());
    ASSERT_TRUE(model.loadCoreSkeleton(bones.data(), size_of(bones)));
    EXPECT_EQ(model.loadCoreMaterial(colours.data(), size_of(colours)), 0);
    EXPECT_EQ(model.loadCoreMesh(sound_mesh.data(), size_of(sound_mesh)), 0);
    EXPECT_EQ(model.loadCoreAnimation(walk.data(), size_of(walk)), 0);
    EXPECT_TRUE(model.check_references());
    EXPECT_STREQ(model.map_filename(0, 0), "skin.png");
    // The material has one map, so map 1 and material 3 do not exist; both answer an empty string
    // rather than null.
    EXPECT_STREQ(model.map_filename(0, 1), "");
    EXPECT_STREQ(model.map_filename(3, 0), "");

    // Attaching the same animation again answers its id; a stray track is refused.
    EXPECT_EQ(model.attachCoreAnimation(model.cal().getCoreAnimation(0)), 0);
    // Loaded outside the model because attachCoreAnimation takes an existing object. Its track
    // names bone 4, which a skeleton of two bones does not have.
    CalCoreAnimationPtr outside = yarro3d::load_core_animation(stray.data(), size_of(stray));
    ASSERT_TRUE(outside);
    EXPECT_EQ(model.attachCoreAnimation(outside.get()), -1);
    EXPECT_EQ(model.attachCoreAnimation(nullptr), -1);
    // A separate load of the same bytes, so the comparison must look at the bones and not at
    // object identity.
    CalCoreAnimationPtr same_bone = yarro3d::load_core_animation(walk.data(), size_of(walk));
    EXPECT_TRUE(yarro3d::containSameBones(model.cal().getCoreAnimation(0), same_bone.get()));
    EXPECT_FALSE(yarro3d::containSameBones(model.cal().getCoreAnimation(0), outside.get()));
    EXPECT_FALSE(yarro3d::containSameBones(nullptr, outside.get()));
    yarro3d::free_tracks_if_last(same_bone.get());
    yarro3d::free_tracks_if_last(outside.get());

    struct Case {
        const char* name;
        const std::string* mesh;
        const std::string* animation;
    };
    for (const Case& c : { Case { "influence past the skeleton", &foreign_bone, nullptr },
             Case { "thread without a material", &foreign_thread, nullptr },
             Case { "track past the skeleton", &sound_mesh, &stray } }) {
        SCOPED_TRACE(c.name);
        yarro3d::core_model damaged;
        ASSERT_TRUE(damaged.loadCoreSkeleton(bones.data(), size_of(bones)));
        damaged.loadCoreMaterial(colours.data(), size_of(colours));
        // The mesh has to load even when its references are bad: loading judges the file by
        // itself, and the comparison with skeleton and materials is left to check_references.
        ASSERT_EQ(damaged.loadCoreMesh(c.mesh->data(), size_of(*c.mesh)), 0);
        if (c.animation)
            damaged.loadCoreAnimation(c.animation->data(), size_of(*c.animation));
        EXPECT_FALSE(damaged.check_references());
    }

    // Files that are not whole are refused on their own.
    EXPECT_FALSE(model.loadCoreSkeleton(bones.data(), size_of(bones) - 1));
    EXPECT_EQ(model.loadCoreMesh(sound_mesh.data(), size_of(sound_mesh) - 1), -1);
    EXPECT_EQ(model.loadCoreMaterial(colours.data(), size_of(colours) - 1), -1);
    EXPECT_EQ(model.loadCoreAnimation(walk.data(), 10), -1);
}

TEST_F(CoreModelTest, MaterialFiles)
{
    const std::string bytes = material();
    EXPECT_TRUE(yarro3d::is_whole_material_file(bytes.data(), size_of(bytes)));
    CalCoreMaterialPtr loaded = yarro3d::load_core_material(bytes.data(), size_of(bytes));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->getMapCount(), 1);
    EXPECT_FLOAT_EQ(loaded->getShininess(), 0.5f);
    loaded->setDiffuseColor(CalCoreMaterial::Color { 255, 0, 51, 255 });
    // Byte channels become fractions of 255: 255 gives 1.0 and 51 gives 0.2. Shininess passes
    // unscaled into Power.
    const D3DMATERIAL8 direct3d = yarro3d::getMaterial(*loaded);
    EXPECT_FLOAT_EQ(direct3d.Diffuse.r, 1.0f);
    EXPECT_FLOAT_EQ(direct3d.Diffuse.b, 0.2f);
    EXPECT_FLOAT_EQ(direct3d.Power, 0.5f);
    EXPECT_FLOAT_EQ(direct3d.Emissive.r, 0.0f);
    std::string lying_count = bytes;
    const int32_t huge = 0x7FFFFFFF;
    // The map count sits at byte 24 and the first name's length at byte 28, so each copy claims
    // far more data than follows. Adding the huge value to an offset in a 32-bit int would
    // overflow, so a bounds test has to avoid that sum.
    std::memcpy(lying_count.data() + 24, &huge, 4);
    std::string lying_name = bytes;
    std::memcpy(lying_name.data() + 28, &huge, 4);
    // "skin.png" and its NUL end the file; Cal3D would read on past a name without it.
    std::string unterminated = bytes;
    unterminated.back() = 'x';
    // The last two inputs stop before the map count: 20 bytes end inside the fixed fields, and
    // three bytes do not even fill the four-byte file tag.
    for (const std::string& damaged :
        { lying_count, lying_name, unterminated, bytes.substr(0, 20), std::string("CRF") }) {
        EXPECT_FALSE(yarro3d::is_whole_material_file(damaged.data(), size_of(damaged)));
        EXPECT_FALSE(yarro3d::load_core_material(damaged.data(), size_of(damaged)));
    }
}

} // namespace
