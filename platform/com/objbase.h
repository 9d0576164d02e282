#pragma once

// The COM runtime: per-thread initialisation, object creation through the
// process's class table, GUID text and the task memory heap.
//
// There are no real apartments: initialisation is only counted per thread,
// and every call runs on the thread that makes it.

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"

inline constexpr GUID GUID_NULL = { 0x00000000, 0x0000, 0x0000, { 0, 0, 0, 0, 0, 0, 0, 0 } };
inline constexpr CLSID CLSID_NULL = GUID_NULL;


using LPCLSID = CLSID*;

inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT RPC_E_WRONG_THREAD = static_cast<HRESULT>(0x8001010E);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3);

enum COINIT : DWORD {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};

inline constexpr CLSID CLSID_WebBrowser = { 0x8856F961, 0x340A, 0x11D0, { 0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2 } };

enum REGCLS : DWORD {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
    REGCLS_MULTI_SEPARATE = 2,
};

enum CLSCTX : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
};
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

extern "C" {
/// Initialises COM on the calling thread as a single-threaded apartment.
KAV_EXPORT HRESULT CoInitialize(LPVOID reserved);
/// Initialises COM on the calling thread: S_OK the first time, S_FALSE when
/// the thread already is in that mode (each success needs a CoUninitialize),
/// RPC_E_CHANGED_MODE when it is in the other one.
KAV_EXPORT HRESULT CoInitializeEx(LPVOID reserved, DWORD flags);
/// Undoes one successful initialisation of the calling thread.
KAV_EXPORT void CoUninitialize();

/// The class factory's riid interface; REGDB_E_CLASSNOTREG when no
/// in-process server of the class is known.
KAV_EXPORT HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID server_info, REFIID riid, LPVOID* object);
/// A new object of the class, asked for riid.
KAV_EXPORT HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* object);

/// Makes objects of the class with the given class object (which answers
/// IClassFactory) until CoRevokeClassObject; such classes come before the
/// class table's.
KAV_EXPORT HRESULT CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN object, DWORD context, DWORD flags, LPDWORD cookie);
KAV_EXPORT HRESULT CoRevokeClassObject(DWORD cookie);
/// The class a ProgID names; CO_E_CLASSSTRING for a ProgID not known.
KAV_EXPORT HRESULT CLSIDFromProgID(LPCOLESTR prog_id, LPCLSID clsid);

/// Reads the braced form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
/// CO_E_CLASSSTRING for any other text.
KAV_EXPORT HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
/// Writes the braced form in upper case; the characters written with the
/// NUL (39), or 0 when the buffer holds fewer.
KAV_EXPORT int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size);
/// A new random (version 4) GUID.
KAV_EXPORT HRESULT CoCreateGuid(GUID* guid);

/// Memory that COM callers hand to each other (format blocks, strings).
KAV_EXPORT LPVOID CoTaskMemAlloc(SIZE_T size);
KAV_EXPORT LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
/// Frees a block of CoTaskMemAlloc; null is ignored.
KAV_EXPORT void CoTaskMemFree(LPVOID block);
}
