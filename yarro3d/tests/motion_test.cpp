/*
 * Checks how motions are loaded from Cal3D animation files, kept in a table by index, read and
 * edited key by key, and reached through interface queries. Each MotionTest first builds a small
 * animation in memory, saves it as walk.caf and keeps both the path and the raw bytes. The tests
 * load that path through the library and work on the motion found at the returned index, or cut
 * the bytes short to make damaged files. The engine has to exist before the library is asked for;
 * the last test shows the other side by asking without one.
 */
#include "engine_fixture.h"

#include "yarro3d/cal3d/animation.h"
#include "yarro3d/core/motion.h"

#include <cal3d/coreanimation.h>
#include <cal3d/corekeyframe.h>
#include <cal3d/coretrack.h>
#include <cal3d/saver.h>

using namespace yarro3d_test;

namespace {

/// A two-second animation of bone 0 moving one unit along x per second, and
/// of bone 1 turning, saved by Cal3D's own saver.
std::string save_walk(const fs::path& path)
{
    CalCoreAnimationPtr animation = new CalCoreAnimation();
    animation->setDuration(2.0f);
    for (int bone = 0; bone < 2; ++bone) {
        auto* track = new CalCoreTrack();
        track->create();
        track->setCoreBoneId(bone);
        for (int k = 0; k < 3; ++k) {
            auto* keyframe = new CalCoreKeyframe();
            keyframe->create();
            keyframe->setTime(static_cast<float>(k));
            // x carries the keyframe number and z the bone number, so a value read back tells
            // which key it came from: bone 1, keyframe 1 is (1, 0, 1).
            keyframe->setTranslation(CalVector(static_cast<float>(k), 0, static_cast<float>(bone)));
            keyframe->setRotation(CalQuaternion(0, 0, std::sin(0.1f * k), std::cos(0.1f * k)));
            track->addCoreKeyframe(keyframe);
        }
        animation->addCoreTrack(track);
    }
    // EXPECT rather than ASSERT, because GoogleTest's fatal checks need a function returning void.
    // A failed save is caught by the caller's check for empty bytes.
    EXPECT_TRUE(CalSaver::saveCoreAnimation(path.string(), animation.get()));
    // Comes after the save, which still needs the tracks, and while `animation` still holds the
    // object passed here.
    yarro3d::free_tracks_if_last(animation.get());
    return read_whole(path);
}

class MotionTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_NE(root()->create_engine(make_device(32, 32), 1), nullptr);
        library = get_imotionlib();
        ASSERT_NE(library, nullptr);
        walk = (m_folder / "walk.caf").string();
        walk_bytes = save_walk(walk);
        // Stops here on empty bytes, since the damaged-file test cuts its truncated samples from
        // them and they would all come out empty.
        ASSERT_FALSE(walk_bytes.empty());
    }

    yarro3d::imotionlibrary* library = nullptr;
    std::string walk;
    std::string walk_bytes;
};

TEST_F(MotionTest, TableOfMotions)
{
    // A file that does not exist gives -1 and uses up no index: the next load still gets 0.
    EXPECT_EQ(library->load_motion((m_folder / "missing.caf").c_str()), -1);
    EXPECT_EQ(library->load_motion(walk.c_str()), 0);
    // Loading the same path again does not share the earlier entry; each load takes an index of
    // its own.
    EXPECT_EQ(library->load_motion(walk.c_str()), 1);
    EXPECT_EQ(library->load_motion(walk.c_str()), 2);
    EXPECT_EQ(library->load_motion(walk.c_str()), 3);
    EXPECT_EQ(library->find_motion("walk"), -1);
    EXPECT_EQ(library->find_motion(""), 0);

    EXPECT_EQ(library->release_motion(2), 0);
    EXPECT_EQ(library->get_motion(2), nullptr);
    // Releasing an index that is already empty gives 0 as well, and the next load fills that gap
    // instead of taking index 4.
    EXPECT_EQ(library->release_motion(2), 0);
    EXPECT_EQ(library->load_motion(walk.c_str()), 2);
    EXPECT_EQ(library->get_motion(-1), nullptr);
    // Four loads fill indices 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(library->get_motion(4), nullptr);
    ASSERT_NE(library->get_motion(3), nullptr);
    EXPECT_EQ(library->release_motion(0), 0);
    // With index 0 released, the same search moves on to the next filled index.
    EXPECT_EQ(library->find_motion(""), 1);
}

TEST_F(MotionTest, KeyframesAndDuration)
{
    const int index = library->load_motion(walk.c_str());
    yarro3d::imotion* m = library->get_motion(index);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->self(), m);
    EXPECT_EQ(m->get_duration_ms(), 2000u);
    const CalVector second = m->get_key_translation(0, 2);
    EXPECT_FLOAT_EQ(second.x, 2.0f);
    EXPECT_FLOAT_EQ(m->get_key_translation(1, 1).z, 1.0f);
    EXPECT_FLOAT_EQ(m->get_key_rotation(1, 1).z, std::sin(0.1f));
    // Missing tracks and keyframes answer the defaults.
    EXPECT_EQ(m->get_key_translation(7, 0), CalVector(0, 0, 0));
    // Keyframes run from 0 to 2, so 3 is just past the end. The default rotation below is the
    // identity, not all zeros.
    EXPECT_EQ(m->get_key_translation(0, 3), CalVector(0, 0, 0));
    EXPECT_EQ(m->get_key_rotation(0, -1), CalQuaternion(0, 0, 0, 1));
    EXPECT_EQ(m->get_key_scale(0, 0), CalVector(1, 1, 1));

    m->set_key_translation(0, 1, CalVector(5, 6, 7));
    EXPECT_EQ(m->get_key_translation(0, 1), CalVector(5, 6, 7));
    m->set_key_rotation(0, 0, CalQuaternion(1, 0, 0, 0));
    EXPECT_EQ(m->get_key_rotation(0, 0), CalQuaternion(1, 0, 0, 0));
    m->set_key_scale(0, 0, CalVector(3, 3, 3));
    // Scale is not stored per key: the setter is accepted without effect and the getter keeps
    // answering 1 on each axis.
    EXPECT_EQ(m->get_key_scale(0, 0), CalVector(1, 1, 1));

    // Halving the duration halves every keyframe's time.
    m->set_duration(1.0f);
    EXPECT_EQ(m->get_duration_ms(), 1000u);
    // The interface is cast down to the concrete class to reach the Cal3D animation and read the
    // keyframe times directly. set_duration takes seconds while get_duration_ms answers
    // milliseconds; going from 2 s to 1 s scales by 0.5, so times 1 and 2 become 0.5 and 1.
    auto* item = static_cast<yarro3d::motion*>(m);
    EXPECT_FLOAT_EQ(item->animation()->getCoreTrack(0)->getCoreKeyframe(2)->getTime(), 1.0f);
    EXPECT_FLOAT_EQ(item->animation()->getCoreTrack(0)->getCoreKeyframe(1)->getTime(), 0.5f);
}

TEST_F(MotionTest, InterfacesAndData)
{
    yarro3d::imotion* m = library->get_motion(library->load_motion(walk.c_str()));
    ASSERT_NE(m, nullptr);
    void* out = nullptr;
    ASSERT_TRUE(m->query_interface(&yarro3d::iid_idatacontainer, &out));
    // A void pointer may only be cast back to the interface that was asked for, so each cast here
    // matches the id in the query before it.
    auto* data = static_cast<yarro3d::idatacontainer*>(out);
    EXPECT_TRUE(data->set_data(1, 0x1234));
    // The first value stored under a key wins: a second set is refused and 0x1234 stays. A key
    // never set reads as 0.
    EXPECT_FALSE(data->set_data(1, 0x5678));
    EXPECT_EQ(data->get_data(1), 0x1234u);
    EXPECT_EQ(data->get_data(2), 0u);
    ASSERT_TRUE(m->query_interface(&yarro3d::iid_iloadable, &out));
    EXPECT_TRUE(static_cast<yarro3d::iloadable*>(out)->load("anything"));
    EXPECT_TRUE(m->query_interface(&yarro3d::iid_imotion, &out));
    EXPECT_EQ(out, m);
    // A null output pointer is allowed, which lets a caller ask only whether the interface is
    // supported.
    EXPECT_TRUE(m->query_interface(&yarro3d::iid_ibase, nullptr));
    EXPECT_FALSE(m->query_interface(&yarro3d::iid_icamera, &out));
}

TEST_F(MotionTest, DamagedFilesMakeMotionsWithoutAnimation)
{
    const std::vector<std::pair<std::string, std::string>> files = {
        { "empty.caf", "" },
        { "garbage.caf", "not an animation at all" },
        { "half.caf", walk_bytes.substr(0, walk_bytes.size() / 2) },
        { "header.caf", walk_bytes.substr(0, 12) },
        { "short.caf", walk_bytes.substr(0, walk_bytes.size() - 1) },
    };
    for (const auto& [name, content] : files) {
        SCOPED_TRACE(name);
        write_file(m_folder / name, content);
        const int index = library->load_motion((m_folder / name).c_str());
        // Unlike a missing file, a file that exists but cannot be parsed still gets an index and a
        // motion. Even one lost byte at the end leaves it without animation, with duration 0 and
        // default keys.
        ASSERT_GE(index, 0);
        yarro3d::imotion* m = library->get_motion(index);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->get_duration_ms(), 0u);
        EXPECT_EQ(m->get_key_translation(0, 0), CalVector(0, 0, 0));
        // Nothing is checked afterwards: the call only has to survive a motion that has no
        // animation to rescale.
        m->set_duration(3.0f);
    }
    // Straight from memory, with the size bounding every read.
    CalCoreAnimationPtr whole = yarro3d::load_core_animation(walk_bytes.data(), static_cast<int>(walk_bytes.size()));
    EXPECT_TRUE(whole);
    yarro3d::free_tracks_if_last(whole.get());
    EXPECT_FALSE(yarro3d::load_core_animation(walk_bytes.data(), 20));
    EXPECT_FALSE(yarro3d::load_core_animation(nullptr, 10));
}

// Built on EngineTest, because MotionTest's SetUp would already have created an engine.
TEST_F(EngineTest, NoMotionLibraryWithoutAnEngine)
{
    EXPECT_EQ(get_imotionlib(), nullptr);
}

} // namespace
