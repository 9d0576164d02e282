#pragma once

// Motions: skeletal animations loaded from the engine's resource library and
// kept by the engine's motion library, whose table index is their identity.

#include "yarro3d/core/comstring.h"
#include "yarro3d/core/interfaces.h"

#include <cal3d/coreanimation.h>
#include <cal3d/quaternion.h>
#include <cal3d/refptr.h>
#include <cal3d/vector.h>
#include <cstdint>
#include <map>
#include <vector>

namespace yarro3d {

class KAV_EXPORT imotion : public ibase {
public:
    virtual void set_duration(float seconds) = 0;
    /// The duration in milliseconds, 0 without an animation.
    virtual unsigned int get_duration_ms() = 0;
    /// Keyframe k (in time order) of the track of bone track; (0, 0, 0) when none.
    virtual CalVector get_key_translation(int track, int keyframe) = 0;
    /// Always (1, 1, 1).
    virtual CalVector get_key_scale(int track, int keyframe) = 0;
    /// The identity when there is no such keyframe.
    virtual CalQuaternion get_key_rotation(int track, int keyframe) = 0;
    virtual void set_key_translation(int track, int keyframe, const CalVector& translation) = 0;
    /// Does nothing: keyframes carry no scale.
    virtual void set_key_scale(int track, int keyframe, const CalVector& scale) = 0;
    virtual void set_key_rotation(int track, int keyframe, const CalQuaternion& rotation) = 0;
    virtual ~imotion() = default;
    virtual imotion* self() = 0;
};

/// Values kept by key; an existing key keeps its value.
class KAV_EXPORT idatacontainer : public ibase {
public:
    virtual bool set_data(int key, uintptr_t value) = 0;
    /// 0 when the key is absent.
    virtual uintptr_t get_data(int key) = 0;

protected:
    ~idatacontainer() = default;
};

class KAV_EXPORT iloadable : public ibase {
public:
    virtual bool load(const char* name) = 0;

protected:
    ~iloadable() = default;
};

class KAV_EXPORT motion : public imotion, public idatacontainer, public iloadable {
public:
    explicit motion(CalCoreAnimationPtr animation = CalCoreAnimationPtr());
    motion(const motion&) = delete;
    motion& operator=(const motion&) = delete;
    ~motion() override;

    void release() override;
    bool query_interface(const _Y3DGUID* iid, void** out) override;
    void set_duration(float seconds) override;
    unsigned int get_duration_ms() override;
    CalVector get_key_translation(int track, int keyframe) override;
    CalVector get_key_scale(int track, int keyframe) override;
    CalQuaternion get_key_rotation(int track, int keyframe) override;
    void set_key_translation(int track, int keyframe, const CalVector& translation) override;
    void set_key_scale(int track, int keyframe, const CalVector& scale) override;
    void set_key_rotation(int track, int keyframe, const CalQuaternion& rotation) override;
    imotion* self() override;
    bool set_data(int key, uintptr_t value) override;
    uintptr_t get_data(int key) override;
    /// Motions are loaded by the library: this loads nothing and answers true.
    bool load(const char* name) override;

    const CComString& name() const { return m_name; }
    CalCoreAnimation* animation() const { return m_animation.get(); }

private:
    CComString m_name;
    CalCoreAnimationPtr m_animation;
    std::map<int, uintptr_t> m_data;
};

class KAV_EXPORT imotionlibrary {
public:
    /// The index of the first motion named name; -1 when none is.
    virtual int find_motion(const char* name) = 0;
    /// The index of the motion loaded from the file, -1 when it cannot be opened.
    virtual int load_motion(const char* name) = 0;
    /// Drops one reference and answers the count left; at 0 the motion goes.
    virtual int release_motion(int index) = 0;
    /// Null for -1, an index past the table or a free entry.
    virtual imotion* get_motion(int index) = 0;
    virtual ~imotionlibrary() = default;
};

class KAV_EXPORT motion_library : public imotionlibrary {
public:
    motion_library() = default;
    motion_library(const motion_library&) = delete;
    motion_library& operator=(const motion_library&) = delete;
    /// Destroys every motion whatever its count.
    ~motion_library() override;

    int find_motion(const char* name) override;
    int load_motion(const char* name) override;
    int release_motion(int index) override;
    imotion* get_motion(int index) override;

    /// The motion object of an index; null for -1, past the table or a free entry.
    motion* get_item(int index);
    int size() const { return static_cast<int>(m_entries.size()); }

private:
    struct Entry {
        motion* item;
        int32_t count;
    };
    std::vector<Entry> m_entries;
};

} // namespace yarro3d
