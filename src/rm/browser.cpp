#include "src/rm/browser.h"

#include "src/interfaces/plix_media_object.h"
#include "src/interfaces/plix_scene_manager.h"
#include "src/interfaces/res_interfaces.h"
#include "src/context.h"
#include "src/rm/media_placement.h"
#include "src/rm/render_manager.h"
#include "src/zel/controls/browser.h"

#include <vector>

namespace rm {

namespace {

/// The characters the source of a load is resolved into.
constexpr int load_url_length = 260;
/// The characters a URL handed to navigate is resolved into.
constexpr int navigate_url_length = 520;

void* as_listener(auto function)
{
    return reinterpret_cast<void*>(function);
}

}

rmBrowser::rmBrowser(plix::plixIMediaObject* media) : rmRenderObject(media) { }

rmBrowser::~rmBrowser()
{
    if (!m_browser)
        return;
    // The control may outlive this object for a moment: no listener may reach it any more.
    m_browser->reg_scrolled_listener(nullptr, nullptr);
    m_browser->reg_external_callback(nullptr, nullptr);
    m_browser->reg_new_window_listener(nullptr, nullptr);
    m_browser->destroy();
}

bool rmBrowser::load()
{
    plix::plixISource* source = media ? media->source() : nullptr;
    const wchar_t* reference = source ? source->name() : nullptr;
    const MediaPlacement placement = read_media_placement(media);

    if (!m_browser) {
        if (!recount_control(this, placement.width, placement.height))
            return false;
        m_browser = zel::create_browser();
        if (!m_browser)
            return false;
        m_scripting.set_control(m_browser.get());
        m_browser->reg_scrolled_listener(this, nullptr);
        m_browser->reg_before_navigate_listener(this, as_listener(&on_before_navigate));
        m_browser->reg_navigate_complete_listener(this, as_listener(&on_navigate_complete));
        m_browser->reg_document_complete_listener(this, as_listener(&on_document_complete));
        m_browser->reg_progress_change_listener(this, as_listener(&on_progress_change));
        m_browser->reg_download_begin_listener(this, nullptr);
        m_browser->reg_download_complete_listener(this, nullptr);
        m_browser->reg_command_state_change_listener(this, nullptr);
        m_browser->reg_navigate_error_listener(this, nullptr);
        m_browser->reg_external_callback(this, as_listener(&on_external_call));
        m_browser->reg_new_window_listener(this, as_listener(&on_new_window));
        if (!m_browser->create(placement.x, placement.y, placement.width, placement.height)) {
            // A control without its window is not kept: the next load tries again. The web
            // engine may not start here (its trace line says why): the scene hears of it.
            m_scripting.set_control(nullptr);
            m_browser.reset();
            if (plix::plixISceneManager* scene_manager = kav::kavContext::instance().scene_manager)
                scene_manager->report_event(L"no_web_browser", reference ? reference : L"", nullptr);
            return false;
        }
        put_facet_at_depth(m_browser, placement.depth);
        m_browser->set_visible(placement.visible);
        m_browser->set_alpha(placement.alpha);
    }

    if (!reference || !*reference)
        m_browser->navigate(std::wstring(L"about:blank"));
    else
        show(reference, load_url_length);
    return true;
}

void rmBrowser::show(const wchar_t* reference, int length)
{
    res::resIResourceManager* resources = kav::kavContext::instance().resource_manager;
    if (!resources) {
        m_browser->navigate(std::wstring(reference));
        return;
    }
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length), L'\0');
    resources->resolve(reference, buffer.data(), length);
    buffer.back() = L'\0';
    m_browser->navigate(std::wstring(buffer.data()));
}

void rmBrowser::on_topleft_change()
{
    follow_topleft(media, m_browser.get());
}

void rmBrowser::on_size_change()
{
    const MediaPlacement placement = read_media_placement(media);
    // The page's budget holds the browser's window at its size.
    if (m_browser && placement.present && recount_control(this, placement.width, placement.height))
        m_browser->set_size(placement.width, placement.height);
}

void rmBrowser::on_depth_change()
{
    follow_depth(media, m_browser);
}

void rmBrowser::on_visible_change()
{
    follow_visible(media, m_browser.get());
}

void rmBrowser::on_alpha_change()
{
    follow_alpha(media, m_browser.get());
}

std::pair<long, long> rmBrowser::get_native_size()
{
    return m_browser ? m_browser->get_size() : std::pair<long, long> { 0, 0 };
}

long rmBrowser::hit_test(long x, long y)
{
    return facet_hit_test(m_browser.get(), x, y);
}

zel::Facet* rmBrowser::get_facet()
{
    return m_browser.get();
}

long rmBrowser::focus()
{
    if (!m_browser)
        return -1;
    m_browser->set_focus();
    return 0;
}

const wchar_t* rmBrowser::location_name()
{
    m_text = m_browser ? m_browser->get_location_name() : std::wstring();
    return m_text.c_str();
}

const wchar_t* rmBrowser::location_url()
{
    m_text = m_browser ? m_browser->get_location_url() : std::wstring();
    return m_text.c_str();
}

long rmBrowser::busy()
{
    return m_browser && m_browser->get_busy() ? 1 : 0;
}

long rmBrowser::query_sink()
{
    plix::plixIBrowserEventSink* sink = media ? media->browser_event_sink() : nullptr;
    long word = 0;
    return sink ? sink->query(&word) : 0;
}

long rmBrowser::navigate(const wchar_t* url, std::intptr_t, std::intptr_t, std::intptr_t)
{
    if (!m_browser)
        return E_RM_NO_BROWSER;
    show(url ? url : L"", navigate_url_length);
    return 0;
}

void rmBrowser::go_back()
{
    if (m_browser)
        run_logged("rmBrowser go_back", [&] { m_browser->go_back(); });
}

void rmBrowser::go_forward()
{
    if (m_browser)
        run_logged("rmBrowser go_forward", [&] { m_browser->go_forward(); });
}

void rmBrowser::go_home()
{
    if (m_browser)
        run_logged("rmBrowser go_home", [&] { m_browser->go_home(); });
}

void rmBrowser::refresh(std::intptr_t)
{
    if (m_browser)
        run_logged("rmBrowser refresh", [&] { m_browser->refresh(); });
}

void rmBrowser::stop()
{
    if (m_browser)
        run_logged("rmBrowser stop", [&] { m_browser->stop(); });
}

long rmBrowser::exec_script(const wchar_t* script, const wchar_t* language)
{
    if (!m_browser)
        return E_RM_NO_BROWSER;
    return static_cast<long>(m_browser->exec_script(script ? script : L"", language ? language : L""));
}

void rmBrowser::on_before_navigate(void* context, const wchar_t* url, long flags, const wchar_t* target,
    const wchar_t* post_data, bool* cancel)
{
    auto* self = static_cast<rmBrowser*>(context);
    plix::plixIBrowserEventSink* sink = self->media ? self->media->browser_event_sink() : nullptr;
    if (!sink)
        return;
    std::uint8_t byte = cancel && *cancel ? 1 : 0;
    sink->before_navigate(url, flags, target, post_data, &byte);
    if (cancel)
        *cancel = byte != 0;
}

void rmBrowser::on_navigate_complete(void* context, const wchar_t* url)
{
    auto* self = static_cast<rmBrowser*>(context);
    if (plix::plixIBrowserEventSink* sink = self->media ? self->media->browser_event_sink() : nullptr)
        sink->navigate_complete(url);
}

void rmBrowser::on_document_complete(void* context, const wchar_t* url)
{
    auto* self = static_cast<rmBrowser*>(context);
    if (plix::plixIBrowserEventSink* sink = self->media ? self->media->browser_event_sink() : nullptr)
        sink->document_complete(url);
}

void rmBrowser::on_progress_change(void* context, long progress, long maximum)
{
    auto* self = static_cast<rmBrowser*>(context);
    if (plix::plixIBrowserEventSink* sink = self->media ? self->media->browser_event_sink() : nullptr)
        sink->progress(progress, maximum);
}

void rmBrowser::on_new_window(void* context, const wchar_t* url, long windows, bool* cancel)
{
    // The page's budget holds the windows its pages keep open.
    if (!recount_windows(static_cast<rmBrowser*>(context), windows, url) && cancel)
        *cancel = true;
}

void rmBrowser::on_external_call(void* context, const wchar_t* name, std::uint32_t count,
    plix::ML_VARIANT* arguments, plix::ML_VARIANT* result, void* reserved)
{
    auto* self = static_cast<rmBrowser*>(context);
    if (plix::plixIScriptSink* sink = self->media ? self->media->script_sink() : nullptr)
        sink->external_call(name, count, arguments, result, reserved);
}

}
