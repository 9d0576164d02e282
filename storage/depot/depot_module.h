#pragma once

#include "src/module.h"
#include "storage/depot/package.h"

#include <map>
#include <memory>
#include <minizip/unzip.h>
#include <string>
#include <unordered_map>
#include <vector>

/// One module package opened from a file: its entries as depotStream
/// objects, its LOM record and metadata, its relations and the extraction of
/// entries and folders to disk. Construction never fails: a package that
/// cannot be read shows in get_error_code, an empty metadata() and failing
/// stream requests. A module is used by one thread at a time; the streams it
/// hands out keep what they read alive and may be read on other threads.
class KAV_EXPORT depotModule : public kav::KAVModule {
public:
    /// The package at path; narrow paths are UTF-8. '\' and '/' both separate.
    explicit depotModule(const wchar_t* path);
    explicit depotModule(const char* path);
    /// The package opened already (null as a package that cannot be read).
    explicit depotModule(std::shared_ptr<const kav::depot::Package> package);
    depotModule(const depotModule&) = delete;
    depotModule& operator=(const depotModule&) = delete;
    ~depotModule() override;

    kav::KAVModuleStat get_status() const override;
    /// The metadata's first identifier whatever the index; empty without metadata.
    kav::Identifier get_identifier(long index) const override;
    std::shared_ptr<kav::Stream> open_metadata() override;
    std::shared_ptr<kav::Stream> open_tech_data() override;
    /// The entry at path ('\' or '/', leading '/' optional, ASCII letters in any
    /// case), named by the module's url and the path; empty when it is missing.
    std::shared_ptr<kav::Stream> open_stream(const wchar_t* path) override;
    std::shared_ptr<kav::KAVMetaData> metadata() override;
    /// Writes one entry (1) or every entry below a folder (the number of files
    /// and folders written; entries that cannot be read are left out, missing
    /// folders on the way are made) into destination; 0 when nothing was
    /// found or written.
    long extract(const wchar_t* source, const wchar_t* destination) override;
    /// Packages are not changed: 0.
    long insert_file(const wchar_t* file, const wchar_t* path) override;
    /// Entries have no path of their own: empty.
    std::wstring get_full_resourse_path(const wchar_t* path) override;
    /// The required modules that are not nested in this package; the list is
    /// the module's until its next call.
    const char** get_relations(long kind) override;
    const wchar_t** get_relationsW(long kind) override;
    kav::KAVModuleErrors get_error_code() const override;

protected:
    void init();
    bool build_offset_index(unzFile archive);
    /// Whether the module that reference names lies in a folder of this package.
    bool srl_in_the_module(const char* reference);
    void clear_relations();

private:
    /// The entry that the handle's current file is (entry: its directory
    /// record), as a stream named name; taken tells whether the stream took the
    /// handle over.
    std::shared_ptr<kav::Stream> stream_of_current(
        unzFile archive, const kav::depot::DirectoryEntry& entry, std::wstring name, bool& taken);
    /// The name of the stream of the entry at path: the module's URL, '/', path;
    /// with room for as many more characters.
    std::wstring entry_url(std::wstring_view path, std::size_t room = 0) const;

    std::shared_ptr<kav::depot::ArchivePool> m_pool;
    std::wstring m_wide_path;
    std::string m_path;
    std::wstring m_url;
    std::shared_ptr<kav::KAVMetaData> m_metadata;
    kav::KAVModuleErrors m_error = kav::module_no_error;
    /// Lower-cased entry names (code page 866) to their place in the directory
    /// and their sizes.
    std::unordered_map<std::string, kav::depot::DirectoryEntry> m_entry_index;
    /// Whether every entry is in the index, so that a name missing there is
    /// missing from the package.
    bool m_index_complete = false;
    std::vector<std::string> m_relation_texts;
    std::vector<const char*> m_relations;
    std::shared_ptr<const kav::depot::Package> m_package;
};
