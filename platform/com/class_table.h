#pragma once

// The process's table of COM classes. A library that serves classes fills
// it while it loads, with one ClassRegistration object per class, and
// empties it while it unloads. Nothing is ever loaded from the registry.
//
// Classes registered at run time (CoRegisterClassObject) come before the
// table's. A few classes of the table are served by a library of their own
// beside this one, loaded by absolute path the first time the class is
// asked for; while it cannot load, the class is not installed.

#include "platform/com/unknwn.h"

#include <initializer_list>
#include <new>

namespace com {

/// Adds a class served by the factory, which the table holds a reference
/// to; the latest registration of a class wins. Returns the cookie that
/// unregister_class takes.
KAV_EXPORT DWORD register_class(REFCLSID clsid, IClassFactory* factory);
/// Names a class by a ProgID (compared without regard to case); the latest
/// naming wins. Names stay for the life of the process.
KAV_EXPORT void register_prog_id(const wchar_t* prog_id, REFCLSID clsid);
/// Removes one registration; unknown cookies are ignored.
KAV_EXPORT void unregister_class(DWORD cookie);
/// The factory of the class with a reference for the caller, or null: first
/// the run-time registrations, then the table, then the class's own library.
KAV_EXPORT IClassFactory* find_class(REFCLSID clsid);

/// Makes a new object (with one reference of its own) and asks it for riid.
using CreateFunction = HRESULT (*)(REFIID riid, void** object);

/// Serves the class with a factory over the creation function while it
/// lives. The factory refuses aggregation.
class KAV_EXPORT ClassRegistration {
public:
    ClassRegistration(REFCLSID clsid, CreateFunction create, std::initializer_list<const wchar_t*> prog_ids = {});
    ~ClassRegistration();
    ClassRegistration(const ClassRegistration&) = delete;
    ClassRegistration& operator=(const ClassRegistration&) = delete;

private:
    DWORD m_cookie;
};

/// The creation function of a class whose objects start with one reference.
template <class T>
HRESULT create_object(REFIID riid, void** object)
{
    T* created = new (std::nothrow) T;
    if (!created)
        return E_OUTOFMEMORY;
    HRESULT result = created->QueryInterface(riid, object);
    created->Release();
    return result;
}

}
