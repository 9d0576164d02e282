#pragma once

// Controllers drive a visible object from frame to frame: the scene updates
// each controller in its lists with the elapsed milliseconds, and other parts
// configure them through numbered parameters. The plain controller does
// nothing by itself; the face controller makes a character hold its chosen
// expression and blink.

#include "yarro3d/core/object_interfaces.h"
#include "yarro3d/core/plugin_holder.h"

#include <cstdint>

namespace yarro3d {

class ivisibleobject;
class speech_cloud;
struct _FACEExpressionsPack;

/// The process's millisecond clock and random generator as characters and
/// their controllers read them; tests put their own in place.
class KAV_EXPORT time_source {
public:
    /// Milliseconds of a monotonic clock, wrapping at 32 bits.
    virtual uint32_t now_ms();
    /// 0 to 32767, as rand.
    virtual int random();
    virtual ~time_source() = default;

    /// The source in use (the process's clock and rand unless one is set).
    static time_source& current();
    /// Puts the source in place; null restores the process's own.
    static void set_current(time_source* source);
};

class KAV_EXPORT controller : public plugin_holder, public icontroller {
public:
    controller() = default;
    /// Unbinds first.
    ~controller() override;

    void release() override;
    /// ibase, icontroller, ipluginsupport.
    bool query_interface(const _Y3DGUID* iid, void** out) override;
    ivisibleobject* get_object() override { return m_object; }
    /// A new value takes the controller out of its scene's list and files it again.
    void set_active(int active) override;
    void update(uint32_t elapsed, int unused) override;
    void set_param(uint32_t code, void* value) override;
    void attach(ibase* object) override;
    int reserved(uintptr_t a, uintptr_t b) override;
    bool get_param(uint32_t code, int* out) override;
    icontrolledobject* get_controlled_object() override;

    int is_active() const { return m_active; }
    icontroller* as_icontroller() { return this; }

protected:
    ivisibleobject* m_object = nullptr;
    int32_t m_active = 1;
};

class KAV_EXPORT face_controller : public controller {
public:
    /// The parameters of set_param.
    enum : uint32_t { set_visemes = 1, set_blink_index = 2, start = 4, stop = 8 };

    face_controller() = default;

    void update(uint32_t elapsed, int unused) override;
    void set_param(uint32_t code, void* value) override;

    int phase() const { return m_phase; }
    uint32_t phase_duration() const { return m_phase_duration; }
    bool stopped() const { return m_stopped != 0; }

private:
    uint32_t duration_of(int phase);

    const _FACEExpressionsPack* m_pack = nullptr;
    int m_blink_index = 0;
    const float m_factor = 0.9f;
    int m_phase = 0;
    uint32_t m_start_time = 0;
    uint32_t m_phase_duration = 0;
    uint32_t m_time_in_phase = 0;
    uint8_t m_stopped = 1;
};

/// Keeps a speech cloud above its character's head: on the "Head" bone, or
/// the top of the character's bounds.
class KAV_EXPORT speech_cloud_controller : public controller {
public:
    enum : uint32_t { set_cloud = 1 };

    speech_cloud_controller() = default;

    void update(uint32_t elapsed, int unused) override;
    void set_param(uint32_t code, void* value) override;

    /// The distance of a's character from the scene camera's eye less b's.
    static float compare_distance(speech_cloud_controller* a, speech_cloud_controller* b);

    speech_cloud* cloud() const { return m_cloud; }

private:
    speech_cloud* m_cloud = nullptr;
    float m_last[4] = { -1.0f, -1.0f, 0.0f, 0.0f };
    int32_t m_last_width = -1;
    int32_t m_last_height = -1;
};

} // namespace yarro3d
