// ActiveX sprites over a control of the tests' own: calls by name and by
// DISPID with the type-string table, properties, events named from the
// control's type information, the script object and creation with an
// initial-state stream or an adopted window.

#include "engine_fixture.h"
#include "forwarding_device.h"

#include "platform/com/atlhost.h"
#include "platform/com/class_table.h"
#include "platform/com/objbase.h"
#include "platform/com/tests/test_control.h"
#include "platform/win32/windows.h"
#include "yarro3d/core/activex_sprite.h"
#include "yarro3d/core/guid.h"
#include "yarro3d/core/objects_library.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace yarro3d;
using namespace yarro3d_test;

namespace {

// SetUp registers this class under k_prog_id, so a sprite reaches the control through its ProgID
// alone, as a host would.
constexpr CLSID CLSID_SpriteControl
    = { 0x3A51C7E0, 0x91B4, 0x4D0E, { 0xA6, 0x2F, 0x10, 0x77, 0x5B, 0xC2, 0x3E, 0x01 } };
constexpr wchar_t k_prog_id[] = L"Yarro3DTest.SpriteControl";

// Numbered from 1 in order, so id_exec_script is 6. GetIDsOfNames hands these out and Invoke
// switches on them; any other number, such as the 999 a test uses, ends in DISP_E_MEMBERNOTFOUND.
enum : DISPID { id_record = 1, id_caption, id_fire, id_run_script, id_state, id_exec_script };

/// One argument as the control received it.
struct received {
    // The type as it arrived, with the VT_BYREF bit still set for arguments passed by reference.
    VARTYPE vt;
    // The raw eight bytes of the variant's value, or the pointer for a by-reference argument. A
    // narrower type fills only the low bytes, so tests cast down before they compare.
    LONGLONG value;
    std::wstring text;
};

/// What the control saw of its last Record call.
struct record {
    // Kept in rgvarg order, which is the reverse of call order: the last argument of the call is
    // element 0.
    std::vector<received> arguments;
    std::vector<DISPID> named;
    WORD flags = 0;
};
// Global because the class table creates the control and a test holds no sprite_control pointer to
// ask. Each Record call resets it first, so it describes only the latest one.
record g_record;
// Grows with every execScript call, unlike g_record, so SetUp has to clear it between tests.
std::vector<std::wstring> g_exec_script;

/// The tests' control: the platform tests' control (window, state stream,
/// class information, events) behind a dispatch interface of its own.
class sprite_control final : public IDispatch {
public:
    sprite_control() { create_test_control(true, IID_ITestControl, reinterpret_cast<void**>(m_inner.put())); }

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        // Everything but IUnknown and IDispatch comes from the inner control, and references on
        // such a pointer are counted there, not in m_references. This is also how the fixture's
        // inner() gets at the ITestControl behind a sprite.
        return m_inner->QueryInterface(riid, object);
    }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override
    {
        // The count is kept in a local because the member can't be read once the object has
        // deleted itself.
        const ULONG left = --m_references;
        if (!left)
            delete this;
        return left;
    }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Looks up only names[0], by exact case. An unlisted name gives DISP_E_UNKNOWNNAME, the code
    // the tests expect to come back unchanged from get_property and call.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override
    {
        static const struct {
            const wchar_t* name;
            DISPID id;
        } members[] = { { L"Record", id_record }, { L"Caption", id_caption }, { L"Fire", id_fire },
            { L"RunScript", id_run_script }, { L"State", id_state }, { L"execScript", id_exec_script } };
        for (const auto& m : members)
            if (std::wcscmp(m.name, names[0]) == 0) {
                ids[0] = m.id;
                return S_OK;
            }
        ids[0] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        switch (member) {
        case id_record:
            // Starts from an empty record so that arguments of an earlier call can't be mistaken
            // for this one's.
            g_record = {};
            g_record.flags = flags;
            for (UINT i = 0; i < p->cArgs; ++i) {
                const VARIANT& v = p->rgvarg[i];
                // Reads the widest integer member whatever the type is. The text is copied
                // separately below, because the BSTR belongs to the caller and may be gone when
                // the test looks.
                received r { v.vt, v.llVal, {} };
                if (v.vt == VT_BSTR && v.bstrVal)
                    r.text = v.bstrVal;
                // Stores the address itself, so a test can check that the control was given its
                // own variable. Going through uintptr_t keeps only as many bits as a pointer has.
                if (v.vt & VT_BYREF)
                    r.value = static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(v.byref));
                g_record.arguments.push_back(r);
            }
            // Empty for a plain method call; a property put would show DISPID_PROPERTYPUT here.
            g_record.named.assign(p->rgdispidNamedArgs, p->rgdispidNamedArgs + p->cNamedArgs);
            // The answer is a numeric string on purpose: a caller asking for VT_I4 must get the
            // number 17, which shows that the sprite converted it.
            if (result) {
                result->vt = VT_BSTR;
                result->bstrVal = SysAllocString(L"17");
            }
            return S_OK;
        case id_caption:
            // A put must carry exactly one argument, named DISPID_PROPERTYPUT and typed VT_BSTR.
            // The strict check makes a successful put proof that the sprite built the DISPPARAMS
            // in that form.
            if (flags & DISPATCH_PROPERTYPUT) {
                if (p->cArgs != 1 || p->cNamedArgs != 1 || p->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT
                    || p->rgvarg[0].vt != VT_BSTR)
                    return DISP_E_TYPEMISMATCH;
                m_caption = p->rgvarg[0].bstrVal;
                return S_OK;
            }
            // Any other flag reads the property. The caller receives a fresh BSTR and has to free
            // it.
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(m_caption.c_str());
            return S_OK;
        case id_fire: {
            // The argument is the DISPID of the event to fire. The event itself always carries one
            // VT_I4, the value 5, which is why the handler is expected to record exactly that
            // type.
            if (p->cArgs != 1 || p->rgvarg[0].vt != VT_I4)
                return DISP_E_BADPARAMCOUNT;
            VARIANT arg {};
            arg.vt = VT_I4;
            arg.lVal = 5;
            m_inner->events().fire(p->rgvarg[0].lVal, { arg });
            return S_OK;
        }
        case id_run_script: {
            // A script calling window.external.<name>(): names from the first argument, comma-separated.
            com::ComPtr<IDispatch> external = com::ComPtr<IDispatch>::adopt(m_inner->external());
            // The pointer from external() arrives already counted, and adopt takes that reference
            // over without adding one. It is null when the host offers no script object.
            if (!external)
                return E_FAIL;
            std::wstring names = p->rgvarg[0].bstrVal;
            std::wstring ids;
            size_t start = 0;
            // The comparison is <= so that the last piece, even an empty one, gets its turn. For
            // "onReady,onMove,onReady", 22 characters long, the pieces end at 7, 14 and 22; start
            // then becomes 23 and the loop stops.
            while (start <= names.size()) {
                size_t end = names.find(L',', start);
                if (end == std::wstring::npos)
                    end = names.size();
                std::wstring name = names.substr(start, end - start);
                // GetIDsOfNames wants a writable, zero-terminated string, so each piece is cut
                // into a string of its own rather than pointed to inside the list.
                LPOLESTR list[] = { name.data() };
                DISPID id = -1;
                HRESULT hr = external->GetIDsOfNames(IID_NULL, list, 1, 0, &id);
                if (FAILED(hr))
                    return hr;
                DISPPARAMS none {};
                hr = external->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
                if (FAILED(hr))
                    return hr;
                // The ids are joined as digits with no separator: 0, 1 and 0 come back as "010".
                ids += std::to_wstring(id);
                start = end + 1;
            }
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(ids.c_str());
            return S_OK;
        }
        case id_state:
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(m_inner->state().c_str());
            return S_OK;
        case id_exec_script:
            // The script is the first argument in call order, so it sits at the highest index of
            // rgvarg. A call without arguments is recorded as an empty string.
            g_exec_script.push_back(p->cArgs ? p->rgvarg[p->cArgs - 1].bstrVal : L"");
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    // Private so that only Release can destroy the control; it can't be put on the stack or
    // deleted from outside.
    ~sprite_control() = default;

    com::ComPtr<ITestControl> m_inner;
    std::wstring m_caption = L"first";
    // Starts at 1, the reference that belongs to whoever created the object.
    std::atomic<ULONG> m_references { 1 };
};

/// The host's callback: every call and event, by name.
struct recording_handler final : iactivex_handler {
    // Holds copies of the name and the types, so entries stay valid after the call that produced
    // them has returned.
    struct entry {
        std::wstring name;
        bool is_event;
        std::vector<VARTYPE> types;
    };
    std::vector<entry> calls;

    void on_invoke(const wchar_t* name, DISPPARAMS* arguments, VARIANT* result, bool is_event) override
    {
        entry e { name, is_event, {} };
        // A null argument block is taken as a call without arguments.
        for (UINT i = 0; arguments && i < arguments->cArgs; ++i)
            e.types.push_back(arguments->rgvarg[i].vt);
        calls.push_back(e);
        if (result) {
            result->vt = VT_I4;
            result->lVal = 99;
        }
    }
};

// Gives each test an engine over a forwarding device, the registered control class and a visible
// parent window. Sprites are kept in a vector so that TearDown can release them before anything
// they depend on goes away.
class ActiveXSpriteTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        device = new ForwardingDevice(make_device(64, 48));
        ASSERT_NE(root()->create_engine(device, 1), nullptr);
        // S_OK, not just success, is required: S_FALSE would mean that COM was already initialized
        // on this thread. TearDown balances the call.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        registration = std::make_unique<com::ClassRegistration>(CLSID_SpriteControl,
            &com::create_object<sprite_control>, std::initializer_list<const wchar_t*> { k_prog_id });
        WNDCLASSA wc {};
        // The window class is not unregistered, so a later test in the same process registers the
        // name again. The result is therefore not checked; the window creation below is the real
        // test.
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "Yarro3DActiveXParent";
        RegisterClassA(&wc);
        parent = CreateWindowExA(
            0, "Yarro3DActiveXParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 320, 240, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent, nullptr);
        // Taken before any sprite exists, as the baseline that TearDown compares with.
        live = live_test_controls();
        g_exec_script.clear();
    }

    void TearDown() override
    {
        // Sprites go first, while their parent window, the class registration, COM and the engine
        // are all still there.
        sprites.clear();
        if (parent)
            DestroyWindow(parent);
        // Counted only after the parent is destroyed, because the host in an adopted window can
        // keep a control alive until that window goes.
        EXPECT_EQ(live_test_controls(), live) << "every control was released";
        registration.reset();
        CoUninitialize();
        // The engine has to go before the next check: the fixture's reference must be the last one
        // left, so that releasing the device returns 0.
        yarro3d::root::instance().destroy_all();
        EXPECT_EQ(device->Release(), 0u);
        EngineTest::TearDown();
    }

    // Makes a sprite that has no control yet. The vector owns it and ends it through release(),
    // not delete; the returned pointer is borrowed and dies with its entry.
    activex_sprite* make(iactivex_handler* h)
    {
        sprites.push_back(std::unique_ptr<activex_sprite, void (*)(activex_sprite*)>(
            new activex_sprite(parent, h), [](activex_sprite* s) { s->release(); }));
        return sprites.back().get();
    }

    activex_sprite* created(iactivex_handler* h, IStream* state = nullptr)
    {
        activex_sprite* s = make(h);
        const RECT rect { 10, 10, 170, 100 };
        // The last argument is false, so the sprite makes its own window, 160 by 90, inside the
        // parent. EXPECT is used because the ASSERT macros can't be used in a function that
        // returns a value.
        EXPECT_TRUE(s->create_control(k_prog_id, state, parent, &rect, false));
        return s;
    }

    static com::ComPtr<ITestControl> inner(activex_sprite* s)
    {
        // sprite_control passes this query on, so the result is the inner control, with its
        // window, state and event connections.
        return com::ComPtr<IUnknown>(s->control()).query<ITestControl>(IID_ITestControl);
    }

    // Anything that isn't a non-null string turns into "?", so a wrong type shows up as a failed
    // comparison and not as a null read.
    static std::wstring text(const VARIANT& v) { return v.vt == VT_BSTR && v.bstrVal ? v.bstrVal : L"?"; }

    ForwardingDevice* device = nullptr;
    HWND parent = nullptr;
    int live = 0;
    recording_handler handler;
    std::unique_ptr<com::ClassRegistration> registration;
    std::vector<std::unique_ptr<activex_sprite, void (*)(activex_sprite*)>> sprites;
};

TEST_F(ActiveXSpriteTest, InvokeFillsArgumentsByTheTypeStringAndConvertsTheResult)
{
    activex_sprite* s = created(&handler);
    ASSERT_NE(s->control(), nullptr);

    // Bytes 8 and 3: a string and a 32-bit integer; the array holds the integer first.
    LONG answer = 0;
    // The type string has one byte per argument, in call order, and the values follow as variable
    // arguments. The types passed must match the bytes, since the compiler can't check them.
    s->invoke(id_record, DISPATCH_METHOD, VT_I4, &answer, "\x08\x03", L"hello", 1234);
    EXPECT_EQ(answer, 17) << "the string result converted to VT_I4";
    ASSERT_EQ(g_record.arguments.size(), 2u);
    EXPECT_EQ(g_record.arguments[0].vt, VT_I4);
    EXPECT_EQ(static_cast<LONG>(g_record.arguments[0].value), 1234);
    EXPECT_EQ(g_record.arguments[1].vt, VT_BSTR);
    EXPECT_EQ(g_record.arguments[1].text, L"hello");
    EXPECT_TRUE(g_record.named.empty());

    // 0x4B: VT_BOOL by reference, the caller's true rewritten to 0xFFFF first.
    int32_t flag = 1;
    s->invoke(id_record, DISPATCH_METHOD, VT_EMPTY, nullptr, "\x4B", &flag);
    ASSERT_EQ(g_record.arguments.size(), 1u);
    EXPECT_EQ(g_record.arguments[0].vt, VT_BOOL | VT_BYREF);
    EXPECT_EQ(g_record.arguments[0].value, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(&flag)));
    // Record never writes through the pointer, so the change from 1 to 0xFFFF, the 16-bit pattern
    // of VARIANT_TRUE, was made by the sprite.
    EXPECT_EQ(flag, 0xFFFF);

    // The other bytes, one call: each as the table stores it.
    CY money {};
    // CY counts ten-thousandths, so this is 12.3456; the control should see the scaled integer
    // unchanged.
    money.int64 = 123456;
    VARIANT whole {};
    whole.vt = VT_I2;
    whole.iVal = -7;
    s->invoke(id_record, DISPATCH_METHOD, VT_EMPTY, nullptr, "\x02\x04\x05\x06\x0B\x0C\x0E\x11\x0F", 300, 1.5, 2.25,
        &money, 5, &whole, "\xcf\xf0\xe8", 200);
    // Nine type bytes but eight values, because the last byte takes none. Reversal puts the first
    // byte's argument at a[8] and the last one's at a[0].
    ASSERT_EQ(g_record.arguments.size(), 9u);
    const auto& a = g_record.arguments; // last argument first
    EXPECT_EQ(a[8].vt, VT_I2);
    EXPECT_EQ(static_cast<SHORT>(a[8].value), 300);
    EXPECT_EQ(a[7].vt, VT_R4);
    float f = 0;
    // The recorded value is an integer image of the variant, so the float's bits are copied out; a
    // cast would convert the number instead.
    std::memcpy(&f, &a[7].value, sizeof(f));
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(a[6].vt, VT_R8);
    EXPECT_EQ(a[5].vt, VT_CY);
    EXPECT_EQ(a[5].value, 123456);
    EXPECT_EQ(a[4].vt, VT_BOOL);
    // The caller passed 5; any nonzero value has to arrive as VARIANT_TRUE, which is -1.
    EXPECT_EQ(static_cast<SHORT>(a[4].value), VARIANT_TRUE);
    EXPECT_EQ(a[3].vt, VT_I2);
    // The caller's VARIANT is passed on as it is, so the control sees its inner VT_I2 and not a
    // wrapped variant.
    EXPECT_EQ(static_cast<SHORT>(a[3].value), -7);
    EXPECT_EQ(a[2].vt, VT_BSTR);
    EXPECT_EQ(a[2].text, L"\u041f\u0440\u0438") << "narrow text read as Windows-1251";
    EXPECT_EQ(a[1].vt, VT_UI1);
    EXPECT_EQ(static_cast<BYTE>(a[1].value), 200);
    EXPECT_EQ(a[0].vt, VT_EMPTY) << "byte 15 takes nothing";

    // A put passes the named argument DISPID_PROPERTYPUT; a result as a string.
    s->invoke(id_caption, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, "\x08", L"put through invoke");
    BSTR caption = nullptr;
    // The string result is handed to the caller, who frees it below.
    s->invoke(id_caption, DISPATCH_PROPERTYGET, VT_BSTR, &caption, "");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(std::wstring(caption), L"put through invoke");
    SysFreeString(caption);
    // A failing member leaves the result as converted from empty.
    answer = 55;
    s->invoke(999, DISPATCH_METHOD, VT_I4, &answer, "");
    // The earlier 55 is overwritten, so a caller never mistakes a stale value for an answer.
    EXPECT_EQ(answer, 0);
}

TEST_F(ActiveXSpriteTest, PropertiesAndNamedCallsPassHresultsBack)
{
    activex_sprite* s = created(&handler);
    VARIANT value {};
    ASSERT_EQ(s->get_property(L"Caption", &value), S_OK);
    EXPECT_EQ(text(value), L"first");
    // Frees the string and sets the variant back to VT_EMPTY, ready for the next get.
    VariantClear(&value);

    VARIANT put {};
    put.vt = VT_BSTR;
    put.bstrVal = SysAllocString(L"second");
    ASSERT_EQ(s->put_property(L"Caption", &put), S_OK);
    EXPECT_EQ(text(put), L"second") << "the caller's value is left as it was";
    VariantClear(&put);
    ASSERT_EQ(s->get_property(L"Caption", &value), S_OK);
    EXPECT_EQ(text(value), L"second");
    VariantClear(&value);

    EXPECT_EQ(s->get_property(L"Missing", &value), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(s->get_property(nullptr, &value), E_INVALIDARG);
    EXPECT_EQ(s->put_property(L"Caption", nullptr), E_INVALIDARG);

    // call: arguments in call order reach the control last first.
    VARIANT args[2] {};
    args[0].vt = VT_I4;
    args[0].lVal = 1;
    args[1].vt = VT_BSTR;
    args[1].bstrVal = SysAllocString(L"two");
    VARIANT result {};
    ASSERT_EQ(s->call(L"Record", 2, args, &result), S_OK);
    EXPECT_EQ(text(result), L"17");
    VariantClear(&result);
    ASSERT_EQ(g_record.arguments.size(), 2u);
    // Element 0 is "two", the second argument in call order, which shows that call() reversed the
    // array for the control.
    EXPECT_EQ(g_record.arguments[0].text, L"two");
    EXPECT_EQ(g_record.arguments[1].vt, VT_I4);
    EXPECT_EQ(s->call(L"Nothing", 0, nullptr, &result), DISP_E_UNKNOWNNAME);

    // execScript on a control without a document property calls its execScript method.
    VARIANT script {};
    script.vt = VT_BSTR;
    script.bstrVal = SysAllocString(L"go()");
    EXPECT_EQ(s->call(L"execScript", 1, &script, &result), S_OK);
    ASSERT_EQ(g_exec_script.size(), 1u);
    EXPECT_EQ(g_exec_script[0], L"go()");
    VariantClear(&script);
    // The arguments remain the caller's after call() and are freed here.
    VariantClear(&args[1]);

    // A sprite on which create_control was never run has no dispatch interface to call, and it
    // reports that instead of failing in some other way.
    activex_sprite* empty = make(&handler);
    EXPECT_EQ(empty->call(L"Record", 0, nullptr, &result), E_NOINTERFACE);
    EXPECT_EQ(empty->get_property(L"Caption", &value), E_NOINTERFACE);
}

TEST_F(ActiveXSpriteTest, EventsReachTheHandlerByTheirTypeInformationNames)
{
    activex_sprite* s = created(&handler);
    EXPECT_NE(s->cookie(), 0u);
    // A nonzero cookie means that the sink was advised; the control's own count confirms that
    // there is one connection and no second.
    ASSERT_EQ(inner(s)->events().connections(), 1u);
    const struct {
        DISPID id;
        const wchar_t* name;
    } cases[] = { { DISPID_TEST_CLICKED, L"Clicked" }, { DISPID_TEST_LOADED, L"Loaded" }, { -600, L"Click" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        handler.calls.clear();
        VARIANT which {};
        which.vt = VT_I4;
        which.lVal = c.id;
        ASSERT_EQ(s->call(L"Fire", 1, &which, nullptr), S_OK);
        ASSERT_EQ(handler.calls.size(), 1u);
        EXPECT_EQ(handler.calls[0].name, c.name);
        EXPECT_TRUE(handler.calls[0].is_event);
        EXPECT_EQ(handler.calls[0].types, std::vector<VARTYPE> { VT_I4 });
    }
    // An event without a name is refused and reaches nobody.
    handler.calls.clear();
    DISPPARAMS none {};
    EXPECT_EQ(
        s->event_sink()->Invoke(42, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), E_INVALIDARG);
    EXPECT_TRUE(handler.calls.empty());

    // The sink answers only IUnknown, IDispatch and its source interface.
    const struct {
        const IID* iid;
        HRESULT expected;
    } queries[] = { { &IID_IUnknown, S_OK }, { &IID_IDispatch, S_OK }, { &DIID_TestControlEvents, S_OK },
        { &DIID_TestControlOther, E_NOINTERFACE }, { &IID_IOleWindow, E_NOINTERFACE } };
    for (const auto& q : queries) {
        void* object = nullptr;
        EXPECT_EQ(s->event_sink()->QueryInterface(*q.iid, &object), q.expected);
        EXPECT_EQ(object != nullptr, q.expected == S_OK);
    }

    // Without a handler the sink refuses every interface, so nothing is connected.
    activex_sprite* deaf = created(nullptr);
    // created() still expects success here: a refused event connection leaves the cookie at 0 but
    // doesn't fail the creation.
    EXPECT_EQ(deaf->cookie(), 0u);
    void* object = nullptr;
    EXPECT_EQ(deaf->event_sink()->QueryInterface(IID_IDispatch, &object), E_NOTIMPL);
    EXPECT_EQ(inner(deaf)->events().connections(), 0u);

    // Releasing the sprite disconnects it.
    com::ComPtr<ITestControl> kept = inner(s);
    // The front entry is s, the first sprite made. Its slot stays in the vector as an empty
    // pointer, which clear() later passes over.
    sprites.front().reset();
    EXPECT_EQ(kept->events().connections(), 0u);
}

TEST_F(ActiveXSpriteTest, TheScriptObjectNamesByFirstUseAndCallsTheHandler)
{
    activex_sprite* s = created(&handler);
    VARIANT names {};
    names.vt = VT_BSTR;
    names.bstrVal = SysAllocString(L"onReady,onMove,onReady");
    VARIANT ids {};
    ASSERT_EQ(s->call(L"RunScript", 1, &names, &ids), S_OK);
    // Ids start at 0 and follow first use: onReady is 0, onMove is 1, and the repeated onReady
    // gets 0 again.
    EXPECT_EQ(text(ids), L"010");
    VariantClear(&ids);
    VariantClear(&names);
    ASSERT_EQ(handler.calls.size(), 3u);
    EXPECT_EQ(handler.calls[0].name, L"onReady");
    EXPECT_EQ(handler.calls[1].name, L"onMove");
    EXPECT_FALSE(handler.calls[2].is_event);

    IDispatch* script = s->script_object();
    DISPPARAMS none {};
    // Only ids 0 and 1 have been handed out, so 2 is the first one without a name.
    EXPECT_EQ(script->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), E_INVALIDARG);
    void* object = nullptr;
    EXPECT_EQ(script->QueryInterface(IID_IUnknown, &object), E_NOTIMPL);
    EXPECT_EQ(script->QueryInterface(IID_IDispatch, &object), S_OK);

    // Without a handler the control's scripts reach nothing.
    activex_sprite* deaf = created(nullptr);
    LPOLESTR name[] = { const_cast<LPOLESTR>(L"x") };
    DISPID id = 0;
    EXPECT_EQ(deaf->script_object()->GetIDsOfNames(IID_NULL, name, 1, 0, &id), E_NOTIMPL);
}

TEST_F(ActiveXSpriteTest, CreationLoadsStateAdoptsTheControlWindowAndFailsCleanly)
{
    com::ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
    const std::wstring saved = L"saved state";
    ASSERT_EQ(stream->Write(saved.data(), static_cast<ULONG>(saved.size() * sizeof(wchar_t)), nullptr), S_OK);
    // Writing left the position at the end; without the rewind the control would find nothing to
    // read.
    ASSERT_EQ(stream->Seek(LARGE_INTEGER {}, STREAM_SEEK_SET, nullptr), S_OK);
    activex_sprite* s = created(&handler, stream.get());
    ASSERT_TRUE(s->has_window());
    EXPECT_FALSE(s->adopted());
    EXPECT_EQ(inner(s)->state(), saved);
    EXPECT_EQ(GetParent(inner(s)->window()), s->window());
    RECT placed {};
    s->get_rect_in_parent(&placed);
    EXPECT_EQ(placed.left, 10);
    EXPECT_EQ(placed.right, 170);
    // A null output pointer is allowed and turns the query into a plain question of whether the
    // interface is supported.
    EXPECT_TRUE(s->query_interface(&iid_iactivex, nullptr));
    EXPECT_TRUE(s->query_interface(&iid_iwindow, nullptr));

    // Adopting: the control's own window becomes the sprite's.
    HWND given = CreateWindowExA(
        0, "Yarro3DActiveXParent", "", WS_CHILD | WS_VISIBLE, 0, 0, 100, 50, parent, nullptr, nullptr, nullptr);
    activex_sprite* adopted = make(&handler);
    // With adoption the window already has its place and size, so no rectangle is given.
    ASSERT_TRUE(adopted->create_control(k_prog_id, nullptr, given, nullptr, true));
    EXPECT_TRUE(adopted->adopted());
    EXPECT_EQ(adopted->window(), inner(adopted)->window());
    EXPECT_TRUE(inner(adopted)->started_empty());

    // A ProgID nobody installed: false and no window left behind.
    std::vector<HWND> before;
    // Walks the parent's children in Z-order. Comparing the two lists catches a leftover window as
    // well as a change of order.
    for (HWND w = GetWindow(parent, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
        before.push_back(w);
    activex_sprite* missing = make(&handler);
    const RECT rect { 0, 0, 50, 50 };
    EXPECT_FALSE(missing->create_control(L"Nobody.Installed", nullptr, parent, &rect, false));
    EXPECT_FALSE(missing->has_window());
    std::vector<HWND> after;
    for (HWND w = GetWindow(parent, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
        after.push_back(w);
    EXPECT_EQ(after, before);
    // The adopting sprite is still alive here and is released only in TearDown, after its window
    // has gone.
    DestroyWindow(given);
}

TEST_F(ActiveXSpriteTest, AnAdoptedWindowOutlivingItsSpriteKeepsNoScriptObject)
{
    HWND given = CreateWindowExA(
        0, "Yarro3DActiveXParent", "", WS_CHILD | WS_VISIBLE, 0, 0, 100, 50, parent, nullptr, nullptr, nullptr);
    activex_sprite* adopted = make(&handler);
    ASSERT_TRUE(adopted->create_control(k_prog_id, nullptr, given, nullptr, true));
    com::ComPtr<ITestControl> control = inner(adopted);
    ASSERT_TRUE(control);
    com::ComPtr<IDispatch> before = com::ComPtr<IDispatch>::adopt(control->external());
    EXPECT_EQ(before.get(), adopted->script_object());
    // Must be dropped while the sprite still exists, because the script object belongs to it.
    before.reset();

    // Releases the sprite; from here on the pointer named adopted must not be used.
    sprites.pop_back();
    ASSERT_TRUE(IsWindow(given));
    // The host still sites the control, but hands out nothing of the sprite that went.
    // Not released: on failure it would be the freed sprite's.
    IDispatch* after = control->external();
    EXPECT_EQ(after, nullptr) << "the window's host kept the freed sprite's script object";
    // Gives up the test's own reference first, so that destroying the window can end the last hold
    // on the control before TearDown counts.
    control.reset();
    DestroyWindow(given);
}

} // namespace

namespace {

TEST_F(ActiveXSpriteTest, TheObjectsLibraryCreatesThemAsMembersAndHandsOutTheirCallTable)
{
    iobjectslibrary* library = get_iobjslib();
    ASSERT_NE(library, nullptr);
    const RECT rect { 5, 6, 105, 56 };
    // Only the low byte of the adopt word counts.
    iactivex* made = library->create_activex(k_prog_id, parent, &handler, &rect, 0x100);
    // 0x100 has a zero low byte, so nothing is adopted: the sprite makes its own window at the
    // given rectangle, as the checks below confirm.
    ASSERT_NE(made, nullptr);
    void* window_itf = nullptr;
    ASSERT_TRUE(made->query_interface(&iid_iwindow, &window_itf));
    auto* window = static_cast<iwindow*>(window_itf);
    EXPECT_TRUE(window->has_window());
    RECT placed {};
    window->get_rect_in_parent(&placed);
    EXPECT_EQ(placed.left, 5);
    EXPECT_EQ(placed.bottom, 56);
    VARIANT value {};
    ASSERT_EQ(made->get_property(L"Caption", &value), S_OK);
    EXPECT_EQ(text(value), L"first");
    VariantClear(&value);

    iactivex* missing = library->create_activex(L"Nobody.Installed", parent, &handler, &rect, 0);
    // A failed creation still returns an object, just one without a control. Its calls give
    // E_NOINTERFACE, and it has to be destroyed like any other.
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->get_property(L"Caption", &value), E_NOINTERFACE);
    // These objects aren't in the fixture's vector, so the test must hand them back to the library
    // before TearDown counts live controls.
    library->destroy_object(made);
    library->destroy_object(missing);
}

} // namespace
