#pragma once

#include "src/zel/rich_format/rf_document.h"

#include <libxml/tree.h>

#include <memory>
#include <string>

namespace zel::html {

/// A document read from HTML. It keeps the bytes it was read from, so that a
/// copy can put the HTML beside the plain text.
class KAV_EXPORT HTMLDocument : public rf::DocumentCell {
public:
    /// A new document with its own copy of the process-wide default style;
    /// source is what libxml2 read, in that encoding (empty: detected).
    static std::shared_ptr<HTMLDocument> create(std::string source, std::string encoding);
    ~HTMLDocument() override;

    /// Empties the clipboard and puts the plain text and the whole tree read
    /// again from the source as indented UTF-8 HTML on it, on one opening;
    /// false when it cannot be opened.
    bool copy_to_clipboard(Clipboard& clipboard) override;

private:
    friend class HTMLParser;

    HTMLDocument(std::string source, std::string encoding);
    /// The bytes it was read from, once the reading has ended.
    void keep_source(std::string source) { m_source = std::move(source); }

    std::string m_source;
    std::string m_encoding;
};

}
