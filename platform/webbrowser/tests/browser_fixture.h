#pragma once

// Shared pieces of the web browser control's tests: a host window with the
// control in it, a recorder of its events, a "kav-module" namespace handler
// over files in memory, and bounded waits that pump messages.

#include "platform/com/atlhost.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "platform/com/exdisp.h"
#include "platform/com/objbase.h"
#include "platform/com/urlmon.h"
#include "platform/win32/tests/message_pump.h"
#include "platform/win32/windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace test {

using namespace std::chrono_literals;

/// Pumps the thread's messages (and with them the engine's events) until
/// done answers true or the timeout passes.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s)
{
    return win32_test::pump_until(done, timeout);
}

struct Event {
    DISPID id;
    std::wstring url;
};

/// A "kav-module" namespace handler over files in memory, registered while it lives.
class ModuleFiles {
public:
    ModuleFiles();
    ~ModuleFiles();
    void add(const std::wstring& url, std::string data);
    /// The URLs asked of Start, in order.
    std::vector<std::wstring> asked() const;

    struct State {
        mutable std::mutex lock;
        std::map<std::wstring, std::string> files;
        std::vector<std::wstring> asked;
    };

private:
    std::shared_ptr<State> m_state;
    com::ComPtr<IClassFactory> m_factory;
};

/// A top-level window hosting the control, and the control's events.
class BrowserHost {
public:
    explicit BrowserHost(int width = 320, int height = 240);
    ~BrowserHost();
    BrowserHost(const BrowserHost&) = delete;
    BrowserHost& operator=(const BrowserHost&) = delete;

    bool ok() const { return static_cast<bool>(browser); }
    HRESULT navigate(const std::wstring& url);
    /// Waits for a DocumentComplete after the events seen so far.
    bool wait_document(size_t already, std::chrono::milliseconds timeout = 20s);
    std::vector<Event> events() const { return m_events; }
    std::vector<DISPID> event_ids() const;
    /// Runs the script in the page and waits for it.
    HRESULT exec(const std::wstring& code, const std::wstring& language = L"JavaScript");
    /// The page's picture through IViewObject::Draw: 0xRRGGBB at each point.
    std::vector<unsigned> pixels(const std::vector<POINT>& points);

    HWND window = nullptr;
    com::ComPtr<IWebBrowser2> browser;
    com::ComPtr<IAxWinHostWindow> host;
    /// Before each navigation: the value written to Cancel (VT_BOOL), 0 to let it go.
    VARIANT_BOOL cancel_with = 0;
    /// Before each window a page opens (NewWindow3): the value written to Cancel, 0 to let it open.
    VARIANT_BOOL refuse_windows_with = 0;

private:
    std::vector<Event> m_events;
    com::ComPtr<com::EventSink> m_sink;
    DWORD m_cookie = 0;
    int m_width;
    int m_height;
};

std::wstring text(BSTR value);
/// The control's LocationName: the page's title, or its URL without one.
std::wstring title(BrowserHost& host);
/// The control's document window below the host window; null when none.
HWND document_window(HWND host);
/// Clicks the page at (x, y) of its document window, as the user's mouse does.
void click(BrowserHost& host, int x, int y);

}
