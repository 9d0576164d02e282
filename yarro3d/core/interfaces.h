#pragma once

// The interfaces every engine object shares. No object is reference-counted:
// release destroys it at once, and whoever created it is its only owner.

#include "yarro3d/core/guid.h"

#include <vector>

namespace yarro3d {

/// The two operations every object interface begins with.
class KAV_EXPORT ibase {
public:
    /// Destroys the object; every reference to it dangles afterwards.
    virtual void release() = 0;
    /// When the object implements iid, stores that interface into out (unless out
    /// is null) and answers true; otherwise answers false and leaves out alone.
    virtual bool query_interface(const _Y3DGUID* iid, void** out) = 0;

protected:
    ~ibase() = default;
};

class isimple_container;

/// The own table of every object: the base pair, its container, its destructor.
class KAV_EXPORT icontained_object {
public:
    virtual void release() = 0;
    virtual bool query_interface(const _Y3DGUID* iid, void** out) = 0;
    /// Moves the object into c (null: out of any container); the old container
    /// and the new one are told, so both sides stay consistent.
    virtual void set_container(isimple_container* c) = 0;
    virtual isimple_container* get_container() = 0;
    virtual ~icontained_object() = default;
};

/// An ordered set of contained objects with a cursor for walking them.
class KAV_EXPORT isimple_container {
public:
    virtual void add(icontained_object* member) = 0;
    virtual void remove(icontained_object* member) = 0;
    virtual icontained_object* get_first() = 0;
    virtual icontained_object* get_next() = 0;

protected:
    ~isimple_container() = default;
};

/// A plug-in of the host. The owner passed in is the owning object's ibase.
class KAV_EXPORT ibaseplugin : public ibase {
public:
    virtual bool can_attach(ibase* owner) = 0;
    virtual void on_attach(ibase* owner) = 0;
    /// Writes at most capacity identifiers the plug-in wants to be attached
    /// under and answers how many it wrote.
    virtual int get_interface_ids(_Y3DGUID* buffer, int capacity) = 0;

protected:
    ~ibaseplugin() = default;
};

/// Reached by asking a plug-in attached under iid_imessage_sink for that identifier.
class KAV_EXPORT imessage_sink : public ibase {
public:
    virtual void on_send_message(int code, int param, ibase* owner, bool* handled) = 0;
    virtual void on_post_message(int code, int param, ibase* owner) = 0;

protected:
    ~imessage_sink() = default;
};

/// Reached by asking a plug-in attached under iid_ievent_sink for that identifier.
class KAV_EXPORT ievent_sink : public ibase {
public:
    virtual void on_send_event(ibase* owner, bool* handled) = 0;
    virtual void on_post_event(ibase* owner) = 0;

protected:
    ~ievent_sink() = default;
};

class KAV_EXPORT imessage_handler {
public:
    virtual bool handle_message(int first, int code, int second) = 0;

protected:
    ~imessage_handler() = default;
};

/// Plug-ins attached to an object, by identifier.
class KAV_EXPORT ipluginsupport : public ibase {
public:
    /// False for a null plug-in or one that refuses the owner; true otherwise,
    /// also when the plug-in is already attached under iid (it is told only once).
    virtual bool attach_plugin(const _Y3DGUID* iid, ibaseplugin* plugin) = 0;
    /// Attaches the plug-in under every identifier it reports (at most 50).
    virtual bool attach_plugin_all(ibaseplugin* plugin) = 0;
    /// True when the plug-in was attached under iid and now is not; it is not told.
    virtual bool detach_plugin(const _Y3DGUID* iid, ibaseplugin* plugin) = 0;
    virtual bool detach_plugin_all(ibaseplugin* plugin) = 0;
    /// Appends the plug-ins under iid to out; false when there are none.
    virtual bool get_plugins(const _Y3DGUID* iid, std::vector<ibaseplugin*>& out) = 0;
    /// True as soon as one message sink reports the message handled.
    virtual bool send_message(int code, int param) = 0;
    /// Every message sink is told; always false.
    virtual bool post_message(int code, int param) = 0;
    virtual bool send_event(int a, int b) = 0;
    virtual bool post_event(int a, int b) = 0;

protected:
    ~ipluginsupport() = default;
};

/// The answer of query_interface for one matching interface: false for a null
/// interface, else the interface stored through out (when out is not null) and true.
inline bool answer_interface(void* itf, void** out)
{
    if (!itf)
        return false;
    if (out)
        *out = itf;
    return true;
}

} // namespace yarro3d
