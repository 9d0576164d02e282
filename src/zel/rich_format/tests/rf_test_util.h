/*
 * Test helpers that turn bytes into a readable stream and list a container's block texts for
 * comparison.
 */
#pragma once

#include "src/rtl/stream.h"
#include "src/zel/rich_format/rf_document.h"

#include <memory>
#include <string>
#include <vector>

namespace zel::rf::test {

inline std::shared_ptr<kav::Stream> memory_stream(const std::string& bytes)
{
    std::shared_ptr<kav::Stream> stream = kav::create_memory_stream(0);
    stream->write(bytes.data(), bytes.size());
    // Writing leaves the position past the bytes, where a read would find nothing.
    stream->rseek(0, kav::seek_begin);
    return stream;
}

/// The text of every block child of the container, without its line end.
inline std::vector<std::wstring> paragraphs(ContainerCell& container)
{
    std::vector<std::wstring> texts;
    for (const std::shared_ptr<Cell>& child : container.children()) {
        if (!child->is_block())
            continue;
        std::wstring text = child->get_text();
        // The text must hold at least two characters, or the unsigned size wraps.
        text.resize(text.size() - 2);
        texts.push_back(text);
    }
    return texts;
}

}
