#include "src/zel/layer.h"
#include "src/zel/pixel_type.h"
#include "src/zel/texture.h"
#include "src/zel/vertex_buffer.h"
#include "src/zel/zel_context.h"
#include "src/zel/tests/test_device.h"
#include "src/zel/tests/test_facet.h"

#include <gtest/gtest.h>

namespace {

using zel::test::TestFacet;
using Lines = std::vector<std::string>;

// GoogleTest builds a new fixture object for each test, so the log and the device start afresh
// every time.
class LayerTest : public ::testing::Test {
protected:
    // The caller has to keep the returned pointer: a layer given a facet that nobody else holds
    // has nothing to draw at the next render.
    std::shared_ptr<TestFacet> facet(const std::string& name, long left = 0, long top = 0, long size = 10)
    {
        auto made = std::make_shared<TestFacet>(log, name);
        made->set_topleft(left, top);
        made->set_size(size, size);
        return made;
    }

    std::shared_ptr<zel::test::Log> log = std::make_shared<zel::test::Log>();
    zel::test::TestDevice device;
};

TEST_F(LayerTest, NamesAndDefaults)
{
    // Without a name, or with an empty one, the layer is called after its depth in decimal, sign
    // included.
    EXPECT_EQ(zel::Layer(-3).get_name(), L"-3");
    EXPECT_EQ(zel::Layer(7, L"").get_name(), L"7");
    zel::Layer named(7, L"menu");
    EXPECT_EQ(named.get_name(), L"menu");
    EXPECT_EQ(named.get_alpha(), 255);
    EXPECT_EQ(named.get_colorkey(), 0u);
}

TEST_F(LayerTest, DrawsInOrderOfAdditionAndForgetsFacetsThatGo)
{
    zel::Layer layer(4);
    auto a = facet("a");
    auto b = facet("b");
    auto c = facet("c");
    layer.put_facet(a);
    layer.put_facet(b);
    layer.put_facet(c);
    EXPECT_EQ(a->get_depth(), 4);
    // The order is the facet's index in the layer, so the third one added gets 2.
    EXPECT_EQ(c->get_order(), 2);
    EXPECT_EQ(c->depth_changes, 1);

    layer.render(device);
    EXPECT_EQ(log->take(), (Lines { "a", "b", "c" }));

    // This drops the last owner of b. Its entry stays in the list, which still counts 3, until the
    // next render skips it and removes it; hence the size is checked both before and after that
    // render.
    b.reset();
    EXPECT_EQ(layer.get_list().size(), 3u);
    layer.render(device);
    EXPECT_EQ(log->take(), (Lines { "a", "c" }));
    EXPECT_EQ(layer.get_list().size(), 2u);

    // A new facet renumbers the live ones.
    auto d = facet("d");
    layer.put_facet(d);
    // c had order 2 while b was listed. With b's entry gone, c moves down to 1 and d follows with
    // 2.
    EXPECT_EQ(c->get_order(), 1);
    EXPECT_EQ(d->get_order(), 2);
}

TEST_F(LayerTest, AFacetAddedTwiceIsDrawnTwiceAndRemovedOnce)
{
    zel::Layer layer(0);
    auto a = facet("a");
    auto b = facet("b");
    layer.put_facet(a);
    layer.put_facet(b);
    layer.put_facet(a);
    layer.render(device);
    EXPECT_EQ(log->take(), (Lines { "a", "b", "a" }));
    // Only the first of a's two entries goes, which turns a, b, a into b, a. b is now at index 0
    // but keeps the order 1 it was given on being added.
    layer.del_facet(a);
    layer.render(device);
    EXPECT_EQ(log->take(), (Lines { "b", "a" }));
    EXPECT_EQ(b->get_order(), 1) << "del_facet does not renumber";
}

TEST_F(LayerTest, AThrowingFacetDoesNotStopTheOthers)
{
    zel::Layer layer(0);
    auto a = facet("a");
    auto bad = facet("bad");
    auto worse = facet("worse");
    auto c = facet("c");
    bad->throws_std = true;
    worse->throws_other = true;
    for (const auto& f : { a, bad, worse, c })
        layer.put_facet(f);
    // The failing facets sit between a and c, so c in the log shows that render contains each
    // failure on its own; a single handler around the whole loop would lose c.
    layer.render(device);
    EXPECT_EQ(log->take(), (Lines { "a", "c" }));
}

TEST_F(LayerTest, HitTestingFindsTheLastAddedVisibleFacet)
{
    zel::Layer layer(0);
    auto under = facet("under", 0, 0, 20);
    // The squares overlap from 10 to 20: "under" spans 0 to 20 and "over" spans 10 to 30 on both
    // axes. So 15 lies in both, 5 only in the first, 30 on the far edge of the second, and 31 in
    // neither.
    auto over = facet("over", 10, 10, 20);
    layer.put_facet(under);
    layer.put_facet(over);
    EXPECT_EQ(layer.get_facet_under(15, 15), over);
    EXPECT_EQ(layer.get_facet_under(30, 30), over) << "the far edges count";
    EXPECT_EQ(layer.get_facet_under(5, 5), under);
    EXPECT_EQ(layer.get_facet_under(31, 31), nullptr);
    // A hidden facet is passed over, and the search goes on to the one beneath it.
    over->set_visible(false);
    EXPECT_EQ(layer.get_facet_under(15, 15), under);
}

TEST_F(LayerTest, NotificationsClearingAndDepth)
{
    zel::Layer layer(2);
    auto a = facet("a");
    auto b = facet("b");
    layer.put_facet(a);
    layer.put_facet(b);
    zel::notification_event lost(zel::notify_device_lost);
    layer.on_notification(&lost);
    EXPECT_EQ(log->take(), (Lines { "a notified 0", "b notified 0" }));

    // A new depth is handed on to the facets already in the layer, not just to those added later.
    layer.set_depth(9);
    EXPECT_EQ(a->get_depth(), 9);
    EXPECT_EQ(b->get_depth(), 9);

    layer.clear();
    // The test still owns a and b here, so "freed" is written because clear() tells each facet
    // that it is leaving, not because the facets are destroyed.
    EXPECT_EQ(log->take(), (Lines { "a freed", "b freed" }));
    EXPECT_TRUE(layer.get_list().empty());
}

TEST(Facet, GeometryHooksAndOrdering)
{
    auto log = std::make_shared<zel::test::Log>();
    TestFacet f(log, "f");
    f.set_topleft(10, 20);
    // The setter takes left before top, but the pair comes back with top first.
    EXPECT_EQ(f.get_topleft(), (std::pair<long, long>(20, 10)));
    EXPECT_EQ(f.get_left(), 10);
    EXPECT_EQ(f.get_depth(), -1);
    EXPECT_TRUE(f.is_inside(10, 20));
    // Far edges count as inside, so a facet of size 0 at 10, 20 still contains that one point and
    // nothing next to it.
    EXPECT_FALSE(f.is_inside(11, 20)) << "size 0";

    zel::Layer near(1);
    zel::Layer far(2);
    auto a = std::make_shared<TestFacet>(log, "a");
    auto b = std::make_shared<TestFacet>(log, "b");
    auto c = std::make_shared<TestFacet>(log, "c");
    far.put_facet(a);
    near.put_facet(b);
    near.put_facet(c);
    // a and b are each the first facet of their layer, so their orders are equal and depth alone
    // decides. Between b and c the depth is equal and the order decides.
    EXPECT_TRUE(b->is_deep(*a)) << "a smaller depth is drawn over a larger one";
    EXPECT_FALSE(a->is_deep(*b));
    EXPECT_TRUE(c->is_deep(*b)) << "the later facet of a layer is drawn over the earlier";
    EXPECT_FALSE(b->is_deep(*c));
}

}

namespace {

/// Notes what plain facets ask of the device: the values alpha blending is
/// switched to, and the blending each quad is drawn with. Its quads are
/// memory only.
class BlendingDevice : public zel::test::TestDevice {
public:
    std::shared_ptr<zel::VertexBuffer> create_vertexbuffer(long, unsigned long count, long) override
    {
        return std::make_shared<Vertices>(count);
    }
    void set_state(DeviceStateType state, unsigned long value) override
    {
        if (state != state_alpha_blend)
            return;
        // Each call is kept, even one that repeats the current value, so a redundant switch would
        // show up in the list.
        switches.push_back(value);
        blending = value != 0;
    }
    // Stores the blending in force at the moment of the draw, which ties each quad to the switches
    // made before it.
    void render_primitive(zel::zelRenderPrimitiv, long, long) override { drawn.push_back(blending); }

    std::vector<unsigned long> switches;
    std::vector<bool> drawn;
    bool blending = false;

private:
    class Vertices final : public zel::VertexBuffer {
    public:
        // The memory is sized for 24 bytes a vertex, whatever size create_vertexbuffer was asked
        // for: 4 vertices get 96 bytes, and a larger vertex layout would not fit.
        explicit Vertices(unsigned long count) : VertexBuffer(24, count, zel::eVertexType {}), m_memory(24 * count) { }
        void* lock() override { return m_memory.data(); }
        void unlock() override { }

    private:
        std::vector<unsigned char> m_memory;
    };
};

/// A texture of one pixel type that holds nothing.
class TypedTexture final : public zel::Texture {
public:
    explicit TypedTexture(long type) : m_type(type) { }
    bool load_image(std::shared_ptr<zel::BitmapImage>, const kav::Rect*, const kav::Rect*) override { return false; }
    bool copy_from(std::shared_ptr<zel::Texture>, const kav::Rect*, const kav::Rect*) override { return false; }
    bool load_pixels(const void*, long, long, long, long, long, long, long, long) override { return false; }
    std::shared_ptr<zel::BitmapImage> read_image(long, long, long, long) override { return nullptr; }
    void color_to_alpha() override { }
    long pixel_type() override { return m_type; }
    void* native_handle() override { return nullptr; }
    long get_alpha(long, long) override { return 255; }

private:
    long m_type;
};

TEST(LayerDrawing, PlainFacetsInARowSwitchBlendingOnlyWhereItChangesAndLeaveItOff)
{
    auto device = std::make_shared<BlendingDevice>();
    zel::zelContext::instance().device = device;
    const auto opaque = std::make_shared<TypedTexture>(zel::pixel_x8r8g8b8);
    const auto with_alpha = std::make_shared<TypedTexture>(zel::pixel_a8r8g8b8);
    // A plain facet needs blending if its alpha is below 100 or its texture's pixel type has an
    // alpha channel. So opaque at 50 and with_alpha at 100 both blend, while opaque at 100 does
    // not.
    const auto plain = [&](std::shared_ptr<zel::Texture> texture, int alpha) {
        auto facet = std::make_shared<zel::Facet>();
        facet->put_texture(std::move(texture), false);
        facet->set_alpha(alpha);
        return facet;
    };
    auto log = std::make_shared<zel::test::Log>();
    // The layer holds them only while these do.
    const std::vector<std::shared_ptr<zel::Facet>> facets { plain(opaque, 50), plain(with_alpha, 100), plain(opaque, 100),
        plain(opaque, 60), std::make_shared<TestFacet>(log, "other kind"), plain(with_alpha, 100) };
    zel::Layer layer(0);
    for (const auto& facet : facets)
        layer.put_facet(facet);
    layer.render(*device);
    EXPECT_EQ(device->switches, (std::vector<unsigned long> { 1, 0, 1, 0, 1, 0 }))
        << "on for the first two, off for the opaque one, on, off before the other kind, on, off at the end";
    // Five entries for six facets: the facet of the other kind writes to the log and draws no quad
    // here.
    EXPECT_EQ(device->drawn, (std::vector<bool> { true, true, false, true, true }));
    EXPECT_EQ(log->take(), Lines { "other kind" });

    device->switches.clear();
    // No layer surrounds this facet, so nothing else would restore the state after it.
    plain(with_alpha, 100)->render(*device);
    EXPECT_EQ(device->switches, (std::vector<unsigned long> { 1, 0 })) << "drawn alone, a facet turns blending off again";
    // The context outlives the test, so the device is taken out again before later tests run.
    zel::zelContext::instance().device.reset();
}

}
