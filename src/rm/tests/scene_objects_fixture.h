#pragma once

// The render manager with media objects a test makes for it, and module files
// a deriving fixture adds.

#include "src/rm/tests/render_manager_fixture.h"

#include <memory>
#include <string>
#include <vector>

namespace rm_test {

class SceneObjects : public RenderManager {
protected:
    /// A file of cat:entry; call from the deriving fixture's constructor.
    void add(const char* name, std::string data) { m_extra_entries.push_back({ name, std::move(data) }); }

    void TearDown() override
    {
        // Render objects go before the manager, as the scene manager destroys them; later
        // objects may hold earlier ones (a viewport its camera), so they go first.
        for (auto media = m_media.rbegin(); media != m_media.rend(); ++media)
            if ((*media)->render_object) {
                EXPECT_EQ(manager->destroy_render_object(media->get()), S_OK);
            }
        RenderManager::TearDown();
    }

    /// A media object that lives as long as the test's fixture.
    RecordingMediaObject& media_object(std::uint16_t type, std::vector<plix::plixIMediaObject*> children = {},
        plix::plixIMediaObject* parent = nullptr)
    {
        m_media.push_back(std::make_unique<RecordingMediaObject>(type, std::move(children), parent));
        return *m_media.back();
    }

    /// Makes the media object's render object through the manager.
    template <class Kind>
    Kind* create(RecordingMediaObject& media)
    {
        EXPECT_EQ(manager->create_render_object(&media), S_OK);
        return dynamic_cast<Kind*>(media.render_object);
    }

    std::vector<std::unique_ptr<RecordingMediaObject>> m_media;
};

}
