/*
 * Exercises the automation layer from the bottom up: strings, variants and their conversions, then
 * dispatch calls, connection points and the memory stream. Small builders make variants and one
 * function renders them as text, so a single table can compare results of different types. Tests
 * that create the COM test object initialise COM first and compare the number of live objects
 * before and after, which exposes a lost or surplus reference. Variants that own a string or an
 * object are cleared by the test that made them.
 */
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/com/objbase.h"
#include "platform/com/tests/test_class.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>

namespace {

// The layout is checked at compile time, so a reordered or resized field stops the build instead
// of shifting values between caller and callee.
static_assert(sizeof(VARIANT) == 16);
static_assert(offsetof(VARIANT, vt) == 0);
static_assert(offsetof(VARIANT, wReserved1) == 2);
static_assert(offsetof(VARIANT, wReserved3) == 6);
static_assert(offsetof(VARIANT, lVal) == 8);
static_assert(offsetof(VARIANT, dblVal) == 8);
static_assert(offsetof(VARIANT, bstrVal) == 8);
static_assert(sizeof(CY) == 8);
// Two 8-byte pointers and two 4-byte counts make 24, so this holds for 64-bit pointers.
static_assert(sizeof(DISPPARAMS) == 24);

// Builds from the stored length rather than up to the first NUL, so comparisons also see what
// follows an embedded NUL.
std::wstring text(BSTR s)
{
    return std::wstring(s, SysStringLen(s));
}

TEST(Bstr, LengthsCountEmbeddedNuls)
{
    const wchar_t with_nul[] = { L'a', L'\0', L'b', L'c' };
    BSTR s = SysAllocStringLen(with_nul, 4);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 4u);
    // The terminator sits at the index equal to the length and is not counted in it.
    EXPECT_EQ(s[4], L'\0');
    EXPECT_EQ(text(s), std::wstring(with_nul, 4));
    SysFreeString(s);

    BSTR zeros = SysAllocStringLen(nullptr, 3);
    EXPECT_EQ(SysStringLen(zeros), 3u);
    EXPECT_EQ(zeros[0], L'\0');
    SysFreeString(zeros);
    BSTR plain = SysAllocString(L"abc");
    EXPECT_EQ(SysStringLen(plain), 3u);
    SysFreeString(plain);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(Variant, CopyDuplicatesStringsAndCountsObjectsClearFreesThem)
{
    const wchar_t with_nul[] = { L'x', L'\0', L'y' };
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocStringLen(with_nul, 3);
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    // The pointers must differ because each variant frees its own string; a shared one would be
    // freed twice.
    EXPECT_NE(copy.bstrVal, source.bstrVal);
    EXPECT_EQ(text(copy.bstrVal), std::wstring(with_nul, 3));
    // Copying over a string frees it first.
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    // The source goes first while the copy still holds its string, so the two clears also show
    // that neither depends on the other.
    EXPECT_EQ(VariantClear(&source), S_OK);
    EXPECT_EQ(source.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&copy), S_OK);

    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // Taken as a baseline, so the checks below measure only the object made here.
    const int live = com_test_live_objects();
    VARIANT object;
    VariantInit(&object);
    object.vt = VT_UNKNOWN;
    ASSERT_EQ(CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object.punkVal)), S_OK);
    VARIANT second;
    VariantInit(&second);
    ASSERT_EQ(VariantCopy(&second, &object), S_OK);
    // Unlike strings, objects are shared: both variants hold the same pointer, each with its own
    // reference.
    EXPECT_EQ(second.punkVal, object.punkVal);
    VariantClear(&object);
    EXPECT_EQ(com_test_live_objects(), live + 1) << "the copy holds its own reference";
    VariantClear(&second);
    EXPECT_EQ(com_test_live_objects(), live);
    CoUninitialize();

    // A value by reference is neither freed nor copied deeply.
    BSTR owned = SysAllocString(L"owned");
    VARIANT by_reference;
    VariantInit(&by_reference);
    by_reference.vt = VT_BSTR | VT_BYREF;
    by_reference.pbstrVal = &owned;
    ASSERT_EQ(VariantCopy(&copy, &by_reference), S_OK);
    EXPECT_EQ(copy.pbstrVal, &owned);
    EXPECT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(VariantClear(&by_reference), S_OK);
    EXPECT_EQ(text(owned), L"owned");
    SysFreeString(owned);

    VARIANT bad;
    // No VARENUM member has the value 0x7F, so both calls must refuse it by its type word alone;
    // the value itself is never set.
    bad.vt = 0x7F;
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantCopy(&copy, &bad), DISP_E_BADVARTYPE);
}

// Zeroes all eight value bytes through the widest integer member, so a builder that then sets a
// narrower member leaves no stray bytes beside it.
VARIANT make(VARTYPE type)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = type;
    v.llVal = 0;
    return v;
}
VARIANT i4(LONG value)
{
    VARIANT v = make(VT_I4);
    v.lVal = value;
    return v;
}
VARIANT r8(double value)
{
    VARIANT v = make(VT_R8);
    v.dblVal = value;
    return v;
}
// The variant owns the new string, so whoever receives it must clear it or convert it in place to
// a type that owns nothing.
VARIANT bstr(const wchar_t* value)
{
    VARIANT v = make(VT_BSTR);
    v.bstrVal = SysAllocString(value);
    return v;
}
// True is stored as -1, not 1, which is why the table expects -1 when a boolean becomes a number.
VARIANT boolean(bool value)
{
    VARIANT v = make(VT_BOOL);
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}
// Takes the raw scaled count, so 12345 stands for 1.2345.
VARIANT cy(LONGLONG ten_thousandths)
{
    VARIANT v = make(VT_CY);
    v.cyVal.int64 = ten_thousandths;
    return v;
}
// Counts days from 12/30/1899, with the time of day as the fraction. 3.75 is three days later,
// 1/2/1900, plus 0.75 of 24 hours, which is 6 PM.
VARIANT date(double days)
{
    VARIANT v = make(VT_DATE);
    v.date = days;
    return v;
}
VARIANT error(SCODE code)
{
    VARIANT v = make(VT_ERROR);
    v.scode = code;
    return v;
}

/// The converted value as text, for comparing across types.
std::wstring shown(const VARIANT& v)
{
    // Units and quotes keep types apart in the text: a currency of 5 reads 5cy, a string reads '5'
    // and an integer reads 5.
    switch (v.vt) {
    case VT_UI1: return std::to_wstring(v.bVal);
    case VT_I2: return std::to_wstring(v.iVal);
    case VT_I4: return std::to_wstring(v.lVal);
    case VT_R4: return std::to_wstring(v.fltVal);
    case VT_R8: return std::to_wstring(v.dblVal);
    case VT_CY: return std::to_wstring(v.cyVal.int64) + L"cy";
    case VT_DATE: return std::to_wstring(v.date) + L"d";
    // A boolean other than -1 or 0 shows as a question mark, so a conversion that stored 1 for
    // true would fail its case.
    case VT_BOOL: return v.boolVal == VARIANT_TRUE ? L"true" : v.boolVal == VARIANT_FALSE ? L"false" : L"?";
    case VT_ERROR: return L"error " + std::to_wstring(v.scode);
    case VT_BSTR: return L"'" + text(v.bstrVal) + L"'";
    // Types without a rendering, such as VT_EMPTY and VT_NULL, show their number, which is enough
    // to name the source in a trace.
    default: return L"type " + std::to_wstring(v.vt);
    }
}

TEST(Variant, ChangeTypeToEveryResultType)
{
    // The expected value is the text that the rendering function gives for the result; rows that
    // expect a failure leave it empty because it is not compared.
    struct Case {
        VARIANT from;
        VARTYPE to;
        HRESULT result;
        std::wstring value;
    };
    // Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. Currency
    // rounds too, so 15000 (1.5) gives 2 and 12345 (1.2345) gives 1, while 1.23456 becomes 12346
    // ten-thousandths. Overflow means a number outside the target's range, such as 256 or -1 for
    // an unsigned byte; a mismatch means that the source has no such form, as with text that is
    // only partly a number. Blanks around a number are accepted, but an empty string is not zero,
    // although an empty variant is.
    Case cases[] = {
        { i4(200), VT_UI1, S_OK, L"200" },
        { i4(256), VT_UI1, DISP_E_OVERFLOW, L"" },
        { i4(-1), VT_UI1, DISP_E_OVERFLOW, L"" },
        { r8(2.5), VT_I2, S_OK, L"2" },
        { r8(3.5), VT_I2, S_OK, L"4" },
        { r8(-2.5), VT_I4, S_OK, L"-2" },
        { i4(40000), VT_I2, DISP_E_OVERFLOW, L"" },
        { bstr(L" 123 "), VT_I4, S_OK, L"123" },
        { bstr(L"12abc"), VT_I4, DISP_E_TYPEMISMATCH, L"" },
        { bstr(L""), VT_I4, DISP_E_TYPEMISMATCH, L"" },
        { boolean(true), VT_I4, S_OK, L"-1" },
        { make(VT_EMPTY), VT_I4, S_OK, L"0" },
        { make(VT_NULL), VT_I4, DISP_E_TYPEMISMATCH, L"" },
        { cy(12345), VT_I4, S_OK, L"1" },
        { cy(15000), VT_I4, S_OK, L"2" },
        { i4(7), VT_R4, S_OK, std::to_wstring(7.0f) },
        { r8(1e300), VT_R4, DISP_E_OVERFLOW, L"" },
        { bstr(L"2.25"), VT_R8, S_OK, std::to_wstring(2.25) },
        { date(1.5), VT_R8, S_OK, std::to_wstring(1.5) },
        { r8(1.23456), VT_CY, S_OK, L"12346cy" },
        { bstr(L"-0.5"), VT_CY, S_OK, L"-5000cy" },
        { i4(3), VT_DATE, S_OK, std::to_wstring(3.0) + L"d" },
        { r8(1e9), VT_DATE, DISP_E_OVERFLOW, L"" },
        { bstr(L"12/31/1899"), VT_DATE, S_OK, std::to_wstring(1.0) + L"d" },
        { bstr(L"1/2/1900 6:00:00 PM"), VT_DATE, S_OK, std::to_wstring(3.75) + L"d" },
        { bstr(L"2/30/2000"), VT_DATE, DISP_E_TYPEMISMATCH, L"" },
        { i4(5), VT_BOOL, S_OK, L"true" },
        { r8(0), VT_BOOL, S_OK, L"false" },
        { bstr(L"True"), VT_BOOL, S_OK, L"true" },
        { bstr(L"false"), VT_BOOL, S_OK, L"false" },
        { bstr(L"maybe"), VT_BOOL, DISP_E_TYPEMISMATCH, L"" },
        { error(0x80004005), VT_ERROR, S_OK, L"error " + std::to_wstring(static_cast<SCODE>(0x80004005)) },
        { i4(5), VT_ERROR, DISP_E_TYPEMISMATCH, L"" },
        { error(1), VT_I4, DISP_E_TYPEMISMATCH, L"" },
        { i4(-42), VT_BSTR, S_OK, L"'-42'" },
        { r8(0.1), VT_BSTR, S_OK, L"'0.1'" },
        { cy(-12500), VT_BSTR, S_OK, L"'-1.25'" },
        { boolean(true), VT_BSTR, S_OK, L"'-1'" },
        { date(3.75), VT_BSTR, S_OK, L"'1/2/1900 6:00:00 PM'" },
        { date(0.5), VT_BSTR, S_OK, L"'12:00:00 PM'" },
        { make(VT_EMPTY), VT_BSTR, S_OK, L"''" },
        { i4(1), VT_DISPATCH, DISP_E_TYPEMISMATCH, L"" },
        { bstr(L"x"), VT_UNKNOWN, DISP_E_TYPEMISMATCH, L"" },
    };
    for (Case& c : cases) {
        const std::wstring from = shown(c.from);
        // The wide text is narrowed one character at a time, which suffices because the table
        // holds only ASCII.
        SCOPED_TRACE(testing::Message() << std::string(from.begin(), from.end()).c_str() << " to " << c.to);
        VARIANT out;
        VariantInit(&out);
        EXPECT_EQ(VariantChangeType(&out, &c.from, 0, c.to), c.result);
        if (c.result == S_OK) {
            EXPECT_EQ(out.vt, c.to);
            EXPECT_EQ(shown(out), c.value);
        } else {
            EXPECT_EQ(out.vt, VT_EMPTY) << "a failed conversion leaves the destination as it was";
        }
        // Clearing works for failed rows too, since their output is still empty. The source is
        // cleared last because the conversion only read it.
        VariantClear(&out);
        VariantClear(&c.from);
    }

    // With one variant as both source and destination, the text must be read before its string is
    // freed. The result is a plain integer, so nothing is left to clear.
    VARIANT in_place = bstr(L"17");
    ASSERT_EQ(VariantChangeType(&in_place, &in_place, 0, VT_I2), S_OK);
    EXPECT_EQ(in_place.vt, VT_I2);
    EXPECT_EQ(in_place.iVal, 17);
    VARIANT yes = boolean(true), words;
    VariantInit(&words);
    // The flag selects the word; without it, the table above expects the same value to become
    // '-1'.
    ASSERT_EQ(VariantChangeType(&words, &yes, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(text(words.bstrVal), L"True");
    VariantClear(&words);

    // Through a reference.
    LONG target = 99;
    // The variant holds only the address of the local, so the conversion must follow the pointer
    // to find 99 and owns nothing afterwards.
    VARIANT by_reference = make(VT_I4 | VT_BYREF);
    by_reference.plVal = &target;
    VARIANT converted;
    VariantInit(&converted);
    ASSERT_EQ(VariantChangeType(&converted, &by_reference, 0, VT_R8), S_OK);
    EXPECT_EQ(converted.dblVal, 99.0);
}

TEST(Variant, ChangeTypeBetweenObjects)
{
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const int live = com_test_live_objects();
    {
        com::ComPtr<com::DispatchObject> dispatch = com::DispatchObject::create();
        VARIANT from = make(VT_DISPATCH);
        // Borrows the pointer without adding a reference, so this variant is never cleared; the
        // smart pointer releases the object.
        from.pdispVal = dispatch.get();
        VARIANT out;
        VariantInit(&out);
        ASSERT_EQ(VariantChangeType(&out, &from, 0, VT_UNKNOWN), S_OK);
        EXPECT_EQ(out.punkVal, static_cast<IUnknown*>(dispatch.get()));
        VARIANT back;
        VariantInit(&back);
        // Converting back must yield the same object's dispatch interface, and the result holds a
        // reference of its own beside that of the first conversion.
        ASSERT_EQ(VariantChangeType(&back, &out, 0, VT_DISPATCH), S_OK);
        EXPECT_EQ(back.pdispVal, static_cast<IDispatch*>(dispatch.get()));
        VariantClear(&out);
        VariantClear(&back);

        VARIANT plain = make(VT_UNKNOWN);
        ASSERT_EQ(CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&plain.punkVal)), S_OK);
        // The test object has no dispatch interface, so the failed interface query is reported
        // rather than a type mismatch. The output was cleared above, so finding it empty shows
        // that it was not touched.
        EXPECT_EQ(VariantChangeType(&out, &plain, 0, VT_DISPATCH), E_NOINTERFACE);
        EXPECT_EQ(out.vt, VT_EMPTY);
        VariantClear(&plain);
    }
    EXPECT_EQ(com_test_live_objects(), live);
    CoUninitialize();
}

/// A dispatch object with a method that joins its arguments and a property.
class Dispatch : public ::testing::Test {
protected:
    // Registers one method, one writable property and one read-only property. The callbacks run
    // inside Invoke and their results become its results, so a failed conversion reaches the
    // caller.
    void SetUp() override
    {
        object = com::DispatchObject::create();
        object->add_method(L"Join", [](const com::DispatchObject::Arguments& arguments, VARIANT* result) {
            std::wstring joined;
            // The arguments arrive here in calling order, the reverse of the array given to
            // Invoke.
            for (VARIANT* argument : arguments) {
                VARIANT text;
                VariantInit(&text);
                if (FAILED(VariantChangeType(&text, argument, 0, VT_BSTR)))
                    return DISP_E_TYPEMISMATCH;
                joined += std::wstring(text.bstrVal, SysStringLen(text.bstrVal)) + L";";
                // Each converted string is freed before the next argument, after its characters
                // have been appended.
                VariantClear(&text);
            }
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(joined.c_str());
            return S_OK;
        });
        object->add_property(
            L"Width",
            [this](VARIANT* result) {
                result->vt = VT_I4;
                result->lVal = width;
                return S_OK;
            },
            [this](const VARIANT& value) {
                VARIANT number;
                VariantInit(&number);
                // Converting first lets a caller put the text 640 as well as a number, and the
                // width changes only if the conversion succeeds.
                HRESULT converted = VariantChangeType(&number, &value, 0, VT_I4);
                if (SUCCEEDED(converted))
                    width = number.lVal;
                return converted;
            });
        // Registered with a getter alone, which makes the property read-only.
        object->add_property(L"Fixed", [](VARIANT* result) {
            result->vt = VT_I2;
            result->iVal = 5;
            return S_OK;
        });
    }

    DISPID id_of(const wchar_t* name)
    {
        // The interface takes non-const strings, hence the cast.
        LPOLESTR names[] = { const_cast<LPOLESTR>(name) };
        DISPID id = 0;
        // A non-fatal check is needed because a fatal one can only be used in a function that
        // returns void.
        EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        return id;
    }

    com::ComPtr<com::DispatchObject> object;
    LONG width = 0;
};

TEST_F(Dispatch, CallsByNameWithArgumentsInOrder)
{
    const DISPID join = id_of(L"join");
    // The method was added as Join, so both spellings must reach the same identifier regardless of
    // case.
    EXPECT_EQ(join, id_of(L"JOIN"));
    // Invoke takes the arguments last first.
    VARIANT arguments[3] = { bstr(L"third"), r8(2.5), i4(1) };
    DISPPARAMS parameters { arguments, nullptr, 3, 0 };
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(object->Invoke(join, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_BSTR);
    // Reading the array from its end gives 1, 2.5 and third, each followed by a semicolon.
    EXPECT_EQ(text(result.bstrVal), L"1;2.5;third;");
    VariantClear(&result);
    // Only this argument owns memory; the other two are plain numbers.
    VariantClear(&arguments[0]);
}

TEST_F(Dispatch, PropertiesPutAndGet)
{
    const DISPID id = id_of(L"Width");
    VARIANT value = bstr(L"640");
    // A property put marks its new value with this reserved identifier as a named argument, so
    // both counts in the parameters are 1.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put { &value, &named, 1, 1 };
    ASSERT_EQ(object->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
    // The setter received a string, so the number here shows that it was converted.
    EXPECT_EQ(width, 640);
    VariantClear(&value);

    VARIANT result;
    VariantInit(&result);
    DISPPARAMS none {};
    ASSERT_EQ(object->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 640);

    // A put must name its argument DISPID_PROPERTYPUT; read-only properties take none.
    VARIANT number = i4(3);
    DISPPARAMS unnamed { &number, nullptr, 1, 0 };
    EXPECT_EQ(object->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &unnamed, nullptr, nullptr, nullptr), DISP_E_PARAMNOTFOUND);
    // The put is correctly named this time, so the refusal comes from the missing setter.
    EXPECT_EQ(object->Invoke(id_of(L"Fixed"), IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr),
        DISP_E_MEMBERNOTFOUND);
    // Neither refused put reached the setter; otherwise the 3 or the emptied value would have
    // replaced 640.
    EXPECT_EQ(width, 640);
}

TEST_F(Dispatch, UnknownNamesAndMembers)
{
    LPOLESTR names[] = { const_cast<LPOLESTR>(L"Height") };
    // Starts at 0 so that the check below proves the failed lookup wrote DISPID_UNKNOWN.
    DISPID id = 0;
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
    DISPPARAMS none {};
    EXPECT_EQ(object->Invoke(99, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
    // The member exists, so only the interface identifier can be at fault: Invoke expects IID_NULL
    // there.
    EXPECT_EQ(object->Invoke(id_of(L"Join"), IID_IUnknown, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
        DISP_E_UNKNOWNINTERFACE);
    ITypeInfo* info = nullptr;
    EXPECT_EQ(object->GetTypeInfo(0, 0, &info), E_NOTIMPL);
}

/// A minimal container of one connection point.
class Source final : public IConnectionPointContainer {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        *object = nullptr;
        if (!(riid == IID_IUnknown || riid == IID_IConnectionPointContainer))
            return E_NOINTERFACE;
        *object = this;
        // The caller receives a counted reference and must release it.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references; }
    // Reaching zero deletes nothing, because the object is a local of the test. The count starts
    // at 1 for that owner, so a final value of 1 means that every reference taken was returned.
    ULONG Release() override { return --references; }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** found) override
    {
        *found = nullptr;
        if (!(riid == events))
            return CONNECT_E_NOCONNECTION;
        // The reference is added before the pointer is handed out, since the caller releases the
        // point when done with it.
        point.AddRef();
        *found = &point;
        return S_OK;
    }

    static constexpr IID events = { 0x3F1A0001, 0x1111, 0x2222, { 1, 2, 3, 4, 5, 6, 7, 8 } };
    ULONG references = 1;
    com::ConnectionPoint point { *this, events };
};

TEST(ConnectionPoints, EventsReachEverySinkUntilUnadvised)
{
    Source source;
    std::vector<std::wstring> received;
    auto sink_for = [&](std::wstring who) {
        // The name is captured by value because the parameter is gone once the sink is returned;
        // the list is captured by reference and outlives the sinks, being declared before them.
        return com::EventSink::create(Source::events, [&received, who](DISPID id, DISPPARAMS* parameters, VARIANT*) {
            std::wstring line = who + L" " + std::to_wstring(id);
            // Arguments are stored last first, so the loop runs down to restore their order: for 1
            // and 2 it reads index 1, then index 0. Testing the index before subtracting keeps the
            // unsigned counter from wrapping.
            for (UINT i = parameters->cArgs; i > 0; --i)
                line += L" " + std::to_wstring(parameters->rgvarg[i - 1].lVal);
            received.push_back(line);
            return S_OK;
        });
    };
    com::ComPtr<com::EventSink> first = sink_for(L"first"), second = sink_for(L"second");
    DWORD first_cookie = 0, second_cookie = 0;
    ASSERT_EQ(AtlAdvise(&source, first.get(), Source::events, &first_cookie), S_OK);
    ASSERT_EQ(AtlAdvise(&source, second.get(), Source::events, &second_cookie), S_OK);
    // Each connection needs its own cookie, or ending one could end the other.
    EXPECT_NE(first_cookie, second_cookie);

    source.point.fire(12, { i4(1), i4(2) });
    // The comparison is ordered, so sinks must be called in the order in which they were
    // connected.
    EXPECT_EQ(received, (std::vector<std::wstring> { L"first 12 1 2", L"second 12 1 2" }));

    received.clear();
    ASSERT_EQ(AtlUnadvise(&source, Source::events, first_cookie), S_OK);
    ASSERT_EQ(AtlUnadvise(&source, Source::events, second_cookie), S_OK);
    source.point.fire(13);
    EXPECT_TRUE(received.empty());
    // The cookie ended with the first call, so using it again reports no connection instead of
    // succeeding quietly.
    EXPECT_EQ(AtlUnadvise(&source, Source::events, first_cookie), CONNECT_E_NOCONNECTION);

    // A sink must answer the source interface; another interface has no point.
    com::ComPtr<com::DispatchObject> stranger = com::DispatchObject::create();
    DWORD cookie = 0;
    // Here the connection point is found but the sink does not answer its interface; in the next
    // check the container has no point for the interface asked for, which gives a different error.
    EXPECT_EQ(AtlAdvise(&source, stranger.get(), Source::events, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(AtlAdvise(&source, first.get(), IID_IDispatch, &cookie), CONNECT_E_NOCONNECTION);
    // Every lookup above, failed ones included, must have released the container.
    EXPECT_EQ(source.references, 1u);
}

TEST(MemoryStream, ReadsWritesAndSeeks)
{
    com::ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
    ULONG done = 0;
    ASSERT_EQ(stream->Write("abcdef", 6, &done), S_OK);
    EXPECT_EQ(done, 6u);
    LARGE_INTEGER move {};
    // Four back from the end of 6 bytes is position 2, leaving cdef to read.
    move.QuadPart = -4;
    ULARGE_INTEGER position {};
    ASSERT_EQ(stream->Seek(move, STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 2u);
    char buffer[8] = {};
    // Asking for 8 with 4 left delivers those 4, and S_FALSE marks the short read.
    EXPECT_EQ(stream->Read(buffer, 8, &done), S_FALSE);
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(std::string(buffer, 4), "cdef");
    move.QuadPart = -1;
    EXPECT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
    move.QuadPart = 10;
    // Seeking past the end succeeds without growing the data, so the read that follows finds
    // nothing.
    ASSERT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(stream->Read(buffer, 1, &done), S_FALSE);
    EXPECT_EQ(done, 0u);
    // Written at position 10, this byte extends the stream to 11. The null count pointer shows
    // that the result is optional.
    ASSERT_EQ(stream->Write("z", 1, nullptr), S_OK);
    ASSERT_EQ(stream->Seek(LARGE_INTEGER {}, STREAM_SEEK_SET, nullptr), S_OK);
    char all[11] = {};
    // Asking for exactly what is there gives S_OK, which also proves the length is at least 11.
    ASSERT_EQ(stream->Read(all, 11, &done), S_OK);
    EXPECT_EQ(std::string(all, 11), std::string("abcdef\0\0\0\0z", 11)) << "a gap written past the end reads as zeros";
    com::ComPtr<IStream> other;
    // The handle is only tested for null, never followed, so an arbitrary value serves here.
    EXPECT_EQ(CreateStreamOnHGlobal(reinterpret_cast<HGLOBAL>(1), TRUE, other.put()), E_INVALIDARG);
}

}
