#include "storage/common/module_map.h"

#include "src/module.h"

namespace kav::storage {

std::shared_ptr<KAVModule> ModuleMap::find(const std::wstring& key) const
{
    auto found = m_modules.find(key);
    return found == m_modules.end() ? nullptr : found->second;
}

void ModuleMap::remember(const std::wstring& key, std::shared_ptr<KAVModule> module)
{
    if (m_modules.size() >= capacity && !m_modules.contains(key))
        m_modules.clear();
    m_modules[key] = std::move(module);
}

void ModuleMap::forget(const std::wstring& key, const Identifier& id)
{
    m_modules.erase(key);
    if (id.empty())
        return;
    std::erase_if(m_modules, [&](const auto& item) { return item.second && item.second->get_identifier(0) == id; });
}

}
