#pragma once

#include "src/rm/render_object.h"
#include "src/rm/scriptable.h"
#include "src/rm/visual_interfaces.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zel {
class Browser;
}

namespace rm {

/// The media type of a web page.
inline constexpr std::uint16_t media_browser = 0x325;

/// The result of rmIBrowser calls that need a browser before the first load.
inline constexpr long E_RM_NO_BROWSER = static_cast<long>(0xC1F40001);

/// Navigation and scripts of a web page in the scene. The operations without
/// names answer constants. Texts answered stay valid until the next text is
/// asked for.
class rmIBrowser {
public:
    /// Always an empty text.
    virtual const wchar_t* empty_text() = 0;                                         // 0
    virtual const wchar_t* location_name() = 0;                                      // 1
    virtual const wchar_t* location_url() = 0;                                       // 2
    /// 0 without a browser.
    virtual long busy() = 0;                                                         // 3
    virtual long browser_reserved4() = 0;                                            // 4
    virtual bool browser_reserved5() = 0;                                            // 5
    virtual void browser_reserved6(std::intptr_t) = 0;                               // 6
    virtual bool browser_reserved7() = 0;                                            // 7
    virtual void browser_reserved8(std::intptr_t) = 0;                               // 8
    virtual long browser_reserved9() = 0;                                            // 9
    virtual void browser_reserved10(std::intptr_t) = 0;                              // 10
    virtual long browser_reserved11() = 0;                                           // 11
    virtual void browser_reserved12(std::intptr_t) = 0;                              // 12
    /// What the media's browser-event sink answers to its query; 0 without one.
    virtual long query_sink() = 0;                                                   // 13
    /// Shows the URL, resolved by the resource manager; E_RM_NO_BROWSER before
    /// the first load, otherwise 0.
    virtual long navigate(const wchar_t* url, std::intptr_t, std::intptr_t, std::intptr_t) = 0; // 14
    virtual void go_back() = 0;                                                      // 15
    virtual void go_forward() = 0;                                                   // 16
    virtual void go_home() = 0;                                                      // 17
    virtual void refresh(std::intptr_t) = 0;                                         // 18
    virtual void stop() = 0;                                                         // 19
    virtual bool browser_reserved20(std::intptr_t, std::intptr_t) = 0;               // 20
    virtual bool browser_reserved21(std::intptr_t, std::intptr_t) = 0;               // 21
    virtual void browser_reserved22(std::intptr_t) = 0;                              // 22
    /// Runs the script in the language in the page: 0, a failure code, or
    /// E_RM_NO_BROWSER before the first load.
    virtual long exec_script(const wchar_t* script, const wchar_t* language) = 0;    // 23
    virtual bool browser_reserved24(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
        std::intptr_t) = 0;                                                          // 24
    virtual bool browser_reserved25(std::intptr_t) = 0;                              // 25

protected:
    ~rmIBrowser() = default;
};

/// The render object of a web page: zel's web browser control, placed as the
/// media says and navigated to the media's source (resolved by the resource
/// manager, so that module pages come through "kav-module" URLs) or to
/// "about:blank". Navigation events go to the media's browser-event sink
/// (whose cancel byte can stop a navigation), calls to the page's external
/// object to its script sink.
///
/// Operations run on the render thread; the listeners run on the GUI thread
/// and only pass values on to the media's sinks.
class KAV_EXPORT rmBrowser final : public rmRenderObject,
                                   public rmIRenderObjectEntry,
                                   public rmILoadable,
                                   public rmIVisual,
                                   public rmIElement,
                                   public rmIBrowser {
public:
    explicit rmBrowser(plix::plixIMediaObject* media);
    /// Stops the listeners and closes the control's windows.
    ~rmBrowser() override;

    rmIRenderObject* get_render_object() override { return this; }
    void notify(std::intptr_t, std::intptr_t, std::intptr_t) override { }

    rmILoadable* get_loadable() override { return this; }
    rmIVisual* get_visual() override { return this; }
    rmIElement* get_element() override { return this; }
    rmIScriptable* get_scriptable() override { return &m_scripting; }
    rmIBrowser* get_browser() override { return this; }

    /// Makes and places the control on the first load, then shows the media's
    /// source; false when the control's window cannot be made.
    bool load() override;
    bool save(const wchar_t*) override { return false; }

    void on_topleft_change() override;
    void on_size_change() override;
    void on_depth_change() override;
    void on_visible_change() override;
    void on_alpha_change() override;
    std::pair<long, long> get_native_size() override;
    void crop(long, long, long, long) override { }
    kav::Rect get_crop_rect() override { return {}; }
    void visual_reserved8(std::intptr_t, std::intptr_t, std::intptr_t) override { }
    long hit_test(long x, long y) override;
    bool copy_to_clipboard() override { return false; }
    zel::Facet* get_facet() override;

    /// Gives the page the keyboard focus; -1 without a browser.
    long focus() override;
    void element_reserved1() override { }
    void on_enabled_change() override { }
    void click() override { }
    void element_reserved4() override { }
    void element_reserved5() override { }
    void element_reserved6() override { }
    bool element_reserved7() override { return false; }
    bool element_reserved8() override { return false; }
    bool link_at(long, long, void*) override { return false; }

    const wchar_t* empty_text() override { return L""; }
    const wchar_t* location_name() override;
    const wchar_t* location_url() override;
    long busy() override;
    long browser_reserved4() override { return 0; }
    bool browser_reserved5() override { return true; }
    void browser_reserved6(std::intptr_t) override { }
    bool browser_reserved7() override { return true; }
    void browser_reserved8(std::intptr_t) override { }
    long browser_reserved9() override { return 0; }
    void browser_reserved10(std::intptr_t) override { }
    long browser_reserved11() override { return 0; }
    void browser_reserved12(std::intptr_t) override { }
    long query_sink() override;
    long navigate(const wchar_t* url, std::intptr_t, std::intptr_t, std::intptr_t) override;
    void go_back() override;
    void go_forward() override;
    void go_home() override;
    void refresh(std::intptr_t) override;
    void stop() override;
    bool browser_reserved20(std::intptr_t, std::intptr_t) override { return false; }
    bool browser_reserved21(std::intptr_t, std::intptr_t) override { return false; }
    void browser_reserved22(std::intptr_t) override { }
    long exec_script(const wchar_t* script, const wchar_t* language) override;
    bool browser_reserved24(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
        std::intptr_t) override
    {
        return false;
    }
    bool browser_reserved25(std::intptr_t) override { return false; }

    /// The control, made by the first load; null before it.
    std::shared_ptr<zel::Browser> control() const { return m_browser; }

private:
    /// Resolves the reference into a buffer of that many characters and shows the result.
    void show(const wchar_t* reference, int length);

    static void on_before_navigate(void* context, const wchar_t* url, long flags, const wchar_t* target,
        const wchar_t* post_data, bool* cancel);
    static void on_navigate_complete(void* context, const wchar_t* url);
    static void on_document_complete(void* context, const wchar_t* url);
    static void on_progress_change(void* context, long progress, long maximum);
    /// A window a page is about to open, or one that closed (cancel null).
    static void on_new_window(void* context, const wchar_t* url, long windows, bool* cancel);
    static void on_external_call(void* context, const wchar_t* name, std::uint32_t count,
        plix::ML_VARIANT* arguments, plix::ML_VARIANT* result, void* reserved);

    std::shared_ptr<zel::Browser> m_browser;
    ControlScripting m_scripting;
    std::wstring m_text;
};

}
