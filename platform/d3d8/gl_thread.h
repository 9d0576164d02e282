#pragma once

// The thread that owns a device's GL context. Tasks run on it in the order
// they were posted; posting never waits, and call() waits for a task's result.
// Tasks never call back into the device, so any thread may wait on the GL
// thread while holding the device's lock.

#include "platform/d3d8/task.h"
#include "platform/win32/gl_context.h"

#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace d3d8 {

class Garbage;

class GLThread {
public:
    /// Starts the thread on the context. Null, with the reason in error, when
    /// the context cannot be made current or lacks what the device needs
    /// (OpenGL 2.1 with framebuffer objects).
    static std::unique_ptr<GLThread> start(std::unique_ptr<win32::GLContext> context,
                                           std::shared_ptr<Garbage> garbage, std::string& error);
    /// Runs what is queued, then ends the thread.
    ~GLThread();
    GLThread(const GLThread&) = delete;
    GLThread& operator=(const GLThread&) = delete;

    /// Queues a task. The GL thread is woken when work piles up or when the
    /// task is urgent (someone will wait for it, or a frame is complete).
    void post(Task task, bool urgent = false);

    /// Wakes the GL thread for what is queued, without waiting for it.
    void flush();

    /// Runs function(Backend&) on the GL thread and returns its result;
    /// rethrows what it throws.
    template <class F>
    auto call(F&& function) -> std::invoke_result_t<F, Backend&>
    {
        using Result = std::invoke_result_t<F, Backend&>;
        std::promise<Result> promise;
        std::future<Result> future = promise.get_future();
        post(
            [&promise, &function](Backend& backend) {
            try {
                if constexpr (std::is_void_v<Result>) {
                    function(backend);
                    promise.set_value();
                } else {
                    promise.set_value(function(backend));
                }
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
            },
            true);
        return future.get();
    }

private:
    GLThread(std::unique_ptr<win32::GLContext> context, std::shared_ptr<Garbage> garbage);
    void run(std::promise<std::string>& started);

    std::unique_ptr<win32::GLContext> m_context;
    std::shared_ptr<Garbage> m_garbage;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Task> m_queue;
    bool m_waiting = false;
    bool m_stop = false;
    std::thread m_thread;
};

}
