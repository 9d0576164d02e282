// kav_res's exports and its load and unload steps. While it loads it scans
// the storage plug-ins and serves the "kav-module" namespace of the process;
// while it unloads it stops serving it and frees the plug-ins.

#include "platform/com/oleauto.h"
#include "platform/com/urlmon.h"
#include "platform/win32/registry.h"
#include "resmgr/kav_res.h"
#include "resmgr/module_protocol.h"
#include "resmgr/resource_manager.h"
#include "resmgr/storage_plugins.h"
#include "src/context.h"
#include "src/rtl/boundary.h"
#include "src/rtl/unicode.h"

#include <string>

namespace {

res::ResourceManager* g_last_manager = nullptr;

constexpr wchar_t namespace_scheme[] = L"kav-module";
constexpr wchar_t prog_id[] = L"KAVModuleInternetProtocol.KAVModuleProtocol.1";
constexpr wchar_t independent_prog_id[] = L"KAVModuleInternetProtocol.KAVModuleProtocol";
constexpr wchar_t class_name[] = L"KAVModuleProtocol Class";
constexpr wchar_t class_key[] = L"CLSID\\{A6B8B237-9E33-4FBC-A292-7DDA438C3548}";
constexpr wchar_t class_id_text[] = L"{A6B8B237-9E33-4FBC-A292-7DDA438C3548}";
constexpr wchar_t type_library_id[] = L"{CE51E53A-7E1E-430F-87E2-D88A50B8C160}";

void serve_namespace(bool serve)
{
    IInternetSession* session = nullptr;
    if (CoInternetGetSession(0, &session, 0) != S_OK || !session)
        return;
    IClassFactory* factory = nullptr;
    if (res::module_protocol_factory().QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory)) == S_OK) {
        if (serve)
            session->RegisterNameSpace(factory, res::CLSID_KAVModuleProtocol, namespace_scheme, 0, nullptr, 0);
        else
            session->UnregisterNameSpace(factory, namespace_scheme);
        factory->Release();
    }
    session->Release();
}

class LibraryEntry {
public:
    LibraryEntry()
    {
        kav::guarded(0, [] {
            res::storage_plugins().scan(res::own_library_path());
            return 0;
        });
        serve_namespace(true);
    }
    ~LibraryEntry()
    {
        serve_namespace(false);
        res::storage_plugins().clear();
    }
};

LibraryEntry g_entry;

/// Sets a string value (the key's default value for a null name).
bool set_string(HKEY key, const wchar_t* name, const std::wstring& value)
{
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)))
        == ERROR_SUCCESS;
}

/// Creates root\path with a default value, and a default value per subkey.
bool write_key(const std::wstring& path, const std::wstring& value,
    std::initializer_list<std::pair<const wchar_t*, std::wstring>> subkeys)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return false;
    bool ok = set_string(key, nullptr, value);
    for (const auto& [name, text] : subkeys) {
        HKEY sub = nullptr;
        ok = ok && RegCreateKeyExW(key, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr) == ERROR_SUCCESS;
        if (sub) {
            ok = ok && set_string(sub, nullptr, text);
            RegCloseKey(sub);
        }
    }
    RegCloseKey(key);
    return ok;
}

}

/// Builds a new resource manager over the context and publishes it in slot 5;
/// a manager made earlier is deleted once the new one stands. 0 on success.
int CreateResourceManager(kav::kavContext* context)
{
    return kav::guarded(-1, [context] {
        if (res::storage_plugins().empty())
            res::storage_plugins().scan(res::own_library_path());
        auto* manager = new res::ResourceManager(context, res::storage_plugins());
        if (g_last_manager && g_last_manager != manager) {
            kav::kavContext* old_context = g_last_manager->context();
            delete g_last_manager;
            if (old_context && old_context != context && old_context->resource_manager == g_last_manager)
                old_context->resource_manager = nullptr;
        }
        g_last_manager = manager;
        if (context)
            context->resource_manager = manager;
        return 0;
    });
}

/// Deletes the last manager made; the context slot that held it is cleared,
/// so that nobody calls a deleted manager.
void DestroyResourceManager()
{
    kav::guarded(0, [] {
        res::ResourceManager* manager = g_last_manager;
        g_last_manager = nullptr;
        if (!manager)
            return 0;
        kav::kavContext* context = manager->context();
        delete manager;
        if (context && context->resource_manager == manager)
            context->resource_manager = nullptr;
        return 0;
    });
}

HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(clsid == res::CLSID_KAVModuleProtocol))
        return CLASS_E_CLASSNOTAVAILABLE;
    return res::module_protocol_factory().QueryInterface(riid, object);
}

HRESULT DllCanUnloadNow()
{
    return res::module_protocol_unused() ? S_OK : S_FALSE;
}

/// Describes the protocol class under HKEY_CLASSES_ROOT. The library carries
/// no type library, so none is registered.
HRESULT DllRegisterServer()
{
    return kav::guarded(E_FAIL, [] {
        const std::wstring path = kav::from_utf8(res::own_library_path());
        if (path.empty())
            return E_FAIL;
        RegDeleteTreeW(HKEY_CLASSES_ROOT, class_key);
        bool ok = write_key(prog_id, class_name, { { L"CLSID", class_id_text } })
            && write_key(independent_prog_id, class_name, { { L"CLSID", class_id_text }, { L"CurVer", prog_id } })
            && write_key(class_key, class_name,
                { { L"ProgID", prog_id }, { L"VersionIndependentProgID", independent_prog_id },
                    { L"Programmable", L"" }, { L"InprocServer32", path }, { L"TypeLib", type_library_id } });
        if (ok) {
            HKEY server = nullptr;
            ok = RegOpenKeyExW(HKEY_CLASSES_ROOT, (std::wstring(class_key) + L"\\InprocServer32").c_str(), 0,
                     KEY_ALL_ACCESS, &server)
                    == ERROR_SUCCESS
                && set_string(server, L"ThreadingModel", L"Apartment");
            if (server)
                RegCloseKey(server);
        }
        return ok ? S_OK : E_FAIL;
    });
}

/// Removes the keys DllRegisterServer wrote; "CLSID" itself stays.
HRESULT DllUnregisterServer()
{
    return kav::guarded(E_FAIL, [] {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, prog_id);
        RegDeleteTreeW(HKEY_CLASSES_ROOT, independent_prog_id);
        RegDeleteTreeW(HKEY_CLASSES_ROOT, class_key);
        return S_OK;
    });
}
