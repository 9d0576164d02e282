#pragma once

namespace kav {

/// The seven thread priority levels, and the answer for a priority outside them.
enum enum_thread_prior {
    thread_prior_idle = -3,
    thread_prior_lowest = -2,
    thread_prior_below_normal = -1,
    thread_prior_normal = 0,
    thread_prior_above_normal = 1,
    thread_prior_highest = 2,
    thread_prior_time_critical = 3,
    thread_prior_unknown = -100,
};

/// Sets the calling thread's priority level for the guard's lifetime and
/// restores the level that was in force before.
///
/// Levels map onto the thread's nice value, relative to the nice value the
/// process had when the library loaded: idle +19, lowest +10, below normal +5,
/// normal 0, above normal -5, highest -10, time critical -20 (clamped to the
/// range -20..19). Lowering a thread's priority is always allowed; raising it
/// needs CAP_SYS_NICE or a nice limit (RLIMIT_NICE) that allows it. When the
/// system refuses, the level is still recorded for the thread, so that
/// get_thred_prior reports what was asked for and the guards nest and restore
/// consistently.
class KAV_EXPORT thread_prior {
public:
    explicit thread_prior(enum_thread_prior level);
    thread_prior(const thread_prior&) = default;
    /// Copies the remembered level.
    thread_prior& operator=(const thread_prior&) = default;
    ~thread_prior();

    /// Sets the calling thread's level; values outside -3..3 change nothing.
    static void set_thred_prior(enum_thread_prior level);
    /// The calling thread's level: the one last set on it, otherwise the level
    /// its nice value stands for; thread_prior_unknown for any other nice value.
    static enum_thread_prior get_thred_prior();

private:
    enum_thread_prior m_previous;
};

}
