/*
 * Shows a rich-text document in a facet and keeps layout, picture and scroll position in step.
 * Changes to the document, size or scroll position only mark the layout or the texture as stale;
 * update() then redoes what is stale, and render() just shows the result. On the render thread
 * update() works directly, on others it runs during a pause or queues a numbered request and waits
 * for it. Methods that end in update(0) therefore give up the facet's lock first, since the render
 * thread needs that lock to serve them.
 */
#include "src/zel/rich_format/rf_facet.h"

#include "src/rtl/boundary.h"
#include "src/rtl/stream.h"
#include "src/rtl/thread_of_control_mng.h"
#include "src/zel/clipboard.h"
#include "src/zel/html/html_parser.h"
#include "src/zel/pixel_type.h"
#include "src/zel/render_device.h"
#include "src/zel/render_mng.h"
#include "src/zel/rich_format/rf_document.h"
#include "src/zel/rich_format/rf_style.h"
#include "src/zel/texture.h"
#include "src/zel/zel_context.h"

#include <algorithm>
#include <chrono>

namespace zel {

namespace {

// Compares the current thread's control object with the render manager, which is itself a
// ThreadOfControl. Without a context or a manager no thread counts as the render thread.
bool on_render_thread()
{
    if (!zelContext::is_init())
        return false;
    RenderMng* manager = zelContext::instance().render_manager;
    if (!manager)
        return false;
    return kav::get_ThreadOfControlMng().get(kav::thread()).get() == static_cast<kav::ThreadOfControl*>(manager);
}

/// The longest another thread waits for the render thread to lay a facet out.
constexpr auto handoff_limit = std::chrono::seconds(5);

std::shared_ptr<Texture> render_texture(long width, long height)
{
    std::shared_ptr<TextureManager> manager = zelContext::instance().texture_manager;
    if (!manager)
        return nullptr;
    return manager->create(L"stField texture", width, height, pixel_a8r8g8b8, texture_2d, 1, 1, 1.0f, 0);
}

}

rfFacet::rfFacet(const wchar_t* name)
    : m_document(rf::DocumentCell::create())
{
    start_update();
    if (name && *name)
        _name = name;
}

// The copy shares the document with the original instead of duplicating it. Locks and request
// counters are not copied, so the new facet starts with no requests.
rfFacet::rfFacet(const rfFacet& other)
    : Facet(other)
    , Updatable(other)
    , scrolling<1>(other)
    , scrolling<0>(other)
{
    std::lock_guard lock(other.m_lock);
    m_document = other.m_document;
    m_texture_valid = other.m_texture_valid;
    m_mode = other.m_mode;
}

rfFacet& rfFacet::operator=(const rfFacet& other)
{
    if (this == &other)
        return *this;
    // Taking both locks in one step keeps two threads that assign a to b and b to a from
    // deadlocking. The request counters stay as they are, because threads waiting on this facet
    // hold tickets from them.
    std::scoped_lock lock(m_lock, other.m_lock);
    Facet::operator=(other);
    Updatable::operator=(other);
    scrolling<1>::operator=(other);
    scrolling<0>::operator=(other);
    m_document = other.m_document;
    m_texture_valid = other.m_texture_valid;
    m_mode = other.m_mode;
    return *this;
}

rfFacet::~rfFacet()
{
    stop_update();
}

// The caller holds the lock. The picture goes with the old document, so nothing of it can be shown
// for the new one; null leaves the facet without a document.
void rfFacet::replace_document(std::shared_ptr<rf::DocumentCell> document)
{
    m_document = std::move(document);
    put_texture(nullptr, false);
    m_texture_valid = false;
}

bool rfFacet::open(std::shared_ptr<kav::Stream> stream)
{
    std::lock_guard lock(m_lock);
    // Fetched before the old document is dropped, since the style lives in it. get_style() locks
    // again, which the recursive lock allows.
    const std::shared_ptr<rf::Style> style = get_style();
    replace_document(nullptr);
    html::HTMLParser parser;
    parser.set_source(stream);
    parser.set_style(style);
    parser.run();
    if (stream)
        stream->rseek(0, kav::seek_begin);
    std::shared_ptr<rf::DocumentCell> document = parser.get_document();
    if (!document) {
        document = rf::DocumentCell::create();
        if (style)
            document->set_style(L"default", style);
    }
    m_document = std::move(document);
    return true;
}

bool rfFacet::open(const wchar_t*, int)
{
    std::lock_guard lock(m_lock);
    const std::shared_ptr<rf::Style> style = get_style();
    std::shared_ptr<rf::DocumentCell> document = rf::DocumentCell::create();
    if (style)
        document->set_style(L"default", style);
    // A fresh document has a laid-out width of -1, so the next update lays it out.
    replace_document(std::move(document));
    return false;
}

void rfFacet::update(std::uint64_t)
{
    if (!on_render_thread()) {
        if (!update_while_paused())
            update_on_render_thread();
        return;
    }
    // Only requests made before this update starts are served by it: a later
    // one may follow a change that this update no longer sees.
    std::uint64_t pending = 0;
    {
        std::lock_guard request(m_request_lock);
        // If 3 is read here and request 4 arrives during the update, m_served becomes 3 and the
        // thread with ticket 4 waits for the next update.
        pending = m_requested;
    }
    {
        std::lock_guard lock(m_lock);
        update_here();
    }
    std::lock_guard request(m_request_lock);
    // The request counts as served even when update_here() returned early, for a lost device for
    // instance, so a waiter must not take its return as proof of a layout. All waiters are woken,
    // and each checks its own ticket.
    if (m_served < pending) {
        m_served = pending;
        m_served_signal.notify_all();
    }
}

bool rfFacet::update_while_paused()
{
    RenderMng* manager = zelContext::is_init() ? zelContext::instance().render_manager : nullptr;
    if (!manager || !manager->is_pause())
        return false;
    // The lock is taken inside the callback, so this function does not hold it when it enters
    // run_while_paused. A false result makes update() fall back to a request.
    return manager->run_while_paused([this](RenderDevice&) {
        std::lock_guard lock(m_lock);
        update_here();
    });
}

void rfFacet::update_on_render_thread()
{
    {
        std::lock_guard lock(m_lock);
        // A document without text is not worth a wait; its size is then read as it stands.
        if (!m_document || m_document->get_text().empty())
            return;
    }
    RenderMng* manager = zelContext::is_init() ? zelContext::instance().render_manager : nullptr;
    if (!manager)
        return;
    std::unique_lock request(m_request_lock);
    // With 4 requests so far this ticket is 5, and the wait ends once m_served reaches 5.
    const std::uint64_t ticket = ++m_requested;
    const auto deadline = std::chrono::steady_clock::now() + handoff_limit;
    // A paused or ending loop runs no update: the wait ends at once then, and
    // is looked at again every few milliseconds for a pause that comes later
    // (the caller's next layout then runs in place).
    while (m_served < ticket && !manager->is_pause() && !manager->is_stopping()) {
        // wait_for releases m_request_lock while it sleeps, which lets update() publish m_served.
        // The deadline is looked at only after a timeout; a wake-up meant for another ticket just
        // goes round the loop again.
        if (m_served_signal.wait_for(request, std::chrono::milliseconds(20)) == std::cv_status::timeout
            && std::chrono::steady_clock::now() >= deadline)
            return;
    }
}

void rfFacet::update_here()
{
    std::shared_ptr<RenderDevice> device = zelContext::instance().device;
    if (!device)
        return;
    // The layout is dropped along with the fonts made for it, so both are made anew once the
    // device is back.
    if (device->is_lost()) {
        if (m_document)
            m_document->reset_layout();
        m_texture_valid = false;
        return;
    }
    // Only a reset layout is redone, so whoever changes something that affects line breaks must
    // call reset_layout().
    if (m_document && m_document->laid_out_width() == -1 && _width > 0) {
        const bool laid_out = kav::guarded(false, [&] {
            m_document->layout(_width, *device);
            return true;
        });
        if (!laid_out) {
            // Dropping a failed layout makes the next update try again instead of using half of
            // one.
            m_document->reset_layout();
            return;
        }
        scroll_info info;
        if (m_document->height > _height) {
            // Scroll positions count lines, not pixels, so the maximum is a line index. A document
            // that fits keeps the default range.
            info.maximum = m_document->scroll_limit(_height);
            info.page = 1;
        }
        scrolling<1>::set_scroll_info(info);
        m_mode = m_document->line_count() < 1 || _width == 0 || _height == 0 ? direct_mode : texture_mode;
        mark_stage_changed();
    }
    // Outside a scene the texture stays stale and a later update draws it. Once valid, it is not
    // redrawn until something clears the flag.
    if (device->is_on_scene() && m_mode == texture_mode && _visible && !m_texture_valid && _height > 0)
        draw_texture(*device);
}

// Draws into a scratch texture and copies the finished picture into the shown one. When either
// texture cannot be made, the facet switches to direct mode, which holds until the next layout
// chooses again.
void rfFacet::draw_texture(RenderDevice& device)
{
    std::shared_ptr<Texture> scratch = render_texture(_width, _height);
    if (!scratch) {
        m_mode = direct_mode;
        return;
    }
    // This must be a named object: an unnamed temporary would be destroyed before the drawing
    // below.
    render_target redirect(device, scratch, 0, 0);
    device.begin_frame(true, 0, 0, 0, 0);
    device.set_state(RenderDevice::state_alpha_blend, 1);
    device.set_state(RenderDevice::state_alpha_mask, 1);
    // The picture sits one row down, and the clip range with it. If the first visible line has its
    // top at 40, the offset is -40 and y is -39, which puts that line at row 1.
    m_document->render(device, 0, drawing_offset() + 1, 1, _height + 1);
    device.set_state(RenderDevice::state_alpha_mask, 0);
    device.set_state(RenderDevice::state_alpha_blend, 0);
    if (std::shared_ptr<Texture> shown = get_texture()) {
        shown->copy_from(scratch, nullptr, nullptr);
    } else {
        shown = render_texture(_width, _height);
        if (shown)
            shown->copy_from(scratch, nullptr, nullptr);
        else
            m_mode = direct_mode;
        put_texture(shown, false);
    }
    m_texture_valid = true;
}

// Direct mode draws the cells on each call, clipped to the facet's rows; texture mode draws
// nothing until the texture is valid. With _top 100 and the first visible line at 40, the document
// starts at 60 and the line lands at 100.
void rfFacet::render(RenderDevice& device)
{
    std::lock_guard lock(m_lock);
    if (!_visible || _height < 1 || _width < 1 || !m_document)
        return;
    if (m_mode == direct_mode) {
        m_document->render(device, _left, _top + drawing_offset(), _top, _top + _height);
        return;
    }
    if (m_texture_valid)
        Facet::render(device);
}

long rfFacet::drawing_offset() const
{
    // get_line() clamps the position and returns the document itself when there are no lines, so
    // line is not null. The caller holds the lock and has a document.
    const rf::Cell* line = m_document->get_line(scrolling<1>::get_scroll_info().position);
    return -line->absolute_position().second;
}

long rfFacet::get_media_width()
{
    {
        std::lock_guard lock(m_lock);
        if (!m_document)
            return 0;
        if (m_document->laid_out_width() != -1)
            return m_document->context().widest_line;
    }
    // The lock is released by now; held across this call, it would keep the render thread from
    // doing the layout waited for. If the wait gave up, the value read below comes from no new
    // layout.
    update(0);
    std::lock_guard lock(m_lock);
    return m_document->context().widest_line;
}

long rfFacet::get_media_height()
{
    {
        std::lock_guard lock(m_lock);
        if (!m_document)
            return 0;
        if (m_document->laid_out_width() != -1)
            return m_document->height;
    }
    update(0);
    std::lock_guard lock(m_lock);
    return m_document->height;
}

// Returns the document's own style object, while set_style() stores a copy, so later changes to
// the caller's style do not reach the document.
std::shared_ptr<rf::Style> rfFacet::get_style() const
{
    std::lock_guard lock(m_lock);
    return m_document ? m_document->get_style(L"default") : nullptr;
}

void rfFacet::set_style(const std::shared_ptr<rf::Style>& style)
{
    std::lock_guard lock(m_lock);
    m_document->set_style(L"default", style ? std::make_shared<rf::Style>(*style) : nullptr);
    m_document->reset_layout();
    m_texture_valid = false;
    mark_stage_changed();
}

bool rfFacet::goto_anchor(const wchar_t* name)
{
    if (!name || !*name)
        return false;
    int line = 0;
    {
        std::lock_guard lock(m_lock);
        rf::Cell* anchor = m_document->find(rf::find_anchor, name);
        if (!anchor)
            return false;
        line = m_document->line_of(anchor);
    }
    // Done without the lock, because scrolling can lead to notify() and from there to a wait for
    // the render thread. The line index serves directly as the scroll position.
    vertical().do_scroll(scroll_info::set_position, line);
    {
        std::lock_guard lock(m_lock);
        m_texture_valid = false;
    }
    update(0);
    return true;
}

const rf::LinkInfo* rfFacet::get_link_info(long x, long y) const
{
    std::lock_guard lock(m_lock);
    if (!m_document)
        return nullptr;
    // Subtracting the negative offset turns a facet row into a document row: with the first
    // visible line at 40, y = 5 becomes 45.
    rf::Cell* hit = m_document->hit_test(x, y - drawing_offset(), rf::hit_inside);
    return hit ? hit->get_link().get() : nullptr;
}

const wchar_t* rfFacet::get_link(long x, long y) const
{
    const rf::LinkInfo* link = get_link_info(x, y);
    return link ? link->href.c_str() : nullptr;
}

void rfFacet::on_click(long x, long y)
{
    std::wstring target;
    {
        std::lock_guard lock(m_lock);
        // The address is copied under the lock, because the link belongs to the document's cells
        // and may go with them once the lock is released.
        if (const rf::LinkInfo* link = get_link_info(x, y))
            target = link->href;
    }
    // "#intro" looks for the anchor "intro"; a lone "#" gives an empty name, which goto_anchor()
    // refuses. Other targets are not followed here.
    if (!target.empty() && target[0] == L'#')
        goto_anchor(target.c_str() + 1);
    bool invalid = false;
    {
        std::lock_guard lock(m_lock);
        invalid = !m_texture_valid;
    }
    if (invalid)
        update(0);
}

void rfFacet::name(const wchar_t* text)
{
    std::lock_guard lock(m_lock);
    _name = text ? text : L"";
}

void rfFacet::slice_tail(const wchar_t* text)
{
    std::lock_guard lock(m_lock);
    m_document->set_slice_tail(text && *text ? text : nullptr);
}

bool rfFacet::copy_to_clipboard() const
{
    std::lock_guard lock(m_lock);
    if (!m_document)
        return false;
    Clipboard clipboard(true);
    // Old contents go before the text is added. Without a document the clipboard is left
    // untouched.
    clipboard.erase();
    return m_document->copy_to_clipboard(clipboard);
}

void rfFacet::on_size_change()
{
    std::lock_guard lock(m_lock);
    Facet::on_size_change();
    m_texture_valid = false;
    _vertices_dirty = true;
    m_document->reset_layout();
    // The old texture must go too: draw_texture() copies into an existing one, which would still
    // have the old size.
    put_texture(nullptr, false);
}

bool rfFacet::on_do_scroll(scrollable* source, int command, long argument)
{
    bool moved = false;
    long new_position = 0;
    long old_position = 0;
    bool result = false;
    {
        std::lock_guard lock(m_lock);
        scrollable* own_vertical = static_cast<scrolling<1>*>(this);
        if (source == own_vertical && (command == scroll_info::page_up || command == scroll_info::page_down)) {
            const scroll_info info = source->get_scroll_info();
            const rf::Cell* line = m_document->get_line(info.position);
            long p = line->absolute_position().second - line->height;
            p += (command == scroll_info::page_up ? -_height : _height) * argument;
            // The clamp also turns the -1 of a document without lines into a position within the
            // range.
            const long wanted = std::clamp<long>(m_document->line_at(p), info.minimum, info.maximum);
            if (wanted != info.position) {
                scroll_info changed = info;
                changed.position = static_cast<std::int32_t>(wanted);
                source->set_scroll_info(changed);
                moved = true;
                new_position = wanted;
                old_position = info.position;
            }
            result = moved;
        } else if (source) {
            // Other commands, and the horizontal direction, are left to the source, which fills in
            // moved and the two positions.
            result = source->move(command, argument, moved, new_position, old_position);
        }
    }
    // Outside the lock: a notification may wait for the render thread.
    if (moved)
        notify(source, static_cast<scroll_info::message>(command), new_position, old_position);
    return result;
}

void rfFacet::notify(scrollable* source, scroll_info::message, long, long)
{
    bool invalid = false;
    {
        std::lock_guard lock(m_lock);
        // Only this facet's own two directions make the picture stale; for another source the flag
        // keeps its value.
        if (source == static_cast<scrolling<1>*>(this) || source == static_cast<scrolling<0>*>(this))
            m_texture_valid = false;
        invalid = !m_texture_valid;
    }
    mark_stage_changed();
    if (invalid)
        update(0);
}

// The lock covers only the copying of the pointer. The caller keeps that document alive even after
// open() has put another in its place.
std::shared_ptr<rf::DocumentCell> rfFacet::document() const
{
    std::lock_guard lock(m_lock);
    return m_document;
}

std::int32_t rfFacet::mode() const
{
    std::lock_guard lock(m_lock);
    return m_mode;
}

// A snapshot: an update on the render thread may change the flag right after the return.
bool rfFacet::texture_valid() const
{
    std::lock_guard lock(m_lock);
    return m_texture_valid;
}

}
