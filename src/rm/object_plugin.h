#pragma once

// The plug-in that 3D render objects attach to their engine objects to hear
// the engine's notifications about them.

#include "yarro3d/core/interfaces.h"

#include <cstdint>

namespace rm {

/// The render manager's own plug-in identifier, {C14596F0-3065-40FA-8E92-87AAF87B2944}:
/// the engine tells the plug-ins attached under it of every message an object posts.
KAV_EXPORT extern const _Y3DGUID IID_rmObjectPlugin;

/// What hears the engine's notifications through the plug-in: the render
/// object that made it.
class rmIEngineNotified {
public:
    virtual void engine_notification(std::intptr_t first, std::intptr_t second) = 0;

protected:
    ~rmIEngineNotified() = default;
};

/// Made by a 3D render object with itself as the target, attached to its
/// engine object under IID_rmObjectPlugin, and destroyed by that render object
/// after it detached it. Render thread only.
class KAV_EXPORT rmObjectPlugin final : public yarro3d::ibaseplugin, public yarro3d::imessage_sink {
public:
    explicit rmObjectPlugin(rmIEngineNotified* target);
    rmObjectPlugin(const rmObjectPlugin&) = delete;
    rmObjectPlugin& operator=(const rmObjectPlugin&) = delete;

    /// Destroys the plug-in.
    void release() override;
    /// The engine's plug-in identifier answers the plug-in, the own identifier
    /// the notification sink; any other leaves out alone and answers false.
    bool query_interface(const _Y3DGUID* iid, void** out) override;
    /// Only an engine object that is a visible object.
    bool can_attach(yarro3d::ibase* owner) override;
    void on_attach(yarro3d::ibase* owner) override;
    /// Writes the own identifier; 0 for a capacity below 1.
    int get_interface_ids(_Y3DGUID* buffer, int capacity) override;

    /// Answers that the message was not handled.
    void on_send_message(int code, int param, yarro3d::ibase* owner, bool* handled) override;
    /// Forwards the message's two words to the target.
    void on_post_message(int code, int param, yarro3d::ibase* owner) override;

    /// Hands the two words to the target's notification, when there is a target.
    void forward(std::intptr_t first, std::intptr_t second);

    yarro3d::ibaseplugin* as_plugin() { return this; }

private:
    ~rmObjectPlugin() = default;

    rmIEngineNotified* m_target;
};

}
