#include "src/xml_document.h"

#include "src/rtl/stream.h"
#include "src/rtl/trace.h"

#include <exception>
#include <libxml/parser.h>

namespace kav {

namespace {

int read_callback(void* context, char* buffer, int length)
{
    try {
        if (length <= 0)
            return 0;
        return static_cast<int>(static_cast<Stream*>(context)->read(buffer, static_cast<std::uint64_t>(length)));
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
    xmlDoc* document
        = xmlCtxtReadIO(parser.get(), read_callback, close_callback, stream.get(), nullptr, nullptr, parse_options);
    if (!document)
        return {};
    if (!parser->wellFormed) {
        xmlFreeDoc(document);
        return {};
    }
    return std::shared_ptr<xmlDoc>(document, xmlFreeDoc);
}

}
