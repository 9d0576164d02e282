#pragma once

#include "yarro3d/core/interfaces.h"

#include <map>
#include <set>

namespace yarro3d {

/// The base of every engine object: its own table with its container, and the
/// plug-ins attached to it by identifier. On its own it answers no identifier.
/// The object's ibase is the base pair of its ipluginsupport table.
class KAV_EXPORT plugin_holder : public icontained_object, public ipluginsupport {
public:
    plugin_holder() = default;
    plugin_holder(const plugin_holder&) = delete;
    plugin_holder& operator=(const plugin_holder&) = delete;
    /// Frees the plug-in map without telling the plug-ins (the host owns and
    /// detaches them) and leaves the container.
    ~plugin_holder() override;

    void release() override;
    bool query_interface(const _Y3DGUID* iid, void** out) override;
    void set_container(isimple_container* c) override;
    isimple_container* get_container() override;

    bool attach_plugin(const _Y3DGUID* iid, ibaseplugin* plugin) override;
    bool attach_plugin_all(ibaseplugin* plugin) override;
    bool detach_plugin(const _Y3DGUID* iid, ibaseplugin* plugin) override;
    bool detach_plugin_all(ibaseplugin* plugin) override;
    bool get_plugins(const _Y3DGUID* iid, std::vector<ibaseplugin*>& out) override;
    bool send_message(int code, int param) override;
    bool post_message(int code, int param) override;
    bool send_event(int a, int b) override;
    bool post_event(int a, int b) override;

    /// The owner handed to plug-ins and sinks.
    ibase* base_interface() { return static_cast<ipluginsupport*>(this); }

    /// How many identifiers attach_plugin_all asks a plug-in for.
    static constexpr int max_interface_ids = 50;

private:
    template<typename Sink>
    Sink* sink_of(ibaseplugin* plugin, const _Y3DGUID& iid);

    isimple_container* m_container = nullptr;
    std::map<_Y3DGUID, std::set<ibaseplugin*>, guid_less> m_plugins;
};

/// The object whose ibase table this is (the base pair of its ipluginsupport).
inline plugin_holder* holder_of(ibase* base)
{
    return base ? static_cast<plugin_holder*>(static_cast<ipluginsupport*>(base)) : nullptr;
}

} // namespace yarro3d
