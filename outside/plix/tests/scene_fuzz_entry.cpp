// Reads one input as a scene document and walks what it gives. Built as a
// libFuzzer target with clang, and called by the ordinary tests over the saved
// malformed inputs (fuzz/scene).

#include "outside/plix/scene_document.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

/// Counts the elements and their texts, so that every record read is touched.
std::size_t walk(const plix::SceneElement& root)
{
    std::size_t seen = 0;
    std::vector<const plix::SceneElement*> pending { &root };
    while (!pending.empty()) {
        const plix::SceneElement* element = pending.back();
        pending.pop_back();
        seen += 1 + element->id.size() + element->source.size() + element->text.size() + element->materials.size()
            + element->lines.size() + element->idle_motions.size();
        for (const plix::SceneElement& child : element->children)
            pending.push_back(&child);
    }
    return seen;
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string error;
    const std::optional<plix::SceneDocument> document
        = plix::read_scene_document(std::string_view(reinterpret_cast<const char*>(data), size), error);
    if (document && walk(document->root) == 0)
        __builtin_trap(); // a document always has its root
    return 0;
}
