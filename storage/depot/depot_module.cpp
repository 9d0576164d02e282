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
#include <set>
#include <sys/stat.h>

using namespace kav;
using namespace kav::storage;

namespace {

std::string ascii_lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

/// Orders texts by their UTF-16 code units.
struct Utf16Order {
    bool operator()(const std::wstring& a, const std::wstring& b) const { return to_utf16(a) < to_utf16(b); }
};

/// Closes a minizip handle on every way out.
struct ArchiveCloser {
    void operator()(void* archive) const { unzClose(archive); }
};
using ArchiveHolder = std::unique_ptr<void, ArchiveCloser>;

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

depotModule::~depotModule()
{
    if (m_archive)
        unzClose(m_archive);
}

void depotModule::init()
{
    m_package = depot::Package::open(native_path(m_wide_path.empty() ? from_utf8(m_path) : m_wide_path));
    if (!m_package)
        return;
    m_archive = m_package->open_archive();
    m_url = L"kav-module://";
    if (!m_archive) {
        m_error = module_not_a_zip;
        return;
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
    build_offset_index();
}

bool depotModule::build_offset_index()
{
    int status = unzGoToFirstFile(m_archive);
    char name[620];
    while (status == UNZ_OK) {
        unz_file_info64 info {};
        if (unzGetCurrentFileInfo64(m_archive, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK)
            return false;
        if (name[0] == '\0')
            return true;
        unz64_file_pos position {};
        // A name cut to the buffer would stand for another entry. Such long
        // names stay out of the index (and minizip's own search does not take
        // names of 256 bytes or more).
        if (info.size_filename < sizeof(name) && unzGetFilePos64(m_archive, &position) == UNZ_OK) {
            std::string key = ascii_lower(name);
            m_entry_index.emplace(key, position);
            if (key.find('\\') != std::string::npos) {
                std::replace(key.begin(), key.end(), '\\', '/');
                m_entry_index.emplace(key, position);
            }
        }
        status = unzGoToNextFile(m_archive);
    }
    return status == UNZ_END_OF_LIST_OF_FILE;
}

unzFile depotModule::open_archive() const
{
    return m_package ? m_package->open_archive() : nullptr;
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
        std::wstring normal = normalise_entry_path(path);
        std::optional<std::string> name = to_code_page_866(normal);
        if (!name)
            return nullptr;
        ArchiveHolder archive(open_archive());
        if (!archive)
            return nullptr;
        std::string key = ascii_lower(*name);
        bool located = false;
        if (auto known = m_entry_index.find(key); known != m_entry_index.end()) {
            located = unzGoToFilePos64(archive.get(), &known->second) == UNZ_OK;
        } else {
            located = unzLocateFile(archive.get(), name->c_str(), 2) == UNZ_OK;
            if (!located) {
                std::string backslashed = *name;
                std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
                located = unzLocateFile(archive.get(), backslashed.c_str(), 2) == UNZ_OK;
            }
        }
        if (!located || unzOpenCurrentFile(archive.get()) != UNZ_OK)
            return nullptr;
        unz64_file_pos position {};
        if (unzGetFilePos64(archive.get(), &position) == UNZ_OK && position.pos_in_zip_directory != 0)
            m_entry_index[key] = position;
        std::wstring stream_name = m_url + L'/' + normal;
        // The stream takes the handle over once it exists.
        std::unique_ptr<depotStream> stream(new depotStream(archive.get(), std::move(stream_name)));
        archive.release();
        return stream;
    });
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

        std::set<std::wstring, Utf16Order> rests;
        {
            ArchiveHolder archive(open_archive());
            if (!archive)
                return 0;
            std::vector<char> name(65536);
            for (int status = unzGoToFirstFile(archive.get()); status == UNZ_OK;
                 status = unzGoToNextFile(archive.get())) {
                unz_file_info64 info {};
                if (unzGetCurrentFileInfo64(archive.get(), &info, name.data(), static_cast<uLong>(name.size()),
                        nullptr, 0, nullptr, 0)
                    != UNZ_OK)
                    break;
                std::string entry(name.data());
                if (entry.size() <= lower_prefix.size()
                    || ascii_lower(entry.substr(0, lower_prefix.size())) != lower_prefix)
                    continue;
                std::string rest = entry.substr(lower_prefix.size());
                // Nothing may land outside the destination.
                if (!is_contained_path(rest))
                    continue;
                rests.insert(from_code_page_866(rest));
            }
        }
        if (rests.empty())
            return 0;

        if (to.back() != L'/' && to.back() != L'\\')
            to += L'/';
        const std::wstring joint = from.back() == L'/' ? from : from + L'/';
        for (const std::wstring& rest : rests) {
            if (rest.back() == L'/')
                ::mkdir(native_path(to + rest).c_str(), 0777);
            else
                extract((joint + rest).c_str(), (to + rest).c_str());
        }
        return static_cast<long>(rests.size());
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
