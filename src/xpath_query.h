#pragma once

#include <initializer_list>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <utility>
#include <vector>

namespace kav {

/// An XPath context on one document with namespace prefixes bound. Errors in
/// expressions are not printed; such an expression selects nothing.
class KAV_EXPORT XPathQuery {
public:
    using Prefix = std::pair<const char*, const char*>; // prefix, namespace name

    /// Throws kav::bad_allocation when the context cannot be made.
    XPathQuery(xmlDoc* document, std::initializer_list<Prefix> prefixes);
    ~XPathQuery();
    XPathQuery(const XPathQuery&) = delete;
    XPathQuery& operator=(const XPathQuery&) = delete;

    /// The nodes the expression selects, in document order, evaluated from
    /// context (the document when null); empty when it yields no node set.
    std::vector<xmlNode*> nodes(const char* expression, xmlNode* context = nullptr);

private:
    xmlXPathContext* m_context;
};

}
