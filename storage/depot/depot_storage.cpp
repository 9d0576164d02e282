/*
 * Keeps packages as files below one root folder and finds them again by identifier. Paths are
 * built from m_root and the identifier's two parts, and an empty path tells the callers that an
 * identifier names no file. An import first puts the package in place and only then touches the
 * kept modules, the search record and the alias files, so a failed copy changes none of these. A
 * deletion works the other way round: it takes the metadata from the package first, because the
 * aliases to remove are known only from there. Searches are objects handed out as untyped pointers
 * between open_find and close_find.
 */
#include "storage/depot/depot_storage.h"

#include "src/metadata.h"
#include "src/rtl/boundary.h"
#include "src/rtl/stream.h"
#include "src/rtl/trace.h"
#include "src/rtl/unicode.h"
#include "src/xml_document.h"
#include "storage/common/repository_path.h"
#include "storage/common/repository_root.h"
#include "storage/depot/depot_module.h"
#include "storage/depot/depot_search.h"
#include "storage/depot/package.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace kav;
using namespace kav::storage;

namespace {

// The empty path is ruled out first because get_file_name uses it to say that an identifier names
// nothing. Since stat follows links, a link to a regular file counts as a file; folders, missing
// files and files that cannot be examined all give false.
bool is_file(const std::wstring& path)
{
    struct stat status {};
    return !path.empty() && ::stat(native_path(path).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Cuts blanks at both ends only. The carriage return belongs to the set because first_line stops
// at '\n' alone, so a line ending in "\r\n" still carries one. For "  a:b\r", first is 2 and last
// is 4, and the three characters from 2 on are kept.
std::wstring trimmed(std::wstring text)
{
    const wchar_t* blanks = L" \t\r\n\v\f";
    std::size_t first = text.find_first_not_of(blanks);
    // Text made of blanks alone has no first character to keep; without this return the position
    // below would be npos.
    if (first == std::wstring::npos)
        return {};
    std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

/// The first line of a text file, at most 1023 characters.
std::wstring first_line(const std::string& path)
{
    // The pointer closes the file on every way out, and its closing function is not called for a
    // null file.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"), std::fclose);
    if (!file)
        return {};
    std::string line;
    // The length is tested before a byte is taken, so the limit counts bytes before decoding. The
    // variable c is an int so that EOF stays distinct from the byte 0xFF.
    for (int c; line.size() < 1023 && (c = std::fgetc(file.get())) != EOF && c != '\n';)
        line += static_cast<char>(c);
    return from_utf8(line);
}

/// Writes text as the whole content of a file; a file that cannot be
/// written completely is removed.
bool write_text_file(const std::string& path, const std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    // A buffered write can fail as late as the flush or the close, so all three results count. The
    // calls stand left of && because they must run even after an earlier failure; otherwise the
    // file would stay open.
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = std::fflush(file) == 0 && written;
    written = std::fclose(file) == 0 && written;
    if (!written)
        std::remove(path.c_str());
    return written;
}

/// A fresh file beside path for writing its new content; -1 when none can be made.
int create_beside(const std::string& path, std::string& made)
{
    // Shared by every storage in the process, hence atomic. Together with the process id in the
    // name it keeps simultaneous writers from choosing the same file.
    static std::atomic<unsigned> s_serial { 0 };
    std::size_t slash = path.find_last_of('/');
    // The slash stays with the folder, so the new file lies in the same folder as path and a later
    // rename stays within one file system. For "/r/db/c/e.zip", process 41 and serial 0 the name
    // made is "/r/db/c/.e.zip.41-0.part".
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Not std::to_string: it would give the plug-in a unique symbol, which keeps it loaded.
        char tag[48];
        std::snprintf(tag, sizeof(tag), ".%ld-%u.part", static_cast<long>(::getpid()), s_serial++);
        made = folder + '.' + name + tag;
        // O_EXCL refuses a name that exists, so a file left by another writer is never written
        // into. Only that refusal is worth another serial number; any other error would come back
        // and ends the loop at once.
        int descriptor = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    return -1;
}

/// The identifier text in the narrow form, cut to fit length bytes with its
/// terminator (never inside a UTF-8 sequence).
void write_identifier(const Identifier& id, char* out, long length)
{
    // Even the terminator needs a byte, so a length of zero or less leaves out untouched.
    if (!out || length <= 0)
        return;
    std::string text = to_utf8(id.catalog) + ':' + to_utf8(id.entry);
    // One byte is set aside for the terminator. With length 6 and the six bytes of "ab:cé", count
    // starts at 5, where text[5] is the second byte of "é"; the loop steps back to 4 and the
    // result is "ab:c".
    std::size_t count = std::min<std::size_t>(text.size(), static_cast<std::size_t>(length - 1));
    // The test against text.size() covers a text that fits whole: there is no cut then, and
    // text[count] would lie behind the last byte.
    while (count > 0 && count < text.size() && (static_cast<unsigned char>(text[count]) & 0xC0) == 0x80)
        --count;
    std::copy_n(text.data(), count, out);
    out[count] = '\0';
}

}

depotStorage::depotStorage()
{
    initialize();
}

depotStorage::~depotStorage() = default;

void depotStorage::initialize()
{
    m_root = find_repository_root(depot_root_key, true);
}

// Catalog "c" and entry "e" give "db/c/e.zip" below the root. The "file" catalog is answered
// before the plain name test, since its entry is a path and not a name in the repository.
// put_module and del_module therefore test is_plain_name themselves before they write or remove
// what this path names.
std::wstring depotStorage::get_file_name(const Identifier* id) const
{
    if (!id)
        return {};
    if (id->catalog == file_catalog)
        return file_catalog_path(id->entry);
    if (!is_plain_name(*id))
        return {};
    return below(m_root, L"db/" + id->catalog + L'/' + id->entry + L".zip");
}

// An alias file holds one of two things. Text without a colon is handed back as a path as it
// stands; text with one is an identifier, so "c:d" leads to "db/c/d.zip". That identifier goes to
// get_file_name and not back into this method, so aliases are followed for one step and cannot run
// in a circle. The package may be gone by now, which is why callers test the path with is_file.
std::wstring depotStorage::get_file_name_in_alies(const Identifier* id) const
{
    if (!id || !is_plain_name(*id))
        return {};
    std::wstring text = trimmed(first_line(native_path(below(m_root, L"alies/" + id->catalog + L'-' + id->entry))));
    if (text.empty())
        return {};
    if (text.find(L':') == std::wstring::npos)
        return text;
    Identifier target = split_identifier(text);
    if (!is_plain_name(target))
        return {};
    return get_file_name(&target);
}

long depotStorage::check_filesystem(const Identifier* id) const
{
    std::string package = native_path(get_file_name(id));
    std::error_code error;
    std::filesystem::path folder = std::filesystem::absolute(std::filesystem::path(package).parent_path(), error);
    if (error)
        return -1;
    if (std::filesystem::is_directory(folder, error))
        return 0;
    // mkdir makes one level only. The catalog folder can be created this way, but when the "db"
    // folder above it is missing the answer is -1.
    return ::mkdir(folder.c_str(), 0777) == 0 ? 0 : -1;
}

bool depotStorage::store_package(const depot::Package& package, const std::wstring& destination) const
{
    const std::string target = native_path(destination);
    std::string part;
    int output = create_beside(target, part);
    if (output < 0)
        return false;
    bool copied = package.write_to(output);
    // close must run whether or not the copy succeeded, so it stands left of &&. A write error
    // reported only at closing also keeps the old package in place.
    copied = ::close(output) == 0 && copied;
    // The stored package is replaced only by a complete copy.
    copied = copied && ::rename(part.c_str(), target.c_str()) == 0;
    // After a successful rename the part file no longer exists under its own name, so only the
    // failing paths have something to remove.
    if (!copied)
        ::unlink(part.c_str());
    return copied;
}

// Gives the raw text, where get_file_name_in_alies gives the path it leads to, so it can be
// compared with an identifier's text. The name is not checked here: callers test is_plain_name
// first.
std::wstring depotStorage::alias_target(const Identifier& id) const
{
    return trimmed(first_line(native_path(below(m_root, L"alies/" + id.catalog + L'-' + id.entry))));
}

void depotStorage::create_alias(KAVMetaData* metadata) const
{
    if (!metadata)
        return;
    const Identifier main = metadata->get_id();
    const Identifier* all = metadata->get_all_id();
    ::mkdir(native_path(below(m_root, L"alies")).c_str(), 0777);
    const std::wstring text = main.text();
    // The list has no count; the first empty identifier ends it. A null list is passed over as
    // well.
    for (const Identifier* id = all; id && !id->empty(); ++id) {
        // The main identifier names the package file itself and needs no alias.
        if (*id == main || !is_plain_name(*id))
            continue;
        // Another module's identifier stays that module's: its own package, or
        // an alias naming another module that is still stored.
        const std::wstring owner = alias_target(*id);
        // Say the alias file of "a:b" holds "c:d" while "e:f" is being imported and lists "a:b"
        // too. As long as the package of "c:d" is there, the alias stays; once that is gone, the
        // file is overwritten with "e:f". An alias that already names the module being imported is
        // simply written again.
        const bool stored_elsewhere = is_file(get_file_name(id))
            || (!owner.empty() && owner != text && is_file(get_file_name_in_alies(id)));
        if (stored_elsewhere) {
            tracef("depot: %s keeps naming another module; %s does not take it over", to_utf8(id->text()).c_str(),
                to_utf8(text).c_str());
            continue;
        }
        write_text_file(native_path(below(m_root, L"alies/" + id->catalog + L'-' + id->entry)), to_utf8(text));
    }
}

void depotStorage::destroy_alias(KAVMetaData* metadata) const
{
    if (!metadata)
        return;
    const std::wstring text = metadata->get_id().text();
    for (const Identifier* id = metadata->get_all_id(); id && !id->empty(); ++id) {
        // Only the aliases that name this module.
        if (is_plain_name(*id) && alias_target(*id) == text)
            ::unlink(native_path(below(m_root, L"alies/" + id->catalog + L'-' + id->entry)).c_str());
    }
}

std::wstring depotStorage::get_search_path() const
{
    // The result of mkdir is not looked at: it fails whenever the folder exists already, and a
    // folder that could not be made shows when a record in it is opened.
    std::wstring folder = below(m_root, L"search/");
    ::mkdir(native_path(folder).c_str(), 0777);
    return folder;
}

std::wstring depotStorage::get_search_file_name(const Identifier* id) const
{
    if (!id || !is_plain_name(*id))
        return {};
    return get_search_path() + id->catalog + L'-' + id->entry + L".xml";
}

// Opening with "wb" empties an older record at once, and a failure removes the file, so the record
// of a replaced package never stays behind. Nothing is reported to put_module, which goes on to
// the aliases either way.
void depotStorage::search_register(const Identifier* id, KAVModule& module)
{
    const std::wstring record = get_search_file_name(id);
    if (record.empty())
        return;
    const std::string path = native_path(record);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return;
    bool written = true;
    if (std::shared_ptr<Stream> metadata = module.open_metadata()) {
        // In blocks, and no more than a record may hold: the size a package's
        // directory claims is no measure to allocate by.
        std::vector<char> block(64 * 1024);
        std::uint64_t total = 0;
        while (written) {
            const std::uint64_t count = metadata->read(block.data(), block.size());
            if (count == 0)
                break;
            // The total is tested before the block is written, so the file never grows beyond the
            // limit. Going over it clears written, which leads to the removal below.
            total += count;
            if (total > max_xml_entry_size) {
                tracef("depot: the record of %s is larger than %llu bytes and is not written",
                    to_utf8(id->text()).c_str(), static_cast<unsigned long long>(max_xml_entry_size));
                written = false;
                break;
            }
            written = std::fwrite(block.data(), 1, count, file) == count;
        }
    }
    written = std::fflush(file) == 0 && written;
    written = std::fclose(file) == 0 && written;
    if (!written)
        std::remove(path.c_str());
}

void depotStorage::search_unregister(const Identifier* id) const
{
    if (std::wstring record = get_search_file_name(id); !record.empty())
        ::unlink(native_path(record).c_str());
}

std::shared_ptr<KAVModule> depotStorage::open_module(const Identifier* id)
{
    // The first argument of guarded is the answer for a failure inside the lambda; the other
    // operations use it in the same way.
    return guarded(std::shared_ptr<KAVModule>(), [&]() -> std::shared_ptr<KAVModule> {
        if (!id)
            return nullptr;
        // The key is the identifier asked for and not the one the package carries, so a module
        // reached by its main identifier and by an alias is remembered once for each.
        const std::wstring key = id->text();
        if (std::shared_ptr<KAVModule> known = m_modules.find(key))
            return known;
        std::wstring path = get_file_name(id);
        // A package stored under the identifier itself wins over an alias of the same name. A miss
        // is not remembered, so a package imported later is found by the next call.
        if (!is_file(path)) {
            path = get_file_name_in_alies(id);
            if (!is_file(path))
                return nullptr;
        }
        std::shared_ptr<KAVModule> module(new depotModule(path.c_str()));
        m_modules.remember(key, module);
        return module;
    });
}

long depotStorage::put_module(const char* package_path, char* out, long out_length)
{
    return guarded(-1L, [&]() -> long {
        if (!package_path)
            return -1;
        // The package is read once: through its open file, the module reads
        // its directory and record, and the copy is made from that same file
        // (in the kernel). That module writes the search record.
        std::shared_ptr<const depot::Package> bytes
            = depot::Package::open(native_path(from_utf8(package_path)), depot::Package::Holding::through_file);
        auto package = std::make_shared<depotModule>(bytes);
        const Identifier id = package->get_identifier(0);
        // An empty identifier means that the package could not be used; the module's own error
        // code says why, and -1 stands in when it recorded none.
        if (id.empty())
            return package->get_error_code() != module_no_error ? static_cast<long>(package->get_error_code()) : -1L;
        if (!is_plain_name(id))
            return -11;
        if (long prepared = check_filesystem(&id); prepared != 0)
            return prepared;
        // Everything above leaves the stored package as it was. The kept modules, record and
        // aliases are changed only after this copy stands in its final place.
        if (!store_package(*bytes, get_file_name(&id)))
            return -11;
        // Modules opened before hold the old package; the stored one is opened
        // from the repository when asked for.
        m_modules.forget(id.text(), id);
        search_register(&id, *package);
        write_identifier(id, out, out_length);
        // The temporary shared pointer lives until the end of the statement, so the raw pointer is
        // good for the whole call and no longer.
        create_alias(package->metadata().get());
        return 0;
    });
}

long depotStorage::put_module(std::shared_ptr<Stream>)
{
    return -2;
}

long depotStorage::del_module(const wchar_t* text)
{
    return guarded(-1L, [&]() -> long {
        if (!text || !*text)
            return -1;
        const Identifier id = split_identifier(text);
        // Only names of this repository are deleted, never a path given from outside.
        if (!is_plain_name(id))
            return -1;
        // Fetched before the package is removed, because destroy_alias needs the list of
        // identifiers afterwards. It stays empty when no module can be opened, and then no alias
        // is removed.
        std::shared_ptr<KAVMetaData> metadata;
        if (std::shared_ptr<KAVModule> module = open_module(&id))
            metadata = module->metadata();
        // A package that stays (a repository that cannot be written) is a
        // failure: its aliases and search record stay with it.
        const std::string package = native_path(get_file_name(&id));
        // A package that is already missing is no failure: the search record and the remembered
        // module are still cleared away.
        if (::unlink(package.c_str()) != 0 && errno != ENOENT) {
            kav::tracef("depot: %s cannot be deleted: %s\n", package.c_str(), std::strerror(errno));
            return -1;
        }
        destroy_alias(metadata.get());
        m_modules.forget(text, id);
        search_unregister(&id);
        return 0;
    });
}

long depotStorage::del_module(const char* text)
{
    return guarded(-1L, [&]() -> long {
        if (!text)
            return -1;
        return del_module(from_utf8(text).c_str());
    });
}

// Looks for the package file alone and does not consult aliases, so an identifier that open_module
// resolves through an alias can still give -2 here.
long depotStorage::check_module_status(const char* text)
{
    return guarded(-2L, [&]() -> long {
        if (!text)
            return -2;
        const Identifier id = split_identifier(from_utf8(text));
        return is_file(get_file_name(&id)) ? 0 : -2;
    });
}

std::shared_ptr<EnumKAVModules> depotStorage::create_enum(std::shared_ptr<KAVMetaData>)
{
    return nullptr;
}

void* depotStorage::open_find(const wchar_t* query, long)
{
    return guarded<void*>(nullptr, [&]() -> void* {
        depot::SearchQuery built = depot::build_search_query(query);
        if (built.expression.empty())
            return nullptr;
        // The caller owns the search and has to give it to close_find, which is the only place
        // here that deletes one.
        return new depot::Search(std::move(built));
    });
}

void depotStorage::close_find(void* search)
{
    // The pointer must come from open_find, as the cast cannot check its type. Deleting null does
    // nothing, so the answer of a failed open_find may be passed too.
    delete static_cast<depot::Search*>(search);
}

const find_result* depotStorage::next_find(void* search)
{
    return guarded<const find_result*>(nullptr, [&]() -> const find_result* {
        return search ? static_cast<depot::Search*>(search)->next() : nullptr;
    });
}

// The folder is worked out from the root at the time of this call, so a root set after open_find
// is the one searched.
const find_result* depotStorage::first_find(void* search)
{
    return guarded<const find_result*>(nullptr, [&]() -> const find_result* {
        return search ? static_cast<depot::Search*>(search)->first(native_path(get_search_path())) : nullptr;
    });
}

void depotStorage::set_repository_base(const wchar_t* folder)
{
    m_root = folder ? folder : L"";
}
