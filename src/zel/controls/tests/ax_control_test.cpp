/*
 * Exercises the ActiveX control base end to end through PatternAx and a pattern control that
 * records what reaches it. Most controls come from make_control, which runs create on a second
 * thread while the test thread pumps messages. Tests then compare three views of the same event:
 * the facet's own state, the real windows, and the shared pattern::record(). Calls travel outward
 * through call, set and get, and inward through the external object to a callback that writes
 * g_external. The last test drives the process-wide paint redirection, which exists only while a
 * control is registered in paint_hooks.
 */
#include "src/zel/controls/tests/controls_fixture.h"

#include "platform/win32/paint_redirect.h"

#include <cstring>
#include <string>
#include <vector>

using controls_test::ControlsTest;
using controls_test::PatternAx;

namespace {

// The variant borrows the caller's characters, which have no BSTR length prefix. It must therefore
// never reach VariantClear or SysStringLen, and the text must outlive it.
plix::ML_VARIANT text(const wchar_t* value)
{
    plix::ML_VARIANT v {};
    v.vt = VT_BSTR;
    v.bstrVal = const_cast<wchar_t*>(value);
    return v;
}

// Besides passing arguments, this seeds result variables with a visible VT_I4, so a test can tell
// an output that was overwritten from one left alone.
plix::ML_VARIANT integer(std::int32_t value)
{
    plix::ML_VARIANT v {};
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

// The zeroed buffer has one byte more than the 128 passed on, so the name stays terminated, and a
// failed lookup yields an empty string.
std::string class_of(HWND window)
{
    char name[129] {};
    GetClassNameA(window, name, 128);
    return name;
}

TEST_F(ControlsTest, CreateMakesTheHostAndTakesTheControlAndItsWindow)
{
    std::shared_ptr<PatternAx> control = make_control(5, 6, 40, 30);
    HWND host = control->host_window();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(GetParent(host), main);
    EXPECT_EQ(class_of(host), "AtlAxWin71");
    // The host window's title is the prog id the control was created from.
    char title[64] {};
    GetWindowTextA(host, title, sizeof title);
    EXPECT_STREQ(title, "Kavelin.PatternControl");
    EXPECT_TRUE(control->control());
    EXPECT_EQ(control->get_window(), static_cast<void*>(pattern::record().window));
    EXPECT_EQ(GetParent(pattern::record().window), host);
    EXPECT_EQ(control->get_left(), 5);
    EXPECT_EQ(control->get_top(), 6);
    EXPECT_EQ(control->get_size(), (std::pair<long, long>(40, 30)));
    EXPECT_FALSE(control->get_visible());
    // The host never takes activation or clicks from the mouse.
    EXPECT_EQ(SendMessageW(host, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(main), 0), MA_NOACTIVATE);

    // Position changes have to reach the real window too. GetWindowRect answers in screen
    // coordinates, so the corner is converted to the main window's client area before it is
    // compared with (7, 8).
    control->set_topleft(7, 8);
    RECT placed {};
    GetWindowRect(host, &placed);
    POINT corner { placed.left, placed.top };
    ScreenToClient(main, &corner);
    EXPECT_EQ(corner.x, 7);
    EXPECT_EQ(corner.y, 8);
    control->set_visible(true);
    EXPECT_TRUE(IsWindowVisible(host));

    // The host handle was copied at the start because IsWindow still needs it here, when the
    // control no longer gives out a window or an interface.
    control->destroy();
    EXPECT_FALSE(IsWindow(host));
    EXPECT_FALSE(control->control());
    EXPECT_EQ(control->get_window(), nullptr);
}

TEST_F(ControlsTest, CreateFailsForAnUnknownProgIdAndLeavesTheFacetAlone)
{
    auto control = std::make_shared<PatternAx>("Kavelin.NoSuchControl");
    // These values differ from everything passed to create below, so a create that moved or
    // resized the facet before failing would show up.
    control->set_topleft(3, 4);
    control->set_size(10, 12);
    EXPECT_FALSE(off_gui([&] { return control->create(20, 30, 40, 50); }));
    EXPECT_EQ(control->host_window(), nullptr);
    EXPECT_EQ(control->get_left(), 3);
    EXPECT_EQ(control->get_top(), 4);
    EXPECT_EQ(control->get_size(), (std::pair<long, long>(10, 12)));
    // The 9 makes the failed call's effect visible: the result is emptied even though there is no
    // interface to call.
    plix::ML_VARIANT result = integer(9);
    EXPECT_EQ(control->call(L"Echo", 0, nullptr, &result), E_NOINTERFACE);
    EXPECT_EQ(result.vt, VT_EMPTY);
}

TEST_F(ControlsTest, CreateBelowOnePixelKeepsTheFacetSize)
{
    // One bad dimension is enough to keep the old size: 0 x 5, 5 x 0 and -1 x -1 all leave 20 x
    // 10. The control is still created and still moves, so left becomes 1.
    for (auto [w, h] : { std::pair<long, long>(0, 5), std::pair<long, long>(5, 0), std::pair<long, long>(-1, -1) }) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        auto control = std::make_shared<PatternAx>();
        control->set_size(20, 10);
        EXPECT_TRUE(off_gui([&] { return control->create(1, 2, w, h); }));
        EXPECT_NE(control->host_window(), nullptr);
        EXPECT_EQ(control->get_size(), (std::pair<long, long>(20, 10)));
        EXPECT_EQ(control->get_left(), 1);
    }
}

TEST_F(ControlsTest, CallHandsCopiesLastFirstAndReturnsTheResult)
{
    std::shared_ptr<PatternAx> control = make_control(0, 0, 20, 20);
    wchar_t word[] = L"one";
    plix::ML_VARIANT args[] = { text(word), integer(2), {} };
    // The boolean is set by hand, with -1 as the automation value for true.
    args[2].vt = VT_BOOL;
    args[2].boolVal = -1;
    // Starts at 77, so the 3 expected below can only have been written by the call.
    plix::ML_VARIANT result = integer(77);
    EXPECT_EQ(control->call(L"Echo", 3, args, &result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 3);
    {
        // The lock covers the reads of the recorded arguments, and the block releases it before
        // the next calls add to the record.
        pattern::Record& seen = pattern::record();
        std::lock_guard guard(seen.lock);
        ASSERT_EQ(seen.arguments.size(), 3u);
        // IDispatch expects arguments in reverse. The caller's order of text, 2, true therefore
        // arrives as true, 2, text: index 0 goes to 2, 1 stays, and 2 goes to 0.
        EXPECT_EQ(seen.arguments[0].vt, VT_BOOL);
        EXPECT_EQ(seen.arguments[1].vt, VT_I4);
        EXPECT_EQ(seen.arguments[1].lVal, 2);
        ASSERT_EQ(seen.arguments[2].vt, VT_BSTR);
        EXPECT_STREQ(seen.arguments[2].bstrVal, L"one");
        // A fresh OLE string, not the caller's text.
        EXPECT_NE(seen.argument_strings[2], word);
        // SysStringLen reads the length stored in front of a BSTR. A plain character array has
        // none, so 3 confirms a properly allocated string.
        EXPECT_EQ(SysStringLen(seen.arguments[2].bstrVal), 3u);
        EXPECT_EQ(seen.flags.back(), DISPATCH_METHOD);
    }
    EXPECT_STREQ(word, L"one");

    // No arguments and no result still call.
    EXPECT_EQ(control->call(L"Echo", 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(pattern::record().members.size(), 2u);

    // Two different failures pass through unchanged: an error returned by a member that exists,
    // and a name the control cannot resolve.
    EXPECT_EQ(control->call(L"Fail", 0, nullptr, &result), pattern::PATTERN_E_FAILED);
    EXPECT_EQ(control->call(L"NoSuchMethod", 0, nullptr, &result), DISP_E_UNKNOWNNAME);
}

TEST_F(ControlsTest, PropertiesAreWrittenAndRead)
{
    std::shared_ptr<PatternAx> control = make_control(0, 0, 20, 20);
    wchar_t value[] = L"hello";
    plix::ML_VARIANT put = text(value);
    EXPECT_EQ(control->set(L"Value", &put), S_OK);
    plix::ML_VARIANT read = integer(5);
    EXPECT_EQ(control->get(L"Value", &read), S_OK);
    ASSERT_EQ(read.vt, VT_BSTR);
    EXPECT_STREQ(read.bstrVal, L"hello");
    EXPECT_NE(read.bstrVal, value);
    // The string read back belongs to the caller, who must free it. The cast relies on ML_VARIANT
    // having the same layout as VARIANT.
    VariantClear(reinterpret_cast<VARIANT*>(&read));
    const std::vector<WORD> flags = pattern::record().flags;
    EXPECT_EQ(flags, (std::vector<WORD> { DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYGET }));

    plix::ML_VARIANT number = integer(12);
    EXPECT_EQ(control->set(L"NoSuchProperty", &number), DISP_E_UNKNOWNNAME);
}

TEST_F(ControlsTest, AControlWithoutDispatchAnswersNoInterface)
{
    // This control can be created and hosted like the other, but it offers no dispatch interface,
    // so every access by name has to fail.
    std::shared_ptr<PatternAx> control = make_control(0, 0, 20, 20, "Kavelin.PatternControl.Plain");
    EXPECT_TRUE(control->control());
    plix::ML_VARIANT result = integer(1);
    EXPECT_EQ(control->call(L"Echo", 0, nullptr, &result), E_NOINTERFACE);
    EXPECT_EQ(result.vt, VT_EMPTY);
    plix::ML_VARIANT value = integer(1);
    EXPECT_EQ(control->set(L"Value", &value), E_NOINTERFACE);
    EXPECT_EQ(control->get(L"Value", &value), E_NOINTERFACE);
    // A failed get leaves its output untouched, unlike a failed call, which empties the result as
    // checked above.
    EXPECT_EQ(value.vt, VT_I4);
}

// The last field starts as a non-null pointer, so a null handed over by the external object
// differs from a callback that never ran.
struct ExternalCall {
    void* context = nullptr;
    std::wstring name;
    std::uint32_t count = 0;
    plix::ML_VARIANT* arguments = nullptr;
    plix::ML_VARIANT* result = nullptr;
    void* last = reinterpret_cast<void*>(1);
    int calls = 0;
};
ExternalCall g_external;

// Registered as an untyped pointer, so the compiler cannot check this signature; a change to the
// callback's parameters must be repeated here by hand.
void external_callback(void* context, const wchar_t* name, std::uint32_t count, plix::ML_VARIANT* arguments,
    plix::ML_VARIANT* result, void* last)
{
    // The old count is read before the assignment replaces the record, so calls keeps adding up
    // while the other fields hold just the latest call. The name is copied, but arguments and
    // result remain borrowed pointers.
    g_external = ExternalCall { context, name, count, arguments, result, last, g_external.calls + 1 };
}

TEST_F(ControlsTest, TheExternalObjectNamesMembersAndForwardsCalls)
{
    PatternAx control;
    zel::ax::axExternal& external = control.external();
    auto id_of = [&](const wchar_t* name) {
        auto* names = const_cast<LPOLESTR>(name);
        // A start value of -7 exposes a lookup that reports success without writing an id.
        DISPID id = -7;
        EXPECT_EQ(external.GetIDsOfNames(IID_NULL, &names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        return id;
    };
    // Ids are handed out from 0 in the order names are first seen, and matching is case-sensitive:
    // "notify" keeps 0 when asked again, "Notify" becomes 1 and "other" 2.
    EXPECT_EQ(id_of(L"notify"), 0);
    EXPECT_EQ(id_of(L"notify"), 0);
    EXPECT_EQ(id_of(L"Notify"), 1);
    EXPECT_EQ(id_of(L"other"), 2);

    void* object = nullptr;
    EXPECT_EQ(external.QueryInterface(IID_IDispatch, &object), S_OK);
    EXPECT_EQ(object, static_cast<IDispatch*>(&external));
    EXPECT_EQ(external.QueryInterface(IID_IUnknown, &object), E_NOTIMPL);
    UINT count = 9;
    EXPECT_EQ(external.GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);

    // Laid out as a dispatch caller would, last argument first, so "first" sits at index 1.
    VARIANT arguments[2];
    VariantInit(&arguments[0]);
    arguments[0].vt = VT_I4;
    arguments[0].lVal = 2;
    arguments[1].vt = VT_BSTR;
    arguments[1].bstrVal = SysAllocString(L"first");
    DISPPARAMS parameters { arguments, nullptr, 2, 0 };
    VARIANT result;
    VariantInit(&result);

    g_external = {};
    // Ids 0 to 2 were given out above, so 3 is the first invalid one. A known id without a
    // callback succeeds quietly.
    EXPECT_EQ(external.Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &parameters, &result, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(external.Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &parameters, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(g_external.calls, 0);
    int context = 0;
    // A callback registered with a null context is not called either, and Invoke still answers
    // S_OK.
    control.reg_external_callback(nullptr, reinterpret_cast<void*>(&external_callback));
    EXPECT_EQ(external.Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &parameters, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(g_external.calls, 0);
    control.reg_external_callback(&context, reinterpret_cast<void*>(&external_callback));
    EXPECT_EQ(external.Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &parameters, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(g_external.calls, 1);
    EXPECT_EQ(g_external.context, &context);
    EXPECT_EQ(g_external.name, L"Notify");
    EXPECT_EQ(g_external.count, 2u);
    // Last argument first, as the control passed them.
    EXPECT_EQ(static_cast<void*>(g_external.arguments), static_cast<void*>(arguments));
    EXPECT_EQ(g_external.arguments[1].vt, VT_BSTR);
    // Arguments and result are the caller's own storage, not copies, so whatever the callback
    // writes into the result lands directly in the caller's variable.
    EXPECT_EQ(static_cast<void*>(g_external.result), static_cast<void*>(&result));
    EXPECT_EQ(g_external.last, nullptr);
    VariantClear(&arguments[1]);
}

TEST_F(ControlsTest, ScriptsInTheControlReachTheExternalCallback)
{
    std::shared_ptr<PatternAx> control = make_control(0, 0, 20, 20);
    int context = 0;
    control->reg_external_callback(&context, reinterpret_cast<void*>(&external_callback));
    g_external = {};
    wchar_t member[] = L"fromScript";
    // Script uses its first argument as the member name and forwards the rest, so two arguments
    // here become a call to fromScript with a count of 1.
    plix::ML_VARIANT args[] = { text(member), integer(5) };
    EXPECT_EQ(control->call(L"Script", 2, args, nullptr), S_OK);
    EXPECT_EQ(g_external.calls, 1);
    EXPECT_EQ(g_external.name, L"fromScript");
    EXPECT_EQ(g_external.count, 1u);
}

TEST_F(ControlsTest, PaintingIsInterceptedOnlyWhileABrowserIsRegistered)
{
    std::shared_ptr<PatternAx> first = make_control(0, 0, 16, 8);
    HWND first_inner = static_cast<HWND>(first->get_window());
    // Placed at y = 20, below the first control's 8 rows, so neither window covers the other.
    std::shared_ptr<PatternAx> second = make_control(0, 20, 16, 8);
    HWND second_inner = static_cast<HWND>(second->get_window());
    ASSERT_NE(first_inner, nullptr);
    ASSERT_NE(second_inner, nullptr);
    ASSERT_NE(first_inner, second_inner);
    ASSERT_EQ(win32::painting_redirected(), nullptr);

    // The kind must be read before EndPaint, after which the DC is no longer valid. OBJ_DC means a
    // window's own DC, OBJ_MEMDC a memory capture.
    auto paint_kind = [](HWND window) {
        PAINTSTRUCT paint {};
        HDC dc = BeginPaint(window, &paint);
        const DWORD kind = GetObjectType(dc);
        EndPaint(window, &paint);
        return kind;
    };
    EXPECT_EQ(paint_kind(second_inner), static_cast<DWORD>(OBJ_DC));

    zel::ax::paint_hooks::add(first.get());
    zel::ax::paint_hooks::add(second.get());
    EXPECT_EQ(zel::ax::paint_hooks::count(), 2);
    // Removing one of two registrations must not end the redirection for the other: the count
    // falls from 2 to 1 and only the first window returns to ordinary painting.
    zel::ax::paint_hooks::remove(first.get());
    ASSERT_NE(win32::painting_redirected(), nullptr);
    EXPECT_EQ(paint_kind(first_inner), static_cast<DWORD>(OBJ_DC));

    // The second still paints into its capture, never on screen.
    InvalidateRect(second_inner, nullptr, FALSE);
    PAINTSTRUCT paint {};
    HDC dc = BeginPaint(second_inner, &paint);
    EXPECT_EQ(GetObjectType(dc), static_cast<DWORD>(OBJ_MEMDC));
    EXPECT_EQ(paint.rcPaint.right, 16);
    EXPECT_EQ(paint.rcPaint.bottom, 8);
    RECT update {};
    // The redirected BeginPaint has to validate the window as the real one does; otherwise the
    // update region would remain and paint messages would keep coming.
    EXPECT_FALSE(GetUpdateRect(second_inner, &update, FALSE));
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    // Right and bottom are exclusive, so the last filled pixel is (15, 7), the one checked in the
    // capture below.
    const RECT all { 0, 0, 16, 8 };
    FillRect(dc, &all, green);
    DeleteObject(green);
    // A picture counts as ready only once EndPaint has closed it, so a half-drawn capture is not
    // offered.
    EXPECT_FALSE(second->picture_ready());
    EXPECT_TRUE(EndPaint(second_inner, &paint));
    EXPECT_TRUE(second->picture_ready());
    EXPECT_EQ(GetPixel(second->capture_dc(), 15, 7), RGB(0, 255, 0));
    // GetDCEx and ScrollDC are refused for a captured window, while GetDC still returns something
    // that ReleaseDC accepts.
    EXPECT_EQ(GetDCEx(second_inner, nullptr, 0), nullptr);
    HDC window_dc = GetDC(second_inner);
    RECT scrolled {};
    EXPECT_FALSE(ScrollDC(window_dc, 0, 2, nullptr, nullptr, nullptr, &scrolled));
    EXPECT_EQ(ReleaseDC(second_inner, window_dc), 1);
    // Other windows keep the stand-in's own painting.
    window_dc = GetDCEx(first_inner, nullptr, 0);
    EXPECT_EQ(GetObjectType(window_dc), static_cast<DWORD>(OBJ_DC));
    EXPECT_TRUE(ScrollDC(window_dc, 0, 2, nullptr, nullptr, nullptr, &scrolled));
    EXPECT_EQ(ReleaseDC(first_inner, window_dc), 1);

    // Destroying the last registered control removes the interception.
    second.reset();
    // The first control was already removed by hand, so releasing the second takes the count from
    // 1 to 0.
    EXPECT_EQ(zel::ax::paint_hooks::count(), 0);
    EXPECT_EQ(win32::painting_redirected(), nullptr);
}

}
