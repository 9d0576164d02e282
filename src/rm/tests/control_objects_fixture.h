#pragma once

// The render manager's world for the render objects of windowed controls:
// zel's GUI-thread handling on the main window and COM on the test thread,
// as the player has them. The test thread owns the main window and so is the
// GUI thread; loads run on the render thread, as the scene manager makes them.

#include "platform/com/objbase.h"
#include "src/rm/tests/render_manager_fixture.h"
#include "src/zel/host_window.h"

namespace rm_test {

/// The render manager's world with zel's GUI-thread handling on the main
/// window and COM on the test thread, as the player has them.
class ControlObjects : public RenderManager {
protected:
    void SetUp() override
    {
        RenderManager::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_TRUE(zel::host_window().subclass(main));
        m_context.resource_manager->set_module_base(L"kav-module://cat:entry");
    }
    void TearDown() override
    {
        // The controls go while the engine's window handling still serves them.
        destroy_all();
        zel::host_window().unsubclass();
        CoUninitialize();
        RenderManager::TearDown();
    }

    /// Makes the media's render object through the manager's factory.
    template <class Kind>
    Kind* make(RecordingMediaObject& media)
    {
        EXPECT_EQ(manager->create_render_object(&media), S_OK);
        m_made.push_back(&media);
        return dynamic_cast<Kind*>(media.render_object);
    }
    /// Loads on the render thread, the test thread serving the windows meanwhile.
    bool load(rm::rmIRenderObject& object)
    {
        bool loaded = false;
        on_render_thread([&] { loaded = object.get_loadable()->load(); });
        return loaded;
    }
    void destroy_all()
    {
        for (RecordingMediaObject* media : m_made) {
            if (media->render_object) {
                EXPECT_EQ(manager->destroy_render_object(media), S_OK);
            }
        }
        m_made.clear();
    }

private:
    std::vector<RecordingMediaObject*> m_made;
};

}
