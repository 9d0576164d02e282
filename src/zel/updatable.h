#pragma once

#include <cstdint>
#include <memory>

namespace zel {

class update_proxy;

/// Base of the objects that advance once per frame on the render thread.
/// start_update registers the object with the render manager through a small
/// forwarding object that the object owns; the render manager holds it weakly,
/// so the registration ends when the object calls stop_update or goes away.
///
/// start_update and stop_update are called on the render thread or while the
/// render loop is paused; update runs on the render thread.
class KAV_EXPORT Updatable {
public:
    Updatable() = default;
    /// A copy starts unregistered: a registration never outlives its object.
    Updatable(const Updatable&) { }
    /// Keeps this object's own registration.
    Updatable& operator=(const Updatable&) { return *this; }
    virtual ~Updatable();

    /// Called once per frame with the render manager's time in microseconds.
    virtual void update(std::uint64_t time);

    /// Registers the object for per-frame update, replacing its registration
    /// if it has one. Needs the engine's render manager; without one nothing happens.
    void start_update();
    /// Ends the registration; the render manager drops it at its next frame.
    /// May be called from inside update.
    void stop_update();

private:
    std::shared_ptr<update_proxy> m_proxy;
};

}
