/*
 * Sets up a live device for a test and takes it down again, so that tests can draw and look at the
 * pixels that come out. A test fills a vertex buffer with quad, passes it to draw inside a scene
 * and reads the result through frame and at. Window messages collect in a process-wide log filled
 * by main_proc, while notifications wait in the manager until the test drains them.
 * RunnerRenderMng stands apart from the fixture: a test that needs code to run on a render thread
 * starts one itself and waits on the futures it returns.
 */
#pragma once

// The built-in Direct3D 8 render device on a main window owned by the test
// thread, with an event queue and a render manager in the contexts, and
// helpers to draw screen quads and read the back buffer.

#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/tests/device_fixture.h"
#include "src/context.h"
#include "src/event_queue.h"
#include "src/zel/3d/driver/direct3d/d3d8_device.h"
#include "src/zel/events.h"
#include "src/zel/render_mng.h"
#include "src/zel/texture.h"
#include "src/zel/vertex_buffer.h"
#include "src/zel/zel_api.h"
#include "src/zel/zel_context.h"
#include "src/zel/tests/test_application.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

namespace zel::test {

/// Keeps every pushed event, in push order.
class RecordingQueue : public rm::rmEventQueue {
public:
    void push(const rm::rmEvent& event, bool urgent) override
    {
        // Both vectors grow under one lock, so entry i of m_urgent stays the flag of entry i of
        // m_events even when several threads push.
        std::lock_guard lock(m_lock);
        m_events.push_back(event);
        m_urgent.push_back(urgent);
    }
    std::vector<rm::rmEvent> take()
    {
        std::lock_guard lock(m_lock);
        m_urgent.clear();
        return std::exchange(m_events, {});
    }

    // The device window only pushes window messages.
    void push_text(const wchar_t*, int) override { }
    void push_data(std::uint16_t, std::uint16_t, const char*, std::uint16_t) override { }
    void push_signal() override { }
    void push_narrow(const char*, std::uint32_t) override { }
    void push_tagged(std::uint8_t, bool, const char*, std::uint16_t, bool) override { }
    // Gives a default event whatever was pushed; recorded events leave only through take.
    rm::rmEvent pop() override { return {}; }
    void* lookup(const rm::rmEvent*, std::uint16_t*) override { return nullptr; }
    void release(const rm::rmEvent*) override { }
    void push_copydata(std::uint8_t, std::uint32_t, const char*, std::uint32_t) override { }
    void mark() override { }
    void* alloc(std::uint32_t) override { return nullptr; }
    void free(void*) override { }

private:
    std::mutex m_lock;
    std::vector<rm::rmEvent> m_events;
    std::vector<bool> m_urgent;
};

/// A render manager whose loop is never started: what is sent to it stays
/// queued for the test to read. Mode changes go to the context's device, as
/// the player's render manager does it.
class QueueRenderMng : public RenderMng {
public:
    QueueRenderMng() : RenderMng(L"Direct3D8") { }

    bool change_mode(const DeviceMode& mode) override
    {
        // The mode is handed to the manager before the device is looked up, so it is set even when
        // there is no device and the call returns false.
        set_mode(mode);
        // A local copy of the pointer keeps the device alive through toggle_mode, even if the
        // context lets go of it meanwhile.
        std::shared_ptr<RenderDevice> device = zelContext::instance().device;
        return device && device->toggle_mode(mode);
    }

    /// The parameters of the notifications queued so far.
    std::vector<long> notifications()
    {
        std::vector<long> codes;
        // Drains the whole queue: messages with other ids are taken out and dropped too, so a test
        // that wants them has to read them first.
        while (message_ptr message = take_queued()) {
            if (message->id == notification_event_id)
                codes.push_back(message->param);
        }
        return codes;
    }
};

/// Runs functions on its own worker, which is what the engine counts as the render thread.
class RunnerRenderMng : public RenderMng {
public:
    RunnerRenderMng() : RenderMng(L"Direct3D8") { }
    bool change_mode(const DeviceMode&) override { return false; }

    template <class Function>
    auto run(Function function)
    {
        using Result = decltype(function());
        // A packaged_task can only be moved, while std::function needs something copyable, hence
        // the shared pointer. An exception thrown by the function is kept in the future and comes
        // out of its get().
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(function));
        std::future<Result> result = task->get_future();
        {
            // The task is stored before the message is posted. The other way round, the worker
            // could handle the message, find no task and leave this one waiting for a later
            // message.
            std::lock_guard lock(m_tasks_lock);
            m_tasks.push_back([task] { (*task)(); });
        }
        post_message(std::shared_ptr<kav::kav_message>(new kav::kav_message(900, 0)));
        return result;
    }

protected:
    long dispatch_message(message_ptr message) override
    {
        if (message->id != 900)
            return RenderMng::dispatch_message(message);
        std::vector<std::function<void()>> tasks;
        {
            // Takes all waiting tasks at once and runs them outside the lock, so a task may itself
            // call run, as long as it does not wait on that future, which this same worker has to
            // fulfil. After two quick posts the first message may run both tasks and the second
            // finds an empty list.
            std::lock_guard lock(m_tasks_lock);
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks)
            task();
        return 0;
    }

private:
    std::mutex m_tasks_lock;
    std::vector<std::function<void()>> m_tasks;
};

/// The messages that reach the main window's own procedure.
struct MainLog {
    std::mutex lock;
    std::vector<UINT> messages;
    std::vector<std::pair<WPARAM, LPARAM>> size_messages;
    // Empties messages only; size_messages keeps its entries until a test clears them itself.
    std::vector<UINT> take()
    {
        std::lock_guard guard(lock);
        return std::exchange(messages, {});
    }
};

inline MainLog& main_log()
{
    // A window procedure gets no fixture pointer, so the log is one static object. It outlives
    // each test, which is why SetUp empties its messages first.
    static MainLog log;
    return log;
}

inline LRESULT main_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    {
        // The lock ends before DefWindowProcW, which can send further messages to this window and
        // so re-enter this procedure on the same thread; a std::mutex still held there would
        // deadlock.
        std::lock_guard guard(main_log().lock);
        main_log().messages.push_back(message);
        if (message == zel::WM_ZEL_CLIENT_SIZE)
            main_log().size_messages.emplace_back(wparam, lparam);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

inline const char* main_class()
{
    // Registration runs once per process, since registering the same class name again would fail.
    // The result is kept, so each later caller reports a failure as well.
    static const bool registered = [] {
        WNDCLASSEXA wc {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = main_proc;
        wc.lpszClassName = "zelD3D8TestMain";
        return RegisterClassExA(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return "zelD3D8TestMain";
}

inline constexpr long k_width = 64;
inline constexpr long k_height = 64;

inline DeviceMode windowed_mode(long width = k_width, long height = k_height, long bits = 32)
{
    DeviceMode mode {};
    mode.width = width;
    mode.height = height;
    mode.bits_per_pixel = bits;
    mode.frequency = 60;
    mode.windowed = 1;
    std::wcscpy(mode.driver, L"Direct3D8");
    return mode;
}

/// The orthographic projection of screen pixels (origin top left) used by the tests.
inline mat4 screen_projection(long width = k_width, long height = k_height)
{
    // Maps x to 2x / width - 1 and y to 1 - 2y / height. With a width of 64, x = 0, 32 and 64 give
    // -1, 0 and 1; y runs the other way because screen rows count downwards.
    mat4 m;
    m.m[0] = 2.0f / static_cast<float>(width);
    m.m[5] = -2.0f / static_cast<float>(height);
    m.m[12] = -1.0f;
    m.m[13] = 1.0f;
    return m;
}

/// A vertex of format 0x122: position, colour, texture coordinates.
struct QuadVertex {
    // Order and sizes must match the vertex format, as quad writes these structs straight into the
    // locked buffer: 12 + 4 + 8 = 24 bytes.
    float x, y, z;
    std::uint32_t colour;
    float u, v;
};

class D3D8DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        main_log().take();
        main = CreateWindowExA(0, main_class(), "main", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 10, 10, 300, 200,
            nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(main, nullptr);
        // Set before the device exists, so that events pushed while it is created and displayed
        // are recorded.
        kav::kavContext::instance().event_queue = &queue;
        manager = std::shared_ptr<QueueRenderMng>(new QueueRenderMng);
        device = std::dynamic_pointer_cast<d3d8::D3D8Device>(ZEL_createDevice(L"Direct3D8", &zelContext::instance()));
        ASSERT_TRUE(device);
        ASSERT_TRUE(device->init());
        manager->set_mode(windowed_mode());
        ASSERT_TRUE(device->set_display(main, windowed_mode()));
        d3d = static_cast<IDirect3DDevice8*>(device->get_device());
        ASSERT_NE(d3d, nullptr);
        device->set_projection_mat(screen_projection());
    }

    void TearDown() override
    {
        // Runs even when an ASSERT in SetUp failed, so each step has to cope with what was never
        // created. The device references go before the window it displays on, and the context's
        // queue pointer is cleared because the queue dies with the fixture.
        d3d = nullptr;
        device.reset();
        zelContext::instance().device.reset();
        zelContext::instance().texture_manager.reset();
        zelContext::instance().env_indep.reset();
        manager.reset();
        kav::kavContext::instance().event_queue = nullptr;
        if (main)
            DestroyWindow(main);
    }

    std::vector<D3DCOLOR> frame()
    {
        IDirect3DSurface8* back = nullptr;
        EXPECT_EQ(d3d->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        std::vector<D3DCOLOR> pixels = d3d8_test::read_surface(back);
        // GetBackBuffer added a reference; one left behind would make a later reset of the device
        // fail.
        back->Release();
        return pixels;
    }

    DWORD render_state(D3DRENDERSTATETYPE state) const
    {
        DWORD value = 0;
        d3d->GetRenderState(state, &value);
        return value;
    }

    DWORD stage_state(DWORD stage, D3DTEXTURESTAGESTATETYPE state) const
    {
        DWORD value = 0;
        d3d->GetTextureStageState(stage, state, &value);
        return value;
    }

    static D3DCOLOR at(const std::vector<D3DCOLOR>& pixels, long x, long y, long width = k_width)
    {
        // Rows follow each other without gaps: pixel (3, 2) of a 64 wide frame is entry 2 * 64 + 3
        // = 131. Frames of another width need it passed in.
        return pixels.at(static_cast<std::size_t>(y * width + x));
    }

    /// A quad over the pixels [x1, x2) x [y1, y2) in a buffer of the device.
    std::shared_ptr<VertexBuffer> quad(float x1, float y1, float x2, float y2, std::uint32_t colour)
    {
        std::shared_ptr<VertexBuffer> buffer = device->create_vertexbuffer(0x122, 4, 0);
        auto* v = static_cast<QuadVertex*>(buffer->lock());
        EXPECT_NE(v, nullptr);
        if (!v)
            return buffer;
        // Direct3D 8 puts pixel centres on whole coordinates, so the edges move half a pixel to
        // fall between them: 10 to 20 becomes 9.5 to 19.5 and covers exactly the pixels 10 to 19.
        const float l = x1 - 0.5f, t = y1 - 0.5f, r = x2 - 0.5f, b = y2 - 0.5f;
        // Strip order: the triangles are corners 0, 1, 2 and 1, 2, 3.
        v[0] = { l, t, 0.0f, colour, 0.0f, 0.0f };
        v[1] = { r, t, 0.0f, colour, 1.0f, 0.0f };
        v[2] = { l, b, 0.0f, colour, 0.0f, 1.0f };
        v[3] = { r, b, 0.0f, colour, 1.0f, 1.0f };
        buffer->unlock();
        return buffer;
    }

    void draw(const std::shared_ptr<VertexBuffer>& buffer)
    {
        device->set_vertex(0, buffer);
        // Two triangles of a strip use 2 + 2 = 4 vertices, all that quad writes.
        device->render_primitive(prim_triangle_strip, 0, 2);
    }

    /// A texture of one colour in a pixel type, through the manager.
    std::shared_ptr<Texture> solid_texture(long width, long height, std::uint32_t argb)
    {
        std::shared_ptr<Texture> texture = zelContext::instance().texture_manager->create(L"facet_texture", width,
            height, 0x10000009, texture_2d, 0, 1, 1.0f, 1);
        EXPECT_TRUE(texture);
        if (!texture)
            return texture;
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width * height), argb);
        EXPECT_TRUE(texture->load_pixels(pixels.data(), 0x10000009, width, height, width * 4, 0, 0, -1, -1));
        return texture;
    }

    HWND main = nullptr;
    RecordingQueue queue;
    std::shared_ptr<QueueRenderMng> manager;
    std::shared_ptr<d3d8::D3D8Device> device;
    // Borrowed from device: not released here, only cleared before the device goes.
    IDirect3DDevice8* d3d = nullptr;
};

}
