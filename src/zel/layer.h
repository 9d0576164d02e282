#pragma once

#include "src/rtl/lockable.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace zel {

class Facet;
class RenderDevice;
class notification_event;

/// One depth plane of the 2D scene: facets that share a depth, drawn in the
/// order they were added and hit-tested in the reverse order. A smaller depth
/// is nearer the viewer. Facets are held weakly and drop out when they go.
///
/// put_facet, del_facet, render and on_notification hold the layer's lock, so
/// facets may be added from another thread while the render thread draws;
/// a facet must not call back into them from its render or on_notification.
/// The other operations take no lock: they run on the render thread or while
/// the render loop is paused.
class KAV_EXPORT Layer {
public:
    explicit Layer(long depth);
    /// An empty name becomes the depth in decimal.
    Layer(long depth, const std::wstring& name);
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;
    virtual ~Layer();

    /// Appends the facet (again, when it is already there), gives it this
    /// layer's depth, renumbers the live facets in order and tells the facet.
    void put_facet(std::shared_ptr<Facet> facet);
    /// Removes the first entry of the facet; the others keep their numbers.
    void del_facet(std::shared_ptr<Facet> facet);

    /// Also sets the depth of every facet on the layer; does not reorder the render manager's layers.
    void set_depth(long depth);
    long get_depth() const { return m_depth; }
    void set_alpha(std::uint8_t alpha) { m_alpha = alpha; }
    std::uint8_t get_alpha() const { return m_alpha; }
    void set_colorkey(std::uint32_t key) { m_colorkey = key; }
    std::uint32_t get_colorkey() const { return m_colorkey; }
    void set_name(const std::wstring& name) { m_name = name; }
    const std::wstring& get_name() const { return m_name; }
    std::list<std::weak_ptr<Facet>>& get_list() { return m_facets; }

    /// Drops the facets that are gone and draws the others, first added first.
    /// A facet that throws is traced and the next one is drawn.
    void render(RenderDevice& device);
    /// Releases every facet's device resources and empties the layer.
    void clear();
    /// Drops the facets that are gone and tells the others, first added first.
    void on_notification(const notification_event* event);
    /// The live facet added last that covers the point; empty when none.
    std::shared_ptr<Facet> get_facet_under(int x, int y);

protected:
    void init(long depth, const std::wstring& name, std::uint32_t colorkey, std::uint8_t alpha);

private:
    void drop_gone();

    kav::lockable<kav::mutex> m_lock;
    long m_depth = 0;
    std::uint32_t m_colorkey = 0;
    std::uint8_t m_alpha = 255;
    std::wstring m_name;
    std::list<std::weak_ptr<Facet>> m_facets;
};

}
