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
#include <libxml/xmlsave.h>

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

    // Written out indented, which may make it larger than the manifest it
    // came from: no more than a record may hold.
    struct Sink {
        std::string text;
        bool too_large = false;
    } sink;
    auto write = [](void* context, const char* buffer, int length) -> int {
        auto* into = static_cast<Sink*>(context);
        if (length < 0 || into->text.size() + static_cast<std::size_t>(length) > max_xml_entry_size) {
            into->too_large = true;
            return -1;
        }
        into->text.append(buffer, static_cast<std::size_t>(length));
        return length;
    };
    xmlSaveCtxt* save = xmlSaveToIO(write, nullptr, &sink, "UTF-8", XML_SAVE_FORMAT);
    if (!save)
        KAV_THROW(bad_allocation());
    const long saved = xmlSaveDoc(save, document.get());
    xmlSaveClose(save);
    if (sink.too_large) {
        tracef("storage: the record inside the manifest is larger than %llu bytes and is not read",
            static_cast<unsigned long long>(max_xml_entry_size));
        return nullptr;
    }
    if (saved < 0)
        KAV_THROW(bad_allocation());
    std::shared_ptr<Stream> stream = create_memory_stream(0);
    stream->write(sink.text.data(), static_cast<std::uint64_t>(sink.text.size()));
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
        if (!lom.empty()) {
            if (std::shared_ptr<Stream> record = inline_record(lom.front()))
                return record;
            return module.open_stream(L"META-INF/manifest.xml");
        }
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
