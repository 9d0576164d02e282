#pragma once

#include <cstdint>

namespace zel {

/// The play state of timed media (images, animations, players), which they
/// combine with per-frame updates.
class KAV_EXPORT IPlayable {
public:
    enum player_state : std::int32_t { not_started = 0, paused = 1, playing = 2 };
    enum seek_whence : std::int32_t { seek_begin = 0, seek_current = 1, seek_end = 2 };

    /// Not started, rate 1.0, looping off.
    IPlayable() = default;
    IPlayable(const IPlayable&) = default;
    IPlayable& operator=(const IPlayable&) = default;
    virtual ~IPlayable();

    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual bool seek(std::int64_t position, seek_whence origin) = 0;
    virtual bool seek_frame(long frame) = 0;
    virtual std::int64_t position() = 0;
    virtual std::uint64_t duration() = 0;
    /// Seeks to the start and plays unless already playing.
    virtual void rewind();
    virtual long current_frame() = 0;
    virtual long total_frames() = 0;
    virtual void loop(bool on) { m_loop = on; }
    virtual void rate(double value) { m_rate = value; }

    bool loop() const { return m_loop; }
    double rate() const { return m_rate; }
    player_state state() const { return m_state; }

protected:
    player_state m_state = not_started;
    double m_rate = 1.0;
    bool m_loop = false;
};

}
