#pragma once

#include "src/rm/render_object.h"

namespace yarro3d {
class iloadable;
class ivisemes;
}

namespace rm {

/// The render object of a visemes media (type 0x11E): a face-expression pack
/// of the 3D engine, which characters show while they speak. Render thread only.
class KAV_EXPORT rmVisemes final : public rmRenderObject, public rmILoadable, public rmIRenderObjectEntry {
public:
    explicit rmVisemes(plix::plixIMediaObject* media);
    /// Destroys the engine object when there is one.
    ~rmVisemes() override;

    rmIRenderObject* get_render_object() override { return this; }
    void notify(std::intptr_t, std::intptr_t, std::intptr_t) override { }
    rmILoadable* get_loadable() override { return this; }

    /// Loads the pack the media names; false, with a log line and no engine
    /// object left, when it cannot be loaded.
    /// What the load makes counts in the page's budget (HeldCount): a load
    /// that passes it answers false.
    bool load() override;
    bool save(const wchar_t*) override { return false; }

    /// The loaded pack; null until a load succeeded.
    yarro3d::ivisemes* visemes() const { return m_visemes; }

private:
    bool load_content();
    void destroy();

    yarro3d::ivisemes* m_visemes = nullptr;
    yarro3d::iloadable* m_created = nullptr;
};

}
