#pragma once

// The scene manager's interface as the system calls it. The scene manager
// lives outside the system: it puts its object into slot 0 of the process
// context. Only the operations the system calls have names; the positions of
// the others are kept so that every named one stays in its place.

#include <cstdint>

namespace kav {
class kavContext;
}

namespace plix {

class plixIMediaObject;

class plixISceneManager {
public:
    virtual void load_document(const wchar_t* url) = 0;         // 0
    virtual void reserved1() = 0;                               // 1
    virtual void module_opened() = 0;                           // 2
    virtual void reserved3() = 0;                               // 3
    virtual void reserved4() = 0;                               // 4
    virtual void set_state(int state) = 0;                      // 5
    virtual void update(std::uint64_t microseconds, int* out) = 0; // 6
    virtual plixIMediaObject* get_composition_a() = 0;          // 7
    virtual plixIMediaObject* get_composition_b() = 0;          // 8
    virtual void reserved9() = 0;                               // 9
    virtual void reserved10() = 0;                              // 10
    virtual void reserved11() = 0;                              // 11
    virtual void reserved12() = 0;                              // 12
    virtual void reserved13() = 0;                              // 13
    virtual plixIMediaObject* get_composition_c() = 0;          // 14
    virtual void on_activate() = 0;                             // 15
    virtual void on_deactivate() = 0;                           // 16
    /// An event of the engine: the name, then wide texts, then a null pointer.
    virtual void report_event(const wchar_t* name, ...) = 0;    // 17
    /// An event of the resource manager ("no_found_resource" with the
    /// reference): the name, then wide texts, then a null pointer.
    virtual void report_resource_event(const wchar_t* name, ...) = 0; // 18
    virtual void module_opening() = 0;                          // 19

protected:
    ~plixISceneManager() = default;
};

/// Made once by the player after the render and sound managers; puts the
/// scene manager into slot 0 of the context. The result is not read.
extern "C" KAV_EXPORT unsigned CreateSceneManager(kav::kavContext* context);
/// Called at shutdown after the render thread ended.
extern "C" KAV_EXPORT void DestroySceneManager();

}
