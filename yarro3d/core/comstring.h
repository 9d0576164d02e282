#pragma once

// The engine's 8-bit string. Its text is Windows-1251 (one byte per
// character); UTF-16 text is converted on the way in and out. The buffer always
// exists and ends in a NUL; the length is counted anew whenever it is needed.

#include "platform/com/oleauto.h"

class KAV_EXPORT CComString {
public:
    CComString();
    CComString(const CComString& other);
    CComString(CComString& other);
    CComString(const char* text);
    /// NUL-ended UTF-16 text; null gives the empty string.
    CComString(unsigned short* text);
    /// n copies of ch; n of 0 or less gives the empty string.
    CComString(char ch, int n);
    virtual ~CComString();

    int GetLength() const;
    bool IsEmpty() const;
    /// Writes a NUL at the start; the buffer stays allocated.
    void Empty();
    /// Index 0 to length - 1; not checked.
    char GetAt(int i) const;
    char operator[](int i) const;
    void SetAt(int i, char ch);
    const char* GetString() const;
    operator char const*() const;
    /// The buffer itself; n is ignored and the buffer does not grow.
    char* GetBuffer(int n);
    /// A fresh buffer of n + 1 bytes with a NUL at index n; the old text is dropped.
    char* GetBufferSetLength(int n);
    /// Nothing to do: the length always ends at the first NUL.
    void ReleaseBuffer(int n);

    CComString& operator=(const char* text);
    CComString& operator=(const CComString& other);
    CComString& operator=(unsigned short* text);
    CComString& operator+=(const CComString& other);
    CComString& operator+=(const char* text);
    CComString& operator+=(unsigned short* text);
    CComString& operator+=(char ch);

    /// Byte indexes, -1 when not found.
    int Find(char ch) const;
    int Find(char ch, int start) const;
    int Find(const char* text);
    int Find(const char* text, int start);
    int ReverseFind(char ch) const;
    int FindOneOf(const char* set) const;

    CComString Mid(int first, int count);
    CComString Mid(int first);
    CComString Left(int n);
    CComString Right(int n);
    CComString SpanIncluding(const char* set);
    CComString SpanExcluding(const char* set);

    int Replace(char old_char, char new_char);
    /// Replaces every non-overlapping occurrence, from the left; inserted text
    /// is never searched again. Answers the count.
    int Replace(const char* old_text, const char* new_text);
    void TrimLeft();
    void TrimRight();
    void MakeUpper();
    void MakeLower();
    void MakeReverse();
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    int Compare(const char* text) const;
    int Compare(const CComString& other) const;
    int CompareNoCase(const char* text) const;
    int CompareNoCase(const CComString& other) const;
    int Collate(const char* text) const;
    int Collate(const CComString& other) const;
    bool operator<(const CComString& other);
    /// The three-way result of Compare, not a truth value.
    int operator<(CComString& other) const;
    /// 1 when the text sorts after the other's, else 0.
    int operator>(CComString& other) const;

    /// The text as a new OLE string (free it with SysFreeString); null when
    /// it cannot be allocated.
    BSTR AllocSysString() const;

protected:
    void AllocString(int n);
    void ReAllocString(int n);
    void StringCopy(int n, const char* source);
    void StringCopy(CComString& dest, int n, int pos, int extra) const;
    void ConcatCopy(const char* a, const char* b);
    void ConcatCopy(const char* text);
    void ConcatCopy(char ch);

private:
    void assign_utf16(const unsigned short* text);

    char* m_buffer;
};

/// 1 when a sorts before b, else 0: the order of the engine's name maps.
KAV_EXPORT int operator<(const CComString& a, const CComString& b);
KAV_EXPORT CComString operator+(const CComString& a, const CComString& b);
KAV_EXPORT CComString operator+(CComString& a, unsigned short* b);
KAV_EXPORT CComString operator+(unsigned short* a, CComString& b);
