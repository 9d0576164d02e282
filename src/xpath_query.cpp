/*
 * Evaluates XPath expressions over a libxml2 document and returns the matching nodes in document
 * order, or an empty list when an expression fails or yields no node set. The constructor binds
 * the prefixes on a context that later calls reuse. The document is not owned and must outlive the
 * query and the nodes it returns.
 */
#include "src/xpath_query.h"

#include "src/rtl/self_allocate.h"
#include "src/rtl/trace.h"

#include <libxml/xpathInternals.h>
#include <memory>

namespace kav {

namespace {

void ignore_error(void*, xmlErrorPtr) { }

}

XPathQuery::XPathQuery(xmlDoc* document, std::initializer_list<Prefix> prefixes)
    : m_context(xmlXPathNewContext(document))
{
    if (!m_context)
        KAV_THROW(bad_allocation());
    m_context->error = ignore_error;
    for (const auto& [prefix, name] : prefixes) {
        if (xmlXPathRegisterNs(m_context, reinterpret_cast<const xmlChar*>(prefix),
                reinterpret_cast<const xmlChar*>(name))
            != 0) {
            // The destructor does not run for a constructor that throws, so the context is freed
            // here.
            xmlXPathFreeContext(m_context);
            KAV_THROW(bad_allocation());
        }
    }
}

XPathQuery::~XPathQuery()
{
    xmlXPathFreeContext(m_context);
}

std::vector<xmlNode*> XPathQuery::nodes(const char* expression, xmlNode* context)
{
    m_context->node = context ? context : reinterpret_cast<xmlNode*>(m_context->doc);
    std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> result(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression), m_context), xmlXPathFreeObject);
    std::vector<xmlNode*> nodes;
    if (!result || result->type != XPATH_NODESET || !result->nodesetval)
        return nodes;
    // XMLMetaData takes the nodes in pairs and groups of three and relies on this order.
    xmlXPathNodeSetSort(result->nodesetval);
    nodes.assign(result->nodesetval->nodeTab, result->nodesetval->nodeTab + result->nodesetval->nodeNr);
    return nodes;
}

}
