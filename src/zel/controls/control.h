#pragma once

#include "src/interfaces/plix_scene_manager.h"

#include <array>
#include <cstddef>

namespace zel {

/// The controls' own messages to their windows.
enum control_message : unsigned {
    /// Posted to an edit window: take the keyboard focus on the GUI thread.
    WM_ZEL_SET_FOCUS = 6680,
};

/// The scripting side of a windowed control: the scene makes its window,
/// calls its methods and reads and writes its properties by name, and gets
/// the calls that hosted content makes to its "external" object.
///
/// create, destroy, call, set and get run on the scene's thread, never on the
/// GUI thread that owns the windows; callbacks arrive on the GUI thread.
/// Results are HRESULT-style: 0 success, negative failure.
class KAV_EXPORT Control {
public:
    /// cdecl: (context, member name, argument count, arguments last first, result or null, null).
    using external_callback = void (*)(void* context, const wchar_t* name, std::uint32_t count,
        plix::ML_VARIANT* arguments, plix::ML_VARIANT* result, void* reserved);

    Control() = default;
    Control(const Control&) = default;
    Control& operator=(const Control&) = default;
    virtual ~Control();

    /// Makes the window at the facet position and size and starts the per-frame update; false when the window
    /// could not be made, leaving the facet usable.
    virtual bool create(long x, long y, long w, long h) = 0;
    /// Closes the windows; the object stays usable.
    virtual void destroy() = 0;
    /// Calls the method with argc arguments in natural order; result (when given) is emptied first and then
    /// belongs to the caller. Here: 0, nothing done.
    virtual long call(const wchar_t* name, int argc, plix::ML_VARIANT* args, plix::ML_VARIANT* result);
    /// Sets the property. Here: 0, nothing done.
    virtual long set(const wchar_t* name, plix::ML_VARIANT* value);
    /// Reads the property into value, which then belongs to the caller. Here: 0, nothing done.
    virtual long get(const wchar_t* name, plix::ML_VARIANT* value);
    /// Registers the function called for calls to the external object.
    virtual void reg_external_callback(void* context, void* callback);

    void* external_context() const { return m_external_context; }
    external_callback get_external_callback() const { return reinterpret_cast<external_callback>(m_external_callback); }

private:
    void* m_external_context = nullptr;
    void* m_external_callback = nullptr;
};

/// The listeners of one control interface: one context shared by every event
/// (the last registration wins) and one plain function per event. A listener
/// is called only when both the context and its function are set; listeners
/// run on the GUI thread.
template <std::size_t Events>
class listener_table {
public:
    void reg(std::size_t event, void* context, void* function)
    {
        m_context = context;
        m_functions.at(event) = function;
    }

    /// Calls the event's function as function(context, arguments...); false when it is not called.
    template <class... Arguments>
    bool fire(std::size_t event, Arguments... arguments) const
    {
        void* function = m_functions.at(event);
        if (!m_context || !function)
            return false;
        reinterpret_cast<void (*)(void*, Arguments...)>(function)(m_context, arguments...);
        return true;
    }

    void* context() const { return m_context; }

private:
    void* m_context = nullptr;
    std::array<void*, Events> m_functions {};
};

}
