#pragma once

// Byte streams and the persistence of objects into them.

#include "platform/com/urlmon.h"

inline constexpr IID IID_ISequentialStream = { 0x0C733A30, 0x2A1C, 0x11CE, { 0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D } };
inline constexpr IID IID_IStream = { 0x0000000C, 0x0000, 0x0000, { 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } };
inline constexpr IID IID_IPersist = { 0x0000010C, 0x0000, 0x0000, { 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } };

inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;

inline constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001);
inline constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070);

struct KAV_EXPORT ISequentialStream : IUnknown {
    /// Reads up to count bytes; S_FALSE when fewer were there.
    virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG count, ULONG* written) = 0;

protected:
    ~ISequentialStream() = default;
};

/// A seekable stream: the subset our objects use.
struct KAV_EXPORT IStream : ISequentialStream {
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;

protected:
    ~IStream() = default;
};
using LPSTREAM = IStream*;

struct KAV_EXPORT IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* clsid) = 0;

protected:
    ~IPersist() = default;
};

extern "C" {
/// A stream over memory of its own that grows as it is written. Only a null
/// global block is supported (the stream then owns its memory):
/// E_INVALIDARG otherwise.
KAV_EXPORT HRESULT CreateStreamOnHGlobal(HGLOBAL global, BOOL delete_on_release, LPSTREAM* stream);
}
