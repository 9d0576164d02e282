#pragma once

// A control for the windowed-control tests, registered at run time under two
// ProgIDs: "Kavelin.PatternControl" with a dispatch interface and
// "Kavelin.PatternControl.Plain" without one. In place it makes an inner
// window of the class "KavPatternWindow"; it draws its pattern (the left half
// in its colour, the right half blue) through IViewObject::Draw and, in its
// window's own WM_PAINT, into BeginPaint's DC. Its dispatch interface:
//   Echo(...)      records the arguments, answers their count (VT_I4)
//   Fail()         answers PATTERN_E_FAILED
//   Value          a property of any type
//   Repaint(rgb)   takes the colour as its left half and repaints its window at once
//   Script(name, argument)  calls the member of its site's external object with the argument

#include "platform/com/oaidl.h"
#include "platform/com/oleidl.h"

#include <mutex>
#include <string>
#include <vector>

namespace pattern {

inline constexpr char window_class[] = "KavPatternWindow";
inline constexpr HRESULT PATTERN_E_FAILED = static_cast<HRESULT>(0x80040123);
inline constexpr COLORREF right_colour = RGB(0, 0, 255);

/// What the controls saw, shared by all of them.
struct Record {
    std::mutex lock;
    std::vector<std::wstring> members;
    /// The arguments of the last Echo, as the control received them (last first).
    std::vector<VARIANT> arguments;
    std::vector<BSTR> argument_strings;
    std::vector<WORD> flags;
    COLORREF colour = RGB(255, 0, 0);
    HWND window = nullptr;
    int window_paints = 0;
    void clear();
};

Record& record();

/// Registers both classes and their ProgIDs; undone by unregister_classes.
void register_classes();
void unregister_classes();

}
