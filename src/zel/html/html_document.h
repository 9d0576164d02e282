#pragma once

#include "src/zel/rich_format/rf_document.h"

#include <libxml/tree.h>

#include <memory>

namespace zel::html {

/// A document read from HTML. It keeps the parsed tree alive, so that a copy
/// can put the HTML beside the plain text.
class KAV_EXPORT HTMLDocument : public rf::DocumentCell {
public:
    /// A new document with its own copy of the process-wide default style.
    static std::shared_ptr<HTMLDocument> create(std::shared_ptr<xmlDoc> dom);
    ~HTMLDocument() override;

    /// Empties the clipboard and puts the plain text and the whole tree as
    /// indented UTF-8 HTML on it, on one opening; false when it cannot be opened.
    bool copy_to_clipboard(Clipboard& clipboard) override;

    xmlDoc* dom() const { return m_dom.get(); }

private:
    explicit HTMLDocument(std::shared_ptr<xmlDoc> dom);

    std::shared_ptr<xmlDoc> m_dom;
};

}
