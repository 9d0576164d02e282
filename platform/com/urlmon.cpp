/*
 * Keeps a process-wide table from URL schemes to class factories and creates protocol objects from
 * it. Registration appends, while removal and binding search from the end, so the latest entry for
 * a scheme hides earlier ones until it is removed. A mutex guards the table, but CreateInstance
 * and Release are called outside it, so a factory may call back into the session from them.
 */
#include "platform/com/urlmon.h"

#include <algorithm>
#include <cwctype>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Applied both when a scheme is stored and when it is looked up, so a plain comparison ignores
// case.
std::wstring lower(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

struct Registration {
    // Holds one reference, taken by RegisterNameSpace and given back by UnregisterNameSpace.
    IClassFactory* factory;
    CLSID clsid;
    std::wstring scheme;
};

// The session lives as long as the process; it is not counted.
class Session final : public IInternetSession {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IInternetSession) {
            *object = static_cast<IInternetSession*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

    HRESULT RegisterNameSpace(IClassFactory* factory, REFCLSID clsid, LPCWSTR protocol, ULONG count,
        const LPCWSTR*, DWORD) override
    {
        if (!factory || !protocol || !*protocol || count != 0)
            return E_INVALIDARG;
        factory->AddRef();
        std::lock_guard lock(m_lock);
        m_table.push_back({ factory, clsid, lower(protocol) });
        return S_OK;
    }

    HRESULT UnregisterNameSpace(IClassFactory* factory, LPCWSTR protocol) override
    {
        if (!factory || !protocol)
            return E_INVALIDARG;
        IClassFactory* dropped = nullptr;
        {
            std::lock_guard lock(m_lock);
            const std::wstring scheme = lower(protocol);
            auto found = std::find_if(m_table.rbegin(), m_table.rend(),
                [&](const Registration& r) { return r.factory == factory && r.scheme == scheme; });
            if (found == m_table.rend())
                return E_INVALIDARG;
            dropped = found->factory;
            // A reverse iterator's base lies one element further on, hence the step first: for a
            // match at index 1, found.base() is index 2 and std::next(found).base() is index 1.
            m_table.erase(std::next(found).base());
        }
        // Waits until the lock is gone, since a last release may run the factory's destructor, and
        // the mutex cannot be locked twice by one thread.
        dropped->Release();
        return S_OK;
    }

    HRESULT CreateBinding(void*, LPCWSTR url, IUnknown*, IUnknown** unknown, IInternetProtocol** protocol,
        DWORD) override
    {
        if (unknown)
            *unknown = nullptr;
        if (!protocol || !url)
            return E_INVALIDARG;
        *protocol = nullptr;
        std::wstring text(url);
        const auto colon = text.find(L':');
        if (colon == std::wstring::npos)
            return INET_E_UNKNOWN_PROTOCOL;
        IClassFactory* factory = nullptr;
        {
            std::lock_guard lock(m_lock);
            // The scheme is what precedes the first colon: "ABC:page" looks up "abc". An empty one
            // matches nothing, as registration refuses it.
            const std::wstring scheme = lower(text.substr(0, colon));
            auto found = std::find_if(
                m_table.rbegin(), m_table.rend(), [&](const Registration& r) { return r.scheme == scheme; });
            if (found == m_table.rend())
                return INET_E_UNKNOWN_PROTOCOL;
            factory = found->factory;
            // Taken under the lock, so that another thread unregistering the factory cannot free
            // it before CreateInstance has run.
            factory->AddRef();
        }
        HRESULT result = factory->CreateInstance(nullptr, IID_IInternetProtocol, reinterpret_cast<void**>(protocol));
        factory->Release();
        return result;
    }

private:
    std::mutex m_lock;
    std::vector<Registration> m_table;
};

Session& session()
{
    // Made on first use, so destroyed after every library that registered a
    // namespace since (libraries unregister while the process ends), and freed
    // when this library is unloaded.
    static const std::unique_ptr<Session> s = std::make_unique<Session>();
    return *s;
}

}

HRESULT CoInternetGetSession(DWORD mode, IInternetSession** result, DWORD reserved)
{
    if (!result)
        return E_INVALIDARG;
    *result = nullptr;
    if (mode != 0 || reserved != 0)
        return E_INVALIDARG;
    *result = &session();
    return S_OK;
}
