#pragma once

#include "src/rtl/lockable.h"
#include "src/rtl/thread.h"

#include <list>
#include <memory>
#include <string>

namespace kav {

class ThreadOfControl;

/// The process-wide registry of active objects, in the order they were registered.
/// Lookups return shared pointers, so that a found object stays alive.
class KAV_EXPORT ThreadOfControlMng {
public:
    ThreadOfControlMng(const ThreadOfControlMng&) = delete;
    ThreadOfControlMng& operator=(const ThreadOfControlMng&) = delete;

    void add(std::shared_ptr<ThreadOfControl> object);
    /// Erases the first entry that points to the object, if any.
    void remove(ThreadOfControl* object);
    /// The first registered object with that name, id or worker thread; empty when none.
    std::shared_ptr<ThreadOfControl> get(const std::string& name);
    std::shared_ptr<ThreadOfControl> get(unsigned long id);
    std::shared_ptr<ThreadOfControl> get(const kav::thread& thread);
    /// Does nothing: each registered object is ended by its owner (or ends by itself).
    void terminate_all();

private:
    friend KAV_EXPORT ThreadOfControlMng& get_ThreadOfControlMng();
    ThreadOfControlMng() = default;
    ~ThreadOfControlMng() = default;

    template <class Match>
    std::shared_ptr<ThreadOfControl> find(Match match);

    lockable<kav::mutex> m_lock;
    std::list<std::shared_ptr<ThreadOfControl>> m_objects;
};

/// The registry, made at the first call. It lives until the process ends:
/// workers may still run while static objects are destroyed at exit.
KAV_EXPORT ThreadOfControlMng& get_ThreadOfControlMng();

}
