// The 2D scene: layers in descending order, the relations that select them,
// drawing once per frame, advancing, hits, detaching and destruction.

#include "engine_fixture.h"

#include "platform/paintlib/tests/picture_files.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/scene2d.h"
#include "yarro3d/core/scene_library.h"
#include "yarro3d/core/sprite.h"
#include "yarro3d/render/renderer.h"

#include <string>
#include <vector>

using namespace yarro3d_test;
using yarro3d::scene2d;

namespace {

/// A sprite that writes its name into a log when it is drawn or advanced.
class logging_sprite : public yarro3d::sprite {
public:
    // The log is held by reference and must outlive the sprite. The fixture owns it, so sprites
    // destroyed along with the engine in TearDown still find it.
    logging_sprite(std::vector<std::string>& log, std::string tag) : m_log(log), m_tag(std::move(tag)) {}
    int draw() override
    {
        m_log.push_back("draw " + m_tag);
        return 1;
    }
    // The time is cut to a whole number, so the expected strings do not depend on how floats are
    // printed.
    void advance(float elapsed) override { m_log.push_back("advance " + m_tag + " " + std::to_string(int(elapsed))); }

private:
    std::vector<std::string>& m_log;
    std::string m_tag;
};

class Scene2dTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_NE(root()->create_engine(make_device(), 1), nullptr);
        layers = yarro3d::scene2d_of(get_iscenelib()->get_scene2d()->get_scene());
        ASSERT_NE(layers, nullptr);
    }

    /// A logging sprite in the layer of that order; the objects library destroys it with the engine.
    logging_sprite* add(const std::string& tag, int32_t order)
    {
        // Not released by the tests, and the scene keeps it under the given order; a test may keep
        // the pointer while the engine runs.
        auto* s = new logging_sprite(log, tag);
        layers->add_sprite(s->as_isprite(), order);
        return s;
    }

    // Returns the orders as the scene stores them, without sorting, so tests can check the
    // sequence itself.
    std::vector<int32_t> orders() const
    {
        std::vector<int32_t> out;
        for (const scene2d::layer* l : layers->layers())
            out.push_back(l->order);
        return out;
    }

    scene2d* layers = nullptr;
    std::vector<std::string> log;
};

TEST_F(Scene2dTest, LayersAndRelations)
{
    // Added out of order on purpose: the scene has to sort them, highest first.
    add("five", 5);
    add("minus three", -3);
    add("ten", 10);
    EXPECT_EQ(orders(), (std::vector<int32_t> { 10, 5, -3 }));
    auto* renderer = static_cast<yarro3d::renderer*>(get_irenderer());

    // The relations combine as bits: 1 takes orders below the given one, 2 equal, 4 above. So 3 is
    // below or equal, and 7 takes every layer whatever the order.
    const struct {
        int32_t order;
        int relation;
        std::vector<std::string> drawn;
    } cases[] = {
        { 0, 1, { "draw minus three" } },
        { 0, 4, { "draw ten", "draw five" } },
        { 5, 2, { "draw five" } },
        { 5, 3, { "draw five", "draw minus three" } },
        { 10, 4, {} },
        { 11, 6, {} },
        { 7, 2, {} },
        { -3, 1, {} },
        { 0, 7, { "draw ten", "draw five", "draw minus three" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.order << " " << c.relation);
        // Each object is drawn once per frame, so without a new frame the later cases would log
        // nothing.
        renderer->advance_frame();
        log.clear();
        layers->draw_layer(0, c.order, c.relation);
        EXPECT_EQ(log, c.drawn);
        std::vector<yarro3d::visible_object_base*> collected;
        // collect() reports whether it found anything, and must agree with what draw_layer
        // selected.
        EXPECT_EQ(layers->collect(c.order, collected, c.relation), !c.drawn.empty());
    }
}

TEST_F(Scene2dTest, EachObjectIsDrawnOncePerFrame)
{
    add("a", 1);
    add("b", 2);
    // The first frame (counter 0) included.
    layers->draw_layer(0, 1, 2);
    layers->draw_layer(0, 0, 4);
    EXPECT_EQ(log, (std::vector<std::string> { "draw a", "draw b" }));
    static_cast<yarro3d::renderer*>(get_irenderer())->advance_frame();
    log.clear();
    // In a new frame both are drawn again in descending order, and the repeated call adds nothing.
    layers->draw_layer(0, 0, 4);
    layers->draw_layer(0, 0, 4);
    EXPECT_EQ(log, (std::vector<std::string> { "draw b", "draw a" }));
}

TEST_F(Scene2dTest, AdvanceSkipsTheTopmostOrder)
{
    add("low", -1);
    // The largest 32-bit order is left out of advancing; the one just below it is not, which pins
    // the limit to that single value.
    add("top", 0x7FFFFFFF);
    add("high", 0x7FFFFFFE);
    layers->advance(40, 0);
    EXPECT_EQ(log, (std::vector<std::string> { "advance high 40", "advance low 40" }));
}

TEST_F(Scene2dTest, DetachLeavesTheFirstLayerOnly)
{
    logging_sprite* twice = add("twice", 3);
    // The same sprite sits in two layers. Detaching goes through them in descending order and
    // stops at 8, so the entry in 3 remains.
    layers->add_sprite(twice->as_isprite(), 8);
    layers->detach_object(twice);
    ASSERT_EQ(orders(), (std::vector<int32_t> { 8, 3 }));
    EXPECT_TRUE(layers->layers()[0]->objects.empty());
    EXPECT_EQ(layers->layers()[1]->objects, (std::vector<yarro3d::visible_object_base*> { twice }));
}

TEST_F(Scene2dTest, DestroyedSceneIsForgottenInEveryLayer)
{
    // A scene of its own, destroyed while its objects live on.
    auto* own = new scene2d;
    std::vector<logging_sprite*> sprites;
    // Includes the largest order, so that layers with special treatment elsewhere are also covered
    // when the scene is destroyed.
    for (int32_t order : { 1, 0x0FFFFFFF, 0x7FFFFFFF }) {
        sprites.push_back(new logging_sprite(log, std::to_string(order)));
        own->add_sprite(sprites.back()->as_isprite(), order);
        EXPECT_EQ(sprites.back()->get_scene(), own);
    }
    // The scene goes first; its objects must lose their pointer to it, or the releases below would
    // reach freed memory.
    delete own;
    for (logging_sprite* s : sprites) {
        EXPECT_EQ(s->get_scene(), nullptr);
        s->release(); // detaches: the destroyed scene must not be called
    }
}

TEST_F(Scene2dTest, HitFindsTheNearestShownSprite)
{
    using namespace picture_files;
    // Every pixel is opaque and of one colour, so a hit is certain anywhere inside and the picked
    // value is known.
    const Pixels opaque(16 * 16, 0xFF204060u);
    const Bytes bytes = png_file(16, 16, PNG_COLOR_TYPE_RGB_ALPHA, opaque);
    write_file(m_folder / "p.png", std::string(bytes.begin(), bytes.end()));
    const std::string name = (m_folder / "p.png").string();
    auto* back = new yarro3d::sprite;
    auto* front = new yarro3d::sprite;
    ASSERT_TRUE(back->load(name.c_str()));
    ASSERT_TRUE(front->load(name.c_str()));
    // Moves the front sprite 8 to the right: it covers columns 8 to 23, the other 0 to 15, so x =
    // 10 lies in both and x = 2 only in the back one.
    front->set_item_position(0, 8, 0);
    layers->add_sprite(back->as_isprite(), 5);
    layers->add_sprite(front->as_isprite(), 1);
    // Both layers qualify, and the lower order wins because it is drawn last, on top.
    EXPECT_EQ(layers->hit(10, 2, 0, 4), front);
    EXPECT_EQ(layers->picked_value(), 0xFF204060u);
    // Asking only for orders above 2 leaves out the front sprite in layer 1.
    EXPECT_EQ(layers->hit(10, 2, 2, 4), back);
    // The point lies on the back sprite, but no layer has order 0.
    EXPECT_EQ(layers->hit(2, 2, 0, 2), nullptr);
    front->set_visible(0);
    EXPECT_EQ(layers->hit(10, 2, 0, 4), back);
    EXPECT_EQ(layers->hit(40, 40, 0, 4), nullptr);
}

} // namespace
