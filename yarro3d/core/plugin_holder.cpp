/*
 * Gives an engine object its link to a container and a table of plug-ins, filed as one set per
 * interface identifier. Messages and events go to the plug-ins filed under the matching sink
 * identifier: the send methods stop at the first sink that reports the call handled, the post
 * methods tell each sink and return false. Plug-ins are held as plain pointers and are not
 * destroyed here.
 */
#include "yarro3d/core/plugin_holder.h"

#include "yarro3d/core/sink_ids.h"

#include <algorithm>

namespace yarro3d {

plugin_holder::~plugin_holder()
{
    m_plugins.clear();
    if (isimple_container* container = m_container) {
        // Derived parts are already gone at this point, so virtual calls the container makes on
        // the object reach the versions of this class.
        container->remove(this);
        m_container = nullptr;
    }
}

void plugin_holder::release()
{
    // There is no reference count: the object must have been made with new, and pointers to it are
    // invalid afterwards.
    delete this;
}

bool plugin_holder::query_interface(const _Y3DGUID*, void** out)
{
    if (out)
        *out = nullptr;
    return false;
}

void plugin_holder::set_container(isimple_container* c)
{
    // Setting the same container again must not remove and re-add the object. It also ends the
    // recursion if a container's add calls back here.
    if (c && c == m_container)
        return;
    if (isimple_container* old = m_container)
        old->remove(this);
    m_container = nullptr;
    if (c) {
        // Set before add, so that get_container already gives the new container while add runs.
        m_container = c;
        c->add(this);
    }
}

isimple_container* plugin_holder::get_container()
{
    return m_container;
}

bool plugin_holder::attach_plugin(const _Y3DGUID* iid, ibaseplugin* plugin)
{
    if (!plugin || !iid)
        return false;
    // The plug-in may refuse the owner, and nothing is stored then.
    if (!plugin->can_attach(base_interface()))
        return false;
    std::set<ibaseplugin*>& plugins = m_plugins[*iid];
    // Attaching again under the same identifier succeeds without a second on_attach. A plug-in
    // filed under several identifiers is told once for each.
    if (plugins.insert(plugin).second)
        plugin->on_attach(base_interface());
    return true;
}

bool plugin_holder::attach_plugin_all(ibaseplugin* plugin)
{
    if (!plugin)
        return true;
    _Y3DGUID ids[max_interface_ids] {};
    // Limited to the array's size, whatever count the plug-in returns.
    const int count = std::min(plugin->get_interface_ids(ids, max_interface_ids), max_interface_ids);
    ipluginsupport* self = this;
    for (int i = 0; i < count; ++i)
        self->attach_plugin(&ids[i], plugin);
    // True even when single identifiers were refused.
    return true;
}

bool plugin_holder::detach_plugin(const _Y3DGUID* iid, ibaseplugin* plugin)
{
    if (!iid)
        return false;
    auto found = m_plugins.find(*iid);
    if (found == m_plugins.end())
        return false;
    // The plug-in is not told. An emptied set stays in the map, and get_plugins treats it like a
    // missing one.
    return found->second.erase(plugin) > 0;
}

bool plugin_holder::detach_plugin_all(ibaseplugin* plugin)
{
    if (!plugin)
        return true;
    _Y3DGUID ids[max_interface_ids] {};
    const int count = std::min(plugin->get_interface_ids(ids, max_interface_ids), max_interface_ids);
    ipluginsupport* self = this;
    for (int i = 0; i < count; ++i)
        self->detach_plugin(&ids[i], plugin);
    return true;
}

bool plugin_holder::get_plugins(const _Y3DGUID* iid, std::vector<ibaseplugin*>& out)
{
    if (!iid)
        return false;
    auto found = m_plugins.find(*iid);
    if (found == m_plugins.end() || found->second.empty())
        return false;
    out.reserve(out.size() + found->second.size());
    // Appended to what out already holds. The set orders plug-ins by pointer, so the order of
    // attaching does not decide who is asked first.
    out.insert(out.end(), found->second.begin(), found->second.end());
    return true;
}

template<typename Sink>
Sink* plugin_holder::sink_of(ibaseplugin* plugin, const _Y3DGUID& iid)
{
    void* sink = nullptr;
    if (!plugin->query_interface(&iid, &sink))
        return nullptr;
    // The plug-in must have stored a pointer to exactly the Sink type, as the cast from void*
    // adjusts nothing.
    return static_cast<Sink*>(sink);
}

// Sinks are collected before any is called, so a sink that detaches plug-ins
// while it is told does not disturb the walk.
bool plugin_holder::send_message(int code, int param)
{
    std::vector<ibaseplugin*> plugins;
    ipluginsupport* self = this;
    if (!self->get_plugins(&iid_imessage_sink, plugins))
        return false;
    // The walk runs over a copy, so a plug-in detached on the way is still told and must stay
    // alive until the walk ends.
    for (ibaseplugin* plugin : plugins) {
        imessage_sink* sink = sink_of<imessage_sink>(plugin, iid_imessage_sink);
        if (!sink)
            continue;
        bool handled = false;
        sink->on_send_message(code, param, base_interface(), &handled);
        if (handled)
            return true;
    }
    return false;
}

bool plugin_holder::post_message(int code, int param)
{
    std::vector<ibaseplugin*> plugins;
    ipluginsupport* self = this;
    if (!self->get_plugins(&iid_imessage_sink, plugins))
        return false;
    for (ibaseplugin* plugin : plugins)
        if (imessage_sink* sink = sink_of<imessage_sink>(plugin, iid_imessage_sink))
            sink->on_post_message(code, param, base_interface());
    return false;
}

bool plugin_holder::send_event(int, int)
{
    std::vector<ibaseplugin*> plugins;
    ipluginsupport* self = this;
    if (!self->get_plugins(&iid_ievent_sink, plugins))
        return false;
    for (ibaseplugin* plugin : plugins) {
        ievent_sink* sink = sink_of<ievent_sink>(plugin, iid_ievent_sink);
        if (!sink)
            continue;
        bool handled = false;
        // The two event arguments are not passed on; the sink learns only the owner.
        sink->on_send_event(base_interface(), &handled);
        if (handled)
            return true;
    }
    return false;
}

bool plugin_holder::post_event(int, int)
{
    std::vector<ibaseplugin*> plugins;
    ipluginsupport* self = this;
    if (!self->get_plugins(&iid_ievent_sink, plugins))
        return false;
    for (ibaseplugin* plugin : plugins)
        if (ievent_sink* sink = sink_of<ievent_sink>(plugin, iid_ievent_sink))
            sink->on_post_event(base_interface());
    return false;
}

} // namespace yarro3d
