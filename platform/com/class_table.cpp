#include "platform/com/class_table.h"

#include "platform/com/objbase.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

struct Entry {
    DWORD cookie;
    CLSID clsid;
    IClassFactory* factory;
};

class Table {
public:
    DWORD add(REFCLSID clsid, IClassFactory* factory)
    {
        factory->AddRef();
        std::lock_guard lock(m_lock);
        const DWORD cookie = ++m_last_cookie;
        m_entries.push_back({ cookie, clsid, factory });
        return cookie;
    }

    void remove(DWORD cookie)
    {
        IClassFactory* dropped = nullptr;
        {
            std::lock_guard lock(m_lock);
            auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.cookie == cookie; });
            if (found == m_entries.end())
                return;
            dropped = found->factory;
            m_entries.erase(found);
        }
        // Outside the lock: the factory's last release may unregister more.
        dropped->Release();
    }

    IClassFactory* find(REFCLSID clsid)
    {
        std::lock_guard lock(m_lock);
        auto found = std::find_if(m_entries.rbegin(), m_entries.rend(), [&](const Entry& e) { return e.clsid == clsid; });
        if (found == m_entries.rend())
            return nullptr;
        found->factory->AddRef();
        return found->factory;
    }

private:
    std::mutex m_lock;
    DWORD m_last_cookie = 0;
    std::vector<Entry> m_entries;
};

Table& table()
{
    static Table* t = new Table; // never destroyed: libraries unregister while the process ends
    return *t;
}

/// The factory of a ClassRegistration: one creation function, no aggregation.
class FunctionFactory final : public IClassFactory {
public:
    explicit FunctionFactory(com::CreateFunction create)
        : m_create(create)
    {
    }

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override
    {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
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
    ~FunctionFactory() = default;

    com::CreateFunction m_create;
    std::atomic<ULONG> m_references { 1 };
};

}

namespace com {

DWORD register_class(REFCLSID clsid, IClassFactory* factory)
{
    if (!factory)
        return 0;
    return table().add(clsid, factory);
}

void unregister_class(DWORD cookie)
{
    table().remove(cookie);
}

IClassFactory* find_class(REFCLSID clsid)
{
    return table().find(clsid);
}

ClassRegistration::ClassRegistration(REFCLSID clsid, CreateFunction create)
{
    auto* factory = new FunctionFactory(create);
    m_cookie = register_class(clsid, factory);
    factory->Release();
}

ClassRegistration::~ClassRegistration()
{
    unregister_class(m_cookie);
}

}
