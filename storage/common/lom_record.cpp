#include "storage/common/lom_record.h"

#include "src/module.h"
#include "src/rtl/self_allocate.h"
#include "src/rtl/stream.h"
#include "src/rtl/trace.h"
#include "src/rtl/unicode.h"
#include "src/rtl/url.h"
#include "src/xml_document.h"
#include "src/xml_namespaces.h"
#include "src/xpath_query.h"

#include <libxml/tree.h>

namespace kav::storage {

namespace {

std::shared_ptr<Stream> inline_record(xmlNode* lom)
{
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> document(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")),
        xmlFreeDoc);
    if (!document)
        KAV_THROW(bad_allocation());
    xmlNode* copy = xmlDocCopyNode(lom, document.get(), 1);
    if (!copy)
        KAV_THROW(bad_allocation());
    xmlDocSetRootElement(document.get(), copy);
    // The copy declares on its root every namespace it uses from outside.
    xmlReconciliateNs(document.get(), copy);

    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(document.get(), &text, &size, "UTF-8", 1);
    if (!text)
        KAV_THROW(bad_allocation());
    std::unique_ptr<xmlChar, void (*)(void*)> owned(text, xmlFree);
    std::shared_ptr<Stream> stream = create_memory_stream(0);
    stream->write(text, static_cast<std::uint64_t>(size));
    stream->rseek(0, seek_begin);
    return stream;
}

std::string content_of(xmlNode* node)
{
    return node->content ? reinterpret_cast<const char*>(node->content) : "";
}

}

std::shared_ptr<Stream> open_lom_record(KAVModule& module)
{
    if (std::shared_ptr<xmlDoc> manifest = read_xml_document(module.open_stream(L"/imsmanifest.xml"))) {
        XPathQuery query(manifest.get(),
            { { "imscp", imscp_namespace }, { "adlcp", adlcp_namespace }, { "lom", lom_namespace } });
        std::vector<xmlNode*> lom = query.nodes("/imscp:manifest/imscp:metadata/lom:lom");
        if (!lom.empty())
            return inline_record(lom.front());
        std::vector<xmlNode*> location = query.nodes("/imscp:manifest/imscp:metadata/adlcp:location/text()");
        if (!location.empty()) {
            std::wstring path = url::combine(L"/imsmanifest.xml", from_utf8(content_of(location.front())).c_str());
            if (std::shared_ptr<Stream> record = module.open_stream(path.c_str()))
                return record;
        }
    }
    return module.open_stream(L"META-INF/manifest.xml");
}

}
