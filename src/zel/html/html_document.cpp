#include "src/zel/html/html_document.h"

#include "src/zel/clipboard.h"

#include <libxml/globals.h>

namespace zel::html {

std::shared_ptr<HTMLDocument> HTMLDocument::create(std::shared_ptr<xmlDoc> dom)
{
    std::shared_ptr<HTMLDocument> document(new HTMLDocument(std::move(dom)));
    init(document);
    return document;
}

HTMLDocument::HTMLDocument(std::shared_ptr<xmlDoc> dom)
    : m_dom(std::move(dom))
{
}

HTMLDocument::~HTMLDocument() = default;

bool HTMLDocument::copy_to_clipboard(Clipboard& clipboard)
{
    const bool opened_here = !clipboard;
    if (opened_here && !clipboard.open())
        return false;
    clipboard.erase();
    rf::DocumentCell::copy_to_clipboard(clipboard);
    if (m_dom) {
        xmlChar* html = nullptr;
        int size = 0;
        xmlDocDumpFormatMemoryEnc(m_dom.get(), &html, &size, "UTF-8", 1);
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
