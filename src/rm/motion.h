#pragma once

#include "src/rm/render_object.h"
#include "src/rm/rotation_math.h"

namespace rm {

/// A motion as the scene manager edits it: its duration and the keyframes of
/// its tracks ("key" operations take a track and a key index).
class rmIMotion3D {
public:
    /// Takes the media's timeline duration into the engine's motion.
    virtual void update_duration() = 0;                                            // 0
    virtual void motion_reserved1() = 0;                                           // 1
    virtual void motion_reserved2() = 0;                                           // 2
    virtual int motion_reserved3() = 0;                                            // 3
    virtual rmVector key_translation(int track, int key) = 0;                      // 4
    virtual rmVector key_scale(int track, int key) = 0;                            // 5
    virtual void set_key_translation(int track, int key, const rmVector& value) = 0; // 6
    virtual void set_key_scale(int track, int key, const rmVector& value) = 0;     // 7
    virtual rmVector motion_reserved8(int track, int key) = 0;                     // 8
    virtual rmVector motion_reserved9(int track, int key) = 0;                     // 9
    virtual void motion_reserved10(int track, int key, const rmVector& value) = 0; // 10
    virtual void motion_reserved11(int track, int key, const rmVector& value) = 0; // 11
    virtual rmRotation key_rotation(int track, int key) = 0;                       // 12
    virtual rmRotation motion_reserved13(int track, int key) = 0;                  // 13
    virtual void set_key_rotation(int track, int key, const rmRotation& value) = 0; // 14
    virtual void motion_reserved15(int track, int key, const rmRotation& value) = 0; // 15

protected:
    ~rmIMotion3D() = default;
};

/// The render object of a motion media (type 0x119): a motion of the 3D
/// engine's motion library, which 3D objects play. The engine motion keeps
/// the media as its user data key 1, so that a finished action reaches the
/// media's timeline. Render thread only.
class KAV_EXPORT rmMotion final : public rmRenderObject,
                                  public rmILoadable,
                                  public rmIMotion3D,
                                  public rmIRenderObjectEntry {
public:
    explicit rmMotion(plix::plixIMediaObject* media);
    /// Gives the engine motion back to the motion library.
    ~rmMotion() override;

    rmIRenderObject* get_render_object() override { return this; }
    void notify(std::intptr_t, std::intptr_t, std::intptr_t) override { }
    rmILoadable* get_loadable() override { return this; }
    rmIMotion3D* get_motion() override { return this; }

    /// Loads the motion file the media names; false, with a log line, when it
    /// cannot be loaded.
    /// What the load makes counts in the page's budget (HeldCount): a load
    /// that passes it answers false.
    bool load() override;
    bool save(const wchar_t*) override { return false; }

    /// The engine motion's id in the motion library; -1 when not loaded.
    int motion_id() const { return m_motion; }

    void update_duration() override;
    void motion_reserved1() override { }
    void motion_reserved2() override { }
    int motion_reserved3() override { return 0; }
    rmVector key_translation(int track, int key) override;
    rmVector key_scale(int, int) override { return {}; }
    void set_key_translation(int track, int key, const rmVector& value) override;
    void set_key_scale(int, int, const rmVector&) override { }
    rmVector motion_reserved8(int, int) override { return {}; }
    rmVector motion_reserved9(int, int) override { return {}; }
    void motion_reserved10(int, int, const rmVector&) override { }
    void motion_reserved11(int, int, const rmVector&) override { }
    rmRotation key_rotation(int track, int key) override;
    rmRotation motion_reserved13(int, int) override { return {}; }
    void set_key_rotation(int track, int key, const rmRotation& value) override;
    void motion_reserved15(int, int, const rmRotation&) override { }

private:
    bool load_content();
    void release_motion();

    int m_motion = -1;
};

/// The engine motion id of a motion media's render object; -1 when the media
/// has none or it is not loaded.
KAV_EXPORT int motion_id_of(plix::plixIMediaObject* media);

/// Sets the engine motion's duration from the motion media's timeline; false,
/// doing nothing, when the engine has no motion for the id.
bool set_motion_duration(plix::plixIMediaObject* media, int motion);

}
