#include "src/zel/multimedia_stream.h"

#include "src/rtl/trace.h"
#include "src/zel/plugins.h"

#include <exception>

namespace zel {

MultiMediaStream::~MultiMediaStream() = default;

std::shared_ptr<MultiMediaStream> MultiMediaStream::create(std::shared_ptr<kav::Stream> source)
{
    for (const stream_plugin& plugin : stream_plugins()) {
        if (!plugin.factory)
            continue;
        try {
            if (std::shared_ptr<MultiMediaStream> stream = plugin.factory(source))
                return stream;
        } catch (const std::exception& e) {
            KAV_TRACE_CATCH(e);
        } catch (...) {
        }
    }
    return nullptr;
}

}
