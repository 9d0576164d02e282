#include "resmgr/tmp_storage.h"

#include "platform/win32/handles.h"
#include "platform/win32/synch.h"
#include "platform/win32/tempfile.h"
#include "src/interfaces/res_interfaces.h"
#include "src/rtl/rmfile.h"
#include "src/rtl/unicode.h"
#include "src/rtl/url.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <libxml/parser.h>

namespace res {

namespace {

constexpr char initial_index[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\r<kav_res>\r\n  <root count=\"0\"/>\r\n</kav_res>";
static_assert(sizeof(initial_index) - 1 == 82);

const xmlChar* x(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

/// What stands in place of each character that may not appear in a name.
struct CharacterName {
    wchar_t character;
    const wchar_t* name;
};
constexpr CharacterName character_names[] = {
    { L'[', L"lsq" }, { L']', L"rsq" }, { L'!', L"exclam" }, { L'?', L"ques" }, { L'=', L"eq" },
    { L'#', L"hash" }, { L'$', L"dlr" }, { L'"', L"quot" }, { L'%', L"pct" }, { L'&', L"amp" },
    { L'\'', L"apos" }, { L'(', L"lparen" }, { L')', L"rparen" }, { L'*', L"ast" }, { L'+', L"plus" },
    { L'-', L"hyph" }, { L';', L"semi" }, { L'>', L"qt" }, { L'<', L"lt" }, { L'^', L"crt" },
    { L'@', L"at" }, { L',', L"comma" }, { L'~', L"til" }, { L'{', L"lcb" }, { L'}', L"rcb" },
};

/// Whether a character may stay as it is in a path part. Each part becomes
/// the name of an index element after a leading '_', so it has to be an XML
/// name character (XML 1.0, fifth edition) in any but the first place. ':' is
/// left out, as it would start a namespace prefix (a ':' of the text has become
/// '/' before this anyway). A value that is no Unicode character is written as
/// U+FFFD, which a name may hold.
bool may_stay_in_name(wchar_t character)
{
    const auto c = static_cast<char32_t>(character);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return true;
    struct Range {
        char32_t first;
        char32_t last;
    };
    static constexpr Range name_characters[] = {
        { U'-', U'.' }, { U'0', U'9' }, { U'A', U'Z' }, { U'_', U'_' }, { U'a', U'z' },
        { 0xB7, 0xB7 }, { 0xC0, 0xD6 }, { 0xD8, 0xF6 }, { 0xF8, 0x37D }, { 0x37F, 0x1FFF },
        { 0x200C, 0x200D }, { 0x203F, 0x2040 }, { 0x2070, 0x218F }, { 0x2C00, 0x2FEF }, { 0x3001, 0xD7FF },
        { 0xF900, 0xFDCF }, { 0xFDF0, 0xFFFD }, { 0x10000, 0xEFFFF },
    };
    return std::any_of(std::begin(name_characters), std::end(name_characters),
        [c](const Range& range) { return c >= range.first && c <= range.last; });
}

/// What stands in a path part for a character that has no name of its own and
/// may not stay: its code in lower-case hexadecimal between two '-', as in
/// "-60-" for '`'. A '-' of the text always becomes "hyph", so no other
/// character leaves a '-' in a key: the form cannot be mistaken for plain text
/// or a character's name, and the same character always gives the same form.
std::wstring escaped(wchar_t character)
{
    static constexpr wchar_t digits[] = L"0123456789abcdef";
    auto code = static_cast<std::uint32_t>(character);
    std::wstring hex;
    do {
        hex.insert(hex.begin(), digits[code & 0xF]);
        code >>= 4;
    } while (code != 0);
    return L'-' + hex + L'-';
}

/// The text a key is made from: of a folder module only its last path part.
std::wstring key_source(const std::wstring& text)
{
    if (text.starts_with(L"kav-module://file:")) {
        if (auto bar = text.rfind(L'|'); bar != std::wstring::npos)
            return text.substr(bar + 1);
    }
    return text;
}

std::vector<std::string> segments(const std::string& key)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= key.size()) {
        std::size_t end = std::min(key.find('/', start), key.size());
        if (end > start)
            parts.push_back(key.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

/// Whether an element name (without its "_") may name a path below the folder.
bool is_safe_segment(const std::string& segment)
{
    return !segment.empty() && segment != "." && segment != ".." && segment.find('/') == std::string::npos
        && segment.find('\\') == std::string::npos;
}

long count_of(xmlNode* node)
{
    xmlChar* value = xmlGetProp(node, x("count"));
    if (!value)
        return 0;
    long count = std::strtol(reinterpret_cast<const char*>(value), nullptr, 10);
    xmlFree(value);
    return count;
}

void put_count(xmlNode* node, long count)
{
    char text[24];
    std::snprintf(text, sizeof(text), "%ld", count);
    xmlSetProp(node, x("count"), x(text));
}

xmlNode* child_named(xmlNode* parent, const std::string& name)
{
    for (xmlNode* child = parent ? parent->children : nullptr; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && xmlStrEqual(child->name, x(name.c_str())))
            return child;
    }
    return nullptr;
}

/// The entries that end at this element: its count less the counts of the
/// elements below it. A folder element with none is only the way to files
/// stored below it.
long own_count(xmlNode* node)
{
    long count = count_of(node);
    for (xmlNode* child = node->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            count -= count_of(child);
    }
    return count;
}

/// libxml2 indents nested elements two spaces a level, up to 30 levels.
constexpr int max_indent_levels = 30;

bool is_plain_value(const xmlChar* value)
{
    for (; *value; ++value) {
        if (*value < 0x20 || *value >= 0x7F || *value == '<' || *value == '>' || *value == '&' || *value == '"')
            return false;
    }
    return true;
}

/// Appends the element's text at that nesting level. The text of an element
/// with nothing below it is taken from the kept texts where one is kept, and
/// kept when it is written anew; the others are short and few, and are written
/// each time.
bool dump_element(const xmlNode* node, int level, std::string& out, TmpStorage::DumpCache& kept)
{
    if (!node->children) {
        if (auto found = kept.find(node); found != kept.end()) {
            out += found->second;
            return true;
        }
    }
    if (node->ns || node->nsDef)
        return false;
    const std::size_t start = out.size();
    const std::size_t indent = 2 * static_cast<std::size_t>(std::min(level, max_indent_levels));
    out.append(indent, ' ');
    out += '<';
    out += reinterpret_cast<const char*>(node->name);
    for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
        const xmlNode* value = attribute->children;
        if (attribute->ns || !value || value->next || value->type != XML_TEXT_NODE || !is_plain_value(value->content))
            return false;
        out += ' ';
        out += reinterpret_cast<const char*>(attribute->name);
        out += "=\"";
        out += reinterpret_cast<const char*>(value->content);
        out += '"';
    }
    if (!node->children) {
        out += "/>\n";
        kept.emplace(node, out.substr(start));
        return true;
    }
    out += ">\n";
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE || !dump_element(child, level + 1, out, kept))
            return false;
    }
    out.append(indent, ' ');
    out += "</";
    out += reinterpret_cast<const char*>(node->name);
    out += ">\n";
    return true;
}

/// The bytes of libxml2's formatted UTF-8 dump of an index made of elements
/// with plain attributes only, written without libxml2's output machinery,
/// which costs several times more; false for any other document.
bool dump_plain(const xmlDoc* document, std::string& out, TmpStorage::DumpCache& kept)
{
    out.clear();
    if (!document->version || !xmlStrEqual(document->version, x("1.0")) || document->standalone >= 0
        || document->intSubset || document->extSubset)
        return false;
    const xmlNode* top = nullptr;
    for (const xmlNode* child = document->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE || top)
            return false;
        top = child;
    }
    if (!top)
        return false;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    return dump_element(top, 0, out, kept);
}

/// Makes path a private folder of the user, or checks that it is one: no
/// symbolic link, owned by the user, no rights for others.
bool private_folder(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT || (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST))
            return false;
        if (::lstat(path.c_str(), &st) != 0)
            return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

bool pwrite_all(int fd, const char* data, std::size_t size)
{
    off_t offset = 0;
    while (size > 0) {
        ssize_t written = ::pwrite(fd, data, size, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        offset += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}

class TmpStorage::Lock {
public:
    explicit Lock(TmpStorage& storage)
        : m_storage(storage)
    {
        if (m_storage.m_lock_depth++ == 0 && m_storage.m_mutex)
            WaitForSingleObject(m_storage.m_mutex, INFINITE);
    }
    ~Lock()
    {
        if (--m_storage.m_lock_depth == 0 && m_storage.m_mutex)
            ReleaseMutex(m_storage.m_mutex);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    TmpStorage& m_storage;
};

TmpStorage::TmpStorage(const wchar_t* name)
    : m_name(name && *name ? name : L"kav_res_storage")
{
    std::replace(m_name.begin(), m_name.end(), L'/', L'_');
    std::replace(m_name.begin(), m_name.end(), L'\\', L'_');
    open_mutex();
    for (int retry = 0; !attach() && retry < 10; ++retry) {
        if (m_mutex)
            CloseHandle(m_mutex);
        m_name += L"_bis";
        open_mutex();
    }
}

TmpStorage::~TmpStorage()
{
    detach(false);
    if (m_mutex)
        CloseHandle(m_mutex);
}

void TmpStorage::open_mutex()
{
    m_mutex = CreateMutexW(nullptr, FALSE, (m_name + L"_guard").c_str());
}

bool TmpStorage::attach()
{
    // Without the guard the index cannot be shared safely.
    if (!m_mutex)
        return false;
    Lock lock(*this);
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH)
        return false;
    std::wstring folder(temp, length);
    if (folder.back() != L'/' && folder.back() != L'\\')
        folder += L'/';
    m_folder = folder + m_name;
    m_index_path = kav::to_utf8(m_folder) + "/kav_res.xml";
    if (!private_folder(kav::to_utf8(m_folder)))
        return false;

    read_index();
    if (!m_index) {
        replace_index_file(initial_index, sizeof(initial_index) - 1);
        read_index();
    }
    if (!m_index)
        return false;
    xmlNode* root = root_element();
    if (!root || !xmlHasProp(root, x("count"))) {
        m_index.reset();
        forget_document();
        return false;
    }
    set_count(root, count_of(root) + 1);
    write_index();
    return true;
}

namespace {

template <typename Stamp>
Stamp stamp_of(const struct stat& st)
{
    return { static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), st.st_mtim.tv_sec,
        st.st_mtim.tv_nsec, static_cast<std::int64_t>(st.st_size) };
}

}

void TmpStorage::read_index()
{
    m_index.reset();
    forget_document();
    m_index_time = {};
    int fd = ::open(m_index_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    std::string data;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        data.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < data.size()) {
            ssize_t count = ::read(fd, data.data() + got, data.size() - got);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            got += static_cast<std::size_t>(count);
        }
        data.resize(got);
    }
    ::close(fd);
    if (data.empty())
        return;
    xmlDoc* document = xmlReadMemory(data.data(), static_cast<int>(data.size()), "kav_res.xml", nullptr,
        XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!document)
        return;
    m_index.reset(document, xmlFreeDoc);
    forget_document();
    m_index_time = stamp_of<FileStamp>(st);
}

bool TmpStorage::replace_index_file(const char* data, std::size_t size)
{
    // The new index is written into a spare file beside it, which then trades
    // places with it: a writer that dies meanwhile leaves the index whole.
    // The spare is the previous index, written over the next time, so that no
    // write frees and allocates the file's blocks anew (which costs
    // milliseconds on a file system that discards freed blocks).
    const std::string& index = m_index_path;
    const std::string spare = index + ".spare";
    struct stat st {};
    std::string written_name = spare;
    int fd = -1;
    // While the index is still the file this object wrote last, no other
    // process has traded the files since, and the file that was the index
    // before is the spare, unless a failed write took its name away.
    if (m_spare_fd >= 0 && m_written_fd >= 0 && m_index_time == m_written && ::fstat(m_spare_fd, &st) == 0
        && S_ISREG(st.st_mode) && st.st_nlink > 0) {
        fd = m_spare_fd;
        m_spare_fd = -1;
    } else {
        if (m_spare_fd >= 0)
            ::close(m_spare_fd);
        m_spare_fd = -1;
        if (m_index_time != m_written)
            close_index_files();
        fd = ::open(spare.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        written_name = index + ".XXXXXX";
        fd = ::mkostemp(written_name.data(), O_CLOEXEC);
        if (fd < 0)
            return false;
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            ::unlink(written_name.c_str());
            return false;
        }
    }
    // Every version gets a later time than the one it replaces, so that the
    // time tells versions apart even within one tick of the file system's clock.
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t previous = m_index_time.seconds * 1'000'000'000 + m_index_time.nanoseconds;
    if (now.tv_sec * 1'000'000'000LL + now.tv_nsec <= previous) {
        now.tv_sec = static_cast<time_t>((previous + 1) / 1'000'000'000);
        now.tv_nsec = static_cast<long>((previous + 1) % 1'000'000'000);
    }
    const timespec times[2] = { now, now };
    const bool longer_before = written_name == spare && st.st_size > static_cast<off_t>(size);
    bool written = pwrite_all(fd, data, size) && (!longer_before || ::ftruncate(fd, static_cast<off_t>(size)) == 0)
        && ::futimens(fd, times) == 0;
    bool exchanged = false;
    if (written) {
        exchanged = written_name == spare
            && ::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, index.c_str(), RENAME_EXCHANGE) == 0;
        written = exchanged || ::rename(written_name.c_str(), index.c_str()) == 0;
    }
    if (!written) {
        ::close(fd);
        close_index_files();
        ::unlink(written_name.c_str());
        return false;
    }
    // The file written is the index now; after a trade, the one before is the spare.
    if (exchanged) {
        m_spare_fd = m_written_fd;
    } else if (m_written_fd >= 0) {
        ::close(m_written_fd);
    }
    m_written_fd = fd;
    // What a stat of the new index shows; should the file system round the
    // time, the next refresh reads the index once more.
    m_index_time = { static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), now.tv_sec,
        now.tv_nsec, static_cast<std::int64_t>(size) };
    m_written = m_index_time;
    return true;
}

void TmpStorage::close_index_files()
{
    for (int* fd : { &m_written_fd, &m_spare_fd }) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

bool TmpStorage::write_index()
{
    if (!m_index)
        return false;
    std::string plain;
    plain.reserve(m_dump_size + 4096);
    if (dump_plain(m_index.get(), plain, m_dumped)) {
        m_dump_size = plain.size();
        return replace_index_file(plain.data(), plain.size());
    }
    xmlChar* dump = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(m_index.get(), &dump, &size, "UTF-8", 1);
    if (!dump)
        return false;
    const bool written = replace_index_file(reinterpret_cast<const char*>(dump), static_cast<std::size_t>(size));
    xmlFree(dump);
    return written;
}

void TmpStorage::refresh()
{
    // The file's identity, its modification time with nanoseconds and its
    // size: another process's write within the same clock tick must not go
    // unseen.
    struct stat st {};
    FileStamp now;
    if (::stat(m_index_path.c_str(), &st) == 0)
        now = stamp_of<FileStamp>(st);
    if (now != m_index_time)
        read_index();
}

xmlNode* TmpStorage::root_element() const
{
    if (!m_index)
        return nullptr;
    xmlNode* top = xmlDocGetRootElement(m_index.get());
    if (!top || !xmlStrEqual(top->name, x("kav_res")))
        return nullptr;
    return child_named(top, "root");
}

xmlNode* TmpStorage::element_of(const std::string& key)
{
    xmlNode* node = root_element();
    const std::vector<std::string> parts = segments(key);
    if (parts.empty())
        return nullptr;
    for (const std::string& segment : parts) {
        node = child_element(node, "_" + segment);
        if (!node)
            return nullptr;
    }
    return node;
}

xmlNode* TmpStorage::child_element(xmlNode* parent, const std::string& name)
{
    auto known = m_children.find(parent);
    if (known == m_children.end()) {
        // A folder may hold thousands of stored files: its children are
        // looked up by name, not walked for every path below it.
        known = m_children.emplace(parent, std::unordered_map<std::string, xmlNode*>()).first;
        for (xmlNode* child = parent ? parent->children : nullptr; child; child = child->next) {
            if (child->type == XML_ELEMENT_NODE)
                known->second.emplace(reinterpret_cast<const char*>(child->name), child);
        }
    }
    auto found = known->second.find(name);
    return found == known->second.end() ? nullptr : found->second;
}

void TmpStorage::forget_children(xmlNode* node)
{
    if (xmlNode* parent = node->parent) {
        if (auto known = m_children.find(parent); known != m_children.end())
            known->second.erase(reinterpret_cast<const char*>(node->name));
        changed(parent);
    }
    std::vector<xmlNode*> pending { node };
    while (!pending.empty()) {
        xmlNode* current = pending.back();
        pending.pop_back();
        m_children.erase(current);
        m_dumped.erase(current);
        for (xmlNode* child = current->children; child; child = child->next) {
            if (child->type == XML_ELEMENT_NODE)
                pending.push_back(child);
        }
    }
}

void TmpStorage::set_count(xmlNode* node, long count)
{
    put_count(node, count);
    changed(node);
}

void TmpStorage::changed(const xmlNode* node)
{
    for (; node && node->type == XML_ELEMENT_NODE; node = node->parent)
        m_dumped.erase(node);
}

void TmpStorage::forget_document()
{
    m_children.clear();
    m_dumped.clear();
}

std::string TmpStorage::key_text(const std::wstring& text)
{
    const kav::url u(key_source(text).c_str(), nullptr);
    std::wstring key = u.authority() + u.path();
    for (wchar_t& c : key) {
        if (c == L':' || c == L'\\')
            c = L'/';
        else if (c == L'|')
            c = L'_';
        else if (c == L' ')
            c = L'.';
    }
    std::wstring named;
    for (wchar_t c : key) {
        auto found = std::find_if(std::begin(character_names), std::end(character_names),
            [c](const CharacterName& n) { return n.character == c; });
        if (found != std::end(character_names))
            named += found->name;
        else if (c == L'/' || may_stay_in_name(c))
            named += c;
        else
            named += escaped(c);
    }
    // "." and ".." segments would lead out of the folder: they are dropped.
    std::wstring safe;
    std::size_t start = 0;
    while (start <= named.size()) {
        std::size_t end = std::min(named.find(L'/', start), named.size());
        std::wstring part = named.substr(start, end - start);
        if (part != L"." && part != L"..") {
            safe += part;
            if (end < named.size())
                safe += L'/';
        }
        start = end + 1;
    }
    return kav::to_utf8(safe);
}

LONG TmpStorage::add(const wchar_t* text)
{
    if (!m_index || !text || !*text)
        return 0;
    const std::wstring t(text);
    const std::string k = key_text(t);
    for (const std::string& known : { k, k + "/" }) {
        if (auto found = m_entries.find(known); found != m_entries.end()) {
            ++found->second.references;
            return found->second.key;
        }
    }
    Lock lock(*this);
    const kav::url source(key_source(t).c_str(), nullptr);
    if (source.scheme() == L"file") {
        return enter(k, source.authority() + source.path(), t, false);
    }
    refresh();
    xmlNode* node = root_element();
    const std::vector<std::string> parts = segments(k);
    if (!node || parts.empty())
        return 0;
    const bool folder_key = k.ends_with('/');
    std::wstring disk = m_folder;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        disk += L'/' + kav::from_utf8(parts[i]);
        xmlNode* child = child_element(node, "_" + parts[i]);
        if (!child) {
            const std::string path = kav::to_utf8(disk);
            if (i + 1 == parts.size() && !folder_key) {
                int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (fd >= 0)
                    ::close(fd);
            } else {
                ::mkdir(path.c_str(), 0700);
            }
            child = xmlNewChild(node, nullptr, x(("_" + parts[i]).c_str()), nullptr);
            if (auto known = m_children.find(node); known != m_children.end())
                known->second.emplace("_" + parts[i], child);
            set_count(child, 0);
        }
        node = child;
        set_count(node, count_of(node) + 1);
    }
    write_index();
    return enter(k, disk, t, true);
}

bool TmpStorage::contains(const wchar_t* text)
{
    if (!m_index || !text || !*text)
        return false;
    const std::wstring t(text);
    const std::string k = key_text(t);
    if (m_entries.contains(k) || m_entries.contains(k + "/"))
        return true;
    // Files named by "file" URLs are never stored, so no element stands for them.
    if (kav::url(key_source(t).c_str(), nullptr).scheme() == L"file")
        return false;
    Lock lock(*this);
    refresh();
    xmlNode* element = element_of(k);
    if (!element || own_count(element) <= 0)
        return false;
    xmlNode* root = root_element();
    for (xmlNode* node = element; node && node != root; node = node->parent)
        set_count(node, count_of(node) + 1);
    write_index();
    std::string path = k;
    if (path.ends_with('/'))
        path.pop_back();
    enter(k, m_folder + L'/' + kav::from_utf8(path), t, true);
    return true;
}

bool TmpStorage::drop_from_index(const std::string& key)
{
    xmlNode* element = element_of(key);
    if (!element)
        return false;
    xmlNode* root = root_element();
    xmlNode* top = nullptr;
    for (xmlNode* node = element; node && node != root; node = node->parent) {
        const long count = count_of(node) - 1;
        set_count(node, count);
        if (count <= 0)
            top = node;
    }
    if (!top)
        return true;
    // A folder above that is still stored whole keeps everything below it on disk.
    bool kept = false;
    for (xmlNode* node = top->parent; node && node != root; node = node->parent)
        kept = kept || own_count(node) > 0;
    std::string path;
    bool safe = true;
    for (xmlNode* node = top; node && node != root; node = node->parent) {
        const std::string name = reinterpret_cast<const char*>(node->name);
        const std::string segment = name.starts_with('_') ? name.substr(1) : name;
        safe = safe && is_safe_segment(segment);
        path = path.empty() ? segment : segment + "/" + path;
    }
    if (safe && !kept)
        kav::rmfile(kav::to_utf8(m_folder) + "/" + path);
    forget_children(top);
    xmlUnlinkNode(top);
    xmlFreeNode(top);
    return true;
}

bool TmpStorage::drop_all()
{
    bool changed = false;
    for (const auto& [text, entry] : m_entries) {
        if (entry.on_disk)
            changed = drop_from_index(text) || changed;
    }
    m_entries.clear();
    m_keys.clear();
    return changed;
}

void TmpStorage::remove(LONG key)
{
    auto indexed = m_keys.find(key);
    if (indexed == m_keys.end())
        return;
    auto entry = indexed->second;
    if (--entry->second.references > 0)
        return;
    if (entry->second.on_disk) {
        Lock lock(*this);
        refresh();
        if (drop_from_index(entry->first))
            write_index();
    }
    m_keys.erase(indexed);
    m_entries.erase(entry);
}

void TmpStorage::clear()
{
    const bool on_disk = std::any_of(m_entries.begin(), m_entries.end(), [](const auto& e) { return e.second.on_disk; });
    if (!on_disk) {
        m_entries.clear();
        m_keys.clear();
        return;
    }
    Lock lock(*this);
    refresh();
    if (drop_all())
        write_index();
}

const wchar_t* TmpStorage::path_of(LONG key) const
{
    auto indexed = m_keys.find(key);
    return indexed == m_keys.end() ? nullptr : indexed->second->second.path.c_str();
}

LONG TmpStorage::enter(const std::string& k, std::wstring path, const std::wstring& text, bool on_disk)
{
    const LONG key = m_next_key++;
    auto entry = m_entries.insert_or_assign(k, Entry { key, 1, std::move(path), text, on_disk }).first;
    m_keys[key] = entry;
    return key;
}

void TmpStorage::detach(bool force)
{
    Lock lock(*this);
    if (m_index) {
        refresh();
        // The entries and the attachment go in one write.
        bool changed = drop_all();
        if (xmlNode* root = root_element()) {
            const long count = count_of(root);
            if (count <= 1 || force) {
                kav::_wrmfile(m_folder);
                changed = false;
            } else {
                set_count(root, count - 1);
                changed = true;
            }
        }
        if (changed)
            write_index();
    }
    m_entries.clear();
    m_keys.clear();
    m_index.reset();
    forget_document();
    close_index_files();
}

TmpStorage::Copy TmpStorage::copy_into(resIResource& resource, const std::wstring& path, std::uint64_t limit)
{
    const std::string file = kav::to_utf8(path);
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return Copy::failed;
        ::close(fd);
        return Copy::done;
    }
    // Emptied only when it holds something: a file system may flush a file
    // that was cut to nothing when it is closed, and the file is new as a rule.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_size > 0 && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return Copy::failed;
    }
    Copy result = Copy::done;
    char block[4096];
    std::uint64_t total = 0;
    for (LONG count; (count = resource.read(block, sizeof(block))) > 0;) {
        // Counted before the block is written, so nothing past the limit reaches the disk.
        if (static_cast<std::uint64_t>(count) > limit - total) {
            result = ::ftruncate(fd, 0) == 0 ? Copy::too_large : Copy::failed;
            break;
        }
        total += static_cast<std::uint64_t>(count);
        // A copy cut short (a full disk) is no copy.
        if (!write_all(fd, block, static_cast<std::size_t>(count))) {
            result = Copy::failed;
            break;
        }
    }
    ::close(fd);
    return result;
}

}
