// The example's content plug-in, hosted by a picture: when its instance is
// made it calls the scene once through its site (a, b, c = 1, the length of
// the text it was made with, 0), and when bound it names itself in the
// picture's "plugin" text property. It is loaded only when its digest is
// trusted (scripts/run.sh trusts it in the registry of its own runs).
#include "src/rm/plugin_object.h"
#include "yarro3d/core/interfaces.h"

#include <cstring>

namespace {

class Lens final : public rm::rmIPluginInstance, public yarro3d::ibaseplugin {
public:
    // rmIPluginInstance and ibaseplugin share release and query_interface.
    void release() override { }
    bool query_interface(const _Y3DGUID* iid, void** out) override
    {
        return yarro3d::answer_interface(iid && *iid == yarro3d::iid_ibaseplugin ? static_cast<yarro3d::ibaseplugin*>(this)
                                                                                : nullptr,
            out);
    }
    bool reactivate(const std::intptr_t*) override { return true; }
    void attach(rm::rmIPluginSite* site) override
    {
        void* invoke = nullptr;
        if (site && site->query_interface(&rm::IID_rmIPluginInvoke, &invoke) && invoke)
            static_cast<rm::rmIPluginInvoke*>(invoke)->invoke(1, static_cast<std::intptr_t>(m_length), 0);
    }
    void bind(rm::rmIMediaAccess* access) override
    {
        if (access)
            access->set_property_text("plugin", L"lens plug-in");
    }
    long call(std::intptr_t a, std::intptr_t b) override { return static_cast<long>(a + b); }

    // A picture has no engine object to attach to; a 3D object would take it as it is.
    bool can_attach(yarro3d::ibase*) override { return true; }
    void on_attach(yarro3d::ibase*) override { }
    int get_interface_ids(_Y3DGUID* buffer, int capacity) override
    {
        if (capacity < 1)
            return 0;
        buffer[0] = yarro3d::iid_ibaseplugin;
        return 1;
    }

    std::size_t m_length = 0;
};

Lens g_lens;

}

extern "C" KAV_EXPORT bool CreateInstance(const char* text, rm::rmIPluginSite*, void** instance)
{
    g_lens.m_length = text ? std::strlen(text) : 0;
    *instance = static_cast<rm::rmIPluginInstance*>(&g_lens);
    return true;
}
