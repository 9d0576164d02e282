#include "storage/file/file_module.h"

#include "src/metadata.h"
#include "src/rtl/boundary.h"
#include "src/rtl/stream.h"
#include "src/rtl/trace.h"
#include "src/rtl/unicode.h"
#include "src/xml_metadata.h"
#include "storage/common/file_copy.h"
#include "storage/common/lom_record.h"
#include "storage/common/repository_path.h"
#include "storage/file/entry_path.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <vector>

using namespace kav;
using namespace kav::storage;
using kav::file::inside_path;
using kav::file::join;

namespace {

bool is_folder(const std::wstring& path)
{
    struct stat status {};
    return !path.empty() && ::stat(native_path(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_regular_file(const std::wstring& path)
{
    struct stat status {};
    return ::stat(native_path(path).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool ends_with_separator(std::wstring_view path)
{
    return !path.empty() && (path.back() == L'/' || path.back() == L'\\');
}

/// Whether path, with every symbolic link in it followed, lies inside folder
/// (or is the folder). Folder modules come from unpacked archives and
/// checkouts, which keep links: one that leads out of the module folder would
/// hand its reader (a page, which may send it on) any file of the user, and a
/// writer a place outside. A path that does not exist yet counts by the
/// folders above it that do; a link that leads nowhere leads out. A path that
/// leads out is traced.
bool leads_inside(const std::wstring& folder, const std::wstring& path)
{
    std::error_code error;
    const std::filesystem::path root = std::filesystem::canonical(native_path(folder), error);
    if (error)
        return false;
    const std::filesystem::path target(native_path(path));
    bool inside = false;
    const std::filesystem::file_status own = std::filesystem::symlink_status(target, error);
    if (!std::filesystem::is_symlink(own) || std::filesystem::exists(target, error)) {
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, error);
        inside = !error && std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end()).first == root.end();
    }
    if (!inside)
        kav::tracef("file: %s leads outside its module folder %s; refused\n", target.c_str(), root.c_str());
    return inside;
}

/// Adds the items below folder (on disk at path) to items, each folder as
/// name/sub/ before its own items, each file as name/file. Linked folders are
/// neither listed nor walked, so a link back up cannot make the walk endless;
/// only folders and regular files count.
void list_folder(const std::filesystem::path& path, const std::wstring& name, std::vector<std::wstring>& items)
{
    std::error_code error;
    std::filesystem::directory_iterator walk(path, error);
    if (error)
        return;
    for (const std::filesystem::directory_entry& item : walk) {
        const std::wstring item_name = from_utf8(item.path().filename().string());
        std::filesystem::file_status own = item.symlink_status(error);
        if (error)
            continue;
        if (std::filesystem::is_directory(own)) {
            items.push_back(name + L'/' + item_name + L'/');
            list_folder(item.path(), name + L'/' + item_name, items);
        } else if (std::filesystem::is_regular_file(item.status(error)) && !error) {
            items.push_back(name + L'/' + item_name);
        }
    }
}

}

fileModule::fileModule(const wchar_t* folder)
    : m_folder(folder ? folder : L"")
{
    init();
    initialize();
}

fileModule::~fileModule() = default;

void fileModule::init()
{
    if (!is_folder(m_folder))
        return;
    std::shared_ptr<Stream> record = open_metadata();
    if (!record)
        return;
    m_metadata = std::shared_ptr<KAVMetaData>(new XMLMetaData(record));
}

KAVModuleStat fileModule::get_status() const
{
    return KAVModuleStat {};
}

Identifier fileModule::get_identifier(long) const
{
    return m_metadata ? m_metadata->get_id() : Identifier {};
}

std::shared_ptr<Stream> fileModule::open_metadata()
{
    return guarded(std::shared_ptr<Stream>(), [&] { return open_lom_record(*this); });
}

std::shared_ptr<Stream> fileModule::open_tech_data()
{
    return open_stream(L"META-INF/tech-data.xml");
}

std::shared_ptr<Stream> fileModule::open_stream(const wchar_t* path)
{
    return guarded(std::shared_ptr<Stream>(), [&]() -> std::shared_ptr<Stream> {
        if (!path || !*path)
            return nullptr;
        std::optional<std::wstring> inside = inside_path(path);
        if (!inside)
            return nullptr;
        const std::wstring file = join(m_folder, *inside);
        if (!is_regular_file(file) && !is_folder(file))
            return nullptr;
        if (!leads_inside(m_folder, file))
            return nullptr;
        // Only regular files: opening a pipe or a device would wait for a
        // writer or read without end.
        if (is_regular_file(file)) {
            if (std::shared_ptr<Stream> stream = create_file_stream(native_path(file), true))
                return stream;
        }
        // A folder asked for as one answers with no bytes.
        if (ends_with_separator(path) && is_folder(file))
            return create_memory_stream(0);
        return nullptr;
    });
}

std::shared_ptr<KAVMetaData> fileModule::metadata()
{
    return m_metadata;
}

long fileModule::extract(const wchar_t* source, const wchar_t* destination)
{
    return guarded(0L, [&]() -> long {
        if (!source || !*source || !destination || !*destination)
            return 0;
        const std::wstring from(source);
        std::wstring to(destination);
        // Either separator at the end asks for a folder.
        if (!ends_with_separator(from)) {
            if (std::shared_ptr<Stream> file = open_stream(source))
                return write_stream_to_file(*file, native_path(to)) ? 1 : 0;
        }

        std::wstring name = from;
        if (ends_with_separator(name))
            name.pop_back();
        std::optional<std::wstring> inside = inside_path(name);
        if (!inside)
            return 0;
        const std::wstring folder = join(m_folder, *inside);
        std::vector<std::wstring> items;
        if (is_folder(folder) && leads_inside(m_folder, folder))
            list_folder(native_path(folder), name, items);
        if (items.empty())
            return 0;

        if (!ends_with_separator(to))
            to += L'/';
        long written = 0;
        for (const std::wstring& item : items) {
            const std::wstring rest = item.substr(from.size());
            if (rest.back() == L'/')
                written += ::mkdir(native_path(to + rest).c_str(), 0777) == 0 || is_folder(to + rest) ? 1 : 0;
            else
                written += extract((from + rest).c_str(), (to + rest).c_str());
        }
        return written;
    });
}

long fileModule::insert_file(const wchar_t* file, const wchar_t* path)
{
    return guarded(0L, [&]() -> long {
        if (!file || !*file || !path || !*path)
            return 0;
        const std::string source_path = native_path(file);
        std::shared_ptr<Stream> source = create_file_stream(source_path, true);
        if (!source)
            return 0;
        const std::wstring destination = get_full_resourse_path(path);
        if (destination.empty())
            return 0;
        const std::string target = native_path(destination);
        // Opening the file itself as its destination would empty it.
        std::error_code error;
        if (std::filesystem::equivalent(source_path, target, error))
            return 1;
        return write_stream_to_file(*source, target) ? 1 : 0;
    });
}

std::wstring fileModule::get_full_resourse_path(const wchar_t* path)
{
    return guarded(std::wstring(), [&]() -> std::wstring {
        if (!path || !*path)
            return m_folder;
        std::optional<std::wstring> inside = inside_path(path);
        if (!inside)
            return {};
        std::wstring full = join(m_folder, *inside);
        if (!leads_inside(m_folder, full))
            return {};
        return full;
    });
}

const char** fileModule::get_relations(long kind)
{
    return m_metadata ? m_metadata->get_relations(kind) : nullptr;
}

const wchar_t** fileModule::get_relationsW(long kind)
{
    return m_metadata ? m_metadata->get_relationsW(kind) : nullptr;
}

KAVModuleErrors fileModule::get_error_code() const
{
    return module_no_error;
}
