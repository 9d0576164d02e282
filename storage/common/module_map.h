#pragma once

#include "src/identifier.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace kav {
class KAVModule;
}

namespace kav::storage {

/// The modules a storage has opened, keyed by the identifier text as it was
/// asked for. It holds at most 27: adding to a full map empties it first, which
/// bounds memory without keeping track of use.
class ModuleMap {
public:
    static constexpr std::size_t capacity = 27;

    /// The module kept under exactly that key, or empty.
    std::shared_ptr<KAVModule> find(const std::wstring& key) const;
    void remember(const std::wstring& key, std::shared_ptr<KAVModule> module);
    /// Drops the module kept under key and every module that names itself id,
    /// so that nothing opened before a package changed is handed out again.
    void forget(const std::wstring& key, const Identifier& id);
    std::size_t size() const { return m_modules.size(); }

private:
    std::map<std::wstring, std::shared_ptr<KAVModule>> m_modules;
};

}
