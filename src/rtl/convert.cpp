/*
 * Converts text between character sets by running iconv over the caller's ranges and turning its
 * errno into codecvt-style result codes. The exported functions are thin: they pick the encoding
 * names and hand over to one of two templates, to_bytes for byte output and from_utf8 for wide
 * output, and both convert through run. The two differ in the converter's lifetime: to_bytes opens
 * and closes one per call, while from_utf8 borrows one that the thread keeps. Neither touches the
 * next-references unless a conversion has been started.
 */
#include "src/rtl/convert.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <iconv.h>

// k_utf16 names little-endian units, and run passes char16_t arrays to iconv as raw bytes without
// swapping them.
static_assert(std::endian::native == std::endian::little, "wide units are converted in host order");
// units_code goes by size alone, so a two-byte wchar_t would be taken for UTF-16LE.
static_assert(sizeof(wchar_t) == 4, "wide strings hold one code point per unit");

namespace kav::intenal {

namespace {

// The byte order is spelled out because plain UTF-16 lets iconv expect or write a byte order mark.
constexpr const char* k_utf16 = "UTF-16LE";
constexpr const char* k_wide = "WCHAR_T";
constexpr const char* k_utf8 = "UTF-8";
constexpr const char* k_win1251 = "WINDOWS-1251";
constexpr const char* k_dos866 = "866";

template <class Unit>
constexpr const char* units_code()
{
    if constexpr (sizeof(Unit) == 1)
        return k_win1251;
    else if constexpr (sizeof(Unit) == 2)
        return k_utf16;
    else
        return k_wide;
}

// Only the exact spelling "char" is replaced; other names go to iconv_open unchanged.
const char* iconv_name(const char* code)
{
    if (code && std::strcmp(code, "char") == 0)
        return k_utf8;
    return code;
}

iconv_t open_converter(const char* tocode, const char* fromcode)
{
    // A null name gives the same value as a failed iconv_open, so opened is the one test callers
    // need.
    if (!tocode || !fromcode)
        return reinterpret_cast<iconv_t>(-1);
    return iconv_open(iconv_name(tocode), iconv_name(fromcode));
}

bool opened(iconv_t converter)
{
    return converter != reinterpret_cast<iconv_t>(-1);
}

// Runs one iconv call over the ranges and leaves the next-pointers where it
// stopped. Returns the errno of a failed call, -1 for success.
template <class From, class To>
int run(iconv_t converter, const From* from, const From* from_end, const From*& from_next,
        To* to, To* to_end, To*& to_next, std::size_t& room_left)
{
    errno = 0;
    from_next = from;
    to_next = to;
    char* in = const_cast<char*>(reinterpret_cast<const char*>(from));
    char* out = reinterpret_cast<char*>(to);
    // iconv counts bytes while the ranges count units: three char16_t units make 6 bytes.
    std::size_t in_left = static_cast<std::size_t>(from_end - from) * sizeof(From);
    room_left = static_cast<std::size_t>(to_end - to) * sizeof(To);
    std::size_t result = iconv(converter, &in, &in_left, &out, &room_left);
    int error = errno;
    // iconv stops only between whole characters, so both offsets are whole units.
    from_next = reinterpret_cast<const From*>(in);
    to_next = reinterpret_cast<To*>(out);
    // A result other than -1 counts inexact conversions and is still a success.
    return result == static_cast<std::size_t>(-1) ? error : -1;
}

/// One converter from UTF-8 per thread and unit type, opened on first use and
/// kept: readers convert text in many short steps, and opening a converter
/// costs more than converting a step.
template <class Unit>
iconv_t utf8_converter()
{
    thread_local struct Kept {
        iconv_t converter = open_converter(units_code<Unit>(), k_utf8);
        ~Kept()
        {
            if (opened(converter))
                iconv_close(converter);
        }
    } kept;
    // An earlier call may have stopped midway, so the kept converter is put back to its initial
    // state before reuse.
    if (opened(kept.converter))
        iconv(kept.converter, nullptr, nullptr, nullptr, nullptr);
    return kept.converter;
}

// An incomplete sequence at the end counts as an error here, unlike in from_utf8: a UTF-16 block
// that ends in the first half of a surrogate pair gives EINVAL and so 2. Callers must cut such
// text between whole pairs.
template <class Unit>
int to_bytes(const char* tocode, const char* fromcode, const Unit* from, const Unit* from_end,
             const Unit*& from_next, char* to, char* to_end, char*& to_next)
{
    if (from == from_end)
        return 1;
    iconv_t converter = open_converter(tocode, fromcode);
    if (!opened(converter))
        return 2;
    std::size_t room_left = 0;
    int error = run(converter, from, from_end, from_next, to, to_end, to_next, room_left);
    iconv_close(converter);
    switch (error) {
    case -1:
        return 0;
    case 0:
        // iconv failed without setting errno, so the room decides: with fewer than 6 bytes left
        // the output is taken to be full.
        return room_left < 6 ? 1 : 2;
    case EILSEQ:
    case EINVAL:
        return 2;
    case E2BIG:
    case ENOENT:
        return 1;
    default:
        return 2;
    }
}

// With the three-byte sequence E2 82 AC cut after 82, run reports EINVAL; the result is 1 with
// from_next on E2, and the caller passes E2 82 again together with AC.
template <class Unit>
int from_utf8(const char* from, const char* from_end, const char*& from_next, Unit* to, Unit* to_end,
              Unit*& to_next)
{
    if (from == from_end)
        return 1;
    iconv_t converter = utf8_converter<Unit>();
    if (!opened(converter))
        return 3;
    std::size_t room_left = 0;
    int error = run(converter, from, from_end, from_next, to, to_end, to_next, room_left);
    switch (error) {
    case -1:
        return 0;
    case 0:
        return room_left < sizeof(Unit) ? 1 : 2;
    case EILSEQ:
        // With no room left the stop is reported as partial; the bad sequence gives 2 once the
        // caller goes on from from_next with fresh room.
        return room_left == 0 ? 1 : 2;
    case EINVAL: // the source ends inside a sequence: more input is needed
    case E2BIG:
    case ENOENT:
        return 1;
    default:
        return 2;
    }
}

}

int ucs2_2_any(const char* tocode, const char16_t* from, const char16_t* from_end, const char16_t*& from_next,
               char* to, char* to_end, char*& to_next)
{
    return to_bytes(tocode, units_code<char16_t>(), from, from_end, from_next, to, to_end, to_next);
}

int ucs2_2_any(const char* tocode, const wchar_t* from, const wchar_t* from_end, const wchar_t*& from_next,
               char* to, char* to_end, char*& to_next)
{
    return to_bytes(tocode, units_code<wchar_t>(), from, from_end, from_next, to, to_end, to_next);
}

int ucs2_2_utf8(const char16_t* from, const char16_t* from_end, const char16_t*& from_next, char* to,
                char* to_end, char*& to_next)
{
    return ucs2_2_any(k_utf8, from, from_end, from_next, to, to_end, to_next);
}

int ucs2_2_utf8(const wchar_t* from, const wchar_t* from_end, const wchar_t*& from_next, char* to,
                char* to_end, char*& to_next)
{
    return ucs2_2_any(k_utf8, from, from_end, from_next, to, to_end, to_next);
}

int ucs2_2_ansi(const char16_t* from, const char16_t* from_end, const char16_t*& from_next, char* to,
                char* to_end, char*& to_next)
{
    return ucs2_2_any(k_dos866, from, from_end, from_next, to, to_end, to_next);
}

int ucs2_2_ansi(const wchar_t* from, const wchar_t* from_end, const wchar_t*& from_next, char* to,
                char* to_end, char*& to_next)
{
    return ucs2_2_any(k_dos866, from, from_end, from_next, to, to_end, to_next);
}

// A character that the code page lacks stops iconv with EILSEQ, giving 2 with from_next on that
// character.
int ucs2_2_win1251(const char16_t* from, const char16_t* from_end, const char16_t*& from_next, char* to,
                   char* to_end, char*& to_next)
{
    return ucs2_2_any(k_win1251, from, from_end, from_next, to, to_end, to_next);
}

int ucs2_2_win1251(const wchar_t* from, const wchar_t* from_end, const wchar_t*& from_next, char* to,
                   char* to_end, char*& to_next)
{
    return ucs2_2_any(k_win1251, from, from_end, from_next, to, to_end, to_next);
}

int win_2_any(const char* tocode, const char* from, const char* from_end, const char*& from_next, char* to,
              char* to_end, char*& to_next)
{
    return to_bytes(tocode, k_win1251, from, from_end, from_next, to, to_end, to_next);
}

int win_2_utf8(const char* from, const char* from_end, const char*& from_next, char* to, char* to_end,
               char*& to_next)
{
    return win_2_any(k_utf8, from, from_end, from_next, to, to_end, to_next);
}

int utf8_2_ucs2(const char* from, const char* from_end, const char*& from_next, char16_t* to, char16_t* to_end,
                char16_t*& to_next)
{
    return from_utf8(from, from_end, from_next, to, to_end, to_next);
}

int utf8_2_ucs2(const char* from, const char* from_end, const char*& from_next, wchar_t* to, wchar_t* to_end,
                wchar_t*& to_next)
{
    return from_utf8(from, from_end, from_next, to, to_end, to_next);
}

}
