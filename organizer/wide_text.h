#pragma once

// The organizer's small toolkit for wide text: character classes, functions on
// NUL-terminated and counted text, and the conversions to and from 8-bit text
// in the system code page (UTF-8 here).

#include <cstdint>
#include <string>
#include <string_view>

namespace organizer {

using WideCharClassifier = bool (*)(wchar_t);

bool IsWideSpace(wchar_t c);
/// Below 32, and 127 to 159.
bool IsWideControl(wchar_t c);

/// Whether a file-system search for the name finds something; '*' and '?' in
/// the last component match as in a folder search.
bool WideFileExists(const std::wstring& name);
/// 0-based index of the first c in text; -1 when absent or text is null.
int WidePosOfChar(wchar_t c, const wchar_t* text);
/// Text without the leading and trailing characters for which the classifier
/// (IsWideSpace when null) or IsWideControl holds.
std::wstring WideTrim(std::wstring_view text, WideCharClassifier classifier = nullptr);
/// 1-based position of pattern in text at or after the 1-based start; 0 when
/// absent, when the pattern is empty or the start lies outside the text.
int WidePosFrom(std::wstring_view pattern, std::wstring_view text, int start);

/// The first c in text, its terminator included; null when absent.
const wchar_t* WideStrScan(const wchar_t* text, wchar_t c);
const wchar_t* WideStrEnd(const wchar_t* text);
std::size_t WideStrLen(const wchar_t* text);
wchar_t* WideStrMove(wchar_t* destination, const wchar_t* source, std::size_t count);
/// A buffer of count characters preceded by its size in bytes; freed by
/// WideStrDispose.
wchar_t* WideStrAlloc(std::uint32_t count);
/// A copy of text in a WideStrAlloc buffer; null for null.
wchar_t* WideStrNew(const wchar_t* text);
void WideStrDispose(wchar_t* buffer);
/// The byte size stored before a WideStrAlloc buffer.
std::uint32_t WideStrBufSize(const wchar_t* buffer);
/// Copies at most count characters, stopping at the source's terminator, and
/// terminates the copy; destination holds count + 1 characters.
wchar_t* WideStrLCopy(wchar_t* destination, const wchar_t* source, std::size_t count);
/// The first occurrence of pattern in text; null when either is null or empty
/// or the pattern is absent.
const wchar_t* WideStrPos(const wchar_t* text, const wchar_t* pattern);
/// 1-based index of the last character of text that is one of delimiters; 0 when none.
int WideLastDelimiter(std::wstring_view delimiters, std::wstring_view text);
/// The path up to and including its last folder separator ('\' or '/') or ':'.
std::wstring WideExtractFilePath(std::wstring_view path);

/// 8-bit text in the system code page to wide text and back.
std::wstring WideFromAnsi(std::string_view text);
std::string AnsiFromWide(std::wstring_view text);

/// A character folded for comparisons without regard to case (ASCII, Latin-1,
/// Greek and Cyrillic letters); and the comparison itself (<0, 0, >0).
wchar_t WideFold(wchar_t c);
int WideCompareText(std::wstring_view a, std::wstring_view b);
/// Whether name matches a mask of '*' and '?' without regard to case; "*.*"
/// matches every name.
bool WideMatchesMask(std::wstring_view name, std::wstring_view mask);

}
