// A small stand-in of depot.plg for the adapter's tests: its storage answers
// from fixed data and throws on demand. Catalog "test" holds the modules;
// the entry chooses how a module behaves:
//   "throw"            open_module throws;      "missing" is not stored;
//   "nometa"           no metadata or technical data;
//   "throwing_stream"  the metadata stream throws on read, size and resize;
//   anything else      metadata "<lom>" + entry + "</lom>".
// Searches: "none" finds nothing, "null" cannot search, "throw" throws after
// its first hit; any other text finds four hits (see kHits).
#include "src/identifier.h"
#include "src/module.h"
#include "src/module_manager.h"
#include "src/rtl/stream_mem.h"

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Number of Counted objects alive in this loaded library. Tests compare it with zero after an
// unload to find objects that were never released.
std::atomic<int> g_live { 0 };
// Raised when open_find returns a search and lowered by close_find. A null search changes neither
// side.
std::atomic<int> g_open_searches { 0 };

// Base class that keeps g_live in step with object lifetimes. The copy constructor has to count
// too, since the destructor runs for copies as well; without it the total would sink below the
// truth.
struct Counted {
    Counted() { ++g_live; }
    Counted(const Counted&) { ++g_live; }
    ~Counted() { --g_live; }
};

// Sets the read position to the start before handing the stream out, so the first read begins with
// the first byte of the text.
std::shared_ptr<kav::Stream> text_stream(const std::string& text)
{
    auto stream = std::make_shared<kav::intenal::StreamMem>(L"fake", 0);
    stream->write(text.data(), text.size());
    stream->rseek(0, kav::seek_begin);
    return stream;
}

// Fails only in read, size and resize, so opening it works and the exception appears later, inside
// the adapter's stream calls.
class ThrowingStream : public kav::intenal::StreamMem, Counted {
public:
    ThrowingStream()
        : kav::intenal::StreamMem(L"throwing", 64)
    {
    }
    std::uint64_t read(void*, std::uint64_t) override { throw std::runtime_error("read fails"); }
    std::uint64_t size() const override { throw std::runtime_error("size fails"); }
    std::uint64_t resize(std::uint64_t) override { throw std::runtime_error("resize fails"); }
};

// Behaves according to the entry of its identifier, which it keeps as its own copy. Being Counted,
// it shows up in the live total until the last shared pointer to it is gone.
class FakeModule : public kav::KAVModule, Counted {
public:
    explicit FakeModule(kav::Identifier id)
        : m_id(std::move(id))
    {
    }
    kav::KAVModuleStat get_status() const override { return kav::KAVModuleStat(5); }
    kav::Identifier get_identifier(long index) const override
    {
        // The two long catalogs sit on either side of a buffer of 1,024: 1,023 characters fit with
        // their terminator, 1,024 do not.
        if (index == 1)
            return { std::wstring(1023, L'c'), L"e" };
        if (index == 2)
            return { std::wstring(1024, L'c'), L"e" };
        return m_id;
    }
    std::shared_ptr<kav::Stream> open_metadata() override
    {
        if (m_id.entry == L"nometa")
            return {};
        if (m_id.entry == L"throwing_stream")
            return std::make_shared<ThrowingStream>();
        // Narrows character by character, which is right for the plain ASCII entries the tests
        // use.
        std::string entry(m_id.entry.begin(), m_id.entry.end());
        return text_stream("<lom>" + entry + "</lom>");
    }
    std::shared_ptr<kav::Stream> open_tech_data() override
    {
        return m_id.entry == L"nometa" ? nullptr : text_stream("<tech/>");
    }
    std::shared_ptr<kav::Stream> open_stream(const wchar_t* path) override
    {
        // The stream's content is its own name, so a test knows what to expect: opening "abcdef"
        // reads back those six bytes. A null path counts as an empty name.
        std::wstring name = path ? path : L"";
        if (name == L"throw")
            throw std::runtime_error("open_stream fails");
        return name == L"none" ? nullptr : text_stream(std::string(name.begin(), name.end()));
    }
    std::shared_ptr<kav::KAVMetaData> metadata() override { return {}; }
    // This and the next method return different numbers, so a test notices if the adapter mixes
    // the two calls up.
    long extract(const wchar_t*, const wchar_t*) override { return 11; }
    long insert_file(const wchar_t*, const wchar_t*) override { return 12; }
    std::wstring get_full_resourse_path(const wchar_t*) override { return {}; }
    const char** get_relations(long) override { return nullptr; }
    const wchar_t** get_relationsW(long) override { return nullptr; }
    kav::KAVModuleErrors get_error_code() const override { return kav::module_no_error; }

private:
    kav::Identifier m_id;
};

// Hits as the depot shapes them: identifier pairs entry then catalog, title
// pairs language then title; both lists end with null.
struct Hit {
    std::vector<const wchar_t* const*> identifiers;
    std::vector<const wchar_t* const*> titles;
    // Makes the result carry a null title list, which differs from a list that holds only its end
    // mark.
    bool null_titles = false;
    // Points into the two vectors above, so it is valid only while they keep their buffers. Moving
    // a Hit preserves that; a copy would still point into the source.
    kav::find_result result {};
};

const wchar_t* const kId1[] = { L"e1", L"c1" };
const wchar_t* const kId2[] = { L"e2", L"c2" };
const wchar_t* const kId3[] = { L"e3", L"c3" };
const wchar_t* const kDe1[] = { L"de", L"Titel" };
const wchar_t* const kEn1[] = { L"en", L"Title" };
const wchar_t* const kDe2[] = { L"de", L"Zwei" };
const wchar_t* const kFr2[] = { L"fr", L"Deux" };
const wchar_t* const kEn4[] = { L"en", L"Orphan" };

struct Search : Counted {
    std::vector<Hit> hits;
    std::size_t next = 0;
    bool throws = false;
};

// The hits cover the title rules in turn: German and English, no English at all, no title list,
// and a title without an identifier.
std::vector<Hit> all_hits()
{
    std::vector<Hit> hits = {
        { { kId1, nullptr }, { kDe1, kEn1, nullptr } },
        { { kId2, nullptr }, { kDe2, kFr2, nullptr } },
        { { kId3, nullptr }, {}, true },
        { { nullptr }, { kEn4, nullptr } },
    };
    // Filled in only now, because the braces above copy each Hit into the vector and earlier
    // addresses would belong to the temporaries. Returning the vector leaves its elements where
    // they are.
    for (Hit& hit : hits)
        hit.result = { hit.identifiers.data(), hit.null_titles ? nullptr : hit.titles.data() };
    return hits;
}

class FakeStorage : public kav::KAVModuleManager, Counted {
public:
    // A null identifier, a foreign catalog and the entry "missing" all give an empty pointer.
    // Otherwise each call makes a new module, so opening one twice gives two objects.
    std::shared_ptr<kav::KAVModule> open_module(const kav::Identifier* id) override
    {
        if (!id || id->catalog != L"test" || id->entry == L"missing")
            return {};
        if (id->entry == L"throw")
            throw std::runtime_error("open_module fails");
        return std::make_shared<FakeModule>(*id);
    }
    long put_module(const char* path, char* out, long length) override
    {
        if (std::string(path ? path : "").ends_with("throw.kav"))
            throw std::runtime_error("put_module fails");
        std::string id = "test:put";
        // Needs room for 8 characters and the terminator, so the text is written only for a length
        // of 9 or more.
        if (length > static_cast<long>(id.size()))
            id.copy(out, id.size()), out[id.size()] = '\0';
        return 0;
    }
    long put_module(std::shared_ptr<kav::Stream>) override { return -1; }
    long del_module(const wchar_t* id) override
    {
        std::wstring text = id ? id : L"";
        if (text == L"test:throw")
            throw std::runtime_error("del_module fails");
        return text == L"test:missing" ? -7 : 0;
    }
    long del_module(const char*) override { return -1; }
    long check_module_status(const char* id) override
    {
        if (std::string(id ? id : "") == "test:throw")
            throw std::runtime_error("check fails");
        return std::string(id ? id : "") == "test:missing" ? -2 : 0;
    }
    std::shared_ptr<kav::EnumKAVModules> create_enum(std::shared_ptr<kav::KAVMetaData>) override { return {}; }
    void* open_find(const wchar_t* query, long) override
    {
        std::wstring text = query ? query : L"";
        if (text == L"null")
            return nullptr;
        auto* search = new Search;
        // The "throw" search receives the four hits too, since it must deliver the first before it
        // fails.
        if (text != L"none")
            search->hits = all_hits();
        search->throws = text == L"throw";
        ++g_open_searches;
        return search;
    }
    void close_find(void* search) override
    {
        if (!search)
            return;
        // The cast back to Search is needed for the destructor to run, which frees the hits and
        // lowers g_live.
        delete static_cast<Search*>(search);
        --g_open_searches;
    }
    const kav::find_result* next_find(void* handle) override
    {
        auto* search = static_cast<Search*>(handle);
        if (!search)
            return nullptr;
        // With next at 0 the first hit is returned and next becomes 1; the following call throws.
        // The search stays open then, and the caller still has to close it.
        if (search->throws && search->next > 0)
            throw std::runtime_error("next_find fails");
        // The returned pointer refers to a hit inside the search and ends with close_find. Null
        // marks the end of the hits.
        return search->next < search->hits.size() ? &search->hits[search->next++].result : nullptr;
    }
    // Rewinds and then shares next_find, so a null handle also ends there with null.
    const kav::find_result* first_find(void* handle) override
    {
        if (handle)
            static_cast<Search*>(handle)->next = 0;
        return next_find(handle);
    }
    void set_repository_base(const wchar_t*) override {}
};

}

// C linkage and default visibility let dlsym find the function by its plain name. The new storage
// is left to the caller, as nothing here deletes it.
extern "C" __attribute__((visibility("default"))) kav::KAVModuleManager* open_storage(void* path, void*)
{
    if (path && std::string(static_cast<const char*>(path)) == "refuse")
        return nullptr;
    return new FakeStorage;
}

/// Objects of this library still alive, and searches not yet closed.
extern "C" __attribute__((visibility("default"))) int fake_depot_live_objects()
{
    return g_live;
}

extern "C" __attribute__((visibility("default"))) int fake_depot_open_searches()
{
    return g_open_searches;
}
