// A content plug-in library for the tests. Every call it gets is appended to
// a log that content_plugin_log answers. Built in variants:
//   CONTENT_CONTROLLER  the instance also answers the controller identifier;
//   CONTENT_NO_BASE     the instance does not answer yarro3d::iid_ibaseplugin.
// CreateInstance answers false for the channel text "fail".

#include "src/rm/plugin_object.h"
#include "yarro3d/core/interfaces.h"

#include <cstring>
#include <string>

namespace {

std::string g_log;

void note(const std::string& event)
{
    g_log += event;
    g_log += ';';
}

class Instance final : public rm::rmIPluginInstance, public yarro3d::ibaseplugin, public rm::rmIPluginController {
public:
    // rmIPluginInstance and ibaseplugin share release and query_interface.
    void release() override { note("release"); }
    bool query_interface(const _Y3DGUID* iid, void** out) override
    {
        void* found = nullptr;
        (void)iid;
#ifndef CONTENT_NO_BASE
        if (*iid == yarro3d::iid_ibaseplugin)
            found = static_cast<yarro3d::ibaseplugin*>(this);
#endif
#ifdef CONTENT_CONTROLLER
        if (*iid == rm::IID_rmIPluginController)
            found = static_cast<rm::rmIPluginController*>(this);
#endif
        return yarro3d::answer_interface(found, out);
    }

    bool reactivate(const std::intptr_t*) override
    {
        note("reactivate");
        return true;
    }
    void attach(rm::rmIPluginSite* site) override
    {
        m_site = site;
        note("attach");
    }
    void bind(rm::rmIMediaAccess* access) override
    {
        note("bind:" + std::to_string(access ? access->property_int("level") : -1));
    }
    /// Adds a and b; a call with a = 7 invokes the scene through the site and
    /// answers 1 when the invoke succeeded.
    long call(std::intptr_t a, std::intptr_t b) override
    {
        note("call:" + std::to_string(a) + "," + std::to_string(b));
        if (a == 7) {
            void* invoke = nullptr;
            if (!m_site || !m_site->query_interface(&rm::IID_rmIPluginInvoke, &invoke))
                return -1;
            return static_cast<rm::rmIPluginInvoke*>(invoke)->invoke(1, 2, 3) ? 1 : 0;
        }
        return static_cast<long>(a + b);
    }

    bool can_attach(yarro3d::ibase*) override { return true; }
    void on_attach(yarro3d::ibase*) override { note("on_attach"); }
    int get_interface_ids(_Y3DGUID* buffer, int capacity) override
    {
        if (capacity < 1)
            return 0;
        buffer[0] = yarro3d::iid_ibaseplugin;
        return 1;
    }

    void controller_reserved0() override { }
    void set_value(void* value) override { note("value:" + std::to_string(reinterpret_cast<std::intptr_t>(value))); }

private:
    rm::rmIPluginSite* m_site = nullptr;
};

Instance g_instance;

}

extern "C" KAV_EXPORT bool CreateInstance(const char* text, rm::rmIPluginSite* site, void** instance)
{
    note(std::string("create:") + (text ? text : "(null)") + (site ? "" : ":no site"));
    if (text && std::strcmp(text, "fail") == 0)
        return false;
    *instance = static_cast<rm::rmIPluginInstance*>(&g_instance);
    return true;
}

extern "C" KAV_EXPORT const char* content_plugin_log()
{
    return g_log.c_str();
}
