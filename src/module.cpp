#include "src/module.h"

#include "src/xml_document.h"
#include "src/xml_namespaces.h"
#include "src/xpath_query.h"

namespace kav {

KAVModule::KAVModule() = default;

KAVModule::KAVModule(const KAVModule& other)
    : self_allocate(other)
    , m_manifest(other.m_manifest)
{
}

KAVModule& KAVModule::operator=(const KAVModule& other)
{
    // Copying the pointer keeps the document alive also for self-assignment.
    m_manifest = other.m_manifest;
    return *this;
}

KAVModule::~KAVModule() = default;

void KAVModule::initialize()
{
    m_manifest.reset();
    if (std::shared_ptr<Stream> stream = open_stream(L"/imsmanifest.xml"))
        m_manifest = read_xml_document(stream);
}

xmlNode* KAVModule::get_organizations() const
{
    if (!m_manifest)
        return nullptr;
    XPathQuery query(m_manifest.get(),
        { { "lom", lom_namespace }, { "halvik_lom", halvik_lom_namespace }, { "imscp", imscp_namespace } });
    std::vector<xmlNode*> found = query.nodes("/imscp:manifest/imscp:organizations");
    return found.empty() ? nullptr : found.front();
}

}
