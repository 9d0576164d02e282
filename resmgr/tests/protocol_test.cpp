#include "res_fixture.h"

#include "platform/com/urlmon.h"
#include "platform/win32/registry.h"
#include "resmgr/module_protocol.h"

#include <fstream>

namespace res_test {
namespace {

/// A sink that records what the protocol reports, and counts its references.
class RecordingSink final : public IInternetProtocolSink {
public:
    struct Report {
        DWORD flags;
        ULONG progress;
        ULONG progress_max;
        bool operator==(const Report&) const = default;
    };

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (riid == IID_IUnknown || riid == IID_IInternetProtocolSink) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }
    HRESULT Switch(PROTOCOLDATA*) override { return S_OK; }
    HRESULT ReportProgress(ULONG, LPCWSTR) override { return S_OK; }
    HRESULT ReportData(DWORD flags, ULONG progress, ULONG progress_max) override
    {
        data.push_back({ flags, progress, progress_max });
        return S_OK;
    }
    HRESULT ReportResult(HRESULT result, DWORD, LPCWSTR) override
    {
        results.push_back(result);
        return S_OK;
    }

    ULONG references = 1;
    std::vector<Report> data;
    std::vector<HRESULT> results;
};

class Protocol : public ResTest {
protected:
    Protocol()
        : m_protocol(bind())
    {
    }

    /// A new protocol object from the process's session: the namespace is
    /// served from the moment kav_res is loaded.
    static IInternetProtocol* bind()
    {
        IInternetSession* session = nullptr;
        EXPECT_EQ(CoInternetGetSession(0, &session, 0), S_OK);
        IInternetProtocol* protocol = nullptr;
        EXPECT_EQ(session->CreateBinding(nullptr, L"KAV-Module://cat:mod/ten.bin", nullptr, nullptr, &protocol, 0),
            S_OK);
        IInternetProtocol* none = nullptr;
        EXPECT_EQ(session->CreateBinding(nullptr, L"other://x", nullptr, nullptr, &none, 0), INET_E_UNKNOWN_PROTOCOL);
        session->Release();
        return protocol;
    }
    ~Protocol() override
    {
        if (m_protocol)
            m_protocol->Release();
    }

    /// Reads to the end in steps of count bytes; the answers of every Read.
    std::vector<HRESULT> read_all_of(std::string& bytes, ULONG count)
    {
        std::vector<HRESULT> answers;
        for (int guard = 0; guard < 100; ++guard) {
            char block[64] = {};
            ULONG got = 0;
            const HRESULT answer = m_protocol->Read(block, count, &got);
            answers.push_back(answer);
            bytes.append(block, got);
            if (answer != S_OK)
                break;
        }
        return answers;
    }

    IInternetProtocol* m_protocol = nullptr;
    RecordingSink m_sink;
};

using Report = RecordingSink::Report;

TEST_F(Protocol, ReadLoopOverAModuleFile)
{
    ASSERT_NE(m_protocol, nullptr);
    ASSERT_EQ(m_protocol->Start(L"kav-module://cat:mod/ten.bin", &m_sink, nullptr, 0, 0), S_OK);
    EXPECT_EQ(m_sink.references, 2u);
    std::string bytes;
    EXPECT_EQ(read_all_of(bytes, 4), (std::vector<HRESULT> { S_OK, S_OK, S_FALSE }));
    EXPECT_EQ(bytes, "0123456789");
    const std::vector<Report> reports {
        { BSCF_FIRSTDATANOTIFICATION, 0, 10 },
        { BSCF_INTERMEDIATEDATANOTIFICATION, 4, 10 },
        { BSCF_INTERMEDIATEDATANOTIFICATION, 8, 10 },
        { BSCF_LASTDATANOTIFICATION, 10, 10 },
    };
    EXPECT_EQ(m_sink.data, reports);
    EXPECT_EQ(m_sink.results, std::vector<HRESULT> { S_OK });

    EXPECT_EQ(m_protocol->Seek(LARGE_INTEGER {}, 0, nullptr), S_OK);
    EXPECT_EQ(m_protocol->Suspend(), E_NOTIMPL);
    EXPECT_EQ(m_protocol->Resume(), E_NOTIMPL);
    EXPECT_EQ(m_protocol->Continue(nullptr), S_OK);
    EXPECT_EQ(m_protocol->Abort(E_FAIL, 0), S_OK);
    EXPECT_EQ(m_protocol->LockRequest(0), S_OK);
    EXPECT_EQ(m_protocol->UnlockRequest(), S_OK);
    EXPECT_EQ(m_protocol->Terminate(0), S_OK);
    EXPECT_EQ(m_sink.references, 1u) << "Terminate drops the sink";
}

TEST_F(Protocol, UrlsAreCleanedBeforeTheyAreResolved)
{
    struct Case {
        const wchar_t* url;
        HRESULT start;
        std::string bytes;
    };
    const Case cases[] = {
        { L"kav-module://cat:mod/my%20page.html", S_OK, "<html>spaced</html>" },
        { L"kav-module://cat:mod/my%20page.html/", S_OK, "<html>spaced</html>" },
        { L"kav-module://cat:mod/ten.bin/", S_OK, "0123456789" },
        { L"kav-module://cat:mod/my%2520page.html", S_FALSE, "" },
        { L"kav-module://cat:mod/none.html", S_FALSE, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kav::to_utf8(c.url));
        IInternetProtocol* protocol = bind();
        ASSERT_NE(protocol, nullptr);
        EXPECT_EQ(protocol->Start(c.url, &m_sink, nullptr, 0, 0), c.start);
        std::string bytes;
        char block[64];
        ULONG got = 0;
        if (c.start == S_OK) {
            while (protocol->Read(block, sizeof(block), &got) == S_OK)
                bytes.append(block, got);
            bytes.append(block, got);
        } else {
            EXPECT_EQ(protocol->Read(block, sizeof(block), &got), INET_E_DOWNLOAD_FAILURE);
        }
        EXPECT_EQ(bytes, c.bytes);
        protocol->Release();
    }
    EXPECT_EQ(m_sink.references, 1u);
}

TEST_F(Protocol, ADamagedEntryFailsTheDownloadInsteadOfReadingNothingForever)
{
    // The deflated data of the first entry starts right after its 30-byte local
    // header and its name; bytes 0xFF make an invalid deflate block.
    std::vector<ZipEntry> entries = package_entries(simple_lom("cat3", "damaged"));
    entries.insert(entries.begin(), { "damaged.txt", std::string(5000, 't'), true });
    const fs::path path = make_package("damaged.kav", entries);
    {
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(30 + static_cast<std::streamoff>(std::string("damaged.txt").size()));
        file.write(std::string(16, '\xFF').data(), 16);
        ASSERT_TRUE(file.good());
    }
    ASSERT_EQ(import(path), 0);

    ASSERT_EQ(m_protocol->Start(L"kav-module://cat3:damaged/damaged.txt", &m_sink, nullptr, 0, 0), S_OK);
    std::string bytes;
    EXPECT_EQ(read_all_of(bytes, 64), std::vector<HRESULT> { INET_E_DOWNLOAD_FAILURE });
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(m_sink.results, std::vector<HRESULT> { INET_E_DOWNLOAD_FAILURE });
}

TEST_F(Protocol, EmptyResourcesEndWithoutAResult)
{
    ASSERT_EQ(m_protocol->Start(L"kav-module://cat:mod/empty.bin", &m_sink, nullptr, 0, 0), S_OK);
    char block[8];
    ULONG got = 99;
    EXPECT_EQ(m_protocol->Read(block, sizeof(block), &got), S_FALSE);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(m_sink.data, (std::vector<Report> { { BSCF_FIRSTDATANOTIFICATION, 0, 0 } }));
    EXPECT_TRUE(m_sink.results.empty());
}

TEST_F(Protocol, RefusalsAndAMissingManager)
{
    EXPECT_EQ(m_protocol->Start(nullptr, &m_sink, nullptr, 0, 0), E_INVALIDARG);
    EXPECT_EQ(m_protocol->Start(L"kav-module://cat:mod/ten.bin", nullptr, nullptr, 0, 0), E_INVALIDARG);
    char block[8];
    ULONG got = 0;
    EXPECT_EQ(m_protocol->Read(block, sizeof(block), &got), INET_E_DOWNLOAD_FAILURE);

    DestroyResourceManager();
    EXPECT_EQ(m_context.resource_manager, nullptr);
    EXPECT_EQ(m_protocol->Start(L"kav-module://cat:mod/ten.bin", &m_sink, nullptr, 0, 0), S_FALSE);
    EXPECT_EQ(m_sink.references, 1u);
    ASSERT_EQ(CreateResourceManager(&m_context), 0);
}

TEST_F(Protocol, ClassObjectAndUnloading)
{
    IClassFactory* factory = nullptr;
    EXPECT_EQ(DllGetClassObject(res::CLSID_KAVModuleProtocolRegistered, IID_IClassFactory,
                  reinterpret_cast<void**>(&factory)),
        CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(DllGetClassObject(res::CLSID_KAVModuleProtocol, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    IUnknown* object = nullptr;
    EXPECT_EQ(factory->CreateInstance(m_protocol, IID_IUnknown, reinterpret_cast<void**>(&object)),
        CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IInternetSession, reinterpret_cast<void**>(&object)),
        E_NOINTERFACE);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IInternetProtocolRoot, reinterpret_cast<void**>(&object)), S_OK);
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    object->Release();
    m_protocol->Release();
    m_protocol = nullptr;
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

std::wstring read_value(const std::wstring& key, const wchar_t* name)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return L"<no key>";
    wchar_t text[1024] = {};
    DWORD size = sizeof(text) - sizeof(wchar_t);
    DWORD type = 0;
    LSTATUS status = RegQueryValueExW(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS)
        return L"<no value>";
    return text;
}

TEST_F(Protocol, RegistrationWritesAndRemovesTheClassKeys)
{
    const std::wstring clsid = L"CLSID\\{A6B8B237-9E33-4FBC-A292-7DDA438C3548}";
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    struct Case {
        std::wstring key;
        const wchar_t* name;
        std::wstring value;
    };
    const Case cases[] = {
        { L"KAVModuleInternetProtocol.KAVModuleProtocol.1", nullptr, L"KAVModuleProtocol Class" },
        { L"KAVModuleInternetProtocol.KAVModuleProtocol.1\\CLSID", nullptr, L"{A6B8B237-9E33-4FBC-A292-7DDA438C3548}" },
        { L"KAVModuleInternetProtocol.KAVModuleProtocol", nullptr, L"KAVModuleProtocol Class" },
        { L"KAVModuleInternetProtocol.KAVModuleProtocol\\CLSID", nullptr, L"{A6B8B237-9E33-4FBC-A292-7DDA438C3548}" },
        { L"KAVModuleInternetProtocol.KAVModuleProtocol\\CurVer", nullptr,
            L"KAVModuleInternetProtocol.KAVModuleProtocol.1" },
        { clsid, nullptr, L"KAVModuleProtocol Class" },
        { clsid + L"\\ProgID", nullptr, L"KAVModuleInternetProtocol.KAVModuleProtocol.1" },
        { clsid + L"\\VersionIndependentProgID", nullptr, L"KAVModuleInternetProtocol.KAVModuleProtocol" },
        { clsid + L"\\Programmable", nullptr, L"" },
        { clsid + L"\\InprocServer32", L"ThreadingModel", L"Apartment" },
        { clsid + L"\\TypeLib", nullptr, L"{CE51E53A-7E1E-430F-87E2-D88A50B8C160}" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kav::to_utf8(c.key));
        EXPECT_EQ(read_value(c.key, c.name), c.value);
    }
    const std::wstring server = read_value(clsid + L"\\InprocServer32", nullptr);
    EXPECT_TRUE(server.starts_with(L"/") && server.ends_with(L"libkav_res.so")) << kav::to_utf8(server);

    ASSERT_EQ(DllUnregisterServer(), S_OK);
    for (const Case& c : cases)
        EXPECT_EQ(read_value(c.key, c.name), L"<no key>") << kav::to_utf8(c.key);
    HKEY classes = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_READ, &classes), ERROR_SUCCESS);
    if (classes)
        RegCloseKey(classes);
}

}
}
