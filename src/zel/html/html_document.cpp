/*
 * Builds documents that remember their HTML source and copies them to the clipboard in two forms,
 * the base class's copy first and then HTML made by parsing the source again. create is the way
 * in, because init needs the shared pointer and so cannot run in the constructor.
 */
#include "src/zel/html/html_document.h"

#include "src/zel/clipboard.h"
#include "src/zel/html/html_parser.h"

#include <libxml/globals.h>

namespace zel::html {

std::shared_ptr<HTMLDocument> HTMLDocument::create(std::string source, std::string encoding)
{
    std::shared_ptr<HTMLDocument> document(new HTMLDocument(std::move(source), std::move(encoding)));
    init(document);
    return document;
}

HTMLDocument::HTMLDocument(std::string source, std::string encoding)
    : m_source(std::move(source))
    , m_encoding(std::move(encoding))
{
}

HTMLDocument::~HTMLDocument() = default;

bool HTMLDocument::copy_to_clipboard(Clipboard& clipboard)
{
    // A clipboard the caller has already opened is left open.
    const bool opened_here = !clipboard;
    if (opened_here && !clipboard.open())
        return false;
    clipboard.erase();
    rf::DocumentCell::copy_to_clipboard(clipboard);
    // The same bytes in the same encoding give the same tree as the reading did.
    if (const std::shared_ptr<xmlDoc> dom = read_html_tree(m_source, m_encoding)) {
        xmlChar* html = nullptr;
        int size = 0;
        xmlDocDumpFormatMemoryEnc(dom.get(), &html, &size, "UTF-8", 1);
        // Without a dump the base class's copy stands alone and the result is still true.
        if (html) {
            clipboard.paste_html(reinterpret_cast<const char*>(html), -1);
            xmlFree(html);
        }
    }
    if (opened_here)
        clipboard.close();
    return true;
}

}
