#pragma once

#include "src/zel/updatable.h"

#include <memory>

namespace kav {
class Stream;
}

namespace zel {

/// Timed audio and video read from one byte stream, advanced once per frame on
/// the render thread. Stream plug-ins make them from their CreateMMStream export.
class KAV_EXPORT MultiMediaStream : public Updatable {
public:
    ~MultiMediaStream() override;

    /// Asks the stream plug-ins, in the order found, for a stream over the
    /// source and returns the first one given; empty when none takes the data.
    /// A plug-in that throws is traced and the next one asked.
    static std::shared_ptr<MultiMediaStream> create(std::shared_ptr<kav::Stream> source);
};

}
