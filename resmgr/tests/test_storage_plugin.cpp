// A storage plug-in for the manager's scan and search tests. Its search hits
// depend on its own file name "<name>_<n>.plg": n hits with the catalog
// <name> and the entries hit0 ... Every identifier it is asked to open is
// appended to "opened.log" in the current folder, as catalog|entry; it has a
// module for every identifier whose entry is "mod", whose metadata names it
// and alt:mod. Built
// with KAV_RES_TEST_NO_OPEN_STORAGE it declares the storage kind but exports
// no open_storage.

#include "src/metadata.h"
#include "src/module.h"
#include "src/module_manager.h"
#include "src/plugin_info.h"
#include "src/rtl/unicode.h"
#include "src/tests/blank_module.h"

#include <cstdio>
#include <cwchar>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

// dladdr maps the address of this function to the shared object it was loaded from, so copies of
// the same binary under different names act as different storages. An empty string comes back when
// the lookup fails.
std::wstring own_stem()
{
    Dl_info info {};
    if (!dladdr(reinterpret_cast<void*>(&own_stem), &info) || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    path = path.substr(path.find_last_of('/') + 1);
    return kav::from_utf8(path.substr(0, path.rfind('.')));
}

class TestMetaData final : public kav::KAVMetaData {
public:
    explicit TestMetaData(const std::wstring& catalog)
        : m_ids { { catalog, L"mod" }, { L"alt", L"mod" }, {} }
    {
    }
    kav::Identifier get_id() override { return m_ids[0]; }
    std::wstring get_param(const std::wstring&) const override { return {}; }
    const char** get_relations(long) override { return nullptr; }
    const wchar_t** get_relationsW(long) override { return nullptr; }
    const kav::Identifier* get_all_id() const override { return m_ids; }

private:
    // get_all_id hands out a bare pointer with no length, so the empty third identifier marks the
    // end of the list.
    kav::Identifier m_ids[3];
};

/// A module without files whose metadata names it.
class TestModule final : public kav::testing::BlankModule {
public:
    explicit TestModule(const std::wstring& catalog)
        : m_metadata(new TestMetaData(catalog))
    {
    }
    kav::Identifier get_identifier(long) const override { return m_metadata->get_id(); }
    std::shared_ptr<kav::KAVMetaData> metadata() override { return m_metadata; }

private:
    std::shared_ptr<TestMetaData> m_metadata;
};

class TestStorage final : public kav::KAVModuleManager {
public:
    TestStorage()
    {
        const std::wstring stem = own_stem();
        // The last underscore splits the stem, so a catalog may hold underscores itself: my_cat_3
        // gives the catalog my_cat and three hits. Without an underscore substr keeps the whole
        // stem and the count is 0.
        const auto bar = stem.rfind(L'_');
        m_catalog = stem.substr(0, bar);
        const long count = bar == std::wstring::npos ? 0 : std::wcstol(stem.c_str() + bar + 1, nullptr, 10);
        // The bound of ten keeps the index a single digit, which is how the entry name is built.
        for (long i = 0; i < count && i < 10; ++i)
            m_entries.push_back(L"hit" + std::wstring(1, static_cast<wchar_t>(L'0' + i)));
    }

    std::shared_ptr<kav::KAVModule> open_module(const kav::Identifier* id) override
    {
        // Opening and closing the log at each call leaves it complete on disk for a test to read
        // in between. A null identifier is logged as a lone bar.
        if (std::FILE* log = std::fopen("opened.log", "a")) {
            std::fprintf(log, "%s|%s\n", kav::to_utf8(id ? id->catalog : L"").c_str(),
                kav::to_utf8(id ? id->entry : L"").c_str());
            std::fclose(log);
        }
        if (!id || id->entry != L"mod")
            return {};
        return std::shared_ptr<kav::KAVModule>(new TestModule(id->catalog));
    }
    long put_module(const char*, char*, long) override { return -1; }
    long put_module(std::shared_ptr<kav::Stream>) override { return -1; }
    long del_module(const wchar_t*) override { return -1; }
    long del_module(const char*) override { return -1; }
    long check_module_status(const char*) override { return -2; }
    std::shared_ptr<kav::EnumKAVModules> create_enum(std::shared_ptr<kav::KAVMetaData>) override { return {}; }
    // The search handle is a position of its own on the heap; it must go back to close_find, which
    // deletes it as the same type.
    void* open_find(const wchar_t*, long) override { return new std::size_t(0); }
    void close_find(void* search) override { delete static_cast<std::size_t*>(search); }
    const kav::find_result* first_find(void* search) override
    {
        if (!search)
            return nullptr;
        *static_cast<std::size_t*>(search) = 0;
        return current(search);
    }
    const kav::find_result* next_find(void* search) override
    {
        if (!search)
            return nullptr;
        // The position moves before it is read, so first_find has to come first: on a fresh handle
        // this would skip hit0.
        ++*static_cast<std::size_t*>(search);
        return current(search);
    }
    void set_repository_base(const wchar_t*) override { }

private:
    // The result points into members that the next hit overwrites, whichever search asks for it,
    // so a caller must use or copy it before asking again. The pair holds the entry first, then
    // the catalog.
    const kav::find_result* current(void* search)
    {
        const std::size_t at = *static_cast<std::size_t*>(search);
        if (at >= m_entries.size())
            return nullptr;
        m_pair[0] = m_entries[at].c_str();
        m_pair[1] = m_catalog.c_str();
        m_items[0] = m_pair;
        m_items[1] = nullptr;
        m_result = { m_items, nullptr };
        return &m_result;
    }

    std::wstring m_catalog;
    std::vector<std::wstring> m_entries;
    const wchar_t* m_pair[2] {};
    const wchar_t* const* m_items[2] {};
    kav::find_result m_result {};
};

constexpr kav_plugin_info g_info = kav::make_plugin_info(u"resource manager test storage", kav_plugin_kind_storage);

}

extern "C" KAV_EXPORT const kav_plugin_info* get_kav_plugin_info()
{
    return &g_info;
}

#ifndef KAV_RES_TEST_NO_OPEN_STORAGE
// Each call makes a new storage that nothing here keeps, so its disposal falls to the receiver.
extern "C" KAV_EXPORT kav::KAVModuleManager* open_storage(void*, void*)
{
    return new TestStorage;
}
#endif
