/*
 * Maps class identifiers to factories and ProgIDs to class identifiers, in one mutex-guarded Table
 * made on first use. Registrations from ClassRegistration and from CoRegisterClassObject both end
 * in Table::add, which hands out the cookie that Table::remove takes back. find_class searches the
 * table; on a miss it loads the library listed for that class, whose own registrations land in the
 * same table, and searches again. Factories are counted: the table owns one reference per entry,
 * and a lookup gives the caller another.
 */
#include "platform/com/class_table.h"

#include "platform/com/com_object.h"
#include "platform/com/objbase.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Entry {
    DWORD cookie;
    CLSID clsid;
    // Raw pointer that owns one reference: add takes it and remove gives it back, so an entry
    // erased any other way would leak the factory.
    IClassFactory* factory;
};

/// A class served by a library of its own beside this one.
struct LibraryClass {
    CLSID clsid;
    const char* file_name;
    // Spent once the load attempt returns, even if dlopen failed, so a failed load is not
    // repeated.
    std::once_flag loaded;
};

// The web browser control lives in its own library, since it brings in a
// whole browser engine that no other user of COM needs.
LibraryClass g_library_classes[] = {
    { CLSID_WebBrowser, "libcom_webbrowser.so", {} },
};

std::wstring lower(const wchar_t* text)
{
    std::wstring result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](wchar_t c) { return std::towlower(c); });
    return result;
}

// Finds the folder by asking the loader which library file holds this very function. An empty path
// means the loader could not tell.
std::filesystem::path own_folder()
{
    Dl_info info {};
    if (!dladdr(reinterpret_cast<void*>(&own_folder), &info) || !info.dli_fname)
        return {};
    return std::filesystem::path(info.dli_fname).parent_path();
}

class Table {
public:
    DWORD add(REFCLSID clsid, IClassFactory* factory, bool run_time)
    {
        // Taken before the entry becomes visible, so a concurrent remove cannot release a
        // reference the table does not hold yet.
        factory->AddRef();
        std::lock_guard lock(m_lock);
        // Incremented before use: the first cookie is 1, and 0 stays free to mean no registration.
        // Both lists share the counter, so remove can search them by cookie alone.
        const DWORD cookie = ++m_last_cookie;
        (run_time ? m_run_time : m_entries).push_back({ cookie, clsid, factory });
        return cookie;
    }

    bool remove(DWORD cookie)
    {
        IClassFactory* dropped = nullptr;
        {
            std::lock_guard lock(m_lock);
            for (auto* list : { &m_run_time, &m_entries }) {
                auto found = std::find_if(list->begin(), list->end(), [&](const Entry& e) { return e.cookie == cookie; });
                if (found != list->end()) {
                    dropped = found->factory;
                    list->erase(found);
                    break;
                }
            }
        }
        if (!dropped)
            return false;
        // Outside the lock: the factory's last release may unregister more.
        dropped->Release();
        return true;
    }

    IClassFactory* find(REFCLSID clsid)
    {
        std::lock_guard lock(m_lock);
        for (auto* list : { &m_run_time, &m_entries }) {
            // Searched from the back, so the newest entry wins. If a class has cookies 3 and 5 in
            // one list, 5 serves it, and after 5 is removed 3 serves it again.
            auto found = std::find_if(list->rbegin(), list->rend(), [&](const Entry& e) { return e.clsid == clsid; });
            if (found != list->rend()) {
                // Must happen under the lock; otherwise a remove on another thread could drop the
                // last reference before the caller has its own.
                found->factory->AddRef();
                return found->factory;
            }
        }
        return nullptr;
    }

    void name(const wchar_t* prog_id, REFCLSID clsid)
    {
        std::lock_guard lock(m_lock);
        m_names.emplace_back(lower(prog_id), clsid);
    }

    bool named(const wchar_t* prog_id, CLSID& clsid)
    {
        // Names are stored in lower case, so the key is folded the same way: "SHELL.Explorer"
        // finds "shell.explorer".
        const std::wstring key = lower(prog_id);
        std::lock_guard lock(m_lock);
        auto found = std::find_if(m_names.rbegin(), m_names.rend(), [&](const auto& n) { return n.first == key; });
        if (found == m_names.rend())
            return false;
        clsid = found->second;
        return true;
    }

private:
    std::mutex m_lock;
    DWORD m_last_cookie = 0;
    std::vector<Entry> m_run_time;
    std::vector<Entry> m_entries;
    std::vector<std::pair<std::wstring, CLSID>> m_names;
};

Table& table()
{
    // Made on first use, so destroyed after every registration made since
    // (libraries unregister while the process ends), and freed when this
    // library is unloaded.
    static const std::unique_ptr<Table> t = [] {
        // The built-in names go in before any caller sees the table. A later register_prog_id for
        // the same name overrides them, as lookups run from the back.
        auto made = std::make_unique<Table>();
        made->name(L"Shell.Explorer", CLSID_WebBrowser);
        made->name(L"Shell.Explorer.2", CLSID_WebBrowser);
        made->name(L"Microsoft.WebBrowser", CLSID_WebBrowser);
        return made;
    }();
    return *t;
}

/// Loads the library of a class served by one, once; the library registers
/// its classes while it loads and stays loaded.
void load_class_library(REFCLSID clsid)
{
    for (LibraryClass& c : g_library_classes) {
        if (!(c.clsid == clsid))
            continue;
        // Threads asking for the same class wait here until the load is over, so their second
        // lookup sees what the library registered. With an empty folder nothing is loaded, since a
        // bare file name would send dlopen to its default search path.
        std::call_once(c.loaded, [&] {
            const std::filesystem::path folder = own_folder();
            if (!folder.empty())
                dlopen((folder / c.file_name).c_str(), RTLD_NOW | RTLD_LOCAL);
        });
    }
}

/// The factory of a ClassRegistration: one creation function, no aggregation.
class FunctionFactory final : public com::UnknownImpl<IClassFactory, IID_IClassFactory> {
public:
    explicit FunctionFactory(com::CreateFunction create)
        : m_create(create)
    {
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return m_create(riid, object);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    // Private because only the last Release may destroy the factory, through the virtual
    // destructor of the base.
    ~FunctionFactory() = default;

    com::CreateFunction m_create;
};

}

namespace com {

DWORD register_class(REFCLSID clsid, IClassFactory* factory)
{
    if (!factory)
        return 0;
    return table().add(clsid, factory, false);
}

void register_prog_id(const wchar_t* prog_id, REFCLSID clsid)
{
    if (prog_id && *prog_id)
        table().name(prog_id, clsid);
}

void unregister_class(DWORD cookie)
{
    table().remove(cookie);
}

IClassFactory* find_class(REFCLSID clsid)
{
    if (IClassFactory* factory = table().find(clsid))
        return factory;
    // Runs with the table's lock free: the loading library registers through Table::add, which
    // takes that same non-recursive mutex.
    load_class_library(clsid);
    return table().find(clsid);
}

ClassRegistration::ClassRegistration(REFCLSID clsid, CreateFunction create, std::initializer_list<const wchar_t*> prog_ids)
{
    auto* factory = new FunctionFactory(create);
    m_cookie = register_class(clsid, factory);
    // Leaves the table as sole owner: the count is 1 after new, 2 after register_class and 1 here,
    // so unregistering deletes the factory unless a caller still holds it.
    factory->Release();
    for (const wchar_t* prog_id : prog_ids)
        register_prog_id(prog_id, clsid);
}

// The ProgIDs stay behind: they still resolve to the class identifier, but find_class no longer
// gets this factory for it.
ClassRegistration::~ClassRegistration()
{
    unregister_class(m_cookie);
}

}

HRESULT CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN object, DWORD context, DWORD, LPDWORD cookie)
{
    if (!object || !cookie)
        return E_INVALIDARG;
    *cookie = 0;
    if (!(context & CLSCTX_INPROC_SERVER))
        return E_INVALIDARG;
    IClassFactory* factory = nullptr;
    if (FAILED(object->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory))) || !factory)
        return E_NOINTERFACE;
    *cookie = table().add(clsid, factory, true);
    // Gives back the reference from QueryInterface; the table took its own in add.
    factory->Release();
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie)
{
    return table().remove(cookie) ? S_OK : E_INVALIDARG;
}

HRESULT CLSIDFromProgID(LPCOLESTR prog_id, LPCLSID clsid)
{
    if (!prog_id || !clsid)
        return E_INVALIDARG;
    *clsid = GUID_NULL;
    return table().named(prog_id, *clsid) ? S_OK : CO_E_CLASSSTRING;
}
