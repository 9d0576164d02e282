#pragma once

#include "platform/com/urlmon.h"

#include <atomic>

namespace res {

class resIResource;

/// The class the "kav-module" namespace of the process is served by.
inline constexpr CLSID CLSID_KAVModuleProtocol = { 0x30E91874, 0x145A, 0x4131, { 0x98, 0xDC, 0x03, 0xB3, 0x38, 0xB8, 0x1A, 0x3C } };
/// The class the registration keys describe.
inline constexpr CLSID CLSID_KAVModuleProtocolRegistered = { 0xA6B8B237, 0x9E33, 0x4FBC, { 0xA2, 0x92, 0x7D, 0xDA, 0x43, 0x8C, 0x35, 0x48 } };

/// Streams one "kav-module" URL that the web browser loads: Start asks the
/// resource manager of context slot 5 for it, Read hands its bytes out and
/// reports progress to the sink. Used on the thread of the browser that made
/// the request.
class KAVModuleProtocol final : public IInternetProtocol {
public:
    KAVModuleProtocol();

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Start(LPCWSTR url, IInternetProtocolSink* sink, IInternetBindInfo* bind_info, DWORD flags,
        ULONG_PTR reserved) override;
    HRESULT Continue(PROTOCOLDATA*) override { return S_OK; }
    HRESULT Abort(HRESULT, DWORD) override { return S_OK; }
    HRESULT Terminate(DWORD options) override;
    HRESULT Suspend() override { return E_NOTIMPL; }
    HRESULT Resume() override { return E_NOTIMPL; }
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return S_OK; }
    HRESULT LockRequest(DWORD) override { return S_OK; }
    HRESULT UnlockRequest() override { return S_OK; }

private:
    ~KAVModuleProtocol();

    std::atomic<ULONG> m_references { 1 };
    IInternetProtocolSink* m_sink = nullptr;
    resIResource* m_resource = nullptr;
};

/// The class factory of KAVModuleProtocol; one per process.
IClassFactory& module_protocol_factory();
/// Whether no protocol object lives and no server lock is held.
bool module_protocol_unused();

}
