#pragma once

// A scene manager for tests: records every operation the system calls, with
// its wide-text arguments, and hands out compositions the test sets. It may run
// a hook on each resource event, from the reporting thread. The per-frame
// operations (update and the three compositions) are kept in their own list.

#include "src/interfaces/plix_scene_manager.h"

#include <cstdarg>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace plix_test {

class RecordingSceneManager final : public plix::plixISceneManager {
public:
    struct call {
        std::string operation;
        std::vector<std::wstring> arguments;
        bool operator==(const call&) const = default;
    };

    void load_document(const wchar_t* url) override { record("load_document", { url ? url : L"(null)" }); }
    void reserved1() override { record("reserved1"); }
    void module_opened() override { record("module_opened"); }
    void reserved3() override { record("reserved3"); }
    void reserved4() override { record("reserved4"); }
    void set_state(int state) override { record("set_state", { std::to_wstring(state) }); }
    void update(std::uint64_t microseconds, int* out) override
    {
        {
            std::lock_guard lock(m_lock);
            ++m_updates;
            m_last_update = microseconds;
            m_last_out = out ? *out : 0;
            m_frame_calls.push_back("update");
        }
        if (on_update)
            on_update();
    }
    plix::plixIMediaObject* get_composition_a() override { return frame_call("get_composition_a", composition_a); }
    plix::plixIMediaObject* get_composition_b() override { return frame_call("get_composition_b", composition_b); }
    void reserved9() override { record("reserved9"); }
    void reserved10() override { record("reserved10"); }
    void reserved11() override { record("reserved11"); }
    void reserved12() override { record("reserved12"); }
    void reserved13() override { record("reserved13"); }
    plix::plixIMediaObject* get_composition_c() override { return frame_call("get_composition_c", composition_c); }
    void on_activate() override { record("on_activate"); }
    void on_deactivate() override { record("on_deactivate"); }
    void report_event(const wchar_t* name, ...) override
    {
        va_list arguments;
        va_start(arguments, name);
        record("report_event", texts(name, arguments));
        va_end(arguments);
    }
    void report_resource_event(const wchar_t* name, ...) override
    {
        va_list arguments;
        va_start(arguments, name);
        std::vector<std::wstring> event = texts(name, arguments);
        va_end(arguments);
        {
            std::lock_guard lock(m_lock);
            m_events.push_back(event);
        }
        record("report_resource_event", event);
        if (hook)
            hook();
    }
    void module_opening() override { record("module_opening"); }

    /// The resource events, each its name and arguments.
    std::vector<std::vector<std::wstring>> events()
    {
        std::lock_guard lock(m_lock);
        return m_events;
    }
    /// Every call but update, in order.
    std::vector<call> calls()
    {
        std::lock_guard lock(m_lock);
        return m_calls;
    }
    /// How often update was called, and its last time.
    std::uint64_t updates()
    {
        std::lock_guard lock(m_lock);
        return m_updates;
    }
    std::uint64_t last_update()
    {
        std::lock_guard lock(m_lock);
        return m_last_update;
    }
    /// The value update found behind its out pointer last time.
    int last_out()
    {
        std::lock_guard lock(m_lock);
        return m_last_out;
    }
    /// update and the composition calls, in order.
    std::vector<std::string> frame_calls()
    {
        std::lock_guard lock(m_lock);
        return m_frame_calls;
    }
    void clear()
    {
        std::lock_guard lock(m_lock);
        m_events.clear();
        m_calls.clear();
        m_frame_calls.clear();
        m_updates = 0;
    }

    std::function<void()> hook;
    /// Run at the end of each update, on the render thread; set only while no frame runs.
    std::function<void()> on_update;
    /// Run after each recorded call, on the calling thread, with the operation's name.
    std::function<void(const std::string&)> on_call;
    /// Set by the test while frames may run.
    std::atomic<plix::plixIMediaObject*> composition_a = nullptr;
    std::atomic<plix::plixIMediaObject*> composition_b = nullptr;
    std::atomic<plix::plixIMediaObject*> composition_c = nullptr;

private:
    static std::vector<std::wstring> texts(const wchar_t* name, va_list arguments)
    {
        std::vector<std::wstring> out { name ? name : L"(null)" };
        while (const wchar_t* argument = va_arg(arguments, const wchar_t*))
            out.emplace_back(argument);
        return out;
    }
    plix::plixIMediaObject* frame_call(const char* operation, const std::atomic<plix::plixIMediaObject*>& composition)
    {
        std::lock_guard lock(m_lock);
        m_frame_calls.push_back(operation);
        return composition.load();
    }
    void record(const char* operation, std::vector<std::wstring> arguments = {})
    {
        {
            std::lock_guard lock(m_lock);
            m_calls.push_back({ operation, std::move(arguments) });
        }
        if (on_call)
            on_call(operation);
    }

    std::mutex m_lock;
    std::vector<std::vector<std::wstring>> m_events;
    std::vector<call> m_calls;
    std::vector<std::string> m_frame_calls;
    std::uint64_t m_updates = 0;
    std::uint64_t m_last_update = 0;
    int m_last_out = 0;
};

}
