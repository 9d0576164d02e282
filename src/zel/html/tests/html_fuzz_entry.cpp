// Runs the HTML reader over one input and lays out and draws what it built on a
// device with fixed glyph metrics. Built as a libFuzzer target with clang, and
// called by the ordinary tests over saved malformed inputs.

#include "src/rtl/stream.h"
#include "src/zel/html/html_parser.h"
#include "src/zel/rich_format/rf_document.h"
#include "src/zel/tests/test_device.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::shared_ptr<kav::Stream> stream = kav::create_memory_stream(0);
    stream->write(data, size);
    stream->rseek(0, kav::seek_begin);
    zel::html::HTMLParser parser;
    parser.set_source(stream);
    if (!parser.run() || !parser.get_document())
        return 0;
    const std::shared_ptr<zel::rf::DocumentCell> document = parser.get_document();
    document->get_text();
    zel::test::TestDevice device;
    device.fixed_metrics = true;
    document->layout(320, device);
    document->render(device, 0, 0, 0, 2000);
    return 0;
}
