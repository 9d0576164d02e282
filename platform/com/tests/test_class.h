#pragma once

// A class that the test library serves from the class table as soon as it
// is loaded, with a count of its live objects.

#include "platform/com/unknwn.h"

inline constexpr CLSID CLSID_ComTestObject = { 0x5C0D1A60, 0x2B4E, 0x4F51, { 0x9A, 0x0D, 0x3E, 0x77, 0x12, 0xC4, 0x08, 0x01 } };
inline constexpr IID IID_IComTestObject = { 0x5C0D1A61, 0x2B4E, 0x4F51, { 0x9A, 0x0D, 0x3E, 0x77, 0x12, 0xC4, 0x08, 0x01 } };

struct KAV_EXPORT IComTestObject : IUnknown {
    /// The number of this object: 1 for the first object made, and so on.
    virtual int serial() = 0;

protected:
    ~IComTestObject() = default;
};

/// How many objects of the test class are alive.
KAV_EXPORT int com_test_live_objects();
