#pragma once

// The exports of kav_res.

#include "platform/com/unknwn.h"

namespace kav {
class kavContext;
}

extern "C" {
/// Builds a resource manager, which opens one storage per storage plug-in,
/// publishes it in slot 5 of the context and deletes the one made before.
/// 0 on success.
KAV_EXPORT int CreateResourceManager(kav::kavContext* context);
/// Deletes the last manager made and clears the context slot that held it.
KAV_EXPORT void DestroyResourceManager();
KAV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object);
KAV_EXPORT HRESULT DllCanUnloadNow();
KAV_EXPORT HRESULT DllRegisterServer();
KAV_EXPORT HRESULT DllUnregisterServer();
}
