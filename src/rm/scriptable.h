#pragma once

// The scripting sub-interface of the render objects that host a windowed
// control: its automation members, called, set and read by name.

namespace plix {
struct ML_VARIANT;
}
namespace zel {
class Control;
}

namespace rm {

/// Calls, sets and reads the hosted control's automation members by name.
/// Values are the scene manager's variants; the control converts and
/// dispatches them. Each answers the control's result, or -1 without a control.
class rmIScriptable {
public:
    /// The arguments in natural order; result (when given) then belongs to the caller.
    virtual long call(const wchar_t* name, int count, plix::ML_VARIANT* arguments, plix::ML_VARIANT* result) = 0; // 0
    virtual long set(const wchar_t* name, plix::ML_VARIANT* value) = 0;                                           // 1
    /// The value then belongs to the caller.
    virtual long get(const wchar_t* name, plix::ML_VARIANT* value) = 0;                                           // 2

protected:
    ~rmIScriptable() = default;
};

/// rmIScriptable over a control that may be missing (null).
class KAV_EXPORT ControlScripting final : public rmIScriptable {
public:
    explicit ControlScripting(zel::Control* control = nullptr) : m_control(control) { }

    void set_control(zel::Control* control) { m_control = control; }

    long call(const wchar_t* name, int count, plix::ML_VARIANT* arguments, plix::ML_VARIANT* result) override;
    long set(const wchar_t* name, plix::ML_VARIANT* value) override;
    long get(const wchar_t* name, plix::ML_VARIANT* value) override;

private:
    zel::Control* m_control;
};

}

#include "src/rm/rm_log.h"

#include <exception>

namespace rm {

/// What the function answers; when it throws, a log line naming the call and the fallback.
template <class Result, class Function>
Result answer_or(Result fallback, const char* call, Function&& function)
{
    try {
        return function();
    } catch (const std::exception& error) {
        rm_log("%s failed: %s", call, error.what());
        return fallback;
    }
}

/// Runs the function; when it throws, a log line naming the call.
template <class Function>
void run_logged(const char* call, Function&& function)
{
    try {
        function();
    } catch (const std::exception& error) {
        rm_log("%s failed: %s", call, error.what());
    }
}

}
