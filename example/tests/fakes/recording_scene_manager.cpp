// A scene manager for the player's tests, built as "libplix.so" in a folder
// that the tests put first on the library path. It records its calls, the
// context's slots at creation, and each frame the input events it takes from
// the queue; at the first frame it records where "page.txt" resolves, which
// names the module the player opened. KAV_TEST_SLOW_FRAME_MS makes the frame
// after the first take that long.

#include "example/tests/fakes/recording_log.h"
#include "src/interfaces/plix_scene_manager.h"
#include "outside/plix/testing/quiet_scene_manager.h"
#include "src/interfaces/res_interfaces.h"
#include "src/application.h"
#include "src/context.h"
#include "src/message_log.h"
#include "src/event_queue.h"
#include "src/rtl/thread_of_control_mng.h"
#include "src/zel/render_mng.h"
#include "src/zel/zel_context.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

using namespace player_fakes;

namespace {

bool owns_data(std::uint16_t code)
{
    return code == rm::event_text || code == rm::event_narrow || (code & 0xFF00) == rm::event_tagged
        || (code & 0xFF00) == rm::event_copydata || code >= rm::event_data;
}

class RecordingSceneManager final : public plix_test::QuietSceneManager {
public:
    explicit RecordingSceneManager(kav::kavContext& context) : m_context(context) { }

    void load_document(const wchar_t* url) override
    {
        wchar_t resolved[1024] {};
        if (m_context.resource_manager && url)
            m_context.resource_manager->resolve(url, resolved, 1024);
        log_line("load_document " + narrow(url ? url : L"") + " ui=" + narrow(resolved));
        if (zel::RenderMng* render = zel::zelContext::instance().render_manager) {
            const zel::DeviceMode& mode = render->get_mode();
            log_line("mode " + std::to_string(mode.width) + " " + std::to_string(mode.height) + " "
                + std::to_string(mode.bits_per_pixel) + " " + std::to_string(mode.frequency) + " "
                + std::to_string(mode.windowed) + " " + narrow(mode.driver));
        }
    }
    /// Names the module opened by where its page resolves.
    void module_opened() override
    {
        wchar_t resolved[1024] {};
        if (m_context.resource_manager)
            m_context.resource_manager->resolve(L"page.txt", resolved, 1024);
        log_line("module_opened " + narrow(resolved));
    }
    void update(std::uint64_t, int*) override
    {
        if (!m_updated) {
            m_updated = true;
            wchar_t resolved[1024] {};
            if (m_context.resource_manager)
                m_context.resource_manager->resolve(L"page.txt", resolved, 1024);
            if (m_context.message_log)
                m_context.message_log->format_message("first frame\n");
            log_line("first_update " + narrow(resolved));
        } else if (const char* slow = std::getenv("KAV_TEST_SLOW_FRAME_MS"); slow && !m_slowed) {
            // One long frame, as a large page laid out on the render thread takes.
            m_slowed = true;
            log_line("slow_frame");
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(slow)));
            log_line("slow_frame_end");
        }
        rm::rmEventQueue* queue = m_context.event_queue;
        if (!queue)
            return;
        for (rm::rmEvent event = queue->pop(); event.code; event = queue->pop()) {
            if ((event.code & 0xFF00) == rm::event_copydata)
                echo_copydata(event);
            else
                log_line("event " + std::to_string(event.code));
            if (owns_data(event.code))
                queue->release(&event);
        }
    }
private:
    // Data from another program: logged, noted in the message log, and sent
    // back with its kind to the window the event names as its sender.
    void echo_copydata(const rm::rmEvent& event)
    {
        std::uint32_t sender = 0;
        std::memcpy(&sender, event.data, sizeof sender);
        const std::uint32_t size = event.wparam;
        log_line("event " + std::to_string(event.code) + " size=" + std::to_string(size));
        if (m_context.message_log)
            m_context.message_log->format_message("copydata %u\n", size);
        if (m_context.application)
            m_context.application->send_copydata(static_cast<unsigned char>(event.code & 0xFF),
                reinterpret_cast<HWND>(static_cast<std::uintptr_t>(sender)), static_cast<long>(size),
                static_cast<const char*>(event.data) + sizeof sender);
    }

    kav::kavContext& m_context;
    bool m_updated = false;
    bool m_slowed = false;
};

std::unique_ptr<RecordingSceneManager> g_manager;
kav::kavContext* g_context = nullptr;

}

unsigned plix::CreateSceneManager(kav::kavContext* context)
{
    log_line(std::string("CreateSceneManager render=") + flag(context->render_manager)
        + " sound=" + flag(context->sound_manager) + " resources=" + flag(context->resource_manager)
        + " application=" + flag(context->application));
    g_manager = std::make_unique<RecordingSceneManager>(*context);
    g_context = context;
    context->scene_manager = g_manager.get();
    return 0;
}

void plix::DestroySceneManager()
{
    log_line(std::string("DestroySceneManager render_thread=")
        + flag(kav::get_ThreadOfControlMng().get("RenderMng").get()));
    if (g_context && g_context->scene_manager == g_manager.get())
        g_context->scene_manager = nullptr;
    g_context = nullptr;
    g_manager.reset();
}
