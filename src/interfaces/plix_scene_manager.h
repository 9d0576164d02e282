#pragma once

// The scene manager's interface as the system calls it. The scene manager
// lives outside the system: it puts its object into slot 0 of the process
// context. Only the operations the system calls have names; the positions of
// the others are kept so that every named one stays in its place.

#include <cstddef>
#include <cstdint>

namespace kav {
class kavContext;
}

namespace plix {

class plixIMediaObject;

/// The scene manager's value: 16 bytes laid out as the platform's VARIANT, a
/// type code (the OLE VARTYPE codes: 3 a 32-bit integer, 8 a string, 9 a
/// dispatch pointer, 11 a boolean of -1 or 0...), three reserved words and the
/// value at byte 8. A string passed in is a NUL-ended wide text of the caller.
struct ML_VARIANT {
    std::uint16_t vt;
    std::uint16_t reserved1;
    std::uint16_t reserved2;
    std::uint16_t reserved3;
    union {
        std::int64_t llVal;
        std::int32_t lVal;
        std::int16_t iVal;
        std::int16_t boolVal;
        std::int32_t scode;
        float fltVal;
        double dblVal;
        wchar_t* bstrVal;
        void* pdispVal;
        void* punkVal;
        void* byref;
    };
};
static_assert(sizeof(ML_VARIANT) == 16);
static_assert(offsetof(ML_VARIANT, vt) == 0);
static_assert(offsetof(ML_VARIANT, lVal) == 8);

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
