#pragma once

// A control for the host tests: it shows itself in a child window of its
// site, keeps a text as its state, has a dispatch interface and fires the
// events of its own source interface.

#include "platform/com/atlhost.h"
#include "platform/com/connection_point.h"
#include "platform/com/oaidl.h"

#include <string>

inline constexpr CLSID CLSID_TestControl = { 0x7E3C1B10, 0x55A2, 0x4C61, { 0x8D, 0x21, 0x6B, 0x0F, 0x3A, 0x90, 0x11, 0x01 } };
inline constexpr CLSID CLSID_PlainTestControl = { 0x7E3C1B11, 0x55A2, 0x4C61, { 0x8D, 0x21, 0x6B, 0x0F, 0x3A, 0x90, 0x11, 0x01 } };
inline constexpr IID DIID_TestControlEvents = { 0x7E3C1B12, 0x55A2, 0x4C61, { 0x8D, 0x21, 0x6B, 0x0F, 0x3A, 0x90, 0x11, 0x01 } };
inline constexpr IID IID_ITestControl = { 0x7E3C1B13, 0x55A2, 0x4C61, { 0x8D, 0x21, 0x6B, 0x0F, 0x3A, 0x90, 0x11, 0x01 } };
inline constexpr GUID LIBID_TestControl = { 0x7E3C1B14, 0x55A2, 0x4C61, { 0x8D, 0x21, 0x6B, 0x0F, 0x3A, 0x90, 0x11, 0x01 } };
inline constexpr IID DIID_TestControlOther = { 0x7E3C1B15, 0x55A2, 0x4C61, { 0x8D, 0x21, 0x6B, 0x0F, 0x3A, 0x90, 0x11, 0x01 } };

inline constexpr DISPID DISPID_TEST_CLICKED = 7;
inline constexpr DISPID DISPID_TEST_LOADED = 300;

/// What a test asks the control directly.
struct ITestControl : IUnknown {
    virtual HWND window() = 0;
    virtual std::wstring state() = 0;
    /// True when the control was started empty (InitNew) rather than loaded.
    virtual bool started_empty() = 0;
    /// The host's external object as the control finds it, with a reference.
    virtual IDispatch* external() = 0;
    virtual com::ConnectionPoint& events() = 0;

protected:
    ~ITestControl() = default;
};

/// Makes controls; with class information or without.
HRESULT create_test_control(bool class_info, REFIID riid, void** object);
/// Controls alive now.
int live_test_controls();
