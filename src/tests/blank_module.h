#pragma once

#include "src/identifier.h"
#include "src/module.h"

#include <memory>
#include <string>

namespace kav::testing {

/// A module without files, records or relations: every operation answers
/// nothing and changes nothing. Test modules derive from it and answer only
/// what they are made for.
class BlankModule : public kav::KAVModule {
public:
    kav::KAVModuleStat get_status() const override { return {}; }
    kav::Identifier get_identifier(long) const override { return {}; }
    std::shared_ptr<kav::Stream> open_metadata() override { return {}; }
    std::shared_ptr<kav::Stream> open_tech_data() override { return {}; }
    std::shared_ptr<kav::Stream> open_stream(const wchar_t*) override { return {}; }
    std::shared_ptr<kav::KAVMetaData> metadata() override { return {}; }
    long extract(const wchar_t*, const wchar_t*) override { return 0; }
    long insert_file(const wchar_t*, const wchar_t*) override { return 0; }
    std::wstring get_full_resourse_path(const wchar_t*) override { return {}; }
    const char** get_relations(long) override { return nullptr; }
    const wchar_t** get_relationsW(long) override { return nullptr; }
    kav::KAVModuleErrors get_error_code() const override { return kav::module_no_error; }
};

}
