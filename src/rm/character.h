#pragma once

#include "src/rm/object3d.h"
#include "yarro3d/core/interfaces.h"

namespace yarro3d {
class icharacter;
}

namespace rm {

/// What the scene manager asks of a character: speech, walking to points,
/// looking, its face and its idle motions. Vectors are three doubles.
class rmICharacter {
public:
    /// Stops the current speech and starts the sound media; false for a null
    /// media or one that cannot be spoken.
    virtual bool say(plix::plixIMediaObject* sound, std::intptr_t unused) = 0;                    // 0
    /// Walks to the target, then faces the direction point or the media's
    /// object; false without a character.
    virtual bool move_to(const rmVector* target, const rmVector* direction, plix::plixIMediaObject* face) = 0; // 1
    virtual bool character_reserved2(std::intptr_t, std::intptr_t, std::intptr_t) = 0;          // 2
    virtual bool character_reserved3(std::intptr_t) = 0;                                         // 3
    /// Turns on the spot towards the point; false without a character.
    virtual bool move_to_point(const rmVector* point) = 0;                                        // 4
    /// Turns at once to face the media's object; true for a null media, false
    /// for a media without render object.
    virtual bool look_at_object(plix::plixIMediaObject* media) = 0;                               // 5
    /// Head and eyes turn to the point.
    virtual bool look_at_point(const rmVector* point, int mode, double value) = 0;                // 6
    /// Head and eyes follow the media's object (a 3D object, character or
    /// camera); a null media ends the looking.
    virtual bool look_at(plix::plixIMediaObject* media, int mode, double value) = 0;              // 7
    /// The face shows the visemes the media names.
    virtual void visemes_changed() = 0;                                                           // 8
    /// The idle motions become those the media lists.
    virtual void idle_changed() = 0;                                                              // 9

protected:
    ~rmICharacter() = default;
};

/// The render object of a character media (type 0x211A): a 3D object of the
/// engine that walks and turns with the media's named walk motions, follows
/// paths, looks at points and objects, speaks sound media with its face and
/// plays idle motions. Render thread only.
class KAV_EXPORT rmCharacter final : public rm3DObject, public rmICharacter {
public:
    /// The walk motions' names, by the index they are registered under.
    static constexpr int walk_motion_count = 15;
    static const char* const walk_motion_names[walk_motion_count];

    explicit rmCharacter(plix::plixIMediaObject* media);
    /// The current speech is not stopped.
    ~rmCharacter() override;

    rmICharacter* get_character() override { return this; }

    /// The engine character; null before the first load.
    yarro3d::icharacter* character() const { return m_character; }
    plix::plixIMediaObject* current_speech() const { return m_speech; }

    /// A path media makes the character walk its spline from the start; null
    /// makes it leave its path.
    void set_path_media(plix::plixIMediaObject* path, std::intptr_t unused) override;
    void reserved24(std::intptr_t) override { }
    void set_speed(float speed) override;
    /// The progress along the path, 0 to 100.
    float progress() override;

    bool element_reserved7() override;
    bool element_reserved8() override;

    bool say(plix::plixIMediaObject* sound, std::intptr_t unused) override;
    bool move_to(const rmVector* target, const rmVector* direction, plix::plixIMediaObject* face) override;
    bool character_reserved2(std::intptr_t, std::intptr_t, std::intptr_t) override { return false; }
    bool character_reserved3(std::intptr_t) override { return true; }
    bool move_to_point(const rmVector* point) override;
    bool look_at_object(plix::plixIMediaObject* media) override;
    bool look_at_point(const rmVector* point, int mode, double value) override;
    bool look_at(plix::plixIMediaObject* media, int mode, double value) override;
    void visemes_changed() override;
    void idle_changed() override;

    /// The end of a speech whose player reached its end, then the 3D object's notification.
    void engine_notification(std::intptr_t first, std::intptr_t second) override;

    /// The walk controller's codes: 1 (a walk ended) starts the marks again
    /// and tells the media; 0x1000000 (a turn ended) tells the media.
    void walk_notification(int code);

protected:
    yarro3d::iloadable* create_engine_object(yarro3d::iobjectslibrary* objects) override;
    const char* kind_name() const override { return "Character"; }
    void engine_object_made(yarro3d::iloadable* created) override;
    bool plugins_first() const override { return true; }
    /// Registers the walk motions and shows the visemes.
    void loaded_into_scene() override;

private:
    /// The walk controller's listener.
    class WalkCallback final : public yarro3d::imessage_handler {
    public:
        explicit WalkCallback(rmCharacter& owner) : m_owner(owner) { }
        bool handle_message(int first, int code, int second) override;

    private:
        rmCharacter& m_owner;
    };

    void set_up_walk_motions();

    WalkCallback m_walk_callback { *this };
    yarro3d::icharacter* m_character = nullptr;
    plix::plixIMediaObject* m_speech = nullptr;
};

}
