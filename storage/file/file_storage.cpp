#include "storage/file/file_storage.h"

#include "src/rtl/boundary.h"
#include "src/rtl/unicode.h"
#include "storage/common/repository_path.h"
#include "storage/common/repository_root.h"
#include "storage/file/file_module.h"

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace kav;
using namespace kav::storage;

namespace {

constexpr std::size_t max_full_path = 520;

bool is_folder(const std::wstring& path)
{
    struct stat status {};
    return !path.empty() && ::stat(native_path(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

/// path made absolute against the current folder; empty when that fails or
/// is longer than 520 characters.
std::wstring full_path(const std::wstring& path)
{
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(native_path(path), error);
    if (error)
        return {};
    std::wstring text = from_utf8(full.lexically_normal().string());
    return text.size() > max_full_path ? std::wstring() : text;
}

}

fileStorage::fileStorage()
{
    initialize();
}

fileStorage::~fileStorage() = default;

void fileStorage::initialize()
{
    // The root stays as it was found: a relative root counts from the
    // current folder whenever a module is looked for.
    m_root = find_repository_root(file_root_key, false);
}

std::wstring fileStorage::get_file_name(const Identifier* id) const
{
    if (!id)
        return {};
    if (id->catalog == file_catalog)
        return file_catalog_path(id->entry);
    // An empty entry would name the catalog folder itself.
    if (!is_plain_name(*id) || id->entry.empty())
        return {};
    return full_path(below(m_root, L"db/" + id->catalog + L'/' + id->entry));
}

long fileStorage::check_filesystem(const Identifier* id) const
{
    std::wstring folder = get_file_name(id);
    if (folder.empty())
        return -1;
    std::error_code error;
    std::filesystem::path catalog = std::filesystem::path(native_path(folder)).parent_path();
    if (std::filesystem::is_directory(catalog, error))
        return 0;
    return ::mkdir(catalog.c_str(), 0777) == 0 ? 0 : -1;
}

std::shared_ptr<KAVModule> fileStorage::open_module(const Identifier* id)
{
    return guarded(std::shared_ptr<KAVModule>(), [&]() -> std::shared_ptr<KAVModule> {
        if (!id)
            return nullptr;
        const std::wstring key = id->text();
        if (std::shared_ptr<KAVModule> known = m_modules.find(key))
            return known;
        const std::wstring folder = get_file_name(id);
        if (!is_folder(folder))
            return nullptr;
        std::shared_ptr<KAVModule> module(new fileModule(folder.c_str()));
        m_modules.remember(key, module);
        return module;
    });
}

long fileStorage::put_module(const char* folder, char*, long)
{
    return guarded(-1L, [&]() -> long {
        if (!folder)
            return -1;
        fileModule module(from_utf8(folder).c_str());
        const Identifier id = module.get_identifier(0);
        // An identifier read from the folder names a place in this repository
        // only when it is a plain name.
        if (id.empty() || !is_plain_name(id))
            return -1;
        check_filesystem(&id);
        return -1;
    });
}

long fileStorage::put_module(std::shared_ptr<Stream>)
{
    return -2;
}

long fileStorage::del_module(const wchar_t* text)
{
    return guarded(-1L, [&]() -> long {
        if (!text)
            return 0;
        const Identifier id = split_identifier(text);
        // Only names of this repository, never a path given from outside.
        if (!is_plain_name(id))
            return -1;
        const std::wstring path = get_file_name(&id);
        struct stat status {};
        if (!path.empty() && ::lstat(native_path(path).c_str(), &status) == 0 && !S_ISDIR(status.st_mode))
            ::unlink(native_path(path).c_str());
        return 0;
    });
}

long fileStorage::del_module(const char* text)
{
    return guarded(-1L, [&]() -> long {
        if (!text)
            return 0;
        return del_module(from_utf8(text).c_str());
    });
}

long fileStorage::check_module_status(const char* text)
{
    return guarded(-2L, [&]() -> long {
        if (!text)
            return -2;
        const char* colon = std::strchr(text, ':');
        // The catalog part is cut to 127 bytes, as the depot's is.
        std::string catalog = colon ? std::string(text, static_cast<std::size_t>(colon - text)) : std::string();
        if (catalog.size() > 127)
            catalog.resize(127);
        const Identifier id { from_utf8(catalog), from_utf8(colon ? colon + 1 : text) };
        return is_folder(get_file_name(&id)) ? 0 : -2;
    });
}

std::shared_ptr<EnumKAVModules> fileStorage::create_enum(std::shared_ptr<KAVMetaData>)
{
    return nullptr;
}

void* fileStorage::open_find(const wchar_t*, long)
{
    return nullptr;
}

void fileStorage::close_find(void*)
{
}

const find_result* fileStorage::next_find(void*)
{
    return nullptr;
}

const find_result* fileStorage::first_find(void*)
{
    return nullptr;
}

void fileStorage::set_repository_base(const wchar_t* folder)
{
    m_root = folder ? folder : L"";
}
