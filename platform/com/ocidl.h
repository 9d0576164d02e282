#pragma once

// Controls: connection points, class information and state persistence.

#include "platform/com/objidl.h"
#include "platform/com/oleauto.h"

inline constexpr IID IID_IConnectionPointContainer = { 0xB196B284, 0xBAB4, 0x101A, { 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07 } };
inline constexpr IID IID_IConnectionPoint = { 0xB196B286, 0xBAB4, 0x101A, { 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07 } };
inline constexpr IID IID_IProvideClassInfo = { 0xB196B283, 0xBAB4, 0x101A, { 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07 } };
inline constexpr IID IID_IPersistStreamInit = { 0x7FD52380, 0x4E07, 0x101B, { 0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13 } };

inline constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = static_cast<HRESULT>(0x80040201);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202);
inline constexpr HRESULT CONNECT_E_OVERRIDDEN = static_cast<HRESULT>(0x80040203);

struct IConnectionPointContainer;
/// Enumerators of connection points and connections; no object here offers one.
struct IEnumConnectionPoints;
struct IEnumConnections;

/// One outgoing interface of an object, and the sinks that receive it.
struct KAV_EXPORT IConnectionPoint : IUnknown {
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    /// Connects a sink that answers the outgoing interface; the cookie ends it.
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    /// CONNECT_E_NOCONNECTION for a cookie that names no connection.
    virtual HRESULT Unadvise(DWORD cookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;

protected:
    ~IConnectionPoint() = default;
};

struct KAV_EXPORT IConnectionPointContainer : IUnknown {
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
    /// CONNECT_E_NOCONNECTION when the object has no such outgoing interface.
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

/// The type information of an object's class (its coclass).
struct KAV_EXPORT IProvideClassInfo : IUnknown {
    virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;

protected:
    ~IProvideClassInfo() = default;
};

/// An object that keeps its state in a stream, or starts without one.
struct KAV_EXPORT IPersistStreamInit : IPersist {
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(LPSTREAM stream) = 0;
    virtual HRESULT Save(LPSTREAM stream, BOOL clear_dirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
    virtual HRESULT InitNew() = 0;

protected:
    ~IPersistStreamInit() = default;
};

extern "C" {
/// Connects a sink to the object's outgoing interface iid through its
/// connection point container.
KAV_EXPORT HRESULT AtlAdvise(IUnknown* object, IUnknown* sink, REFIID iid, LPDWORD cookie);
/// Ends the connection that AtlAdvise made.
KAV_EXPORT HRESULT AtlUnadvise(IUnknown* object, REFIID iid, DWORD cookie);
}
