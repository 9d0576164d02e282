/*
 * Tests windows that host an ActiveX control: creating it from the window text or on request,
 * sizing it, giving it an external object, connecting an event sink and closing it with its
 * window. SetUp registers two factories at run time, so the test ProgIDs lead through the class
 * look-up to create_test_control. Several tests end in check_hosting, which destroys the host it
 * is given. The number of live controls is read in SetUp and compared in TearDown, so a control
 * leaked by a test shows there. The last test reads a control's type information without a window.
 */
#include "platform/com/atlhost.h"
#include "platform/com/class_table.h"
#include "platform/com/dispatch.h"
#include "platform/com/objbase.h"
#include "platform/com/tests/test_control.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr wchar_t prog_id[] = L"Kavelin.TestControl";
constexpr wchar_t plain_prog_id[] = L"Kavelin.PlainTestControl";

/// A class factory over create_test_control.
class ControlFactory final : public IClassFactory {
public:
    // The flag is passed on to create_test_control. The factory built with false serves the
    // control for which the last test expects no source interface to be found.
    explicit ControlFactory(bool class_info)
        : m_class_info(class_info)
    {
    }
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!(riid == IID_IUnknown || riid == IID_IClassFactory)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IClassFactory*>(this);
        // Returns the pointer without AddRef, because this object's lifetime does not depend on a
        // count.
        return S_OK;
    }
    // Fixed answers: the factories are globals that no Release may delete, so there is nothing to
    // count.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        *object = nullptr;
        // Refused after the out pointer has been cleared, so the caller sees null together with
        // the error.
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return create_test_control(m_class_info, riid, object);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    bool m_class_info;
};

// Registered by address in SetUp, so these must outlive the registrations that TearDown revokes.
ControlFactory g_factory(true);
ControlFactory g_plain_factory(false);

// A client rectangle starts at 0,0, so it can be compared directly with the place of a child that
// fills it. For a client area of 320 by 120 both are 0, 0, 320, 120.
RECT client_of(HWND window)
{
    RECT r {};
    GetClientRect(window, &r);
    return r;
}

RECT rect_in_parent(HWND window)
{
    RECT r {};
    GetWindowRect(window, &r);
    // A null source window means screen coordinates. The rectangle is converted as two points, its
    // top-left and its bottom-right corner.
    MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

bool same(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

/// COM on the test's thread, the test control registered at run time, the
/// host classes registered and a top-level window to hold child hosts.
class AxHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        // The cookie is kept because revoking needs it. COM must already be initialised here.
        ASSERT_EQ(CoRegisterClassObject(CLSID_TestControl, &g_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie), S_OK);
        ASSERT_EQ(CoRegisterClassObject(CLSID_PlainTestControl, &g_plain_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_plain_cookie), S_OK);
        com::register_prog_id(prog_id, CLSID_TestControl);
        com::register_prog_id(plain_prog_id, CLSID_PlainTestControl);
        // Registers the AtlAxWin window classes, without which the tests could not create a host
        // by class name.
        ASSERT_TRUE(AtlAxWinInit());
        WNDCLASSEXW wc {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = L"AxHostTestFrame";
        // The result is not checked, since the class may remain from an earlier test in the
        // process. The assertion on the frame window covers a real failure.
        RegisterClassExW(&wc);
        m_frame = CreateWindowExW(0, L"AxHostTestFrame", L"frame", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr,
            nullptr, nullptr, nullptr);
        ASSERT_NE(m_frame, nullptr);
        m_live = live_test_controls();
    }

    void TearDown() override
    {
        // Null when SetUp stopped early. Destroying the frame also destroys its child hosts and
        // their controls, so it has to come before the count is compared and before COM is shut
        // down.
        if (m_frame)
            DestroyWindow(m_frame);
        EXPECT_EQ(live_test_controls(), m_live) << "every control was released";
        CoRevokeClassObject(m_cookie);
        CoRevokeClassObject(m_plain_cookie);
        CoUninitialize();
    }

    // Uses EXPECT because ASSERT returns without a value and does not compile in a function that
    // has one. After a failure the result is empty, so callers check it before use.
    static com::ComPtr<ITestControl> control_in(HWND host)
    {
        com::ComPtr<IUnknown> control;
        EXPECT_EQ(AtlAxGetControl(host, control.put()), S_OK);
        return control.query<ITestControl>(IID_ITestControl);
    }

    static com::ComPtr<IAxWinHostWindow> host_of(HWND window)
    {
        com::ComPtr<IUnknown> host;
        EXPECT_EQ(AtlAxGetHost(window, host.put()), S_OK);
        return host.query<IAxWinHostWindow>(IID_IAxWinHostWindow);
    }

    /// The control fills the host, follows its size and gets its external object.
    void check_hosting(HWND host)
    {
        com::ComPtr<ITestControl> control = control_in(host);
        ASSERT_TRUE(control);
        HWND inner = control->window();
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(GetParent(inner), host);
        // Compares with the client area, not the window size: a top-level host also has a border
        // and a caption.
        EXPECT_TRUE(same(rect_in_parent(inner), client_of(host)));

        com::ComPtr<IOleWindow> ole_window = control.query<IOleWindow>(IID_IOleWindow);
        ASSERT_TRUE(ole_window);
        HWND answered = nullptr;
        EXPECT_EQ(ole_window->GetWindow(&answered), S_OK);
        EXPECT_EQ(answered, inner);

        com::ComPtr<IAxWinHostWindow> site = host_of(host);
        ASSERT_TRUE(site);
        // external() hands its caller a reference, which adopt takes over and releases at the end
        // of the statement. Calling it bare would leak one as soon as an object is set.
        EXPECT_EQ(com::ComPtr<IDispatch>::adopt(control->external()).get(), nullptr);
        com::ComPtr<com::DispatchObject> external = com::DispatchObject::create();
        EXPECT_EQ(site->SetExternalDispatch(external.get()), S_OK);
        EXPECT_EQ(com::ComPtr<IDispatch>::adopt(control->external()).get(), static_cast<IDispatch*>(external.get()));

        const RECT before = client_of(host);
        SetWindowPos(host, nullptr, 0, 0, 320, 120, SWP_NOMOVE | SWP_NOZORDER);
        const RECT resized = client_of(host);
        // Ensures that the size really changed, otherwise the next check would pass even if the
        // control ignored resizing.
        EXPECT_FALSE(same(resized, before));
        EXPECT_TRUE(same(rect_in_parent(inner), resized));

        const int live = live_test_controls();
        // Gives up the test's own references, so that the control now lives through its host and
        // can go when the window is destroyed.
        control.reset();
        ole_window.reset();
        EXPECT_EQ(live_test_controls(), live) << "the host keeps its control";
        DestroyWindow(host);
        EXPECT_FALSE(IsWindow(inner)) << "the control was closed with its host";
        // site is still held here, so the control must be released when the window is destroyed
        // and not when the host object itself is freed.
        EXPECT_EQ(live_test_controls(), live - 1);
    }

    DWORD m_cookie = 0;
    DWORD m_plain_cookie = 0;
    HWND m_frame = nullptr;
    int m_live = 0;
};

// zel creates host windows with its own module as the instance; the host
// classes answer any module.
HINSTANCE const other_module = reinterpret_cast<HINSTANCE>(0x5000);

TEST_F(AxHost, AChildHostCreatesItsControlFromItsText)
{
    for (HINSTANCE instance : { HINSTANCE(nullptr), other_module }) {
        SCOPED_TRACE(instance ? "another module" : "no module");
        // The window text names the control to create. check_hosting destroys the window, so the
        // second pass starts with a new one.
        HWND host = CreateWindowExA(0, "AtlAxWin71", "Kavelin.TestControl",
            WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 10, 20, 200, 100, m_frame, nullptr, instance,
            nullptr);
        ASSERT_NE(host, nullptr);
        check_hosting(host);
    }
}

TEST_F(AxHost, ATopLevelHostAndAClassIdentifierText)
{
    // Here the text is a braced class identifier instead of a ProgID, and the window has no
    // parent.
    HWND host = CreateWindowExA(0, "AtlAxWinLic71", "{7E3C1B10-55A2-4C61-8D21-6B0F3A901101}", WS_OVERLAPPEDWINDOW,
        0, 0, 300, 200, nullptr, nullptr, other_module, nullptr);
    ASSERT_NE(host, nullptr);
    check_hosting(host);
}

TEST_F(AxHost, AControlThatCannotBeMadeFailsTheWindow)
{
    // An unknown ProgID, a well-formed identifier without a class, and braces around something
    // that is no identifier. For all three, window creation itself fails, so there is no window to
    // destroy.
    for (const char* text : { "Kavelin.NoSuchControl", "{7E3C1B1F-55A2-4C61-8D21-6B0F3A901101}", "{not a class}" }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(CreateWindowExA(0, "AtlAxWin71", text, WS_CHILD, 0, 0, 10, 10, m_frame, nullptr, other_module, nullptr),
            nullptr);
    }
}

TEST_F(AxHost, AnEmptyHostCreatesItsControlLaterWithOrWithoutState)
{
    HWND host = CreateWindowExA(0, "AtlAxWin71", "", WS_CHILD | WS_VISIBLE, 0, 0, 160, 90, m_frame, nullptr,
        other_module, nullptr);
    ASSERT_NE(host, nullptr);
    com::ComPtr<IUnknown> none;
    // Empty text gives a host without a control: asking for the control fails, while asking for
    // the host just below succeeds.
    EXPECT_EQ(AtlAxGetControl(host, none.put()), E_FAIL);
    com::ComPtr<IAxWinHostWindow> site = host_of(host);
    ASSERT_TRUE(site);

    com::ComPtr<IStream> stream;
    // With a null handle the stream allocates its own memory, and TRUE frees that memory with the
    // last release.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
    const std::wstring saved = L"state of the control";
    ASSERT_EQ(stream->Write(saved.data(), static_cast<ULONG>(saved.size() * sizeof(wchar_t)), nullptr), S_OK);
    // Writing leaves the position at the end, so without going back to the start the control would
    // find no state to read.
    ASSERT_EQ(stream->Seek(LARGE_INTEGER {}, STREAM_SEEK_SET, nullptr), S_OK);

    com::ComPtr<IUnknown> made;
    // IID_NULL with a null sink asks for no event connection.
    ASSERT_EQ(site->CreateControlEx(prog_id, host, stream.get(), made.put(), IID_NULL, nullptr), S_OK);
    com::ComPtr<ITestControl> control = control_in(host);
    ASSERT_TRUE(control);
    // COM identifies an object by its IUnknown pointer, so equal pointers mean that the host holds
    // the very control it returned.
    EXPECT_EQ(made.get(), control.query<IUnknown>(IID_IUnknown).get());
    EXPECT_EQ(control->state(), saved);
    EXPECT_FALSE(control->started_empty());
    EXPECT_EQ(GetParent(control->window()), host);

    // A second control replaces the first, which is closed; this one starts empty.
    HWND first = control->window();
    // The window handle was saved first, so the test can let go of the old control and still check
    // that its window has gone.
    control.reset();
    made.reset();
    ASSERT_EQ(site->CreateControl(prog_id, host, nullptr), S_OK);
    control = control_in(host);
    ASSERT_TRUE(control);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_TRUE(control->started_empty());
    EXPECT_EQ(control->state(), L"");

    // The text is neither a registered ProgID nor a braced identifier, so the error is the one for
    // a bad class string.
    EXPECT_EQ(site->CreateControl(L"Kavelin.NoSuchControl", host, nullptr), CO_E_CLASSSTRING);
    control.reset();
    site.reset();
    DestroyWindow(host);
}

TEST_F(AxHost, AnyWindowBecomesAHost)
{
    WNDCLASSEXW wc {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"AxHostTestPlain";
    RegisterClassExW(&wc);
    HWND child = CreateWindowExW(0, L"AxHostTestPlain", L"", WS_CHILD | WS_VISIBLE, 5, 5, 120, 80, m_frame, nullptr,
        nullptr, nullptr);
    HWND top = CreateWindowExW(0, L"AxHostTestPlain", L"popup", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
        nullptr, nullptr, nullptr);
    for (HWND window : { child, top }) {
        SCOPED_TRACE(window == child ? "child" : "top-level");
        ASSERT_NE(window, nullptr);
        com::ComPtr<IUnknown> container, control;
        // Attaches a host to a window of an ordinary class, which then has to behave like an
        // AtlAxWin window in check_hosting.
        ASSERT_EQ(AtlAxCreateControlEx(prog_id, window, nullptr, container.put(), control.put(), IID_NULL, nullptr), S_OK);
        EXPECT_TRUE(container.query<IAxWinHostWindow>(IID_IAxWinHostWindow));
        EXPECT_TRUE(control.query<ITestControl>(IID_ITestControl));
        // Both pointers are dropped first because check_hosting expects the live count to fall
        // when it destroys the window, which a reference held here would prevent.
        container.reset();
        control.reset();
        check_hosting(window);
    }
    HWND plain = CreateWindowExW(0, L"AxHostTestPlain", L"", WS_CHILD, 0, 0, 10, 10, m_frame, nullptr, nullptr, nullptr);
    com::ComPtr<IUnknown> control;
    // The container argument is null because the caller does not want the host back.
    EXPECT_EQ(AtlAxCreateControlEx(L"Kavelin.NoSuchControl", plain, nullptr, nullptr, control.put(), IID_NULL, nullptr),
        CO_E_CLASSSTRING);
    com::ComPtr<IUnknown> host;
    EXPECT_EQ(AtlAxGetHost(plain, host.put()), E_FAIL) << "a failed creation leaves no host behind";
    DestroyWindow(plain);
}

TEST_F(AxHost, EventsReachASinkConnectedAtCreation)
{
    std::vector<DISPID> received;
    // The callback refers to received, which is declared before the sink and therefore outlives
    // it.
    com::ComPtr<com::EventSink> sink = com::EventSink::create(DIID_TestControlEvents, [&](DISPID id, DISPPARAMS*, VARIANT*) {
        received.push_back(id);
        return S_OK;
    });
    HWND host = CreateWindowExA(0, "AtlAxWin71", "", WS_CHILD, 0, 0, 50, 50, m_frame, nullptr, nullptr, nullptr);
    com::ComPtr<IUnknown> made;
    ASSERT_EQ(host_of(host)->CreateControlEx(prog_id, host, nullptr, made.put(), DIID_TestControlEvents, sink.get()), S_OK);
    com::ComPtr<ITestControl> control = made.query<ITestControl>(IID_ITestControl);
    // Fires from the control itself, so the identifier reaches received through the connection
    // that CreateControlEx made.
    control->events().fire(DISPID_TEST_CLICKED);
    EXPECT_EQ(received, std::vector<DISPID> { DISPID_TEST_CLICKED });
    DestroyWindow(host);
    // The test still holds the control after its host has gone, which is what allows its
    // connection count to be read here.
    EXPECT_EQ(control->events().connections(), 0u) << "the host disconnects the sink with its control";
}

/// The walk a host makes to name a control's events: class information,
/// its type library, then the source interface's functions.
std::vector<std::pair<DISPID, std::wstring>> event_names(IUnknown* control, REFIID source)
{
    std::vector<std::pair<DISPID, std::wstring>> names;
    com::ComPtr<IProvideClassInfo> provider;
    EXPECT_EQ(control->QueryInterface(IID_IProvideClassInfo, provider.put_void()), S_OK);
    com::ComPtr<ITypeInfo> coclass;
    EXPECT_EQ(provider->GetClassInfo(coclass.put()), S_OK);
    com::ComPtr<ITypeLib> library;
    // The null argument means that the position of the class within the library is not wanted.
    EXPECT_EQ(coclass->GetContainingTypeLib(library.put(), nullptr), S_OK);
    com::ComPtr<ITypeInfo> events;
    EXPECT_EQ(library->GetTypeInfoOfGuid(source, events.put()), S_OK);
    TYPEATTR* attributes = nullptr;
    EXPECT_EQ(events->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->guid, source);
    EXPECT_EQ(attributes->typekind, TKIND_DISPATCH);
    for (UINT i = 0; i < attributes->cFuncs; ++i) {
        FUNCDESC* function = nullptr;
        EXPECT_EQ(events->GetFuncDesc(i, &function), S_OK);
        BSTR name = nullptr;
        UINT count = 0;
        // Room for one name is enough: the first is the function's own, and parameter names would
        // come after it.
        EXPECT_EQ(events->GetNames(function->memid, &name, 1, &count), S_OK);
        EXPECT_EQ(count, 1u);
        // The text is copied with its stored length before the string, which belongs to the
        // caller, is freed.
        names.emplace_back(function->memid, std::wstring(name, SysStringLen(name)));
        SysFreeString(name);
        events->ReleaseFuncDesc(function);
    }
    // The attributes, like the function descriptions in the loop, belong to the type information
    // and must be returned to the object that gave them out. The fields are not to be read after
    // this.
    events->ReleaseTypeAttr(attributes);
    return names;
}

TEST_F(AxHost, TheSourceInterfaceAndTheNamesOfItsEvents)
{
    com::ComPtr<IUnknown> control;
    ASSERT_EQ(CoCreateInstance(CLSID_TestControl, nullptr, CLSCTX_ALL, IID_IUnknown, control.put_void()), S_OK);
    GUID library {};
    IID source {};
    unsigned short major = 0, minor = 0;
    // Works on a bare control, with no host or window. The library, the source interface and the
    // version 2.5 all come back through the out parameters.
    ASSERT_EQ(AtlGetObjectSourceInterface(control.get(), &library, &source, &major, &minor), S_OK);
    EXPECT_EQ(library, LIBID_TestControl);
    EXPECT_EQ(source, DIID_TestControlEvents) << "the interface flagged default and source, not the other source";
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 5);
    using Names = std::vector<std::pair<DISPID, std::wstring>>;
    // The vectors are compared in order, so the functions must also be listed in this sequence in
    // the type information.
    EXPECT_EQ(event_names(control.get(), source),
        (Names { { DISPID_TEST_CLICKED, L"Clicked" }, { DISPID_TEST_LOADED, L"Loaded" }, { -600, L"Click" } }));

    com::ComPtr<IUnknown> plain;
    ASSERT_EQ(CoCreateInstance(CLSID_PlainTestControl, nullptr, CLSCTX_ALL, IID_IUnknown, plain.put_void()), S_OK);
    // Accepts any failure code, since what matters is that a control made without class
    // information gives no source interface.
    EXPECT_TRUE(FAILED(AtlGetObjectSourceInterface(plain.get(), &library, &source, &major, &minor)));
}

}
