#include "src/module_manager.h"

namespace kav {

KAVModuleManager::~KAVModuleManager() = default;

bool KAVModuleManager::add_additional_repository(const wchar_t*, const wchar_t*)
{
    return false;
}

bool KAVModuleManager::remove_additional_repository(const wchar_t*, const wchar_t*)
{
    return false;
}

bool KAVModuleManager::clear_additional_repository_list()
{
    return false;
}

}
