#include "storage/depot/depot_module.h"

#include "src/rtl/boundary.h"
#include "src/rtl/unicode.h"
#include "src/xml_metadata.h"
#include "storage/common/code_page.h"
#include "storage/common/file_copy.h"
#include "storage/common/lom_record.h"
#include "storage/common/repository_path.h"
#include "storage/depot/depot_stream.h"

#include <algorithm>
#include <sys/stat.h>

using namespace kav;
using namespace kav::storage;

namespace {

void lower_ascii(std::string& text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
}

std::string ascii_lower(std::string text)
{
    lower_ascii(text);
    return text;
}

/// Orders texts by their UTF-16 code units.
struct Utf16Order {
    bool operator()(const std::wstring& a, const std::wstring& b) const { return to_utf16(a) < to_utf16(b); }
};

/// Gives a handle of the pool back on every way out.
class PooledArchive {
public:
    explicit PooledArchive(depot::ArchivePool& pool)
        : m_pool(pool)
        , m_archive(pool.take())
    {
    }
    ~PooledArchive() { m_pool.give_back(m_archive); }
    PooledArchive(const PooledArchive&) = delete;
    PooledArchive& operator=(const PooledArchive&) = delete;

    unzFile get() const { return m_archive; }
    explicit operator bool() const { return m_archive != nullptr; }
    unzFile release() { return std::exchange(m_archive, nullptr); }
    void reset(unzFile archive)
    {
        m_pool.give_back(m_archive);
        m_archive = archive;
    }

private:
    depot::ArchivePool& m_pool;
    unzFile m_archive;
};

constexpr ZPOS64_T k_overflow = 0xFFFFFFFF;

/// The entry at position as minizip read its directory record into info, with
/// its sizes as the record's 32-bit fields hold them (0xFFFFFFFF for larger).
depot::DirectoryEntry entry_of(const unz_file_info64& info, const unz64_file_pos& position)
{
    auto field = [](ZPOS64_T value) { return static_cast<std::uint32_t>(std::min(value, k_overflow)); };
    return depot::DirectoryEntry { position, field(info.compressed_size), field(info.uncompressed_size) };
}

/// Entry names this long or longer are not indexed.
constexpr std::size_t k_longest_name = 620;

/// Makes the folders of path below base that are missing (path itself too
/// when it ends in '/'): whether they are all there.
bool make_folders(const std::string& base, const std::string& path)
{
    for (std::size_t slash = path.find('/', base.size()); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        struct stat status {};
        if (::mkdir(folder.c_str(), 0777) != 0 && (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)))
            return false;
    }
    return true;
}

/// The entry path of rest below the folder from, without a leading '/'.
std::wstring joint_path(const std::wstring& from, const std::wstring& rest)
{
    std::wstring joint = normalise_entry_path(from);
    if (!joint.empty() && joint.back() != L'/')
        joint += L'/';
    return joint + rest;
}

}

depotModule::depotModule(const wchar_t* path)
    : m_wide_path(path ? path : L"")
{
    init();
    initialize();
}

depotModule::depotModule(const char* path)
    : m_path(path ? path : "")
{
    init();
    initialize();
}

depotModule::depotModule(std::shared_ptr<const depot::Package> package)
    : m_package(std::move(package))
{
    init();
    initialize();
}

depotModule::~depotModule() = default;

void depotModule::init()
{
    if (!m_package)
        m_package = depot::Package::open(native_path(m_wide_path.empty() ? from_utf8(m_path) : m_wide_path));
    if (!m_package)
        return;
    m_pool = std::make_shared<depot::ArchivePool>(m_package);
    m_url = L"kav-module://";
    {
        PooledArchive archive(*m_pool);
        if (!archive) {
            m_pool.reset();
            m_error = module_not_a_zip;
            return;
        }
        // The directory is walked once, before anything is looked for in it.
        m_index_complete = build_offset_index(archive.get());
    }
    std::shared_ptr<Stream> record = open_metadata();
    if (!record) {
        m_error = module_no_metadata;
        return;
    }
    m_metadata = std::shared_ptr<KAVMetaData>(new XMLMetaData(record));
    Identifier id = m_metadata->get_id();
    if (id.empty())
        m_error = module_no_metadata;
    m_url += id.text();
}

bool depotModule::build_offset_index(unzFile archive)
{
    bool whole = true;
    auto add = [&](std::string_view name, const depot::DirectoryEntry& entry) {
        // A name cut to the buffer would stand for another entry. Such long
        // names stay out of the index (and minizip's own search does not take
        // names of 256 bytes or more); so do empty ones.
        if (name.empty() || name.size() >= k_longest_name) {
            whole = false;
            return;
        }
        std::string key = ascii_lower(std::string(name));
        if (key.find('\\') != std::string::npos) {
            m_entry_index.emplace(key, entry);
            std::replace(key.begin(), key.end(), '\\', '/');
        }
        m_entry_index.emplace(std::move(key), entry);
    };
    unz_global_info64 global {};
    unz64_file_pos first {};
    if (unzGetGlobalInfo64(archive, &global) != UNZ_OK || unzGoToFirstFile(archive) != UNZ_OK
        || unzGetFilePos64(archive, &first) != UNZ_OK)
        return false;
    m_entry_index.reserve(static_cast<std::size_t>(std::min<ZPOS64_T>(global.number_entry, 1u << 16)));
    // The directory read in blocks straight from the package; where it is not
    // where minizip counts it from, minizip walks it.
    if (depot::read_directory(*m_package, first.pos_in_zip_directory, global.number_entry, add))
        return whole;
    m_entry_index.clear();
    whole = true;
    int status = UNZ_OK;
    char name[k_longest_name];
    while (status == UNZ_OK) {
        unz_file_info64 info {};
        unz64_file_pos position {};
        if (unzGetCurrentFileInfo64(archive, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK
            || unzGetFilePos64(archive, &position) != UNZ_OK)
            return false;
        add(info.size_filename < sizeof(name) ? std::string_view(name) : std::string_view(), entry_of(info, position));
        status = unzGoToNextFile(archive);
    }
    return whole && status == UNZ_END_OF_LIST_OF_FILE;
}

KAVModuleStat depotModule::get_status() const
{
    return KAVModuleStat {};
}

Identifier depotModule::get_identifier(long) const
{
    return m_metadata ? m_metadata->get_id() : Identifier {};
}

std::shared_ptr<Stream> depotModule::open_metadata()
{
    return guarded(std::shared_ptr<Stream>(), [&] { return open_lom_record(*this); });
}

std::shared_ptr<Stream> depotModule::open_tech_data()
{
    return open_stream(L"META-INF/tech-data.xml");
}

std::shared_ptr<Stream> depotModule::open_stream(const wchar_t* path)
{
    return guarded(std::shared_ptr<Stream>(), [&]() -> std::shared_ptr<Stream> {
        if (!path || !*path)
            return nullptr;
        // The stream's name, the module's URL with the entry path, holds the
        // normalised path too: one allocation for both.
        const std::wstring_view given(path);
        std::wstring url = entry_url({}, given.size());
        const std::size_t entry_start = url.size();
        append_entry_path(url, given);
        // The key of a name short enough to be indexed is made in a buffer of
        // the thread's, which keeps its room from one open to the next; it is
        // lowered in place, as minizip's search below ignores the case too.
        thread_local std::string t_key;
        std::string long_key;
        std::string& key = given.size() < k_longest_name ? t_key : long_key;
        if (!to_code_page_866(std::wstring_view(url).substr(entry_start), key))
            return nullptr;
        lower_ascii(key);
        if (!m_pool)
            return nullptr;
        const auto known = m_entry_index.find(key);
        // An entry of a package in memory is read where it lies, without a
        // minizip handle to take, move and open.
        if (known != m_entry_index.end()) {
            if (auto reader = depot::EntryReader::in_memory(m_package, known->second))
                return std::make_shared<depotStream>(std::move(reader), known->second.size, std::move(url));
        }
        PooledArchive archive(*m_pool);
        if (!archive)
            return nullptr;
        depot::DirectoryEntry entry;
        bool located = false;
        if (known != m_entry_index.end()) {
            entry = known->second;
            located = unzGoToFilePos64(archive.get(), &entry.place) == UNZ_OK;
        } else if (!m_index_complete) {
            located = unzLocateFile(archive.get(), key.c_str(), 2) == UNZ_OK;
            if (!located) {
                std::string backslashed = key;
                std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
                located = unzLocateFile(archive.get(), backslashed.c_str(), 2) == UNZ_OK;
            }
            unz_file_info64 info {};
            unz64_file_pos position {};
            located = located && unzGetCurrentFileInfo64(archive.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK
                && unzGetFilePos64(archive.get(), &position) == UNZ_OK;
            if (located) {
                entry = entry_of(info, position);
                if (position.pos_in_zip_directory != 0)
                    m_entry_index[key] = entry;
            }
        }
        if (!located)
            return nullptr;
        bool taken = false;
        std::shared_ptr<Stream> stream = stream_of_current(archive.get(), entry, std::move(url), taken);
        if (taken)
            archive.release();
        return stream;
    });
}

std::wstring depotModule::entry_url(std::wstring_view path, std::size_t room) const
{
    // Made in one allocation: it is part of every open.
    std::wstring url;
    url.reserve(m_url.size() + 1 + path.size() + room);
    url.append(m_url).append(1, L'/').append(path);
    return url;
}

std::shared_ptr<Stream> depotModule::stream_of_current(
    unzFile archive, const depot::DirectoryEntry& entry, std::wstring name, bool& taken)
{
    // minizip takes zip64 sizes and offsets for 0xFFFFFFFF: such entries are
    // read from the package with the values of their directory record.
    auto large = [&]() -> std::shared_ptr<Stream> {
        std::optional<depot::EntryPlace> place = depot::read_entry_place(*m_package, entry.place.pos_in_zip_directory);
        if (!place || !place->zip64)
            return nullptr;
        auto reader = std::make_unique<depot::EntryReader>(m_package, *place);
        if (!reader->ready())
            return nullptr;
        return std::make_shared<depotStream>(std::move(reader), place->size, name);
    };
    if (entry.size == k_overflow || entry.compressed_size == k_overflow) {
        if (std::shared_ptr<Stream> stream = large())
            return stream;
    }
    if (unzOpenCurrentFile(archive) != UNZ_OK)
        return large();
    auto stream = std::make_shared<depotStream>(archive, entry.size, std::move(name), m_pool);
    taken = true;
    return stream;
}

std::shared_ptr<KAVMetaData> depotModule::metadata()
{
    return m_metadata;
}

long depotModule::extract(const wchar_t* source, const wchar_t* destination)
{
    return guarded(0L, [&]() -> long {
        if (!source || !*source || !destination || !*destination)
            return 0;
        const std::wstring from(source);
        std::wstring to(destination);
        if (from.back() != L'/') {
            if (std::shared_ptr<Stream> entry = open_stream(source))
                return write_stream_to_file(*entry, native_path(to)) ? 1 : 0;
        }

        std::wstring folder = from;
        if (folder.back() != L'/')
            folder += L'/';
        if (folder.front() == L'/')
            folder.erase(0, 1);
        std::optional<std::string> prefix = to_code_page_866(folder);
        if (!prefix)
            return 0;
        const std::string lower_prefix = ascii_lower(*prefix);

        // Each name once, with its place in the directory: the directory is
        // walked once, and an entry that cannot be read is left out.
        std::map<std::wstring, depot::DirectoryEntry, Utf16Order> rests;
        if (!m_pool)
            return 0;
        PooledArchive archive(*m_pool);
        if (!archive)
            return 0;
        std::vector<char> name(65536);
        for (int status = unzGoToFirstFile(archive.get()); status == UNZ_OK; status = unzGoToNextFile(archive.get())) {
            unz_file_info64 info {};
            if (unzGetCurrentFileInfo64(archive.get(), &info, name.data(), static_cast<uLong>(name.size()), nullptr,
                    0, nullptr, 0)
                != UNZ_OK)
                break;
            std::string entry(name.data());
            if (entry.size() <= lower_prefix.size() || ascii_lower(entry.substr(0, lower_prefix.size())) != lower_prefix)
                continue;
            std::string rest = entry.substr(lower_prefix.size());
            // Nothing may land outside the destination.
            if (!is_contained_path(rest))
                continue;
            unz64_file_pos position {};
            if (unzGetFilePos64(archive.get(), &position) == UNZ_OK)
                rests.emplace(from_code_page_866(rest), entry_of(info, position));
        }
        if (rests.empty())
            return 0;

        if (to.back() != L'/' && to.back() != L'\\')
            to += L'/';
        const std::string base = native_path(to);
        long written = 0;
        for (const auto& [rest, found] : rests) {
            const std::string target = base + native_path(rest);
            if (!make_folders(base, target))
                continue;
            if (rest.back() == L'/') {
                ++written;
                continue;
            }
            bool taken = false;
            std::shared_ptr<Stream> entry;
            depot::DirectoryEntry place = found;
            if (unzGoToFilePos64(archive.get(), &place.place) == UNZ_OK)
                entry = stream_of_current(archive.get(), found, entry_url(joint_path(from, rest)), taken);
            if (taken) {
                // The stream holds the walk's handle now: the next entry takes another.
                archive.release();
                archive.reset(m_pool->take());
            }
            if (entry && write_stream_to_file(*entry, target))
                ++written;
            if (!archive)
                break;
        }
        return written;
    });
}

long depotModule::insert_file(const wchar_t*, const wchar_t*)
{
    return 0;
}

std::wstring depotModule::get_full_resourse_path(const wchar_t*)
{
    return {};
}

bool depotModule::srl_in_the_module(const char* reference)
{
    if (!reference || !*reference)
        return false;
    std::string folder(reference);
    if (std::size_t colon = folder.find(':'); colon != std::string::npos)
        folder[colon] = '/';
    else
        folder.insert(0, "x-kav-module/");
    folder += "/META-INF/manifest.xml";
    return open_stream(from_utf8(folder).c_str()) != nullptr;
}

void depotModule::clear_relations()
{
    m_relations.clear();
    m_relation_texts.clear();
}

const char** depotModule::get_relations(long kind)
{
    clear_relations();
    if (!m_metadata)
        return nullptr;
    const char** listed = m_metadata->get_relations(kind);
    if (!listed || !listed[0] || !*listed[0])
        return nullptr;
    for (const char** item = listed; *item && **item; ++item) {
        if (!srl_in_the_module(*item))
            m_relation_texts.emplace_back(*item);
    }
    for (const std::string& text : m_relation_texts)
        m_relations.push_back(text.c_str());
    m_relations.push_back(nullptr);
    return m_relations.data();
}

const wchar_t** depotModule::get_relationsW(long kind)
{
    return m_metadata ? m_metadata->get_relationsW(kind) : nullptr;
}

KAVModuleErrors depotModule::get_error_code() const
{
    return m_error;
}
