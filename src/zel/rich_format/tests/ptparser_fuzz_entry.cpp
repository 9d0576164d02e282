// Runs the plain-text reader over one input. Built as a libFuzzer target with
// clang, and called by the ordinary tests over saved malformed inputs.

#include "src/rtl/stream.h"
#include "src/zel/rich_format/rf_document.h"
#include "src/zel/rich_format/rf_ptparser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::shared_ptr<kav::Stream> stream = kav::create_memory_stream(0);
    stream->write(data, size);
    stream->rseek(0, kav::seek_begin);
    zel::rf::PTParser parser;
    parser.set_source(stream);
    if (parser.run() && parser.get_document())
        parser.get_document()->get_text();
    return 0;
}
