/*
 * Draws on one Direct3D 8 device from a render thread while another thread tests and resets it,
 * and checks that drawing survives repeated losses. When the cooperative level is not D3D_OK, the
 * render thread hands over a reset request and blocks until it is answered. The test's own thread
 * causes each loss, then permits the reset, and follows progress through counters shared under a
 * mutex. The resetting thread must outlive the render thread, which calls into it.
 */
#include "platform/d3d8/tests/device_fixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace d3d8_test;
using namespace std::chrono_literals;

namespace {

constexpr auto k_timeout = 20s;

// What a blocking SendMessage to the window's thread amounts to: the sender
// waits until the owner has run the request and answered it.
class WindowThread {
public:
    explicit WindowThread(IDirect3DDevice8* device)
        : m_device(device)
        , m_thread([this] { run(); })
    {
    }

    ~WindowThread()
    {
        {
            std::lock_guard guard(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    /// Asks the window thread for a reset and waits for its answer; false
    /// when none came in time.
    bool send_reset(bool& answer)
    {
        std::unique_lock lock(m_mutex);
        m_request = true;
        // The answer to an earlier request may still be in place; left set, it would end the wait
        // at once with the old result.
        m_answered = false;
        m_changed.notify_all();
        if (!m_changed.wait_for(lock, k_timeout, [&] { return m_answered; }))
            return false;
        answer = m_answer;
        return true;
    }

    int resets() const { return m_resets; }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            // Between requests the window thread asks about the device, as
            // it does when the application is activated, while the render
            // thread may be in the middle of a frame.
            m_changed.wait_for(lock, 2ms, [&] { return m_request || m_stop; });
            if (!m_request) {
                // No device call is made with the mutex held, so a sender can post its request
                // during one. The next wait_for tests its condition before it sleeps and picks
                // such a request up at once.
                lock.unlock();
                m_device->TestCooperativeLevel();
                lock.lock();
                continue;
            }
            lock.unlock();
            bool answer = false;
            // A device that is lost but may not be reset yet gets the answer false. That is still
            // an answer: send_reset returns true and the render thread asks again.
            if (m_device->TestCooperativeLevel() == D3DERR_DEVICENOTRESET) {
                D3DPRESENT_PARAMETERS p = windowed_parameters();
                answer = m_device->Reset(&p) == D3D_OK;
                if (answer) {
                    ++m_resets;
                    // One cleared frame after the reset.
                    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 255), 1.0f, 0);
                    m_device->Present(nullptr, nullptr, nullptr, nullptr);
                }
            }
            lock.lock();
            m_request = false;
            m_answer = answer;
            m_answered = true;
            m_changed.notify_all();
        }
    }

    IDirect3DDevice8* m_device;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    bool m_request = false;
    bool m_answered = false;
    bool m_answer = false;
    std::atomic<int> m_resets { 0 };
    // Declared last: members are initialized in this order, and the thread uses the mutex and the
    // flags as soon as it is constructed.
    std::thread m_thread;
};

}

TEST_F(DeviceTest, RenderThreadDrawsWhileTheWindowThreadResets)
{
    WindowThread window(m_device);
    std::mutex mutex;
    std::condition_variable progress;
    int frames = 0;
    bool lost_seen = false;
    // These flags are atomic because they are read without the mutex; frames and lost_seen are
    // touched only under it.
    std::atomic<bool> stop { false };
    std::atomic<bool> failed { false };

    std::thread render([&] {
        ScreenVertex quad[4];
        screen_rectangle(quad, 0, 0, 32, 32, D3DCOLOR_XRGB(255, 0, 0));
        while (!stop) {
            if (m_device->TestCooperativeLevel() != D3D_OK) {
                {
                    std::lock_guard guard(mutex);
                    lost_seen = true;
                }
                progress.notify_all();
                bool answer = false;
                if (!window.send_reset(answer)) {
                    failed = true;
                    break;
                }
                continue;
            }
            m_device->BeginScene();
            m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(0, 255, 0), 1.0f, 0);
            m_device->SetVertexShader(k_screen_fvf);
            m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ScreenVertex));
            m_device->EndScene();
            m_device->Present(nullptr, nullptr, nullptr, nullptr);
            {
                std::lock_guard guard(mutex);
                ++frames;
            }
            progress.notify_all();
        }
    });

    // Ends the render thread however the test leaves.
    struct Join {
        std::atomic<bool>& stop;
        std::thread& thread;
        // Runs before the mutex, the counters and the window thread are destroyed, as join is
        // declared after them. A std::thread destroyed while still joinable would terminate the
        // process.
        ~Join()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
    } join { stop, render };

    const int losses = 5;
    for (int loss = 0; loss < losses && !failed; ++loss) {
        SCOPED_TRACE(loss);
        std::unique_lock lock(mutex);
        const int before = frames;
        ASSERT_TRUE(progress.wait_for(lock, k_timeout, [&] { return frames >= before + 3 || failed; }));
        // Cleared before the loss is caused, so that a true value afterwards cannot stem from an
        // earlier one.
        lost_seen = false;
        lock.unlock();
        ASSERT_EQ(KavD3D8LoseDevice(m_device), D3D_OK);
        lock.lock();
        ASSERT_TRUE(progress.wait_for(lock, k_timeout, [&] { return lost_seen || failed; }));
        lock.unlock();
        ASSERT_EQ(KavD3D8AllowReset(m_device), D3D_OK);
        lock.lock();
        // No frame is counted until the device tests as D3D_OK again, so growth from here needs a
        // finished reset: with after at 12, the wait ends at 15.
        const int after = frames;
        ASSERT_TRUE(progress.wait_for(lock, k_timeout, [&] { return frames >= after + 3 || failed; }));
    }
    stop = true;
    render.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(window.resets(), losses);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3D_OK);
    const auto pixels = frame();
    // The quad covers 0 to 32 both ways, so (10, 10) lies inside it and (40, 40) shows the clear
    // color.
    EXPECT_EQ(pixel(pixels, 10, 10), D3DCOLOR_XRGB(255, 0, 0));
    EXPECT_EQ(pixel(pixels, 40, 40), D3DCOLOR_XRGB(0, 255, 0));
}
