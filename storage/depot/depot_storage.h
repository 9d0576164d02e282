#pragma once

#include "src/module_manager.h"
#include "storage/common/module_map.h"

#include <string>

namespace kav {
class KAVMetaData;
class KAVModule;
namespace depot {
    class Package;
}
}

/// The depot: module packages kept as zip files below a repository root
/// ("db/catalog/entry.zip"), with one search record per module
/// ("search/catalog-entry.xml") and alias files for further identifiers
/// ("alies/catalog-entry"). Identifiers outside the "file" catalog name files
/// of the repository only when they are plain names. No operation throws; a
/// storage is used by one thread at a time.
class KAV_EXPORT depotStorage : public kav::KAVModuleManager {
public:
    /// Finds the root (".\depot.ini", the registry, the program's folder).
    depotStorage();
    depotStorage(const depotStorage&) = delete;
    depotStorage& operator=(const depotStorage&) = delete;
    ~depotStorage() override;

    /// The stored module (by package, then by alias), kept for later calls;
    /// the "file" catalog opens the package its entry names. Empty when
    /// there is no such package.
    std::shared_ptr<kav::KAVModule> open_module(const kav::Identifier* id) override;
    /// Copies a package file (UTF-8 path) into the repository, writes its
    /// search record and aliases and puts catalog:entry into out, cut to fit
    /// and always terminated. 0; -1 unreadable file or no catalog folder; -2
    /// no zip archive; -3 no metadata or identifier; -11 no plain name, or
    /// the copy failed (nothing is left of it then).
    long put_module(const char* package_path, char* out, long out_length) override;
    /// Importing from a stream is not offered: -2.
    long put_module(std::shared_ptr<kav::Stream> package) override;
    /// Removes a stored module with its search record and aliases: 0, also
    /// when nothing was stored; -1 for an empty text or no plain name.
    long del_module(const wchar_t* id) override;
    long del_module(const char* id) override;
    /// 0 when the package file is there, -2 when not.
    long check_module_status(const char* id) override;
    std::shared_ptr<kav::EnumKAVModules> create_enum(std::shared_ptr<kav::KAVMetaData> filter) override;
    void* open_find(const wchar_t* query, long mode) override;
    void close_find(void* search) override;
    const kav::find_result* next_find(void* search) override;
    const kav::find_result* first_find(void* search) override;
    /// Replaces the root as given; null or empty empties it.
    void set_repository_base(const wchar_t* folder) override;

    const std::wstring& root() const { return m_root; }

protected:
    void initialize();
    /// The package path of an identifier; empty when it names none.
    std::wstring get_file_name(const kav::Identifier* id) const;
    /// The package path that the alias file of an identifier points to, or empty.
    std::wstring get_file_name_in_alies(const kav::Identifier* id) const;
    /// Makes the catalog folder of an identifier when missing: 0, or -1.
    long check_filesystem(const kav::Identifier* id) const;
    /// Replaces destination by a complete copy of package, or leaves it alone.
    bool store_package(const kav::depot::Package& package, const std::wstring& destination) const;
    /// The text of the alias file of id (the identifier it names), or empty.
    std::wstring alias_target(const kav::Identifier& id) const;
    /// Writes the alias files of the further identifiers of metadata, except
    /// those that name another module still in the repository.
    void create_alias(kav::KAVMetaData* metadata) const;
    /// Removes the alias files of metadata's identifiers that name its module.
    void destroy_alias(kav::KAVMetaData* metadata) const;
    /// The search folder with its separator, made when missing.
    std::wstring get_search_path() const;
    std::wstring get_search_file_name(const kav::Identifier* id) const;
    /// Writes the record of module, stored as id.
    void search_register(const kav::Identifier* id, kav::KAVModule& module);
    void search_unregister(const kav::Identifier* id) const;

private:
    std::wstring m_root;
    kav::storage::ModuleMap m_modules;
};
