/*
 * Runs a function on a new std::thread and lets others wait for its end. Thread and handle share a
 * state block with a done flag and a condition; a join waits for the flag, which allows the time
 * limit std::thread lacks, then joins the thread itself. The block is reference-counted, so the
 * thread can report its end after the handle is gone.
 */
#include "src/rtl/thread.h"

#include "src/rtl/trace.h"

#include <chrono>
#include <exception>
#include <utility>

namespace kav {

thread::thread()
    : m_id(std::this_thread::get_id())
{
}

thread::thread(std::function<void()> body)
    : m_state(std::make_shared<state>())
{
    m_thread = std::thread([state = m_state, body = std::move(body)]() mutable {
        try {
            body();
        } catch (const std::exception& e) {
            KAV_TRACE_CATCH(e);
        } catch (...) {
            trace_catch("unknown exception", __FILE__, __LINE__);
        }
        // Whatever the function holds goes before anybody learns that it ended.
        body = nullptr;
        std::lock_guard guard(state->lock);
        state->done = true;
        state->ended.notify_all();
    });
    m_id = m_thread.get_id();
}

thread::~thread()
{
    std::lock_guard guard(m_join_lock);
    if (m_thread.joinable())
        m_thread.detach();
}

bool thread::waitable() const
{
    // A thread waiting for its own end would never wake.
    return m_state && m_id != std::this_thread::get_id();
}

void thread::complete_join()
{
    std::lock_guard guard(m_join_lock);
    // Several threads may join one handle: the first to get the lock joins, and the others find
    // nothing left to join.
    if (m_thread.joinable())
        m_thread.join();
}

bool thread::join(long milliseconds)
{
    if (!waitable())
        return false;
    {
        std::unique_lock lock(m_state->lock);
        if (!m_state->ended.wait_for(lock, std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds),
                                     [&] { return m_state->done; }))
            return false;
    }
    complete_join();
    return true;
}

void thread::join()
{
    if (!waitable())
        return;
    {
        std::unique_lock lock(m_state->lock);
        m_state->ended.wait(lock, [&] { return m_state->done; });
    }
    complete_join();
}

void thread::detach()
{
    std::lock_guard guard(m_join_lock);
    if (m_thread.joinable())
        m_thread.detach();
}

}
