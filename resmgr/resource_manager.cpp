#include "resmgr/resource_manager.h"

#include "src/interfaces/plix_scene_manager.h"
#include "resmgr/resource.h"
#include "resmgr/storage_plugins.h"
#include "resmgr/tmp_storage.h"
#include "src/context.h"
#include "src/message_log.h"
#include "src/metadata.h"
#include "src/module.h"
#include "src/module_manager.h"
#include "src/rtl/stream.h"
#include "src/rtl/trace.h"
#include "src/rtl/unicode.h"
#include "src/rtl/url.h"

#include <algorithm>
#include <limits>
#include <sys/stat.h>

namespace res {

namespace {

constexpr std::wstring_view kav_module_scheme = L"kav-module";

/// The text form of a URL; a file URL keeps its "//", so that "file:///abs"
/// stays absolute.
std::wstring text_of(const kav::url& u)
{
    if (u.scheme() != L"file")
        return u.to_string();
    std::wstring text = L"file://" + u.authority() + u.path();
    if (!u.params().empty())
        text += L"?" + u.params();
    return text;
}

const wchar_t* skip_colon(const wchar_t* text)
{
    return text && *text == L':' ? text + 1 : text;
}

bool ends_in_separator(const std::wstring& text)
{
    return !text.empty() && (text.back() == L'/' || text.back() == L'\\');
}

bool has_xml_extension(const std::wstring& text)
{
    if (text.size() <= 4)
        return false;
    const std::wstring end = text.substr(text.size() - 4);
    return end[0] == L'.' && (end[1] == L'x' || end[1] == L'X') && (end[2] == L'm' || end[2] == L'M')
        && (end[3] == L'l' || end[3] == L'L');
}

kav::Identifier split(const std::wstring& text)
{
    const auto colon = text.find(L':');
    if (colon == std::wstring::npos)
        return { {}, text };
    return { text.substr(0, colon), text.substr(colon + 1) };
}

/// The identifier keys of a module, from its metadata.
std::vector<std::wstring> identifier_keys(kav::KAVModule& module)
{
    std::vector<std::wstring> keys;
    std::shared_ptr<kav::KAVMetaData> metadata = module.metadata();
    if (!metadata)
        return keys;
    for (const kav::Identifier* id = metadata->get_all_id(); id && !id->empty(); ++id)
        keys.push_back(id->text());
    return keys;
}

bool nonempty(const wchar_t* text)
{
    return text && *text;
}

}

/// Serialises one operation. Reports for the scene manager collected while
/// it runs are delivered by the outermost operation once the lock is free,
/// so that a scene manager calling back from another thread cannot deadlock.
class ResourceManager::Serial {
public:
    explicit Serial(ResourceManager& manager)
        : m_manager(manager)
    {
        m_manager.m_lock.lock();
        ++m_manager.m_depth;
    }
    ~Serial()
    {
        if (--m_manager.m_depth > 0) {
            m_manager.m_lock.unlock();
            return;
        }
        std::vector<std::wstring> reports = std::move(m_manager.m_pending_reports);
        m_manager.m_pending_reports.clear();
        kav::kavContext* context = m_manager.m_context;
        m_manager.m_lock.unlock();
        if (!context || !context->scene_manager)
            return;
        for (const std::wstring& reference : reports)
            context->scene_manager->report_resource_event(
                L"no_found_resource", reference.c_str(), static_cast<const wchar_t*>(nullptr));
    }
    Serial(const Serial&) = delete;
    Serial& operator=(const Serial&) = delete;

private:
    ResourceManager& m_manager;
};

ResourceManager::ResourceManager(kav::kavContext* context, const StoragePlugins& plugins)
    : m_context(context)
{
    for (const StoragePlugins::Plugin& plugin : plugins.plugins()) {
        if (kav::KAVModuleManager* storage = plugin.open_storage(nullptr, nullptr))
            m_storages.emplace_back(storage);
    }
}

ResourceManager::~ResourceManager()
{
    m_open_modules.clear();
    m_temp_storage.reset();
    m_aliases.clear();
    m_storages.clear();
}

std::wstring ResourceManager::normalise(const wchar_t* reference)
{
    Serial serial(*this);
    const wchar_t* p = skip_colon(reference);
    if (!nonempty(p))
        return {};
    const kav::url u(p, nullptr);
    const std::wstring scheme = u.scheme();
    if (scheme == L"ui")
        return text_of(kav::url(m_ui_base.c_str(), u.path().c_str()));
    if (scheme.empty())
        return text_of(kav::url(m_current_base.c_str(), u.to_string().c_str()));
    if (scheme == kav_module_scheme)
        return text_of(u);

    std::wstring s(p);
    const auto k = s.rfind(L':');
    if (k == std::wstring::npos)
        return text_of(u);
    const std::wstring prefix = s.substr(0, k);
    for (const Alias& alias : m_aliases) {
        if (alias.alias != prefix)
            continue;
        s.replace(0, k + 1, alias.target + L"/");
        return (alias.target.find(L':') != std::wstring::npos ? L"kav-module://" : L"kav-module://x-kav-module:") + s;
    }
    if (prefix.find(L'.') == std::wstring::npos)
        return text_of(u);
    if (k + 1 < s.size() && (s[k + 1] == L'\\' || s[k + 1] == L'/'))
        s.erase(k, 1);
    else
        s[k] = L'/';
    return (prefix.find(L':') != std::wstring::npos ? L"kav-module://" : L"kav-module://x-kav-module:") + s;
}

std::shared_ptr<kav::KAVModule> ResourceManager::find_module(const std::wstring& reference)
{
    if (reference.empty())
        return {};
    if (auto found = m_open_modules.find(reference); found != m_open_modules.end())
        return found->second;
    if (m_held_module && reference == m_held_key)
        return m_held_module;
    const kav::Identifier id = split(reference);
    for (const auto& storage : m_storages) {
        if (std::shared_ptr<kav::KAVModule> module = storage->open_module(&id))
            return module;
    }
    return {};
}

void ResourceManager::enter_module(const std::wstring& key, const std::shared_ptr<kav::KAVModule>& module)
{
    m_open_modules.emplace(key, module);
    for (const std::wstring& id : identifier_keys(*module))
        m_open_modules.emplace(id, module);
}

void ResourceManager::set_repository_base(const wchar_t* folder)
{
    Serial serial(*this);
    if (!nonempty(folder))
        return;
    for (const auto& storage : m_storages)
        storage->set_repository_base(folder);
}

HRESULT ResourceManager::get_resource(const wchar_t* reference, resIResource** out, LONG flags)
{
    Serial serial(*this);
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    const wchar_t* named = skip_colon(reference);
    const std::wstring n = normalise(named);
    kav::url u(n.c_str(), nullptr);

    if (u.scheme() == kav_module_scheme) {
        const std::wstring authority = u.authority();
        if (!m_in_nested_attempt && !m_current_base.empty() && !authority.empty()
            && authority.find(L"ui-module:") == std::wstring::npos
            && n.find(m_current_base) == std::wstring::npos) {
            bool in_folder_module = false;
            if (m_current_base.starts_with(L"kav-module://file:")) {
                const kav::url base(m_current_base.c_str(), nullptr);
                if (std::shared_ptr<kav::KAVModule> module = find_module(base.authority())) {
                    const kav::Identifier id = module->get_identifier(0);
                    if (!id.empty() && n.starts_with(L"kav-module://" + id.catalog + L":" + id.entry)) {
                        // The module's own files are read from its folder.
                        u = kav::url(base, u.path().c_str());
                        in_folder_module = true;
                    }
                }
            }
            if (!in_folder_module) {
                std::wstring candidate = m_current_base + authority;
                if (auto colon = candidate.find(L':', m_current_base.size()); colon != std::wstring::npos)
                    candidate[colon] = L'/';
                candidate += u.path();
                // One attempt only: the candidate is not itself tried inside the
                // current module again (its normal form need not contain the
                // base, and each attempt would make a longer one).
                struct Nested {
                    bool& flag;
                    explicit Nested(bool& f)
                        : flag(f)
                    {
                        flag = true;
                    }
                    ~Nested() { flag = false; }
                } nested(m_in_nested_attempt);
                if (get_resource(candidate.c_str(), out, flags | res_quiet) == S_OK)
                    return S_OK;
            }
        }
        if (std::shared_ptr<kav::KAVModule> module = find_module(u.authority())) {
            const std::wstring path = u.path();
            if (resIResourceProvider* provider = kav::kavContext::instance().resource_provider) {
                void* data = nullptr;
                const LONG size = provider->get_file_data(module->get_full_resourse_path(path.c_str()).c_str(), &data);
                if (size >= 0 && data) {
                    *out = new MemoryResource(data, size, named ? named : L"");
                    return S_OK;
                }
            }
            if (std::shared_ptr<kav::Stream> stream = module->open_stream(path.c_str())) {
                *out = new StreamResource(std::move(stream), text_of(u));
                return S_OK;
            }
        }
    }

    std::unique_ptr<StreamResource> resource(new StreamResource(n, true));
    if (resource->has_stream()) {
        *out = resource.release();
        return S_OK;
    }
    if (!(flags & res_quiet) && m_context && m_context->message_log)
        m_context->message_log->format_message("ResM:E Resource '%ls' not found.\n", reference ? reference : L"");
    if (reference)
        m_pending_reports.emplace_back(reference);
    return RES_E_NOT_FOUND;
}

HRESULT ResourceManager::open_file(const wchar_t* path, resIResource** out)
{
    Serial serial(*this);
    if (!out)
        return E_INVALIDARG;
    const wchar_t* text = skip_colon(path);
    *out = new StreamResource(text ? std::wstring(text) : std::wstring(), false);
    return S_OK;
}

bool ResourceManager::exists(const wchar_t* reference)
{
    Serial serial(*this);
    const wchar_t* text = skip_colon(reference);
    std::wstring path;
    if (text && file_url_path(text, path)) {
        struct stat st {};
        return ::stat(kav::to_utf8(path).c_str(), &st) == 0;
    }
    resIResource* resource = nullptr;
    if (get_resource(reference, &resource, 0) != S_OK)
        return false;
    resource->release();
    return true;
}

bool ResourceManager::is_module(const wchar_t* reference)
{
    Serial serial(*this);
    if (!nonempty(reference))
        return false;
    std::wstring text(reference);
    if (auto separator = text.find(L"://"); separator != std::wstring::npos)
        text = text.substr(separator + 3);
    return find_module(text) != nullptr;
}

BSTR ResourceManager::resolve_bstr(const wchar_t* reference)
{
    const std::wstring n = normalise(reference);
    return SysAllocStringLen(n.data(), static_cast<UINT>(n.size()));
}

void ResourceManager::resolve(const wchar_t* reference, wchar_t* buffer, int length)
{
    if (!buffer || length <= 0)
        return;
    const std::wstring n = normalise(reference);
    std::fill_n(buffer, length, L'\0');
    // The last character of the buffer always stays the terminating NUL.
    std::copy_n(n.data(), std::min<std::size_t>(n.size(), static_cast<std::size_t>(length) - 1), buffer);
}

bool ResourceManager::set_module_base(const wchar_t* url)
{
    Serial serial(*this);
    unlock_module(m_current_base.c_str(), 0);
    std::wstring base;
    if (nonempty(url)) {
        const std::wstring given(url);
        base = given;
        if (has_xml_extension(given)) {
            std::wstring text = given;
            std::replace(text.begin(), text.end(), L'/', L'\\');
            bool found = false;
            for (auto cut = text.rfind(L'\\'); cut != std::wstring::npos; cut = text.rfind(L'\\')) {
                text.erase(cut);
                if (exists((text + L"\\META-INF\\manifest.xml").c_str())) {
                    base = text;
                    found = true;
                    break;
                }
            }
            if (!found) {
                const auto cut = given.rfind(L'\\');
                base = cut == std::wstring::npos ? given : given.substr(0, cut);
            }
        }
    }
    if (!base.empty() && !ends_in_separator(base))
        base += L'/';
    m_current_base = base;
    lock_module(m_current_base.c_str(), nullptr, nullptr);
    return true;
}

bool ResourceManager::open_module(const wchar_t* reference)
{
    Serial serial(*this);
    std::wstring text = reference ? reference : L"";
    // A text that already names the scheme ("kav-module:name") is taken as it stands.
    if (text.find(L"://") == std::wstring::npos && !text.starts_with(L"kav-module:"))
        text = L"kav-module://" + text;
    kav::url u(text.c_str(), nullptr);
    if (u.authority().empty() && u.path().find(L':') == std::wstring::npos)
        u = kav::url((u.scheme() + L"://x-kav-module:" + u.path()).c_str(), nullptr);
    return set_module_base(u.to_string().c_str());
}

bool ResourceManager::set_ui_base(const wchar_t* url)
{
    Serial serial(*this);
    unlock_module(m_ui_base.c_str(), 0);
    m_ui_base = url ? url : L"";
    if (m_ui_base.empty())
        return false;
    if (!ends_in_separator(m_ui_base))
        m_ui_base += L'/';
    lock_module(m_ui_base.c_str(), nullptr, nullptr);
    return true;
}

HRESULT ResourceManager::register_alias(const wchar_t* alias, const wchar_t* module, const wchar_t* target)
{
    Serial serial(*this);
    if (!alias || !target) {
        m_aliases.clear();
        return S_OK;
    }
    if (!module)
        return E_INVALIDARG;
    Alias record { alias, module, static_cast<LONG>(std::wcslen(target)), target };
    const bool conflict = std::any_of(m_aliases.begin(), m_aliases.end(), [&](const Alias& a) {
        return a.alias == record.alias && a.module == record.module && a.target != record.target;
    });
    if (conflict)
        return E_INVALIDARG;
    m_aliases.push_back(record);
    lock_module((L"kav-module://" + record.module + L"/").c_str(), alias, nullptr);
    return S_OK;
}

HRESULT ResourceManager::open_module_file(resIResource** out, const wchar_t* url, bool manifest)
{
    Serial serial(*this);
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    const std::wstring text = nonempty(url) ? std::wstring(url) : m_current_base;
    const kav::url u(text.c_str(), nullptr);
    if (u.scheme() == kav_module_scheme) {
        std::shared_ptr<kav::KAVModule> module = find_module(u.authority());
        if (!module)
            return RES_E_NOT_FOUND;
        if (resIResourceProvider* provider = kav::kavContext::instance().resource_provider) {
            void* data = nullptr;
            const LONG size = manifest ? provider->get_manifest_data(&data) : provider->get_tech_data(&data);
            if (size >= 0 && data) {
                *out = new MemoryResource(data, size, manifest ? L"Manifest" : L"META-INF\\tech-data.xml");
                return S_OK;
            }
        }
        std::shared_ptr<kav::Stream> stream = manifest ? module->open_metadata() : module->open_tech_data();
        if (!stream)
            return RES_E_NOT_FOUND;
        *out = new StreamResource(std::move(stream), std::wstring());
        return S_OK;
    }
    // The base is the module's folder: its own META-INF, not the one at the root.
    std::wstring folder = text_of(u);
    if (!ends_in_separator(folder))
        folder += L'/';
    const kav::url file(folder.c_str(), manifest ? L"META-INF/manifest.xml" : L"META-INF/tech-data.xml");
    get_resource(text_of(file).c_str(), out, 0);
    return *out ? S_OK : RES_E_NOT_FOUND;
}

HRESULT ResourceManager::open_manifest(resIResource** out, const wchar_t* url)
{
    return open_module_file(out, url, true);
}

HRESULT ResourceManager::open_tech_data(resIResource** out, const wchar_t* url)
{
    return open_module_file(out, url, false);
}

HRESULT ResourceManager::lock_module(const wchar_t* url, const wchar_t*, kav::KAVModule** out)
{
    Serial serial(*this);
    if (!nonempty(url))
        return E_INVALIDARG;
    const kav::url u(url, nullptr);
    const std::wstring authority = u.authority();
    if (auto found = m_open_modules.find(authority); found != m_open_modules.end()) {
        if (out)
            *out = found->second.get();
        return S_OK;
    }
    if (u.scheme() != kav_module_scheme)
        return RES_E_NOT_FOUND;
    std::shared_ptr<kav::KAVModule> module = find_module(authority);
    if (out)
        *out = module.get();
    if (!module)
        return RES_E_NOT_FOUND;
    enter_module(authority, module);
    return S_OK;
}

HRESULT ResourceManager::unlock_module(const wchar_t* url, LONG)
{
    Serial serial(*this);
    if (!nonempty(url))
        return E_INVALIDARG;
    const kav::url u(url, nullptr);
    if (u.scheme() != kav_module_scheme)
        return E_INVALIDARG;
    auto found = m_open_modules.find(u.authority());
    if (found == m_open_modules.end())
        return S_OK;
    std::shared_ptr<kav::KAVModule> module = found->second;
    m_open_modules.erase(found);
    if (module) {
        for (const std::wstring& id : identifier_keys(*module))
            m_open_modules.erase(id);
    }
    return S_OK;
}

std::shared_ptr<kav::KAVModule> ResourceManager::get_module(const wchar_t* url)
{
    Serial serial(*this);
    const std::wstring text = nonempty(url) ? std::wstring(url) : m_current_base;
    const kav::url u(text.c_str(), nullptr);
    if (u.scheme() != kav_module_scheme)
        return {};
    return find_module(u.authority());
}

HRESULT ResourceManager::add_additional_repository(const wchar_t* name, const wchar_t* folder)
{
    Serial serial(*this);
    if (!nonempty(name))
        return E_INVALIDARG;
    for (const auto& storage : m_storages)
        storage->add_additional_repository(name, folder);
    return S_OK;
}

HRESULT ResourceManager::remove_additional_repository(const wchar_t* name, const wchar_t* folder)
{
    Serial serial(*this);
    if (!nonempty(name))
        return E_INVALIDARG;
    for (const auto& storage : m_storages)
        storage->remove_additional_repository(name, folder);
    return S_OK;
}

HRESULT ResourceManager::clear_additional_repository_list()
{
    Serial serial(*this);
    for (const auto& storage : m_storages)
        storage->clear_additional_repository_list();
    return S_OK;
}

SearchHandle* ResourceManager::create_search(const wchar_t* query, LONG mode)
{
    Serial serial(*this);
    auto* handle = new SearchHandle;
    handle->query = query ? query : L"";
    handle->mode = mode;
    // A handle that is never reset starts at the first storage.
    handle->position = 0;
    handle->first = true;
    return handle;
}

void ResourceManager::close_search(SearchHandle& handle)
{
    if (handle.find && handle.position < m_storages.size())
        m_storages[handle.position]->close_find(handle.find);
    handle.find = nullptr;
    handle.hit = nullptr;
}

void ResourceManager::free_search(SearchHandle* handle)
{
    Serial serial(*this);
    if (!handle)
        return;
    close_search(*handle);
    delete handle;
}

const kav::find_result* ResourceManager::next_search(SearchHandle* handle)
{
    Serial serial(*this);
    if (!handle)
        return nullptr;
    while (handle->position < m_storages.size()) {
        kav::KAVModuleManager& storage = *m_storages[handle->position];
        if (handle->hit) {
            handle->hit = storage.next_find(handle->find);
            if (handle->hit)
                return handle->hit;
        }
        if (handle->first) {
            handle->first = false;
        } else {
            close_search(*handle);
            ++handle->position;
        }
        if (handle->position >= m_storages.size())
            break;
        kav::KAVModuleManager& current = *m_storages[handle->position];
        handle->find = current.open_find(handle->query.c_str(), handle->mode);
        handle->hit = handle->find ? current.first_find(handle->find) : nullptr;
        if (handle->hit)
            return handle->hit;
    }
    return nullptr;
}

const kav::find_result* ResourceManager::reset_search(SearchHandle* handle)
{
    Serial serial(*this);
    if (!handle)
        return nullptr;
    close_search(*handle);
    handle->position = 0;
    handle->first = true;
    return next_search(handle);
}

LONG ResourceManager::extract_to_temp(const wchar_t* url, const wchar_t* name)
{
    Serial serial(*this);
    if (!nonempty(url))
        return RES_E_NOT_FOUND;
    std::wstring n = normalise(url);
    std::wstring folder = name ? name : L"";
    if (!folder.empty() && !ends_in_separator(folder))
        folder += L'/';
    std::wstring target = folder.empty() ? n : folder;
    if (!m_temp_storage)
        m_temp_storage = std::shared_ptr<TmpStorage>(new TmpStorage(nullptr));
    TmpStorage& storage = *m_temp_storage;
    if (storage.contains(target.c_str()))
        return storage.add(target.c_str());
    const kav::url u(n.c_str(), nullptr);
    if (u.scheme() == kav_module_scheme)
        return extract_from_module(storage, n, folder);
    if (!exists(n.c_str())) {
        if (!n.ends_with(L'/'))
            n += L'/';
        if (!exists(n.c_str()))
            return RES_E_NOT_FOUND;
    }
    if (u.scheme() == L"file")
        return storage.add(n.c_str());
    return n.ends_with(L'/') ? E_INVALIDARG : RES_E_NOT_FOUND;
}

LONG ResourceManager::extract_file_to_temp(const wchar_t* url, std::uint64_t limit)
{
    Serial serial(*this);
    if (!nonempty(url))
        return RES_E_NOT_FOUND;
    const std::wstring n = normalise(url);
    if (kav::url(n.c_str(), nullptr).scheme() != kav_module_scheme || n.ends_with(L'/'))
        return RES_E_NOT_FOUND;
    if (!m_temp_storage)
        m_temp_storage = std::shared_ptr<TmpStorage>(new TmpStorage(nullptr));
    TmpStorage& storage = *m_temp_storage;
    // A copy already stored was made within its own checks; whoever reads it
    // still reads it under its own limit.
    if (storage.contains(n.c_str()))
        return storage.add(n.c_str());
    return extract_from_module(storage, n, std::wstring(), limit);
}

LONG ResourceManager::extract_from_module(TmpStorage& storage, std::wstring n, const std::wstring& folder,
    std::optional<std::uint64_t> limit)
{
    std::wstring target = folder.empty() ? n : folder;
    // The module is opened once for the whole operation: every look-up below
    // finds the one held here.
    const std::wstring authority = kav::url(n.c_str(), nullptr).authority();
    struct Hold {
        ResourceManager& manager;
        Hold(ResourceManager& m, const std::wstring& key)
            : manager(m)
        {
            std::shared_ptr<kav::KAVModule> module = manager.find_module(key);
            manager.m_held_key = key;
            manager.m_held_module = std::move(module);
        }
        ~Hold()
        {
            manager.m_held_module.reset();
            manager.m_held_key.clear();
        }
    } hold(*this, authority);

    if (!n.ends_with(L'/')) {
        // One file: the resource found is the one copied.
        resIResource* resource = nullptr;
        if (get_resource(n.c_str(), &resource, 0) == S_OK && resource) {
            std::unique_ptr<resIResource, void (*)(resIResource*)> held(resource, [](resIResource* r) { r->release(); });
            const std::uint64_t bound = limit.value_or(std::numeric_limits<std::uint64_t>::max());
            if (limit) {
                // The size the module declares, before anything is written.
                kav::Stream* stream = nullptr;
                const std::uint64_t declared = resource->get_raw_stream(&stream) == S_OK && stream
                    ? stream->size()
                    : static_cast<std::uint64_t>(static_cast<std::uint32_t>(resource->size()));
                if (declared > bound) {
                    kav::tracef("resmgr: %s of module %s declares %llu bytes, more than the %llu allowed; not "
                                "extracted\n",
                        kav::to_utf8(n).c_str(), kav::to_utf8(authority).c_str(),
                        static_cast<unsigned long long>(declared), static_cast<unsigned long long>(bound));
                    return RES_E_TOO_LARGE;
                }
            }
            const LONG key = storage.add(n.c_str());
            if (key == 0)
                return E_FAIL;
            const wchar_t* path = storage.path_of(key);
            const TmpStorage::Copy copied = path ? TmpStorage::copy_into(*resource, path, bound) : TmpStorage::Copy::failed;
            if (copied != TmpStorage::Copy::done) {
                storage.remove(key);
                if (copied != TmpStorage::Copy::too_large)
                    return E_FAIL;
                kav::tracef("resmgr: %s of module %s gives more than the %llu bytes allowed; extraction stopped and "
                            "its copy removed\n",
                    kav::to_utf8(n).c_str(), kav::to_utf8(authority).c_str(), static_cast<unsigned long long>(bound));
                return RES_E_TOO_LARGE;
            }
            return key;
        }
        if (limit)
            return RES_E_NOT_FOUND;
        n += L'/';
        // A folder is stored as a folder.
        if (folder.empty())
            target = n;
    }
    // A folder of the module, or the whole module for its root.
    const kav::url u(n.c_str(), nullptr);
    const std::wstring path = u.path();
    const bool whole = path.empty() || path == L"/";
    const bool found = whole && m_held_module ? true : exists(n.c_str());
    if (!found || !m_held_module)
        return RES_E_NOT_FOUND;
    std::shared_ptr<kav::KAVModule> module = m_held_module;
    const LONG key = storage.add(target.c_str());
    if (key == 0)
        return E_FAIL;
    const wchar_t* destination = storage.path_of(key);
    module->extract(whole ? L"/" : path.c_str(), destination ? destination : L"");
    return key;
}

void ResourceManager::remove_temp(LONG key)
{
    Serial serial(*this);
    if (m_temp_storage)
        m_temp_storage->remove(key);
}

std::wstring ResourceManager::get_temp_url(LONG key)
{
    Serial serial(*this);
    if (!m_temp_storage)
        return {};
    const wchar_t* path = m_temp_storage->path_of(key);
    return path ? L"file://" + std::wstring(path) : std::wstring();
}

HRESULT ResourceManager::clear_temp()
{
    Serial serial(*this);
    if (m_temp_storage)
        m_temp_storage->clear();
    return S_OK;
}

HRESULT ResourceManager::reset_temp_storage()
{
    Serial serial(*this);
    // Attaching and detaching by force deletes the folder, whoever uses it.
    TmpStorage storage(nullptr);
    storage.detach(true);
    return S_OK;
}

}
