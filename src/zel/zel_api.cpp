#include "src/zel/zel_api.h"

#include "src/rtl/boundary.h"
#include "src/zel/3d/driver/direct3d/d3d8_device.h"
#include "src/zel/controls/popup_browser.h"
#include "src/zel/host_window.h"
#include "src/zel/plugins.h"
#include "src/zel/render_device.h"
#include "src/zel/zel_context.h"

void zelInit(void* main_window)
{
    kav::guarded(0, [main_window] {
        zel::zelContext::init();
        zel::load_stream_plugins(zel::engine_module());
        zel::load_imagedecoder_plugins(zel::engine_module());
        zel::host_window().subclass(static_cast<HWND>(main_window));
        zel::host_window().set_browser_maker(zel::make_popup_browser);
        return 0;
    });
}

void zelUninit()
{
    kav::guarded(0, [] {
        if (zel::host_window().is_window())
            zel::host_window().unsubclass();
        zel::unload_stream_plugins();
        zel::unload_imagedecoder_plugins();
        zel::zelContext::uninit();
        return 0;
    });
}

std::shared_ptr<zel::RenderDevice> ZEL_createDevice(const std::wstring& name, zel::zelContext* context)
{
    if (!context)
        context = &zel::zelContext::instance();
    auto& plugins = zel::render_device_plugins();
    if (auto found = plugins.find(name); found != plugins.end()) {
        context->device = std::shared_ptr<zel::RenderDevice>(found->second.factory->create());
        context->env_indep = context->device ? context->device->get_env_indep() : nullptr;
    } else if (name == L"Direct3D8") {
        context->device = std::shared_ptr<zel::RenderDevice>(new zel::d3d8::D3D8Device);
        context->env_indep = context->device->get_env_indep();
    }
    return context->device;
}
