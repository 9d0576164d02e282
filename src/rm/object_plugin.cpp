#include "src/rm/object_plugin.h"

#include "yarro3d/core/guid.h"

namespace rm {

const _Y3DGUID IID_rmObjectPlugin = { 0xC14596F0, 0x3065, 0x40FA, { 0x8E, 0x92, 0x87, 0xAA, 0xF8, 0x7B, 0x29, 0x44 } };

rmObjectPlugin::rmObjectPlugin(rmIEngineNotified* target)
    : m_target(target)
{
}

void rmObjectPlugin::release()
{
    delete this;
}

bool rmObjectPlugin::query_interface(const _Y3DGUID* iid, void** out)
{
    if (!iid)
        return false;
    if (*iid == yarro3d::iid_ibaseplugin)
        return yarro3d::answer_interface(static_cast<yarro3d::ibaseplugin*>(this), out);
    if (*iid == IID_rmObjectPlugin)
        return yarro3d::answer_interface(static_cast<yarro3d::imessage_sink*>(this), out);
    return false;
}

bool rmObjectPlugin::can_attach(yarro3d::ibase* owner)
{
    return owner && owner->query_interface(&yarro3d::iid_ivisibleobject, nullptr);
}

void rmObjectPlugin::on_attach(yarro3d::ibase*)
{
}

int rmObjectPlugin::get_interface_ids(_Y3DGUID* buffer, int capacity)
{
    if (!buffer || capacity < 1)
        return 0;
    buffer[0] = IID_rmObjectPlugin;
    return 1;
}

void rmObjectPlugin::on_send_message(int, int, yarro3d::ibase*, bool* handled)
{
    if (handled)
        *handled = false;
}

void rmObjectPlugin::on_post_message(int code, int param, yarro3d::ibase*)
{
    forward(code, param);
}

void rmObjectPlugin::forward(std::intptr_t first, std::intptr_t second)
{
    if (m_target)
        m_target->engine_notification(first, second);
}

}
