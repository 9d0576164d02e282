/*
 * Maps priority levels onto nice values of the calling thread, offset from the nice value read at
 * load. Setting a level also records it per thread, and a query returns that record before it
 * consults the system. The guard notes the old level, sets its own and puts the old one back.
 */
#include "src/rtl/thread_prior.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kav {

namespace {

constexpr int min_nice = -20;
constexpr int max_nice = 19;
constexpr int no_level = -1000;

// The nice offset of each level, from idle (-3) to time critical (3).
constexpr int nice_offsets[] = { 19, 10, 5, 0, -5, -10, -20 };

int current_nice()
{
    // A nice value of -1 is a valid answer, so only errno tells an error.
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    return errno ? 0 : nice;
}

// The nice value that "normal" stands for.
const int g_base_nice = current_nice();

thread_local int t_level = no_level;

int nice_of(int level)
{
    // From a base of 5, below normal gives 10, while idle gives 24, clamped to 19.
    return std::clamp(g_base_nice + nice_offsets[level + 3], min_nice, max_nice);
}

}

thread_prior::thread_prior(enum_thread_prior level)
    : m_previous(get_thred_prior())
{
    set_thred_prior(level);
}

thread_prior::~thread_prior()
{
    set_thred_prior(m_previous);
}

void thread_prior::set_thred_prior(enum_thread_prior level)
{
    if (level < thread_prior_idle || level > thread_prior_time_critical)
        return;
    // Refused when raising the priority without the right to; the level stays recorded.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice_of(level));
    t_level = level;
}

enum_thread_prior thread_prior::get_thred_prior()
{
    if (t_level != no_level)
        return static_cast<enum_thread_prior>(t_level);
    int nice = current_nice();
    // Clamping can give several levels one nice value; searching outwards from normal picks the
    // mildest. With base 15, nice 19 reads as below normal, not idle.
    for (int level = thread_prior_normal; level >= thread_prior_idle; --level) {
        if (nice_of(level) == nice)
            return static_cast<enum_thread_prior>(level);
    }
    for (int level = thread_prior_above_normal; level <= thread_prior_time_critical; ++level) {
        if (nice_of(level) == nice)
            return static_cast<enum_thread_prior>(level);
    }
    return thread_prior_unknown;
}

}
