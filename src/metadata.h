#pragma once

#include "src/identifier.h"

#include <string>

namespace kav {

/// What the system asks of a module's metadata: its identifiers and the
/// modules it requires. kav::XMLMetaData reads them from a LOM record.
class KAV_EXPORT KAVMetaData {
public:
    KAVMetaData() = default;
    KAVMetaData(const KAVMetaData&) = default;
    KAVMetaData& operator=(const KAVMetaData&) = default;
    virtual ~KAVMetaData();

    /// The first identifier; an empty one when the metadata names none.
    virtual Identifier get_id() = 0;
    virtual std::wstring get_param(const std::wstring& name) const = 0;
    /// Null-ended texts catalog:entry of the modules this one requires, owned
    /// by the object; null when there is nothing to read them from.
    virtual const char** get_relations(long kind) = 0;
    virtual const wchar_t** get_relationsW(long kind) = 0;
    /// Every identifier, ended by an empty one; valid while the object lives.
    virtual const Identifier* get_all_id() const = 0;
};

}
