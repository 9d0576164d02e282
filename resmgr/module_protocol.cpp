#include "resmgr/module_protocol.h"

#include "src/interfaces/res_interfaces.h"
#include "src/context.h"
#include "src/rtl/stream.h"

#include <string>

namespace res {

namespace {

// Living protocol objects plus server locks.
std::atomic<long> g_users { 0 };

class ProtocolFactory final : public IClassFactory {
public:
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
    // The factory lives as long as the library; references to it do not keep
    // the server (LockServer does).
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* protocol = new KAVModuleProtocol;
        HRESULT result = protocol->QueryInterface(riid, object);
        protocol->Release();
        return result;
    }
    HRESULT LockServer(BOOL lock) override
    {
        lock ? ++g_users : --g_users;
        return S_OK;
    }
};

ProtocolFactory g_factory;

}

IClassFactory& module_protocol_factory()
{
    return g_factory;
}

bool module_protocol_unused()
{
    return g_users == 0;
}

KAVModuleProtocol::KAVModuleProtocol()
{
    ++g_users;
}

KAVModuleProtocol::~KAVModuleProtocol()
{
    if (m_resource)
        m_resource->release();
    if (m_sink)
        m_sink->Release();
    --g_users;
}

HRESULT KAVModuleProtocol::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IInternetProtocolRoot || riid == IID_IInternetProtocol) {
        *object = static_cast<IInternetProtocol*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG KAVModuleProtocol::AddRef()
{
    return ++m_references;
}

ULONG KAVModuleProtocol::Release()
{
    const ULONG left = --m_references;
    if (left == 0)
        delete this;
    return left;
}

HRESULT KAVModuleProtocol::Start(LPCWSTR url, IInternetProtocolSink* sink, IInternetBindInfo*, DWORD, ULONG_PTR)
{
    if (!url || !sink)
        return E_INVALIDARG;
    std::wstring text(url);
    if (!text.empty() && text.back() == L'/')
        text.pop_back();
    for (auto at = text.find(L"%20"); at != std::wstring::npos; at = text.find(L"%20"))
        text.replace(at, 3, L" ");

    resIResourceManager* manager = kav::kavContext::instance().resource_manager;
    if (!manager)
        return S_FALSE;
    resIResource* resource = nullptr;
    manager->get_resource(text.c_str(), &resource, 0);
    kav::Stream* stream = nullptr;
    if (!resource || resource->get_raw_stream(&stream) != S_OK || !stream) {
        if (resource)
            resource->release();
        return S_FALSE;
    }
    if (m_resource)
        m_resource->release();
    m_resource = resource;
    const std::uint64_t size = stream->size();
    sink->AddRef();
    if (m_sink)
        m_sink->Release();
    m_sink = sink;
    m_sink->ReportData(BSCF_FIRSTDATANOTIFICATION, 0, static_cast<ULONG>(size));
    return S_OK;
}

HRESULT KAVModuleProtocol::Terminate(DWORD)
{
    if (m_sink)
        m_sink->Release();
    m_sink = nullptr;
    return S_OK;
}

HRESULT KAVModuleProtocol::Read(void* buffer, ULONG count, ULONG* read)
{
    kav::Stream* stream = nullptr;
    if (!m_resource || m_resource->get_raw_stream(&stream) != S_OK || !stream)
        return INET_E_DOWNLOAD_FAILURE;
    const std::uint64_t got = buffer ? stream->read(buffer, count) : 0;
    if (read)
        *read = static_cast<ULONG>(got);
    const std::uint64_t position = static_cast<std::uint64_t>(stream->rtell());
    const std::uint64_t size = stream->size();
    if (buffer && count > 0 && got == 0 && size > position) {
        // The entry holds less than it claims (a damaged package): no later
        // read gets further, so the download fails here instead of spinning.
        if (m_sink)
            m_sink->ReportResult(INET_E_DOWNLOAD_FAILURE, 0, nullptr);
        return INET_E_DOWNLOAD_FAILURE;
    }
    if (size > position) {
        if (m_sink)
            m_sink->ReportData(BSCF_INTERMEDIATEDATANOTIFICATION, static_cast<ULONG>(position), static_cast<ULONG>(size));
        return S_OK;
    }
    if (m_sink && got > 0) {
        m_sink->ReportData(BSCF_LASTDATANOTIFICATION, static_cast<ULONG>(size), static_cast<ULONG>(size));
        m_sink->ReportResult(S_OK, 0, nullptr);
    }
    return S_FALSE;
}

}
