/*
 * Implements a string that owns one malloc-allocated buffer ending in a NUL and stores no length.
 * Changes of size go through a few helpers: AllocString and StringCopy replace the buffer,
 * ReAllocString resizes it with its text, and ConcatCopy appends by way of ReAllocString. UTF-16
 * input and OLE string output pass through the code page conversions. Source text may lie inside
 * the string's own buffer, so assignment copies before it frees and appending first makes a copy.
 * Pointers to the buffer handed out earlier do not survive a change that replaces or moves it.
 */
#include "yarro3d/core/comstring.h"

#include "yarro3d/core/codepage.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

char* allocate(size_t bytes)
{
    return static_cast<char*>(std::malloc(bytes));
}

// Even an empty string owns one byte, which lets the methods read m_buffer without a null test.
char* empty_buffer()
{
    char* buffer = allocate(1);
    buffer[0] = '\0';
    return buffer;
}

int length_of(const char* text)
{
    return text ? static_cast<int>(std::strlen(text)) : 0;
}

// The range from tab to carriage return also takes in line feed, vertical tab and form feed,
// whatever the locale.
bool is_blank(unsigned char ch)
{
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

// Windows-1251 letters come in upper/lower pairs: ASCII, the Cyrillic block
// 0xC0-0xDF/0xE0-0xFF and a few scattered ones.
struct CaseTables {
    unsigned char upper[256];
    unsigned char lower[256];

    CaseTables()
    {
        // Each byte first maps to itself, so those without a case partner pass through unchanged.
        for (int i = 0; i < 256; ++i)
            upper[i] = lower[i] = static_cast<unsigned char>(i);
        // Fills both directions at once: pair(0xC0, 0xE0) sets upper[0xE0] to 0xC0 and lower[0xC0]
        // to 0xE0.
        auto pair = [this](int up, int low) {
            upper[low] = static_cast<unsigned char>(up);
            lower[up] = static_cast<unsigned char>(low);
        };
        for (int i = 'A'; i <= 'Z'; ++i)
            pair(i, i + 32);
        for (int i = 0xC0; i <= 0xDF; ++i)
            pair(i, i + 32);
        // The distance differs within these pairs (16 from 0x80 to 0x90, 2 from 0x81 to 0x83), so
        // no single offset would do.
        const int pairs[][2] = { { 0x80, 0x90 }, { 0x81, 0x83 }, { 0x8A, 0x9A }, { 0x8C, 0x9C }, { 0x8D, 0x9D },
            { 0x8E, 0x9E }, { 0x8F, 0x9F }, { 0xA1, 0xA2 }, { 0xA3, 0xBC }, { 0xA5, 0xB4 }, { 0xA8, 0xB8 },
            { 0xAA, 0xBA }, { 0xAF, 0xBF }, { 0xB2, 0xB3 }, { 0xBD, 0xBE } };
        for (const auto& p : pairs)
            pair(p[0], p[1]);
    }
};

const CaseTables& case_tables()
{
    // Built on first use, which also serves strings used while other static objects are being
    // constructed.
    static const CaseTables tables;
    return tables;
}

int three_way(int difference)
{
    return difference < 0 ? -1 : difference > 0 ? 1 : 0;
}

// Compares unsigned bytes, through the fold table if one is given, so bytes from 0x80 up sort
// after ASCII. Null counts as empty text. A shorter text sorts first, because its NUL is below any
// other byte: "ab" against "abc" gives 0 - 'c', hence -1.
int compare_bytes(const char* a, const char* b, const unsigned char* fold)
{
    const auto* x = reinterpret_cast<const unsigned char*>(a ? a : "");
    const auto* y = reinterpret_cast<const unsigned char*>(b ? b : "");
    for (;; ++x, ++y) {
        const int cx = fold ? fold[*x] : *x;
        const int cy = fold ? fold[*y] : *y;
        if (cx != cy || cx == 0)
            return three_way(cx - cy);
    }
}

} // namespace

CComString::CComString()
    : m_buffer(empty_buffer())
{
}

CComString::CComString(const CComString& other)
    : m_buffer(nullptr)
{
    // StringCopy frees the previous buffer, which is why the member starts as null.
    StringCopy(other.GetLength(), other.m_buffer);
}

// The cast selects the const copy constructor; without it this one would delegate to itself.
CComString::CComString(CComString& other)
    : CComString(static_cast<const CComString&>(other))
{
}

CComString::CComString(const char* text)
    : m_buffer(nullptr)
{
    StringCopy(length_of(text), text ? text : "");
}

CComString::CComString(unsigned short* text)
    : m_buffer(empty_buffer())
{
    assign_utf16(text);
}

CComString::CComString(char ch, int n)
    : m_buffer(nullptr)
{
    if (n <= 0) {
        m_buffer = empty_buffer();
        return;
    }
    // AllocString has already put the NUL at index n, so only the n bytes before it are filled.
    AllocString(n);
    std::memset(m_buffer, ch, n);
}

CComString::~CComString()
{
    std::free(m_buffer);
}

int CComString::GetLength() const
{
    return length_of(m_buffer);
}

bool CComString::IsEmpty() const
{
    return m_buffer[0] == '\0';
}

void CComString::Empty()
{
    m_buffer[0] = '\0';
}

char CComString::GetAt(int i) const
{
    return m_buffer[i];
}

char CComString::operator[](int i) const
{
    return m_buffer[i];
}

void CComString::SetAt(int i, char ch)
{
    m_buffer[i] = ch;
}

const char* CComString::GetString() const
{
    return m_buffer;
}

CComString::operator char const*() const
{
    return m_buffer;
}

char* CComString::GetBuffer(int)
{
    return m_buffer;
}

char* CComString::GetBufferSetLength(int n)
{
    AllocString(n < 0 ? 0 : n);
    // A second NUL at the start makes the string read as empty until the caller writes into it.
    m_buffer[0] = '\0';
    return m_buffer;
}

void CComString::ReleaseBuffer(int) { }

CComString& CComString::operator=(const char* text)
{
    if (text == m_buffer)
        return *this;
    StringCopy(length_of(text), text ? text : "");
    return *this;
}

CComString& CComString::operator=(const CComString& other)
{
    if (other.m_buffer == m_buffer)
        return *this;
    StringCopy(other.GetLength(), other.m_buffer);
    return *this;
}

CComString& CComString::operator=(unsigned short* text)
{
    // Emptying first makes null give an empty string, since assign_utf16 would otherwise leave the
    // old text.
    Empty();
    assign_utf16(text);
    return *this;
}

CComString& CComString::operator+=(const CComString& other)
{
    // Growing the buffer may move it and leave the source pointer dangling, so a string appended
    // to itself is copied first: "ab" becomes "abab".
    if (other.m_buffer == m_buffer) {
        const CComString copy(other);
        ConcatCopy(copy.m_buffer);
        return *this;
    }
    ConcatCopy(other.m_buffer);
    return *this;
}

CComString& CComString::operator+=(const char* text)
{
    // The same danger holds for a pointer to any place in this text, its closing NUL included.
    if (text && text >= m_buffer && text <= m_buffer + GetLength()) {
        const CComString copy(text);
        ConcatCopy(copy.m_buffer);
        return *this;
    }
    ConcatCopy(text);
    return *this;
}

CComString& CComString::operator+=(unsigned short* text)
{
    if (text) {
        const std::string converted = yarro3d::utf16_to_1251(text);
        ConcatCopy(converted.c_str());
    }
    return *this;
}

CComString& CComString::operator+=(char ch)
{
    ConcatCopy(ch);
    return *this;
}

int CComString::Find(char ch) const
{
    const char* found = std::strchr(m_buffer, ch);
    // strchr also finds the closing NUL when ch is NUL; testing the found byte turns that into -1.
    return found && *found ? static_cast<int>(found - m_buffer) : -1;
}

int CComString::Find(char ch, int start) const
{
    if (start < 0)
        start = 0;
    if (start >= GetLength())
        return -1;
    const char* found = std::strchr(m_buffer + start, ch);
    return found && *found ? static_cast<int>(found - m_buffer) : -1;
}

int CComString::Find(const char* text)
{
    return Find(text, 0);
}

int CComString::Find(const char* text, int start)
{
    if (start < 0)
        start = 0;
    // Unlike the search for a character, a start equal to the length is allowed: empty or null
    // text is found there.
    if (start > GetLength())
        return -1;
    const char* found = std::strstr(m_buffer + start, text ? text : "");
    return found ? static_cast<int>(found - m_buffer) : -1;
}

int CComString::ReverseFind(char ch) const
{
    const char* found = std::strrchr(m_buffer, ch);
    return found && *found ? static_cast<int>(found - m_buffer) : -1;
}

int CComString::FindOneOf(const char* set) const
{
    if (!set)
        return -1;
    // strcspn answers the full length when no byte of the set occurs, and the byte at that index
    // is then the NUL.
    const size_t at = std::strcspn(m_buffer, set);
    return m_buffer[at] ? static_cast<int>(at) : -1;
}

CComString CComString::Mid(int first, int count)
{
    const int length = GetLength();
    if (first < 0)
        first = 0;
    if (count < 0)
        count = 0;
    CComString result;
    if (first > length)
        return result;
    // Cuts the count to what is left: Mid(3, 10) of "hello" has 13 > 5, so the count becomes 2 and
    // the result is "lo".
    if (first + count > length)
        count = length - first;
    StringCopy(result, count, first, 0);
    return result;
}

CComString CComString::Mid(int first)
{
    // A start below 0 gives a count above the length, which is cut back to the whole text; a start
    // past the end gives an empty result.
    return Mid(first, GetLength() - first);
}

CComString CComString::Left(int n)
{
    const int length = GetLength();
    CComString result;
    if (n < 0)
        return result;
    StringCopy(result, n > length ? length : n, 0, 0);
    return result;
}

CComString CComString::Right(int n)
{
    const int length = GetLength();
    CComString result;
    if (n < 0)
        return result;
    if (n > length)
        n = length;
    // The last n bytes begin at length - n: Right(2) of "hello" copies from index 3.
    StringCopy(result, n, length - n, 0);
    return result;
}

CComString CComString::SpanIncluding(const char* set)
{
    return Left(static_cast<int>(std::strspn(m_buffer, set ? set : "")));
}

CComString CComString::SpanExcluding(const char* set)
{
    // A null set excludes nothing and so gives the whole text, whereas SpanIncluding gives an
    // empty string for it.
    return Left(static_cast<int>(std::strcspn(m_buffer, set ? set : "")));
}

int CComString::Replace(char old_char, char new_char)
{
    if (old_char == new_char)
        return 0;
    int count = 0;
    for (char* p = m_buffer; *p; ++p) {
        if (*p == old_char) {
            *p = new_char;
            ++count;
        }
    }
    return count;
}

int CComString::Replace(const char* old_text, const char* new_text)
{
    const int old_length = length_of(old_text);
    // strstr finds empty text at every position and the search would not advance, so it is refused
    // here.
    if (old_length == 0)
        return 0;
    if (!new_text)
        new_text = "";
    int count = 0;
    // Stepping by the old length counts the same non-overlapping matches that the second loop
    // replaces: "aa" occurs once in "aaa".
    for (const char* p = std::strstr(m_buffer, old_text); p; p = std::strstr(p + old_length, old_text))
        ++count;
    if (count == 0)
        return 0;

    // The new text may point into this string's buffer: keep a copy of it.
    const std::string replacement(new_text);
    const int new_length = static_cast<int>(replacement.size());
    int length = GetLength();
    // Replacing "." by "--" in "a.b.c" gives 5 + (2 - 1) * 2 = 7.
    const int final_length = length + (new_length - old_length) * count;
    // Growing once beforehand keeps p valid throughout the loop; a shorter result stays in the
    // present buffer.
    if (final_length > length)
        ReAllocString(final_length);

    for (char* p = std::strstr(m_buffer, old_text); p;) {
        const int at = static_cast<int>(p - m_buffer);
        // The bytes after the match, without the NUL; that is why the NUL is written again once
        // the tail has moved.
        const int rest = length - at - old_length;
        std::memmove(p + new_length, p + old_length, rest);
        std::memcpy(p, replacement.data(), new_length);
        length += new_length - old_length;
        m_buffer[length] = '\0';
        // Goes on behind the inserted text, so replacing "a" by "aa" comes to an end.
        p = std::strstr(m_buffer + at + new_length, old_text);
    }
    return count;
}

void CComString::TrimLeft()
{
    const char* p = m_buffer;
    while (*p && is_blank(static_cast<unsigned char>(*p)))
        ++p;
    // The two ranges overlap, hence memmove; the extra byte carries the NUL along.
    if (p != m_buffer)
        std::memmove(m_buffer, p, std::strlen(p) + 1);
}

void CComString::TrimRight()
{
    // Start of the current run of blanks; any other character clears it, so after the loop it is
    // set only for a run that reaches the end. In "a b  " it ends at index 3.
    char* run = nullptr;
    for (char* p = m_buffer; *p; ++p) {
        if (is_blank(static_cast<unsigned char>(*p))) {
            if (!run)
                run = p;
        } else {
            run = nullptr;
        }
    }
    if (run)
        *run = '\0';
}

void CComString::MakeUpper()
{
    const unsigned char* table = case_tables().upper;
    // The cast to unsigned matters where char is signed: letters from 0x80 up would otherwise give
    // negative indexes.
    for (char* p = m_buffer; *p; ++p)
        *p = static_cast<char>(table[static_cast<unsigned char>(*p)]);
}

void CComString::MakeLower()
{
    const unsigned char* table = case_tables().lower;
    for (char* p = m_buffer; *p; ++p)
        *p = static_cast<char>(table[static_cast<unsigned char>(*p)]);
}

void CComString::MakeReverse()
{
    const int length = GetLength();
    for (int i = 0, j = length - 1; i < j; ++i, --j)
        std::swap(m_buffer[i], m_buffer[j]);
}

void CComString::Format(const char* format, ...)
{
    size_t size = 100;
    for (;;) {
        char* work = allocate(size);
        va_list arguments;
        // vsnprintf uses up the argument list, so each attempt has to start it anew.
        va_start(arguments, format);
        const int written = std::vsnprintf(work, size, format, arguments);
        va_end(arguments);
        // A negative result is a formatting error, not a lack of room; a larger buffer would not
        // help, and the string is left empty.
        if (written < 0) {
            std::free(work);
            Empty();
            return;
        }
        // The count leaves out the NUL, so it must be below the size: a result of exactly 100
        // characters needs the 200-byte round.
        if (static_cast<size_t>(written) < size) {
            // The text changes only after formatting is done, so arguments may point into this
            // string.
            StringCopy(written, work);
            std::free(work);
            return;
        }
        std::free(work);
        size += 100;
    }
}

int CComString::Compare(const char* text) const
{
    return compare_bytes(m_buffer, text, nullptr);
}

int CComString::Compare(const CComString& other) const
{
    return compare_bytes(m_buffer, other.m_buffer, nullptr);
}

int CComString::CompareNoCase(const char* text) const
{
    return compare_bytes(m_buffer, text, case_tables().lower);
}

int CComString::CompareNoCase(const CComString& other) const
{
    return compare_bytes(m_buffer, other.m_buffer, case_tables().lower);
}

int CComString::Collate(const char* text) const
{
    // The order follows the C locale in force, unlike Compare, which goes by byte values.
    return three_way(std::strcoll(m_buffer, text ? text : ""));
}

int CComString::Collate(const CComString& other) const
{
    return three_way(std::strcoll(m_buffer, other.m_buffer));
}

bool CComString::operator<(const CComString& other)
{
    return Compare(other) < 0;
}

int CComString::operator<(CComString& other) const
{
    return Compare(other);
}

int CComString::operator>(CComString& other) const
{
    return Compare(other) > 0 ? 1 : 0;
}

BSTR CComString::AllocSysString() const
{
    const std::wstring wide = yarro3d::cp1251_to_wide(m_buffer);
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// Frees the old buffer before allocating, so the old text is lost and no source may lie in it.
// Apart from the NUL at index n the new bytes are not set; the caller fills them.
void CComString::AllocString(int n)
{
    std::free(m_buffer);
    m_buffer = allocate(static_cast<size_t>(n) + 1);
    m_buffer[n] = '\0';
}

// Keeps the old text and sets a NUL only at index n. After growth the old NUL still ends the text
// until the caller writes over it.
void CComString::ReAllocString(int n)
{
    m_buffer = static_cast<char*>(std::realloc(m_buffer, static_cast<size_t>(n) + 1));
    m_buffer[n] = '\0';
}

// Copies before it frees, so the source may lie inside the present buffer. It must hold at least n
// readable bytes.
void CComString::StringCopy(int n, const char* source)
{
    char* buffer = allocate(static_cast<size_t>(n) + 1);
    std::memcpy(buffer, source, n);
    buffer[n] = '\0';
    std::free(m_buffer);
    m_buffer = buffer;
}

void CComString::StringCopy(CComString& dest, int n, int pos, int extra) const
{
    // Leaves dest as it is, so the callers pass a newly built, empty result.
    if (n + extra == 0)
        return;
    char* buffer = allocate(static_cast<size_t>(n + extra) + 1);
    std::memcpy(buffer, m_buffer + pos, n);
    buffer[n + extra] = '\0';
    std::free(dest.m_buffer);
    dest.m_buffer = buffer;
}

// AllocString frees the present buffer before the copying, so neither text may point into it.
void CComString::ConcatCopy(const char* a, const char* b)
{
    const int la = length_of(a);
    const int lb = length_of(b);
    AllocString(la + lb);
    std::memcpy(m_buffer, a, la);
    std::memcpy(m_buffer + la, b, lb);
}

void CComString::ConcatCopy(const char* text)
{
    const int appended = length_of(text);
    if (appended == 0)
        return;
    const int length = GetLength();
    ReAllocString(length + appended);
    // Writes over the old NUL; ReAllocString has already set the new one behind the appended text.
    // The text must not lie in this buffer, which may have moved; the += operators see to that.
    std::memcpy(m_buffer + length, text, appended);
}

void CComString::ConcatCopy(char ch)
{
    const int length = GetLength();
    ReAllocString(length + 1);
    m_buffer[length] = ch;
}

void CComString::assign_utf16(const unsigned short* text)
{
    if (!text)
        return;
    const std::string converted = yarro3d::utf16_to_1251(text);
    StringCopy(static_cast<int>(converted.size()), converted.c_str());
}

int operator<(const CComString& a, const CComString& b)
{
    // Calls Compare by name because one of the member < operators returns a three-way result
    // instead of a truth value.
    return a.Compare(b) < 0 ? 1 : 0;
}

CComString operator+(const CComString& a, const CComString& b)
{
    CComString result(a);
    result += b;
    return result;
}

CComString operator+(CComString& a, unsigned short* b)
{
    CComString result(a);
    result += b;
    return result;
}

CComString operator+(unsigned short* a, CComString& b)
{
    // A null first operand becomes an empty string, so the result is then just b.
    CComString result(a);
    result += b;
    return result;
}
