// The objects library: viewports, the objects scenes took in, and teardown.

#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/viewport.h"
#include "yarro3d/core/visible_object.h"
#include "yarro3d/tests/engine_fixture.h"

using namespace yarro3d;
using yarro3d_test::EngineTest;

namespace {

// Counts its destructions.
class counted_object : public visible_object {
public:
    // The counter belongs to the test and must outlive the object, whose destructor writes to it.
    explicit counted_object(int* destroyed)
        : m_destroyed(destroyed)
    {
    }
    ~counted_object() override { ++*m_destroyed; }
    int draw() override { return 1; }
    int render() override { return 1; }
    int cull() override { return 1; }

private:
    int* m_destroyed;
};

class ObjectsLibraryTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // The library comes with the engine, so the engine is created before the library is asked
        // for.
        ASSERT_NE(root()->create_engine(make_device(64, 48), 1), nullptr);
        m_library = current_objects_library();
        ASSERT_NE(m_library, nullptr);
        ASSERT_EQ(get_iobjslib(), m_library->as_iobjectslibrary());
    }

    objects_library* m_library = nullptr;
};

TEST_F(ObjectsLibraryTest, ViewportsAreMembersUntilDestroyed)
{
    iobjectslibrary* library = get_iobjslib();
    iviewport* v = library->create_viewport();
    ASSERT_NE(v, nullptr);
    auto* made = dynamic_cast<viewport*>(v);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->get_container(), static_cast<isimple_container*>(m_library));
    EXPECT_EQ(m_library->get_first(), static_cast<icontained_object*>(made));

    iviewportlibrary* viewports = get_ivplib();
    const int before = viewports->get_viewports(nullptr);
    viewports->add_viewport(v);
    EXPECT_EQ(viewports->get_viewports(nullptr), before + 1);

    // A null viewport is accepted and changes nothing.
    library->destroy_viewport(nullptr);
    library->destroy_viewport(v);
    // Destroying the viewport also takes it out of the viewport library, where it was added
    // separately.
    EXPECT_EQ(viewports->get_viewports(nullptr), before);
    EXPECT_EQ(m_library->get_first(), nullptr);
}

TEST_F(ObjectsLibraryTest, SceneObjectsAreKeptOnceAndDetachedWhenRemoved)
{
    int destroyed = 0;
    auto* o = new counted_object(&destroyed);
    o->set_name("crate");
    m_library->add_visible(o);
    // Adding the object twice keeps one entry, so the single removal below is enough.
    m_library->add_visible(o);
    EXPECT_TRUE(m_library->holds_visible(o));

    m_library->remove_visible(o);
    EXPECT_FALSE(m_library->holds_visible(o));
    // Removal also clears the object's name; removing it again has no effect.
    EXPECT_STREQ(o->get_name(), "");
    m_library->remove_visible(o);

    // An object the host releases leaves the set and the library's members.
    m_library->add_visible(o);
    // Being a member of the container and being in the visible set are separate, and the object
    // has to leave both when it is destroyed.
    o->set_container(m_library);
    get_iobjslib()->destroy_object(o->as_ibase());
    EXPECT_EQ(destroyed, 1);
    // The object is gone by now; its pointer serves only as a key to look up.
    EXPECT_FALSE(m_library->holds_visible(o));
    EXPECT_EQ(m_library->get_first(), nullptr);
    get_iobjslib()->destroy_object(nullptr);
}

TEST_F(ObjectsLibraryTest, TeardownDestroysEachSceneObjectOnce)
{
    int destroyed = 0;
    auto* member = new counted_object(&destroyed);
    member->set_container(m_library);
    m_library->add_visible(member);
    m_library->add_visible(new counted_object(&destroyed));
    int kept = 0;
    // This object lives on the stack and is a member without being in the visible set. Teardown
    // must detach it and not destroy it.
    counted_object host_owned(&kept);
    host_owned.set_container(m_library);

    yarro3d::root::instance().destroy_all();
    // The first object is both a member and visible, yet it counts once: two objects, two
    // destructions.
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(kept, 0);
    EXPECT_EQ(host_owned.get_container(), nullptr);
    EXPECT_EQ(get_iobjslib(), nullptr);
}

} // namespace
