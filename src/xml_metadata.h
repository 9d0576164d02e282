#pragma once

#include "src/metadata.h"
#include "src/rtl/self_allocate.h"

#include <libxml/tree.h>
#include <memory>
#include <string>
#include <vector>

namespace kav {

class Stream;

/// A module's LOM record read from XML. Identifiers come from the standard
/// LOM namespace or, when the record has none there, from our extension
/// namespace; required modules come from the standard relations only.
///
/// The first get_relations or get_relationsW builds both relation arrays, so
/// an object is used by one thread at a time.
class KAV_EXPORT XMLMetaData : public KAVMetaData, public self_allocate {
public:
    /// Reads the record; a stream without well-formed XML gives an object
    /// with no identifier and no relations. Does not throw for a bad record.
    explicit XMLMetaData(const std::shared_ptr<Stream>& stream);
    /// Copies share the document and own their texts.
    XMLMetaData(const XMLMetaData& other);
    XMLMetaData& operator=(const XMLMetaData& other);
    ~XMLMetaData() override;

    Identifier get_id() override;
    /// Always empty.
    std::wstring get_param(const std::wstring& name) const override;
    /// catalog:entry of every module the record requires (UTF-8, the catalog
    /// as written), ended by null; null without a document. The kind is not used.
    const char** get_relations(long kind) override;
    /// The same texts as wide strings.
    const wchar_t** get_relationsW(long kind) override;
    const Identifier* get_all_id() const override;

private:
    void read_identifiers();
    void build_relations();
    /// Points both arrays at the texts, each ended by null.
    void link_relations();

    std::shared_ptr<xmlDoc> m_document;
    std::vector<Identifier> m_identifiers;
    bool m_relations_built = false;
    std::vector<std::string> m_relation_texts;
    std::vector<std::wstring> m_relation_textsW;
    std::vector<const char*> m_relations;
    std::vector<const wchar_t*> m_relationsW;
};

}
