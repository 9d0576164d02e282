/*
 * Keeps the facets of one depth plane in a list of weak pointers and passes drawing, notifications
 * and hit tests on to those still alive. List order is drawing order, so the hit test walks it
 * backwards to meet the topmost facet first. Expired entries are skipped wherever the list is
 * walked, and render and on_notification remove them before they start.
 */
#include "src/zel/layer.h"

#include "src/rtl/boundary.h"
#include "src/rtl/trace.h"
#include "src/zel/facet.h"
#include "src/zel/render_device.h"
#include "src/zel/render_mng.h"

#include <exception>
#include <typeinfo>

namespace zel {

Layer::Layer(long depth)
{
    init(depth, {}, 0, 255);
}

Layer::Layer(long depth, const std::wstring& name)
{
    init(depth, name, 0, 255);
}

Layer::~Layer() = default;

void Layer::init(long depth, const std::wstring& name, std::uint32_t colorkey, std::uint8_t alpha)
{
    m_depth = depth;
    m_colorkey = colorkey;
    m_alpha = alpha;
    m_name = name.empty() ? std::to_wstring(depth) : name;
}

void Layer::put_facet(std::shared_ptr<Facet> facet)
{
    if (!facet)
        return;
    kav::lock_it guard(m_lock);
    m_facets.push_back(facet);
    facet->_depth = m_depth;
    // Expired entries take no number: with A alive, B gone and C alive, A gets 0 and C gets 1. A
    // facet listed twice ends up with the number of its later entry.
    long order = 0;
    for (const auto& entry : m_facets) {
        if (auto live = entry.lock())
            live->_order = order++;
    }
    mark_stage_changed();
    // Comes after the depth and order are set, so the facet sees its new values; the lock is still
    // held during the call.
    facet->on_depth_change();
}

void Layer::del_facet(std::shared_ptr<Facet> facet)
{
    kav::lock_it guard(m_lock);
    for (auto it = m_facets.begin(); it != m_facets.end(); ++it) {
        if (it->lock() == facet) {
            // Erasing invalidates the iterator, so the loop has to end here; a second entry of the
            // same facet stays.
            m_facets.erase(it);
            mark_stage_changed();
            return;
        }
    }
}

void Layer::set_depth(long depth)
{
    m_depth = depth;
    mark_stage_changed();
    for (const auto& entry : m_facets) {
        if (auto live = entry.lock())
            live->_depth = depth;
    }
}

// Takes no lock itself; render and on_notification already hold it when they call.
void Layer::drop_gone()
{
    m_facets.remove_if([](const std::weak_ptr<Facet>& entry) { return entry.expired(); });
}

void Layer::render(RenderDevice& device)
{
    kav::lock_it guard(m_lock);
    drop_gone();
    // Plain facets in a row switch alpha blending only where one needs it
    // other than the one before; it is off again before any other kind of
    // facet draws (which may draw on the device's own, 3D included) and
    // after the layer.
    bool blending = false;
    const auto blending_off = [&] {
        if (blending)
            kav::contained([&] { device.set_state(RenderDevice::state_alpha_blend, 0); });
        blending = false;
    };
    for (const auto& entry : m_facets) {
        // The shared pointer keeps the facet alive until its drawing is done, even if its last
        // owner lets go meanwhile.
        std::shared_ptr<Facet> facet = entry.lock();
        if (!facet)
            continue;
        // Matches the exact class only; a class derived from Facet takes the path below, through
        // its own render.
        if (typeid(*facet) == typeid(Facet)) {
            kav::contained([&] { facet->render_in_row(device, blending); });
            continue;
        }
        blending_off();
        kav::contained([&] { facet->render(device); });
    }
    blending_off();
}

void Layer::clear()
{
    for (const auto& entry : m_facets) {
        if (auto facet = entry.lock())
            facet->free_resources();
    }
    // Emptied only after the loop, because the list is the layer's only way to reach the facets.
    m_facets.clear();
    mark_stage_changed();
}

void Layer::on_notification(const notification_event* event)
{
    kav::lock_it guard(m_lock);
    drop_gone();
    for (const auto& entry : m_facets) {
        if (auto facet = entry.lock())
            facet->on_notification(event);
    }
}

std::shared_ptr<Facet> Layer::get_facet_under(int x, int y)
{
    for (auto it = m_facets.rbegin(); it != m_facets.rend(); ++it) {
        std::shared_ptr<Facet> facet = it->lock();
        if (facet && facet->is_inside(x, y))
            return facet;
    }
    return nullptr;
}

}
