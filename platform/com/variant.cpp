/*
 * Clears, copies and converts VARIANT values, the tagged unions of COM automation. A conversion
 * checks the type tags, reads the source through its reference if it has one, and then either
 * copies a value that already has the wanted type or rebuilds it: as text through text_of, or as a
 * number or date through one long double that is narrowed to the target type. The result is
 * finished before the destination is cleared, so a failed conversion leaves the destination as it
 * was, and source and destination may be the same variant. The conversion helpers borrow the
 * source's strings and objects and do not free them.
 */
#include "platform/com/oleauto.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <optional>
#include <string>

namespace {

constexpr long double cy_scale = 10000.0L;
// The first and last days a DATE can name: 1 January 100 and 31 December 9999.
constexpr double date_min = -657434.0;
// This bound is exclusive: 31 December 9999 is day 2958465, so the times within that day still
// pass and the following midnight overflows.
constexpr double date_max = 2958466.0;

// The types a variant may hold by value. VT_VARIANT and the array types are missing on purpose of
// the switch, so they fall to the default and are refused.
bool valid_plain_type(VARTYPE type)
{
    switch (type) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_I1: case VT_UI1:
    case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

bool valid_type(VARTYPE type)
{
    // A reference must lead to storage with a value in it, so references to VT_EMPTY and VT_NULL
    // are refused. VT_VARIANT is accepted here and nowhere else, since a variant can hold another
    // one by reference only.
    if (type & VT_BYREF) {
        const VARTYPE base = type & ~VT_BYREF;
        return base == VT_VARIANT || (base != VT_EMPTY && base != VT_NULL && valid_plain_type(base));
    }
    return valid_plain_type(type);
}

/// The value a variant refers to, read through one reference. False for a
/// reference to a type that cannot be read.
bool dereference(const VARIANT& source, VARIANT& plain)
{
    // For a plain source this copy is the whole result. It borrows the string or object pointer
    // without a new reference, so plain must not be passed to VariantClear.
    plain = source;
    if (!(source.vt & VT_BYREF))
        return true;
    const VARTYPE base = source.vt & ~VT_BYREF;
    if (!source.byref)
        return false;
    plain.vt = base;
    // Wipes the pointer out of the union before the value goes in; otherwise a one-byte VT_UI1
    // would sit beside leftover pointer bytes.
    plain.llVal = 0;
    switch (base) {
    case VT_UI1: plain.bVal = *source.pbVal; return true;
    case VT_I1: plain.cVal = *static_cast<char*>(source.byref); return true;
    case VT_I2: plain.iVal = *source.piVal; return true;
    case VT_UI2: plain.uiVal = *static_cast<USHORT*>(source.byref); return true;
    case VT_I4: case VT_INT: plain.lVal = *source.plVal; return true;
    case VT_UI4: case VT_UINT: plain.ulVal = *static_cast<ULONG*>(source.byref); return true;
    case VT_I8: case VT_UI8: plain.llVal = *static_cast<LONGLONG*>(source.byref); return true;
    case VT_R4: plain.fltVal = *source.pfltVal; return true;
    case VT_R8: plain.dblVal = *source.pdblVal; return true;
    case VT_CY: plain.cyVal = *source.pcyVal; return true;
    case VT_DATE: plain.date = *source.pdate; return true;
    case VT_BOOL: plain.boolVal = *source.pboolVal; return true;
    case VT_ERROR: plain.scode = *source.pscode; return true;
    case VT_BSTR: plain.bstrVal = *source.pbstrVal; return true;
    case VT_DISPATCH: plain.pdispVal = *source.ppdispVal; return true;
    case VT_UNKNOWN: plain.punkVal = *source.ppunkVal; return true;
    // One more step is taken when the reference leads to a variant, but that variant must hold its
    // value directly. This bounds the recursion at one level and rules out endless chains of
    // references.
    case VT_VARIANT: return !(source.pvarVal->vt & VT_BYREF) && dereference(*source.pvarVal, plain);
    default: return false;
    }
}

/// Numbers, booleans and the empty value as one numeric value.
std::optional<long double> number_of(const VARIANT& v)
{
    switch (v.vt) {
    case VT_EMPTY: return 0.0L;
    case VT_UI1: return v.bVal;
    case VT_I1: return v.cVal;
    case VT_I2: return v.iVal;
    case VT_UI2: return v.uiVal;
    case VT_I4: case VT_INT: return v.lVal;
    case VT_UI4: case VT_UINT: return v.ulVal;
    case VT_I8: return v.llVal;
    case VT_UI8: return v.ullVal;
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    case VT_DATE: return v.date;
    // A currency is an integer count of ten-thousandths: 12500 stands for 1.25.
    case VT_CY: return static_cast<long double>(v.cyVal.int64) / cy_scale;
    // Truth is -1 in automation, so a nonzero boolVal gives -1 here whatever its exact bits are.
    case VT_BOOL: return v.boolVal ? -1.0L : 0.0L;
    default: return std::nullopt;
    }
}

std::wstring trimmed(const std::wstring& text)
{
    const auto first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos)
        return {};
    const auto last = text.find_last_not_of(L" \t");
    return text.substr(first, last - first + 1);
}

bool equals_no_case(const std::wstring& a, const wchar_t* b)
{
    if (a.size() != std::wcslen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return true;
}

/// A decimal number in the C locale's form, the whole text.
std::optional<long double> parse_number(const std::wstring& text)
{
    // The conversion function skips leading blanks by itself but stops before trailing ones, which
    // would make "12 " fail the end test below.
    const std::wstring t = trimmed(text);
    if (t.empty())
        return std::nullopt;
    wchar_t* end = nullptr;
    const long double value = std::wcstold(t.c_str(), &end);
    // The end pointer must reach the end of the text, so "12abc" is refused and not read as 12.
    // Input too large for a long double comes back as infinity and is refused here too.
    if (end != t.c_str() + t.size() || std::isnan(value) || std::isinf(value))
        return std::nullopt;
    return value;
}

// Dates: days since 30 December 1899, the time of day as the fraction.
long long days_from_civil(long long y, unsigned m, unsigned d)
{
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls at the very end of the year. The month lengths then follow one formula that needs
    // no leap-year case.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The result counts from 1 January 1970. For 30 December 1899 era is 4, yoe 299, doy 304 and
    // doe 109511, so 584388 + 109511 - 719468 gives -25569.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d)
{
    // Undoes days_from_civil step by step, and both must keep the same constants. Day 0 becomes
    // 719468, with era 4, doe 135080, yoe 369 and doy 306; mp is then 10, which is January, and
    // the last line moves the year on from 1969 to 1970.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// This is -25569. Subtracting it turns a day count from 1970 into a DATE, and adding it goes back.
const long long epoch_days = days_from_civil(1899, 12, 30);

std::wstring date_text(DATE date)
{
    // The whole part names the day and the size of the fraction names the time, also before the
    // epoch: -1.25 is 29 December 1899 at 6:00 AM, not 6 PM of the day before.
    long long days = static_cast<long long>(std::trunc(date));
    long long seconds = std::llround(std::fabs(date - static_cast<double>(days)) * 86400.0);
    if (seconds >= 86400) {
        seconds -= 86400;
        days += date < 0 ? -1 : 1;
    }
    wchar_t buffer[64];
    std::wstring text;
    // Day 0 with a time is written as the time alone, so 0.5 gives "12:00:00 PM". Exactly 0 has no
    // time to show and gives "12/30/1899".
    if (days != 0 || seconds == 0) {
        long long y;
        unsigned m, d;
        civil_from_days(days + epoch_days, y, m, d);
        std::swprintf(buffer, 64, L"%u/%u/%lld", m, d, y);
        text = buffer;
    }
    if (seconds != 0) {
        const long long hour = seconds / 3600;
        // Hours 0 and 12 both show as 12 on a twelve-hour clock; the marker tells them apart.
        const long long twelve = hour % 12 == 0 ? 12 : hour % 12;
        std::swprintf(buffer, 64, L"%lld:%02lld:%02lld %ls", twelve, seconds / 60 % 60, seconds % 60,
            hour < 12 ? L"AM" : L"PM");
        if (!text.empty())
            text += L' ';
        text += buffer;
    }
    return text;
}

/// "M/D/YYYY", "h:mm[:ss] [AM|PM]" or both, separated by a space; also "YYYY-MM-DD".
std::optional<DATE> parse_date(const std::wstring& input)
{
    const std::wstring text = trimmed(input);
    unsigned a = 0, b = 0, hour = 0, minute = 0, second = 0;
    long long year = 0;
    int used = 0;
    bool has_date = false;
    const wchar_t* rest = text.c_str();
    // The %n does not count towards the result of 3; it stores how many characters the date took,
    // so that the time can be read from there on.
    if (std::swscanf(rest, L"%u/%u/%lld%n", &a, &b, &year, &used) == 3) {
        has_date = true;
    } else if (std::swscanf(rest, L"%lld-%u-%u%n", &year, &a, &b, &used) == 3) {
        has_date = true;
    }
    if (has_date) {
        if (a < 1 || a > 12 || b < 1 || b > 31 || year < 100 || year > 9999)
            return std::nullopt;
        long long y;
        unsigned m, d;
        // The range test above lets 2/30/2000 through. Converting it to a day and back gives
        // 3/1/2000, and the mismatch exposes a day the month does not have.
        civil_from_days(days_from_civil(year, a, b), y, m, d);
        if (m != a || d != b)
            return std::nullopt;
        rest += used;
        while (*rest == L' ')
            ++rest;
    }
    double fraction = 0;
    if (*rest) {
        used = 0;
        if (std::swscanf(rest, L"%u:%u%n", &hour, &minute, &used) != 2)
            return std::nullopt;
        rest += used;
        if (*rest == L':') {
            int more = 0;
            if (std::swscanf(rest, L":%u%n", &second, &more) != 1)
                return std::nullopt;
            rest += more;
        }
        while (*rest == L' ')
            ++rest;
        const std::wstring marker(rest);
        if (!marker.empty()) {
            const bool pm = equals_no_case(marker, L"PM");
            if (!pm && !equals_no_case(marker, L"AM"))
                return std::nullopt;
            if (hour < 1 || hour > 12)
                return std::nullopt;
            // 12 AM becomes hour 0 and 12 PM hour 12, while 3 PM becomes 15. Without a marker the
            // hour is taken as a 24-hour value.
            hour = hour % 12 + (pm ? 12 : 0);
        }
        if (hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
        fraction = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    } else if (!has_date) {
        return std::nullopt;
    }
    const double days = has_date ? static_cast<double>(days_from_civil(year, a, b) - epoch_days) : 0.0;
    // Before the epoch the time is subtracted, because date_text reads the fraction without its
    // sign: 12/29/1899 6:00 AM is day -1 and must become -1.25.
    return days < 0 ? days - fraction : days + fraction;
}

std::wstring number_text(long double value, int digits)
{
    wchar_t buffer[64];
    std::swprintf(buffer, 64, L"%.*Lg", digits, value);
    return buffer;
}

std::wstring cy_text(LONGLONG value)
{
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also works for the lowest LONGLONG, whose positive
    // counterpart does not fit the signed type.
    const unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
    std::wstring text = std::to_wstring(magnitude / 10000);
    unsigned long long cents = magnitude % 10000;
    if (cents) {
        wchar_t buffer[8];
        std::swprintf(buffer, 8, L".%04llu", cents);
        std::wstring fraction(buffer);
        // The loop ends because cents is not zero, so one digit other than 0 remains: 12500 gives
        // ".2500", then ".25", and in all "1.25".
        while (fraction.back() == L'0')
            fraction.pop_back();
        text += fraction;
    }
    return negative ? L"-" + text : text;
}

/// The text of a plain value; nothing for objects and errors.
std::optional<std::wstring> text_of(const VARIANT& v, USHORT flags)
{
    switch (v.vt) {
    case VT_EMPTY: return std::wstring();
    // The length comes from the BSTR itself, so embedded null characters survive. A null BSTR
    // counts as empty text.
    case VT_BSTR: return std::wstring(v.bstrVal ? v.bstrVal : L"", SysStringLen(v.bstrVal));
    case VT_BOOL:
        if (flags & VARIANT_ALPHABOOL)
            return std::wstring(v.boolVal ? L"True" : L"False");
        return std::wstring(v.boolVal ? L"-1" : L"0");
    // Seven digits for a float and fifteen for a double hide the binary rounding error, so 0.1 is
    // written as "0.1" in both.
    case VT_R4: return number_text(v.fltVal, 7);
    case VT_R8: return number_text(v.dblVal, 15);
    case VT_CY: return cy_text(v.cyVal.int64);
    case VT_DATE: return date_text(v.date);
    default: {
        const auto number = number_of(v);
        if (!number)
            return std::nullopt;
        // The largest 64-bit unsigned value has 20 digits; with fewer, %Lg would switch to
        // exponent form for it.
        return number_text(*number, 20);
    }
    }
}

/// The number a plain value stands for when converted to a numeric type.
HRESULT numeric_source(const VARIANT& v, VARTYPE target, long double& value)
{
    if (v.vt == VT_BSTR) {
        const std::wstring text(v.bstrVal ? v.bstrVal : L"", SysStringLen(v.bstrVal));
        // Text that does not parse as a date falls through to parse_number, so "2.5" is still
        // accepted as a day count with a fraction.
        if (target == VT_DATE) {
            if (auto date = parse_date(text)) {
                value = *date;
                return S_OK;
            }
        }
        if (target == VT_BOOL) {
            const std::wstring t = trimmed(text);
            if (equals_no_case(t, L"True") || equals_no_case(t, L"#TRUE#")) {
                value = -1;
                return S_OK;
            }
            if (equals_no_case(t, L"False") || equals_no_case(t, L"#FALSE#")) {
                value = 0;
                return S_OK;
            }
        }
        const auto number = parse_number(text);
        if (!number)
            return DISP_E_TYPEMISMATCH;
        value = *number;
        return S_OK;
    }
    const auto number = number_of(v);
    if (!number)
        return DISP_E_TYPEMISMATCH;
    value = *number;
    return S_OK;
}

/// Rounds half to even, as the conversions to integers do.
template <class T>
HRESULT to_integer(long double value, T& result)
{
    const long double rounded = std::nearbyintl(value);
    // The range is tested after rounding: for VT_UI1, 255.4 becomes 255 and fits, while 255.5
    // becomes 256 and overflows.
    if (rounded < static_cast<long double>(std::numeric_limits<T>::min())
        || rounded > static_cast<long double>(std::numeric_limits<T>::max()))
        return DISP_E_OVERFLOW;
    result = static_cast<T>(rounded);
    return S_OK;
}

HRESULT convert(const VARIANT& v, USHORT flags, VARTYPE type, VARIANT& out)
{
    out.vt = type;
    out.wReserved1 = out.wReserved2 = out.wReserved3 = 0;
    out.llVal = 0;
    // Null converts to nothing but null. Testing it first keeps it from reaching the VT_EMPTY
    // case, which accepts the other sources.
    if (v.vt == VT_NULL)
        return type == VT_NULL ? S_OK : DISP_E_TYPEMISMATCH;
    switch (type) {
    case VT_EMPTY:
        return S_OK;
    case VT_NULL:
        return DISP_E_TYPEMISMATCH;
    case VT_ERROR:
        if (v.vt != VT_ERROR)
            return DISP_E_TYPEMISMATCH;
        out.scode = v.scode;
        return S_OK;
    case VT_BSTR: {
        const auto text = text_of(v, flags);
        if (!text)
            return DISP_E_TYPEMISMATCH;
        out.bstrVal = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
        return out.bstrVal ? S_OK : E_OUTOFMEMORY;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
        if (v.vt != VT_DISPATCH && v.vt != VT_UNKNOWN)
            return DISP_E_TYPEMISMATCH;
        IUnknown* object = v.vt == VT_DISPATCH ? v.pdispVal : v.punkVal;
        if (!object)
            return S_OK;
        // QueryInterface stores the pointer straight into the union with a reference of its own,
        // which the caller of convert then owns.
        return object->QueryInterface(type == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &out.byref);
    }
    default:
        break;
    }
    if (v.vt == VT_ERROR || v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN)
        return DISP_E_TYPEMISMATCH;
    long double value = 0;
    if (HRESULT result = numeric_source(v, type, value); FAILED(result))
        return result;
    switch (type) {
    case VT_UI1: return to_integer(value, out.bVal);
    case VT_I1: return to_integer(value, out.cVal);
    case VT_I2: return to_integer(value, out.iVal);
    case VT_UI2: return to_integer(value, out.uiVal);
    case VT_I4: case VT_INT: return to_integer(value, out.lVal);
    case VT_UI4: case VT_UINT: return to_integer(value, out.ulVal);
    case VT_I8: return to_integer(value, out.llVal);
    case VT_UI8: return to_integer(value, out.ullVal);
    case VT_R4:
        // The test comes before the cast, since a double-sized value beyond the float range cannot
        // be cast meaningfully.
        if (std::fabs(value) > FLT_MAX)
            return DISP_E_OVERFLOW;
        out.fltVal = static_cast<float>(value);
        return S_OK;
    case VT_R8:
        out.dblVal = static_cast<double>(value);
        return S_OK;
    case VT_DATE:
        if (value < date_min || value >= date_max)
            return DISP_E_OVERFLOW;
        out.date = static_cast<double>(value);
        return S_OK;
    case VT_CY:
        // Scaling comes before rounding, so four decimals are kept: 2.5 becomes 25000. The range
        // test therefore applies to the scaled value.
        return to_integer(value * cy_scale, out.cyVal.int64);
    case VT_BOOL:
        out.boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    default:
        return DISP_E_BADVARTYPE;
    }
}

}

void VariantInit(VARIANTARG* variant)
{
    // Sets the tag without looking at the old one, so whatever the variant held is not released.
    // It is meant for fresh storage.
    if (variant)
        variant->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* variant)
{
    if (!variant)
        return E_INVALIDARG;
    if (!valid_type(variant->vt))
        return DISP_E_BADVARTYPE;
    // The switch sees the whole tag, including VT_BYREF, so a reference to a string or object
    // reaches the default: the variant does not own what it points to.
    switch (variant->vt) {
    case VT_BSTR:
        SysFreeString(variant->bstrVal);
        break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        // Both interface types can be released through punkVal, because IDispatch derives from
        // IUnknown and the two pointers share the union's storage.
        if (variant->punkVal)
            variant->punkVal->Release();
        break;
    default:
        break;
    }
    variant->vt = VT_EMPTY;
    variant->llVal = 0;
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* destination, const VARIANTARG* source)
{
    if (!destination || !source)
        return E_INVALIDARG;
    if (!valid_type(source->vt))
        return DISP_E_BADVARTYPE;
    if (destination == source)
        return S_OK;
    // The new string or reference is secured before the destination is touched, so running out of
    // memory leaves the destination unchanged. References are copied as pointers and still lead to
    // the same storage.
    VARIANT copy = *source;
    if (source->vt == VT_BSTR && source->bstrVal) {
        copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
        if (!copy.bstrVal)
            return E_OUTOFMEMORY;
    } else if ((source->vt == VT_DISPATCH || source->vt == VT_UNKNOWN) && source->punkVal) {
        source->punkVal->AddRef();
    }
    if (HRESULT result = VariantClear(destination); FAILED(result)) {
        // The destination could not be cleared, so the duplicate made above has no owner and must
        // be given back.
        VariantClear(&copy);
        return result;
    }
    *destination = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* destination, const VARIANTARG* source, USHORT flags, VARTYPE type)
{
    if (!destination || !source)
        return E_INVALIDARG;
    if (!valid_type(source->vt) || (type & VT_BYREF) || !valid_plain_type(type))
        return DISP_E_BADVARTYPE;
    VARIANT plain;
    if (!dereference(*source, plain))
        return DISP_E_BADVARTYPE;
    VARIANT converted;
    HRESULT result;
    // In-place conversion to the type already held has nothing to do. A reference does not take
    // this exit, because it must be replaced by the value it leads to.
    if (plain.vt == type && !(source->vt & VT_BYREF) && source == destination)
        return S_OK;
    if (plain.vt == type) {
        // VariantCopy clears its destination first, so the tag has to be valid before the call.
        VariantInit(&converted);
        result = VariantCopy(&converted, &plain);
    } else {
        result = convert(plain, flags, type, converted);
    }
    if (FAILED(result))
        return result;
    // The clear waits until converted is complete: when source and destination are the same
    // variant, plain still borrows the string or object that is freed here.
    if (HRESULT cleared = VariantClear(destination); FAILED(cleared)) {
        VariantClear(&converted);
        return cleared;
    }
    *destination = converted;
    return S_OK;
}
