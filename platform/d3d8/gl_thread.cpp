/*
 * Runs OpenGL work on a thread of its own that keeps the context current. start returns once that
 * thread has loaded the entry points and built its Backend, or has failed; post then queues tasks,
 * which run takes out in batches and executes in order. The queue, m_waiting and m_stop are shared
 * under m_mutex, and m_waiting tells posters whether the thread sleeps.
 */
#include "platform/d3d8/gl_thread.h"

#include "platform/d3d8/backend.h"
#include "platform/d3d8/state.h"
#include "platform/win32/debugapi.h"

#include <cstdio>
#include <cstring>

namespace d3d8 {
namespace {

std::string check_version(const GLApi& gl)
{
    const char* version = reinterpret_cast<const char*>(gl.GetString(GL_VERSION));
    int major = 0, minor = 0;
    if (!version || std::sscanf(version, "%d.%d", &major, &minor) != 2)
        return "no OpenGL version";
    if (major < 2 || (major == 2 && minor < 1))
        return std::string("OpenGL 2.1 needed, the driver offers ") + version;
    // Version 2.1 passes only with the framebuffer extension; from 3.0 on framebuffer objects
    // belong to the core and the extension string is not asked for.
    if (major < 3) {
        const char* extensions = reinterpret_cast<const char*>(gl.GetString(GL_EXTENSIONS));
        if (!extensions || !std::strstr(extensions, "GL_ARB_framebuffer_object"))
            return "framebuffer objects are missing";
    }
    return {};
}

}

std::unique_ptr<GLThread> GLThread::start(std::unique_ptr<win32::GLContext> context, std::shared_ptr<Garbage> garbage,
                                          std::string& error)
{
    std::unique_ptr<GLThread> thread(new GLThread(std::move(context), std::move(garbage)));
    // Shared with the thread, because result.get() can return while set_value is still finishing
    // there.
    auto started = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = started->get_future();
    thread->m_thread = std::thread([self = thread.get(), started] { self->run(*started); });
    error = result.get();
    if (!error.empty()) {
        thread->m_thread.join();
        return nullptr;
    }
    return thread;
}

GLThread::GLThread(std::unique_ptr<win32::GLContext> context, std::shared_ptr<Garbage> garbage)
    : m_context(std::move(context))
    , m_garbage(std::move(garbage))
{
}

GLThread::~GLThread()
{
    {
        std::lock_guard guard(m_mutex);
        // Tasks still queued are run first, since run leaves its loop only on an empty queue.
        m_stop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void GLThread::post(Task task, bool urgent)
{
    // Waking the GL thread for every draw would cost a switch between threads
    // each time; a batch of draws costs one.
    constexpr std::size_t k_batch = 16;
    bool wake;
    {
        std::lock_guard guard(m_mutex);
        m_queue.push_back(std::move(task));
        // Fifteen ordinary tasks leave a sleeping thread asleep; the sixteenth, an urgent one or
        // flush wakes it. The waker clears m_waiting, so later posts do not notify again.
        wake = m_waiting && (urgent || m_queue.size() >= k_batch);
        if (wake)
            m_waiting = false;
    }
    if (wake)
        m_wake.notify_one();
}

void GLThread::flush()
{
    bool wake;
    {
        std::lock_guard guard(m_mutex);
        wake = m_waiting && !m_queue.empty();
        if (wake)
            m_waiting = false;
    }
    if (wake)
        m_wake.notify_one();
}

void GLThread::run(std::promise<std::string>& started)
{
    if (!m_context->make_current()) {
        started.set_value("the GL context cannot be made current");
        return;
    }
    GLApi gl;
    std::string error = gl.load(*m_context);
    if (!error.empty())
        error = "missing GL entry point " + error;
    else
        error = check_version(gl);
    if (!error.empty()) {
        m_context->release_current();
        started.set_value(error);
        return;
    }
    {
        Backend backend(*m_context, gl);
        started.set_value({});
        std::vector<Task> batch;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                if (m_queue.empty() && !m_stop) {
                    m_waiting = true;
                    // The cleared flag, not a filled queue, ends the wait, so a spurious wakeup
                    // does not break up a batch.
                    m_wake.wait(lock, [&] { return !m_waiting || m_stop; });
                }
                m_waiting = false;
                if (m_queue.empty())
                    break;
                // batch is empty here, so the swap empties the queue, and the tasks run without
                // holding the lock.
                batch.swap(m_queue);
            }
            backend.collect(m_garbage->take());
            for (Task& task : batch) {
                // An exception leaving the thread function would end the program; here the next
                // task still runs.
                try {
                    task(backend);
                } catch (const std::exception& e) {
                    OutputDebugStringA((std::string("d3d8: GL task failed: ") + e.what() + "\n").c_str());
                } catch (...) {
                    OutputDebugStringA("d3d8: GL task failed\n");
                }
            }
            batch.clear();
        }
        // Tasks may have left more garbage; it is collected, and the Backend destroyed, while the
        // context is still current.
        backend.collect(m_garbage->take());
    }
    m_context->release_current();
}

}
