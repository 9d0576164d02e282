#pragma once

#include "src/module_manager.h"
#include "storage/common/module_map.h"

#include <string>

/// Modules kept unpacked as plain folders below a repository root
/// ("db/catalog/entry"), put there by other means: this storage opens them
/// by identifier, but neither imports, deletes nor searches them. The
/// "file" catalog opens the folder its entry names. No operation throws; a
/// storage is used by one thread at a time.
class fileStorage : public kav::KAVModuleManager {
public:
    /// Finds the root (".\depot.ini", the registry, the program's folder).
    fileStorage();
    fileStorage(const fileStorage&) = delete;
    fileStorage& operator=(const fileStorage&) = delete;
    ~fileStorage() override;

    /// The module in the folder of the identifier, kept for later calls;
    /// empty when there is no such folder.
    std::shared_ptr<kav::KAVModule> open_module(const kav::Identifier* id) override;
    /// Folders are not imported: -1, after making the catalog folder of the
    /// folder's identifier when it is missing.
    long put_module(const char* folder, char* out, long out_length) override;
    /// Importing from a stream is not offered: -2.
    long put_module(std::shared_ptr<kav::Stream> package) override;
    /// Removes a plain file where the module folder would be (a folder stays): 0.
    /// -1 for identifiers that are no plain names of this repository.
    long del_module(const wchar_t* id) override;
    long del_module(const char* id) override;
    /// 0 when the module folder is there, -2 when not.
    long check_module_status(const char* id) override;
    std::shared_ptr<kav::EnumKAVModules> create_enum(std::shared_ptr<kav::KAVMetaData> filter) override;
    /// This storage does not search: null.
    void* open_find(const wchar_t* query, long mode) override;
    void close_find(void* search) override;
    const kav::find_result* next_find(void* search) override;
    const kav::find_result* first_find(void* search) override;
    /// Replaces the root as given; null or empty empties it.
    void set_repository_base(const wchar_t* folder) override;

protected:
    void initialize();
    /// The module folder of an identifier, a full path; empty when it names none.
    std::wstring get_file_name(const kav::Identifier* id) const;
    /// Makes the catalog folder of an identifier when missing: 0, or -1.
    long check_filesystem(const kav::Identifier* id) const;

private:
    std::wstring m_root;
    kav::storage::ModuleMap m_modules;
};
