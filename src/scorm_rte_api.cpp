#include "src/scorm_rte_api.h"

#include "src/rtl/trace.h"

#include <cstring>

namespace SCORM {

SequenceModel::SequenceModel(const xmlNode* element)
{
    if (!element || element->type != XML_ELEMENT_NODE
        || std::strcmp(reinterpret_cast<const char*>(element->name), "organizations") != 0)
        return;
    std::shared_ptr<xmlDoc> document(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")), xmlFreeDoc);
    if (!document)
        KAV_THROW(kav::bad_allocation());
    // The element alone, with its subtree and the namespaces it uses; not the
    // siblings that follow it in the manifest.
    xmlNode* copy = xmlDocCopyNode(const_cast<xmlNode*>(element), document.get(), 1);
    if (!copy)
        KAV_THROW(kav::bad_allocation());
    xmlDocSetRootElement(document.get(), copy);
    m_document = std::move(document);
}

Organizations::Organizations(const xmlNode* element)
    : m_sequence_model(new SequenceModel(element))
{
}

KAV_SCORM_RTE_API::KAV_SCORM_RTE_API() = default;

KAV_SCORM_RTE_API::KAV_SCORM_RTE_API(const KAV_SCORM_RTE_API& other)
    : SCORM_RTE1p3_API(other)
    , self_allocate(other)
    , m_organizations(other.m_organizations)
{
}

KAV_SCORM_RTE_API& KAV_SCORM_RTE_API::operator=(const KAV_SCORM_RTE_API& other)
{
    m_organizations = other.m_organizations;
    return *this;
}

KAV_SCORM_RTE_API::~KAV_SCORM_RTE_API() = default;

void* KAV_SCORM_RTE_API::organizations() const
{
    return nullptr;
}

void KAV_SCORM_RTE_API::organizations(const xmlNode* element)
{
    if (!element) {
        m_organizations.reset();
        return;
    }
    // Not make_shared: its type tag is a unique symbol, which would keep kav
    // loaded after its last dlclose.
    m_organizations.reset(new Organizations(element));
}

void KAV_SCORM_RTE_API::SetModuleInfo(const wchar_t*, const wchar_t*) { }

}
