/*
 * Hosts the web browser control in a window and routes named calls into the page it shows.
 * create_control has to succeed before get_document or call can reach a page. call tries the
 * control's own method first and falls back to the document from get_document: execScript runs
 * through the page's window, and other names go to its script object.
 */
#include "yarro3d/core/browser_sprite.h"

#include "platform/com/atlhost.h"
#include "platform/com/mshtml.h"

#include <cwchar>

namespace yarro3d {

namespace {

    constexpr DISPID dispid_document = 203;
    constexpr wchar_t browser_prog_id[] = L"Microsoft.WebBrowser";

} // namespace

browser_sprite::browser_sprite(HWND parent, iactivex_handler* handler)
    : activex_sprite(parent, handler)
{
}

bool browser_sprite::create_control(HWND parent, const RECT* rect, bool adopt)
{
    AtlAxWinInit();
    // With adopt a null rect is accepted and no placement is done; otherwise a rect is required to
    // place the new child window.
    if (adopt) {
        adopt_window(parent);
    } else {
        if (!rect || !create_window(parent, rect, WS_CHILD | WS_HSCROLL | WS_VSCROLL))
            return false;
    }
    if (!attach_control(browser_prog_id, nullptr)) {
        destroy_window();
        return false;
    }
    if (rect)
        set_rect(rect, true);
    return true;
}

IDispatch* browser_sprite::get_document()
{
    IDispatch* document = nullptr;
    invoke(dispid_document, DISPATCH_PROPERTYGET, VT_DISPATCH, &document, "");
    return document;
}

HRESULT browser_sprite::call(const wchar_t* name, int32_t count, VARIANT* arguments, VARIANT* result)
{
    const HRESULT own = call_control(name, count, arguments, result);
    if (SUCCEEDED(own))
        return own;
    // The match is case-sensitive. The script text must be a BSTR in arguments[0]; the fallback
    // ignores further arguments.
    const bool exec_script = name && std::wcscmp(name, L"execScript") == 0;
    if (exec_script && (count < 1 || !arguments || arguments[0].vt != VT_BSTR))
        return E_INVALIDARG;
    // get_document hands over a reference, so adopt takes it without adding another, and it is
    // released on each return below.
    com::ComPtr<IDispatch> document = com::ComPtr<IDispatch>::adopt(get_document());
    if (!document)
        return E_FAIL;
    if (!exec_script) {
        auto html = document.query<IHTMLDocument>(IID_IHTMLDocument);
        if (!html)
            return E_FAIL;
        com::ComPtr<IDispatch> script;
        const HRESULT hr = html->get_Script(script.put());
        if (FAILED(hr))
            return hr;
        if (!script)
            return E_FAIL;
        return dispatch_driver::call_named(script.get(), name, count, arguments, result);
    }
    auto html = document.query<IHTMLDocument2>(IID_IHTMLDocument2);
    if (!html)
        return E_FAIL;
    com::ComPtr<IHTMLWindow2> window;
    if (FAILED(html->get_parentWindow(window.put())) || !window)
        return E_FAIL;
    return window->execScript(arguments[0].bstrVal, nullptr, result);
}

} // namespace yarro3d
