#pragma once

#include <cstddef>

// Character-set converters over half-open ranges, in the manner of a codecvt:
// each call converts [from, from_end) into [to, to_end) and reports how far it
// got through from_next and to_next. Every call opens and closes its own iconv
// converter, so they keep no state and may run on any thread; convert whole
// texts or large blocks per call.
//
// Result codes (the std::codecvt_base values):
//   0  ok: the whole source was converted
//   1  partial: the source is empty (the next-references are then left as
//      they were), or the conversion stopped for lack of room or of input
//   2  error: the source holds a sequence that cannot be converted, or the
//      converter cannot be opened
//   3  (utf8_2_ucs2 only) the converter cannot be opened; the next-references
//      are then left as they were
//
// Wide text comes in two unit types: char16_t arrays are UTF-16LE (stored text,
// fixed records, text that crosses a process boundary); wchar_t arrays are the
// wide strings of the C++ interfaces (one code point per unit). The encoding
// name "char" stands for the system's narrow encoding, UTF-8.
//
// The converters report failures only through their results; they throw nothing.

namespace kav::intenal {

/// UTF-16LE or wide text into the encoding named by tocode (an iconv name).
KAV_EXPORT int ucs2_2_any(const char* tocode, const char16_t* from, const char16_t* from_end,
                          const char16_t*& from_next, char* to, char* to_end, char*& to_next);
KAV_EXPORT int ucs2_2_any(const char* tocode, const wchar_t* from, const wchar_t* from_end,
                          const wchar_t*& from_next, char* to, char* to_end, char*& to_next);

/// UTF-16LE or wide text into UTF-8.
KAV_EXPORT int ucs2_2_utf8(const char16_t* from, const char16_t* from_end, const char16_t*& from_next,
                           char* to, char* to_end, char*& to_next);
KAV_EXPORT int ucs2_2_utf8(const wchar_t* from, const wchar_t* from_end, const wchar_t*& from_next,
                           char* to, char* to_end, char*& to_next);

/// UTF-16LE or wide text into the DOS Cyrillic code page 866 (zip entry names).
KAV_EXPORT int ucs2_2_ansi(const char16_t* from, const char16_t* from_end, const char16_t*& from_next,
                           char* to, char* to_end, char*& to_next);
KAV_EXPORT int ucs2_2_ansi(const wchar_t* from, const wchar_t* from_end, const wchar_t*& from_next,
                           char* to, char* to_end, char*& to_next);

/// UTF-16LE or wide text into the Windows Cyrillic code page 1251.
KAV_EXPORT int ucs2_2_win1251(const char16_t* from, const char16_t* from_end, const char16_t*& from_next,
                              char* to, char* to_end, char*& to_next);
KAV_EXPORT int ucs2_2_win1251(const wchar_t* from, const wchar_t* from_end, const wchar_t*& from_next,
                              char* to, char* to_end, char*& to_next);

/// Code page 1251 bytes into the encoding named by tocode.
KAV_EXPORT int win_2_any(const char* tocode, const char* from, const char* from_end, const char*& from_next,
                         char* to, char* to_end, char*& to_next);

/// Code page 1251 bytes into UTF-8.
KAV_EXPORT int win_2_utf8(const char* from, const char* from_end, const char*& from_next,
                          char* to, char* to_end, char*& to_next);

/// UTF-8 into UTF-16LE or wide units; the room is counted in units. A source
/// that ends inside a sequence gives 1 with the next-references before it, so
/// that the caller can go on once more input is at hand.
KAV_EXPORT int utf8_2_ucs2(const char* from, const char* from_end, const char*& from_next,
                           char16_t* to, char16_t* to_end, char16_t*& to_next);
KAV_EXPORT int utf8_2_ucs2(const char* from, const char* from_end, const char*& from_next,
                           wchar_t* to, wchar_t* to_end, wchar_t*& to_next);

}
