/*
 * Creates an ActiveX control inside a given window and wraps its IWebBrowser2 in an object that
 * can navigate. Any step that fails gives null instead of a half-made browser.
 */
#include "src/zel/controls/popup_browser.h"

#include "platform/com/atlhost.h"
#include "platform/com/com_ptr.h"
#include "platform/com/exdisp.h"
#include "platform/com/objbase.h"

namespace zel {

namespace {

class AxPopupBrowser final : public popup_browser {
public:
    explicit AxPopupBrowser(com::ComPtr<IWebBrowser2> browser)
        : m_browser(std::move(browser))
    {
    }

    void navigate(const std::wstring& url) override
    {
        // Navigate takes a BSTR, which carries its own length; the caller owns it and frees it
        // after the call.
        BSTR text = SysAllocStringLen(url.data(), static_cast<UINT>(url.size()));
        if (!text)
            return;
        m_browser->Navigate(text, nullptr, nullptr, nullptr, nullptr);
        SysFreeString(text);
    }

private:
    com::ComPtr<IWebBrowser2> m_browser;
};

}

std::unique_ptr<popup_browser> make_popup_browser(HWND host, const wchar_t* prog_id)
{
    if (!host || !prog_id)
        return nullptr;
    // The host window's thread (the GUI thread) keeps COM for its whole life.
    thread_local const bool com_ready = [] {
        // Runs once per thread, and its outcome is kept. RPC_E_CHANGED_MODE means COM is already
        // running here in another mode, so it counts as ready.
        const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        return SUCCEEDED(result) || result == RPC_E_CHANGED_MODE;
    }();
    if (!com_ready)
        return nullptr;
    com::ComPtr<IUnknown> control;
    if (FAILED(AtlAxCreateControlEx(prog_id, host, nullptr, nullptr, control.put(), IID_NULL, nullptr)) || !control)
        return nullptr;
    // A control may be created and still lack this interface, hence the second test.
    com::ComPtr<IWebBrowser2> browser = control.query<IWebBrowser2>(IID_IWebBrowser2);
    if (!browser)
        return nullptr;
    return std::make_unique<AxPopupBrowser>(std::move(browser));
}

}
