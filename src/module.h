#pragma once

#include "src/identifier.h"
#include "src/rtl/self_allocate.h"

#include <libxml/tree.h>
#include <memory>
#include <string>

namespace kav {

class KAVMetaData;
class Stream;

/// What get_status answers; an opened module answers 0.
enum KAVModuleStat : int {};

/// What went wrong while a module was opened.
enum KAVModuleErrors : long {
    module_no_error = 0,
    /// The package is not a zip archive (a missing package leaves no error).
    module_not_a_zip = -2,
    /// The module has no readable metadata or no identifier.
    module_no_metadata = -3,
};

/// An opened module of a storage: its files as streams, its metadata and its
/// relations to other modules. Storages derive from it and call initialize()
/// once open_stream works, which reads the module's IMS manifest.
///
/// A module and its storage are used by one thread at a time. Copies share the
/// manifest document.
class KAV_EXPORT KAVModule : public self_allocate {
public:
    KAVModule();
    KAVModule(const KAVModule& other);
    KAVModule& operator=(const KAVModule& other);
    ~KAVModule() override;

    virtual KAVModuleStat get_status() const = 0;
    virtual Identifier get_identifier(long index) const = 0;
    /// The LOM record as XML; empty when there is none.
    virtual std::shared_ptr<Stream> open_metadata() = 0;
    /// The technical data file; empty when there is none.
    virtual std::shared_ptr<Stream> open_tech_data() = 0;
    /// One file of the module; empty when it does not exist.
    virtual std::shared_ptr<Stream> open_stream(const wchar_t* path) = 0;
    virtual std::shared_ptr<KAVMetaData> metadata() = 0;
    /// Copies module files out to a folder; 0 on success.
    virtual long extract(const wchar_t* source, const wchar_t* destination) = 0;
    /// Copies a file into the module; 0 on success.
    virtual long insert_file(const wchar_t* file, const wchar_t* path) = 0;
    /// A path that reaches the file outside the module; empty when there is none.
    virtual std::wstring get_full_resourse_path(const wchar_t* path) = 0;
    /// Null-ended identifier texts of related modules, owned by the module.
    virtual const char** get_relations(long kind) = 0;
    virtual const wchar_t** get_relationsW(long kind) = 0;
    virtual KAVModuleErrors get_error_code() const = 0;

    /// The manifest's imscp organizations element (the first of them), or
    /// null. It belongs to the manifest document and lives as long as it.
    xmlNode* get_organizations() const;

protected:
    /// Reads "/imsmanifest.xml" through open_stream as the manifest document,
    /// replacing the one held; a missing or malformed manifest leaves none.
    virtual void initialize();

    /// The manifest document; null until initialize read a well-formed one.
    const std::shared_ptr<xmlDoc>& manifest_document() const { return m_manifest; }

private:
    std::shared_ptr<xmlDoc> m_manifest;
};

}
