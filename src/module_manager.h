#pragma once

#include "src/identifier.h"
#include "src/rtl/self_allocate.h"

#include <memory>

namespace kav {

class EnumKAVModules;
class KAVMetaData;
class KAVModule;
class Stream;

/// A module storage: stores, finds, opens and deletes modules. Storage
/// plug-ins hand out a new one per open_storage call; the caller owns it.
/// Identifier texts are catalog:entry; results are 0 on success and negative
/// on failure. A manager and its modules are used by one thread at a time.
class KAV_EXPORT KAVModuleManager : public self_allocate {
public:
    KAVModuleManager() = default;
    KAVModuleManager(const KAVModuleManager&) = default;
    KAVModuleManager& operator=(const KAVModuleManager&) = default;
    ~KAVModuleManager() override;

    /// The stored module; empty when the storage does not hold it.
    virtual std::shared_ptr<KAVModule> open_module(const Identifier* id) = 0;
    /// Imports a package file and writes the new module's identifier text into
    /// out (at most out_length characters).
    virtual long put_module(const char* package_path, char* out, long out_length) = 0;
    virtual long put_module(std::shared_ptr<Stream> package) = 0;
    virtual long del_module(const wchar_t* id) = 0;
    virtual long del_module(const char* id) = 0;
    /// 0 when the module is stored and usable; -2 when its package is missing.
    virtual long check_module_status(const char* id) = 0;
    /// No storage enumerates: always empty.
    virtual std::shared_ptr<EnumKAVModules> create_enum(std::shared_ptr<KAVMetaData> filter) = 0;
    /// Starts a metadata search; null when the storage cannot search. Every
    /// search it gives must be ended with close_find.
    virtual void* open_find(const wchar_t* query, long mode) = 0;
    virtual void close_find(void* search) = 0;
    /// The next hit, null at the end (and for a null search).
    virtual const find_result* next_find(void* search) = 0;
    /// Restarts the search: the first hit, null when there is none.
    virtual const find_result* first_find(void* search) = 0;
    virtual void set_repository_base(const wchar_t* folder) = 0;
    /// Storages without further repositories refuse these: false, no change.
    virtual bool add_additional_repository(const wchar_t* name, const wchar_t* folder);
    virtual bool remove_additional_repository(const wchar_t* name, const wchar_t* folder);
    virtual bool clear_additional_repository_list();
};

}
