/*
 * Exercises the viewports of an engine and the library that lists them. The ViewportTest cases
 * start with an engine on a 64x48 device, whose library already has a current viewport that is not
 * in its list. Being listed and being current are separate states, and a viewport can be in either
 * without the other. A viewport made by a test takes no part in the library until it is added or
 * set as current. The last case brings its own device, to see how clearing copes without a depth
 * buffer.
 */
#include "engine_fixture.h"
#include "platform/d3d8/tests/device_fixture.h"

#include "yarro3d/core/viewport.h"
#include "yarro3d/render/renderer.h"

#include <vector>

using namespace yarro3d_test;
using yarro3d::iviewport;
using yarro3d::viewport;

namespace {

class ViewportTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_NE(root()->create_engine(make_device(64, 48), 1), nullptr);
        library = get_ivplib();
        ASSERT_NE(library, nullptr);
    }

    viewport* make(int order)
    {
        auto* v = new viewport;
        v->set_order(order);
        return v;
    }

    std::vector<int> orders()
    {
        // Called with null, get_viewports just returns the count; the second call fills the
        // vector, which must already be large enough.
        std::vector<iviewport*> listed(library->get_viewports(nullptr));
        library->get_viewports(&listed);
        std::vector<int> result;
        for (iviewport* v : listed)
            result.push_back(v->get_order());
        return result;
    }

    yarro3d::iviewportlibrary* library = nullptr;
};

TEST_F(ViewportTest, ListIsKeptInDescendingOrder)
{
    viewport* one = make(1);
    viewport* three = make(3);
    viewport* two = make(2);
    EXPECT_EQ(library->add_viewport(one), 0);
    // The result is not the index in the list: order 3 goes to the front, index 0, yet gives 1.
    // Nor does 0 mean refused, since the first add gave 0 and is listed.
    EXPECT_EQ(library->add_viewport(three), 1);
    EXPECT_EQ(library->add_viewport(two), 1);
    EXPECT_EQ(orders(), (std::vector<int> { 3, 2, 1 }));
    EXPECT_EQ(library->add_viewport(two), 0);

    viewport* second_two = make(2);
    library->add_viewport(second_two);
    // Adding two again made no second entry, so four are listed. Equal orders stay in the order
    // they were added: two before second_two.
    std::vector<iviewport*> listed(4);
    EXPECT_EQ(library->get_viewports(&listed), 4);
    EXPECT_EQ(listed[1], two);
    EXPECT_EQ(listed[2], second_two);
    // Three slots for four viewports: the call gives -1 and leaves the vector's null pointers
    // untouched instead of filling part of it.
    std::vector<iviewport*> small(3);
    EXPECT_EQ(library->get_viewports(&small), -1);
    EXPECT_EQ(small, std::vector<iviewport*>(3));

    // Changing the order of a listed viewport sorts it again at once; this one goes from last to
    // first.
    one->set_order(5);
    EXPECT_EQ(orders(), (std::vector<int> { 5, 3, 2, 2 }));
    EXPECT_EQ(library->remove_viewport(three), 1);
    EXPECT_EQ(library->remove_viewport(three), 0);
    three->release();

    // Releasing a listed viewport takes it out of the list.
    second_two->release();
    EXPECT_EQ(orders(), (std::vector<int> { 5, 2 }));
}

TEST_F(ViewportTest, TheLibrarysOwnCurrentViewportStaysItsOwn)
{
    // The viewport set_current_rect made is the library's even after another
    // became current: it comes back as current and goes with the library.
    iviewport* made = library->get_current_viewport();
    ASSERT_NE(made, nullptr);
    viewport* other = make(0);
    library->set_current_viewport(other);
    library->set_current_viewport(nullptr);
    // With no current viewport, setting the rectangle brings back the library's own one and
    // resizes that.
    library->set_current_rect(D3DVIEWPORT8 { 0, 0, 32, 16, 0, 1 });
    EXPECT_EQ(library->get_current_viewport(), made);
    EXPECT_EQ(made->get_width(), 32);
    library->set_current_viewport(other);
    // Releasing the current viewport leaves none current; the library does not fall back on its
    // own one here.
    other->release();
    EXPECT_EQ(library->get_current_viewport(), nullptr);
}

TEST_F(ViewportTest, RectanglesAndCurrentViewport)
{
    iviewport* current = library->get_current_viewport();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->get_width(), 64);
    EXPECT_EQ(current->get_height(), 48);
    EXPECT_TRUE(current->is_active());

    viewport* v = make(0);
    // The depth range 0.25 to 0.5 is not kept: get_rect reports 0 to 1 below.
    v->set_rect(D3DVIEWPORT8 { 10, 20, 100, 50, 0.25f, 0.5f });
    int x = 0;
    int y = 0;
    v->get_position(&x, &y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(v->get_width(), 100);
    EXPECT_EQ(v->get_height(), 50);
    D3DVIEWPORT8 rect {};
    v->get_rect(&rect);
    EXPECT_EQ(rect.X, 10u);
    EXPECT_EQ(rect.Y, 20u);
    EXPECT_EQ(rect.Width, 100u);
    EXPECT_EQ(rect.Height, 50u);
    EXPECT_EQ(rect.MinZ, 0.0f);
    EXPECT_EQ(rect.MaxZ, 1.0f);
    EXPECT_FALSE(v->is_active());

    v->get_offset_in_current(&x, &y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    float point[2] = { 1, 2 };
    // Adds the viewport's offset, (1, 2) + (10, 20) = (11, 22), and to_local takes it off again.
    v->to_screen(point);
    EXPECT_EQ(point[0], 11);
    EXPECT_EQ(point[1], 22);
    v->to_local(point);
    EXPECT_EQ(point[0], 1);
    RECT r { 0, 0, 5, 5 };
    v->to_screen_rect(&r);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.bottom, 25);
    v->to_local_rect(&r);
    EXPECT_EQ(r.right, 5);

    v->set_position(1, 2);
    EXPECT_EQ(v->get_width(), 100);
    // Zero asks for the full extent, 64x48. The position (1, 2) is not subtracted, so the width is
    // 64 and not 63.
    v->fit(0, 0);
    EXPECT_EQ(v->get_width(), 64);
    EXPECT_EQ(v->get_height(), 48);
    v->fit(30, 0);
    EXPECT_EQ(v->get_width(), 30);
    EXPECT_EQ(v->get_height(), 48);

    // The first value stored under a key stays; a second write is refused, and an unknown key
    // reads as 0.
    EXPECT_TRUE(v->set_user_data(1, 100));
    EXPECT_FALSE(v->set_user_data(1, 200));
    EXPECT_EQ(v->get_user_data(1), 100u);
    EXPECT_EQ(v->get_user_data(2), 0u);

    void* out = nullptr;
    EXPECT_TRUE(v->query_interface(&yarro3d::iid_iviewport, &out));
    EXPECT_EQ(out, static_cast<iviewport*>(v));
    EXPECT_TRUE(v->query_interface(&yarro3d::iid_ibase, nullptr));
    EXPECT_FALSE(v->query_interface(&yarro3d::iid_icamera, nullptr));

    // Without a current viewport nothing moves to the front.
    library->add_viewport(v);
    library->set_current_viewport(nullptr);
    library->current_to_front();
    EXPECT_EQ(library->get_viewports(nullptr), 1);
    // The current viewport was not listed until now, so bringing it to the front also adds it and
    // the count goes from 1 to 2.
    library->set_current_viewport(current);
    library->current_to_front();
    EXPECT_EQ(library->get_viewports(nullptr), 2);
    library->remove_viewport(current);
    library->set_current_viewport(current);
    v->release();
}

TEST_F(EngineTest, ClearWithRetriesWithoutTheDepthBuffer)
{
    // The zeroed parameters leave EnableAutoDepthStencil off, so the device gets no depth buffer
    // and a clear that asks for one fails.
    D3DPRESENT_PARAMETERS p {};
    p.BackBufferWidth = 32;
    p.BackBufferHeight = 32;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_FLIP;
    p.Windowed = TRUE;
    IDirect3DDevice8* device = nullptr;
    ASSERT_EQ(m_direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                  D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &p, &device),
        D3D_OK);
    m_devices.push_back(device);
    ASSERT_NE(root()->create_engine(device, 1), nullptr);
    iviewport* current = get_ivplib()->get_current_viewport();
    EXPECT_NE(current->clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER), D3D_OK);
    EXPECT_EQ(current->clear_with(D3DCOLOR_XRGB(0, 255, 0), D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER), D3D_OK);
    const std::vector<D3DCOLOR> pixels = d3d8_test::read_back_buffer(device);
    ASSERT_FALSE(pixels.empty());
    // Green is in bits 8 to 15 and red in bits 16 to 23. Reading the pixel shows that the retry
    // really cleared the colour, beyond returning D3D_OK.
    EXPECT_EQ((pixels[0] >> 8) & 0xFF, 255u);
    EXPECT_EQ((pixels[0] >> 16) & 0xFF, 0u);
}

} // namespace
