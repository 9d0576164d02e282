#pragma once

#include "src/module.h"

#include <memory>
#include <string>

/// A module kept as a plain folder: its files are read straight from disk,
/// files can be copied into it and files and folders copied out of it.
/// Paths inside the module take '/' or '\', an optional leading '/', and may
/// not climb out of the module folder, nor lead out of it through a symbolic
/// link (refused with a trace line). Construction never fails: a folder
/// that is missing or has no metadata shows in an empty metadata() and an
/// empty identifier. A module holds no open files; it is used by one thread
/// at a time.
class fileModule : public kav::KAVModule {
public:
    /// The module in folder (UTF-8 on disk; '\' and '/' both separate).
    explicit fileModule(const wchar_t* folder);
    fileModule(const fileModule&) = delete;
    fileModule& operator=(const fileModule&) = delete;
    ~fileModule() override;

    kav::KAVModuleStat get_status() const override;
    /// The metadata's first identifier whatever the index; empty without metadata.
    kav::Identifier get_identifier(long index) const override;
    std::shared_ptr<kav::Stream> open_metadata() override;
    std::shared_ptr<kav::Stream> open_tech_data() override;
    /// The regular file at path, named by its path on disk; a folder asked
    /// for with a trailing separator answers a stream of no bytes. Empty
    /// otherwise, and for a path whose links lead out of the module folder.
    std::shared_ptr<kav::Stream> open_stream(const wchar_t* path) override;
    std::shared_ptr<kav::KAVMetaData> metadata() override;
    /// Writes one file (1) or everything below a folder (the number of files
    /// and folders found) into destination; 0 when nothing was found, or the
    /// single file could not be written. Linked folders are not followed.
    long extract(const wchar_t* source, const wchar_t* destination) override;
    /// Copies the file at file to path inside the module, whose folder must
    /// exist: 1 once it is completely written, 0 otherwise.
    long insert_file(const wchar_t* file, const wchar_t* path) override;
    /// The module folder joined to path; the folder itself for an empty path,
    /// and empty for a path that leaves the module folder (through "..", or
    /// through a link, one leading nowhere included).
    std::wstring get_full_resourse_path(const wchar_t* path) override;
    /// The metadata's relations, unfiltered; null without metadata.
    const char** get_relations(long kind) override;
    const wchar_t** get_relationsW(long kind) override;
    kav::KAVModuleErrors get_error_code() const override;

protected:
    void init();

private:
    std::shared_ptr<kav::KAVMetaData> m_metadata;
    std::wstring m_folder;
};
