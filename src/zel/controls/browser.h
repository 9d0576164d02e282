#pragma once

#include "platform/com/dispatch.h"
#include "platform/com/exdisp.h"
#include "src/rtl/stream.h"
#include "src/zel/controls/ax_control.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zel {

/// A web page in the scene. Listeners run on the GUI thread with wide texts
/// valid during the call (never null): before navigate as function(context,
/// url, flags, target frame, post data, bool* cancel), navigate complete and
/// document complete as function(context, url). The other six are kept but no
/// browser event calls them.
class KAV_EXPORT Browser : public virtual Facet, public virtual Control {
public:
    using before_navigate_listener = void (*)(void* context, const wchar_t* url, long flags, const wchar_t* target,
        const wchar_t* post_data, bool* cancel);
    using url_listener = void (*)(void* context, const wchar_t* url);

    ~Browser() override;

    virtual void reg_scrolled_listener(void* context, void* function);
    virtual void reg_before_navigate_listener(void* context, void* function);
    virtual void reg_navigate_complete_listener(void* context, void* function);
    virtual void reg_document_complete_listener(void* context, void* function);
    virtual void reg_progress_change_listener(void* context, void* function);
    virtual void reg_download_begin_listener(void* context, void* function);
    virtual void reg_download_complete_listener(void* context, void* function);
    virtual void reg_command_state_change_listener(void* context, void* function);
    virtual void reg_navigate_error_listener(void* context, void* function);
    /// Shows the stream's page through a temporary file; throws std::system_error with the browser's failure code.
    virtual void navigate(std::shared_ptr<kav::Stream> stream) = 0;
    /// Every '\' becomes '/'; failures are swallowed.
    virtual void navigate(const std::wstring& url) = 0;
    /// The history and reload calls throw std::system_error with the browser's failure code.
    virtual void go_back() = 0;
    virtual void go_forward() = 0;
    virtual void go_home() = 0;
    virtual void go_search() = 0;
    virtual void refresh() = 0;
    virtual void stop() = 0;
    /// Runs the script in the page on the GUI thread: 0, or 0x80004005 when it failed.
    virtual unsigned exec_script(const std::wstring& script, const std::wstring& language) = 0;
    virtual std::wstring get_location_name() = 0;
    virtual std::wstring get_location_url() = 0;
    virtual bool get_busy() = 0;
    /// Gives the page the focus, or does so once its first document is there.
    virtual void set_focus() = 0;

    /// Called on the GUI thread before a page of the browser, or of a window
    /// one of its pages opened, opens a window, as function(context, url,
    /// windows, bool* cancel) with the windows the browser's pages would keep
    /// open with it: a listener that sets cancel keeps the window from
    /// opening; without a listener windows open. Called again once such a
    /// window closed, with the windows left open and a null cancel. Each
    /// window is a top-level window of its own, which closes with the browser.
    using new_window_listener = void (*)(void* context, const wchar_t* url, long windows, bool* cancel);
    void reg_new_window_listener(void* context, void* function);
    /// The windows the browser's pages opened that are still open; any thread.
    long open_windows() const { return m_open_windows.load(); }

protected:
    enum listener_event : std::size_t {
        scrolled_event,
        before_navigate_event,
        navigate_complete_event,
        document_complete_event,
        progress_change_event,
        download_begin_event,
        download_complete_event,
        command_state_change_event,
        navigate_error_event,
    };
    listener_table<9> m_listeners;
    listener_table<1> m_window_listener;
    std::atomic<long> m_open_windows { 0 };
};

/// A new web browser; its create fails where no web browser control is installed.
KAV_EXPORT std::shared_ptr<Browser> create_browser();

namespace ax {

/// The web browser control ("Shell.Explorer"), its document window
/// ("Internet Explorer_Server") captured through the paint interception.
class KAV_EXPORT axBrowser : public Browser, public axControl {
public:
    axBrowser();
    ~axBrowser() override;

    bool create(long x, long y, long w, long h) override { return axControl::create(x, y, w, h); }
    void destroy() override { axControl::destroy(); }

    void navigate(std::shared_ptr<kav::Stream> stream) override;
    void navigate(const std::wstring& url) override;
    void go_back() override;
    void go_forward() override;
    void go_home() override;
    void go_search() override;
    void refresh() override;
    void stop() override;
    unsigned exec_script(const std::wstring& script, const std::wstring& language) override;
    std::wstring get_location_name() override;
    std::wstring get_location_url() override;
    bool get_busy() override;
    void set_focus() override;

    void after_host_create() override;
    void before_host_destroy() override;
    void on_paint() override;
    /// Copies a new picture into the texture, then draws the facet once it has had one.
    void render(RenderDevice& device) override;
    bool process_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) override;

private:
    com::ComPtr<IWebBrowser2> browser() const;
    HRESULT on_event(DISPID member, DISPPARAMS* parameters);
    /// A page's NewWindow3 (of the browser's page or of a window it opened):
    /// asks the listener, then opens the window and hands its browser back.
    HRESULT open_window(DISPPARAMS* parameters);
    static LRESULT window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void forget_window(HWND window);
    /// Closes the windows the pages opened, on the GUI thread.
    void close_windows();
    static LONG_PTR close_windows_call(LONG_PTR browser);

    com::ComPtr<com::EventSink> m_sink;
    DWORD m_sink_cookie = 0;
    bool m_pending_focus = false;
    bool m_has_picture = false;
    com::ComPtr<IWebBrowser2> m_browser;
    /// The windows the pages opened (their hosts' top-level windows), each
    /// with the sink that hears of the windows its own pages open; changed on
    /// the GUI thread, read where the browser is destroyed.
    struct PageWindow {
        HWND window;
        com::ComPtr<com::EventSink> sink;
    };
    std::mutex m_windows_lock;
    std::vector<PageWindow> m_windows;
    std::atomic<bool> m_closing { false };
};

}

}
