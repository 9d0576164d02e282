#pragma once

#include <cstddef>
#include <memory>

namespace plix {
class plixISceneManager;
}
namespace rm {
class rmIRenderManager;
class rmEventQueue;
}
namespace sm {
class smISoundManager;
}
namespace res {
class resIResourceManager;
class resIResourceProvider;
}
namespace SCORM {
class KAV_SCORM_RTE_API;
}

namespace kav {

class kavIApplication;
class MessageLog;
class KAVModuleManager;

/// The process-wide switchboard through which the native libraries find each
/// other's services: 13 pointer-size slots, each with one agreed type and one
/// agreed filler. Components outside the system read and fill the slots by
/// position, so their order and width are fixed.
///
/// The context is created while kav loads and destroyed when it unloads. It has
/// no lock: slots are written during start-up and shutdown and read from any
/// thread in between. Readers of a service that may be missing test it for null.
class KAV_EXPORT kavContext {
public:
    /// Every slot null.
    kavContext();
    /// Releases the SCORM object, then the module manager.
    ~kavContext();

    kavContext(const kavContext&) = delete;
    kavContext& operator=(const kavContext&) = delete;

    /// Creates the context unless there is one; always true.
    static bool init();
    /// Destroys the context, if any; a later instance() makes a fresh, empty one.
    static void uninit();
    /// The context, created first when there is none.
    static kavContext& instance();
    /// Whether the context exists; never creates one.
    static bool is_init();

    plix::plixISceneManager* scene_manager;        // slot 0
    rm::rmIRenderManager* render_manager;          // slot 1
    rm::rmEventQueue* event_queue;                 // slot 2
    kavIApplication* application;                  // slot 3
    sm::smISoundManager* sound_manager;            // slot 4
    res::resIResourceManager* resource_manager;    // slot 5
    MessageLog* message_log;                       // slot 6
    void* reserved;                                // slot 7, never written
    res::resIResourceProvider* resource_provider;  // slot 8
    std::shared_ptr<KAVModuleManager> module_manager;   // slots 9-10
    std::shared_ptr<SCORM::KAV_SCORM_RTE_API> scorm;    // slots 11-12

    /// The owner of the single context; nothing else holds it.
    static std::unique_ptr<kavContext> _smp_context;
};

static_assert(sizeof(void*) == 8, "the context's slots are 64-bit here");
static_assert(sizeof(std::shared_ptr<KAVModuleManager>) == 2 * sizeof(void*));
static_assert(offsetof(kavContext, scene_manager) == 0 * sizeof(void*));
static_assert(offsetof(kavContext, application) == 3 * sizeof(void*));
static_assert(offsetof(kavContext, message_log) == 6 * sizeof(void*));
static_assert(offsetof(kavContext, resource_provider) == 8 * sizeof(void*));
static_assert(offsetof(kavContext, module_manager) == 9 * sizeof(void*));
static_assert(offsetof(kavContext, scorm) == 11 * sizeof(void*));
static_assert(sizeof(kavContext) == 13 * sizeof(void*));

}
