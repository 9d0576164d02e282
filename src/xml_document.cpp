#include "src/xml_document.h"

#include "src/rtl/stream.h"
#include "src/rtl/trace.h"
#include "src/rtl/unicode.h"

#include <algorithm>
#include <exception>
#include <libxml/parser.h>

namespace kav {

namespace {

/// The stream a parse reads and how much of it was read.
struct Source {
    Stream* stream;
    std::uint64_t read = 0;
    bool too_large = false;
};

int read_callback(void* context, char* buffer, int length)
{
    try {
        auto* source = static_cast<Source*>(context);
        if (length <= 0)
            return 0;
        // One byte past the limit tells a document that fills it from a larger one.
        const std::uint64_t left = max_xml_entry_size + 1 - source->read;
        const std::uint64_t count
            = source->stream->read(buffer, std::min<std::uint64_t>(static_cast<std::uint64_t>(length), left));
        source->read += count;
        if (source->read > max_xml_entry_size) {
            source->too_large = true;
            return -1;
        }
        return static_cast<int>(count);
    } catch (const std::exception& e) {
        KAV_TRACE_CATCH(e);
    } catch (...) {
        trace_catch("unknown exception", __FILE__, __LINE__);
    }
    // libxml2 is C: nothing may leave through it. The parse fails instead.
    return -1;
}

int close_callback(void*)
{
    return 0;
}

// No network, no error output; without XML_PARSE_NOENT and XML_PARSE_DTDLOAD
// no external entity or DTD is ever loaded.
constexpr int parse_options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

}

std::shared_ptr<xmlDoc> read_xml_document(const std::shared_ptr<Stream>& stream)
{
    if (!stream)
        return {};
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> parser(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (!parser)
        KAV_THROW(bad_allocation());
    Source source { stream.get() };
    xmlDoc* document
        = xmlCtxtReadIO(parser.get(), read_callback, close_callback, &source, nullptr, nullptr, parse_options);
    if (source.too_large) {
        tracef("xml: %s holds more than %llu bytes and is not parsed", to_utf8(stream->name()).c_str(),
            static_cast<unsigned long long>(max_xml_entry_size));
        xmlFreeDoc(document);
        return {};
    }
    if (!document)
        return {};
    if (!parser->wellFormed) {
        xmlFreeDoc(document);
        return {};
    }
    return std::shared_ptr<xmlDoc>(document, xmlFreeDoc);
}

}
