#pragma once

#include <cstddef>
#include <memory>

namespace zel {

class AudioDriver;
class EnvIndepDriver;
class RenderDevice;
class RenderMng;
class TextureManager;

/// The engine's process-wide context: how every part of the engine, and the
/// libraries that link it, reach the current render manager, render device,
/// texture factory, pixel service and audio driver. Other libraries read the
/// fields in place, so their order and types are fixed.
///
/// The context has no lock. It is made and released on the GUI thread before
/// the render thread starts and after it ends; the fields are written while the
/// managers start and only read afterwards. A reader tests a field that may be
/// missing.
class KAV_EXPORT zelContext {
public:
    zelContext() = default;
    zelContext(const zelContext&) = delete;
    zelContext& operator=(const zelContext&) = delete;
    ~zelContext();

    /// The context, made first when there is none.
    static zelContext& instance();
    /// Makes the context unless there is one; always true.
    static bool init();
    /// Releases the context and what its fields hold; a later instance() makes a fresh, empty one.
    static void uninit();
    /// Whether the context exists; never makes one.
    static bool is_init();

    /// Set by the render manager's constructor, cleared by its destructor; not owning.
    RenderMng* render_manager = nullptr;
    /// The current render device, made by ZEL_createDevice.
    std::shared_ptr<RenderDevice> device;
    /// The texture factory of the current device, set by the device.
    std::shared_ptr<TextureManager> texture_manager;
    /// The current device's pixel service, set by ZEL_createDevice.
    std::shared_ptr<EnvIndepDriver> env_indep;
    /// The audio driver, set by the audio-driver factory.
    std::shared_ptr<AudioDriver> audio_driver;

    /// The holder of the single context; nothing else owns it.
    static std::shared_ptr<zelContext> _smp_context;
};

static_assert(offsetof(zelContext, render_manager) == 0);
static_assert(offsetof(zelContext, device) == sizeof(void*));
static_assert(offsetof(zelContext, texture_manager) == 3 * sizeof(void*));
static_assert(offsetof(zelContext, env_indep) == 5 * sizeof(void*));
static_assert(offsetof(zelContext, audio_driver) == 7 * sizeof(void*));

}
