#pragma once

// Pluggable URL protocols: the session that maps URL schemes to the class
// factories of their protocol objects, and the interfaces a protocol object
// and its sink speak. One session per process; its table is guarded, so any
// thread may register, unregister and bind.

#include "platform/com/unknwn.h"

inline constexpr IID IID_IInternetProtocolRoot = { 0x79EAC9E3, 0xBAF9, 0x11CE, { 0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B } };
inline constexpr IID IID_IInternetProtocol = { 0x79EAC9E4, 0xBAF9, 0x11CE, { 0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B } };
inline constexpr IID IID_IInternetProtocolSink = { 0x79EAC9E5, 0xBAF9, 0x11CE, { 0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B } };
inline constexpr IID IID_IInternetSession = { 0x79EAC9E7, 0xBAF9, 0x11CE, { 0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B } };

inline constexpr DWORD BSCF_FIRSTDATANOTIFICATION = 0x01;
inline constexpr DWORD BSCF_INTERMEDIATEDATANOTIFICATION = 0x02;
inline constexpr DWORD BSCF_LASTDATANOTIFICATION = 0x04;
inline constexpr DWORD BSCF_DATAFULLYAVAILABLE = 0x08;

inline constexpr HRESULT INET_E_DOWNLOAD_FAILURE = static_cast<HRESULT>(0x800C0008);
inline constexpr HRESULT INET_E_UNKNOWN_PROTOCOL = static_cast<HRESULT>(0x800C000D);

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    ULONGLONG QuadPart;
};

struct PROTOCOLDATA {
    DWORD grfFlags;
    DWORD dwState;
    LPVOID pData;
    ULONG cbData;
};

/// Bind information of a request; no protocol here reads it.
struct IInternetBindInfo;

/// Where a protocol object reports its progress and its end.
struct KAV_EXPORT IInternetProtocolSink : IUnknown {
    virtual HRESULT Switch(PROTOCOLDATA* data) = 0;
    virtual HRESULT ReportProgress(ULONG status, LPCWSTR text) = 0;
    virtual HRESULT ReportData(DWORD flags, ULONG progress, ULONG progress_max) = 0;
    virtual HRESULT ReportResult(HRESULT result, DWORD error, LPCWSTR text) = 0;

protected:
    ~IInternetProtocolSink() = default;
};

struct KAV_EXPORT IInternetProtocolRoot : IUnknown {
    virtual HRESULT Start(LPCWSTR url, IInternetProtocolSink* sink, IInternetBindInfo* bind_info, DWORD flags,
        ULONG_PTR reserved) = 0;
    virtual HRESULT Continue(PROTOCOLDATA* data) = 0;
    virtual HRESULT Abort(HRESULT reason, DWORD options) = 0;
    virtual HRESULT Terminate(DWORD options) = 0;
    virtual HRESULT Suspend() = 0;
    virtual HRESULT Resume() = 0;

protected:
    ~IInternetProtocolRoot() = default;
};

struct KAV_EXPORT IInternetProtocol : IInternetProtocolRoot {
    virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
    virtual HRESULT LockRequest(DWORD options) = 0;
    virtual HRESULT UnlockRequest() = 0;

protected:
    ~IInternetProtocol() = default;
};

/// The process's table of temporary protocol namespaces.
struct KAV_EXPORT IInternetSession : IUnknown {
    /// Serves URLs of the scheme protocol (compared without regard to case)
    /// with objects of the factory, which the session holds a reference to.
    /// Patterns are not supported: count must be 0.
    virtual HRESULT RegisterNameSpace(IClassFactory* factory, REFCLSID clsid, LPCWSTR protocol, ULONG count,
        const LPCWSTR* patterns, DWORD reserved) = 0;
    /// Drops the latest registration of that factory for the scheme.
    virtual HRESULT UnregisterNameSpace(IClassFactory* factory, LPCWSTR protocol) = 0;
    /// A new, not yet started protocol object for the URL's scheme, from the
    /// latest registration; INET_E_UNKNOWN_PROTOCOL when none serves it. The
    /// bind context, outer object and options are not used.
    virtual HRESULT CreateBinding(void* bind_context, LPCWSTR url, IUnknown* outer, IUnknown** unknown,
        IInternetProtocol** protocol, DWORD options) = 0;

protected:
    ~IInternetSession() = default;
};

extern "C" {
/// The process's session, with a reference for the caller. Mode and reserved must be 0.
KAV_EXPORT HRESULT CoInternetGetSession(DWORD mode, IInternetSession** session, DWORD reserved);
}
