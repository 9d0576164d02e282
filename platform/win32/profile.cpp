/*
 * Reads and changes sectioned "key=value" text files. Nothing is kept between calls: each read or
 * change loads the file, decodes it into lines and finds the section and key among them. Reads
 * pass through lookup and then deliver or parse_int. A write edits the lines, turns them back into
 * bytes and swaps in a new file, holding a mutex and a per-path file lock from before the load
 * until after the swap, so that two writers cannot lose each other's changes.
 */
#include "platform/win32/profile.h"

#include "platform/win32/folders.h"
#include "platform/win32/text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using win32::detail::same_name;

// Chosen by parse from the byte order mark and used again by serialize, so a rewritten file keeps
// its encoding.
enum class Encoding { utf8, utf8_bom, utf16le };

// Lines are held without their endings, comments and blank lines included, so an edit leaves them
// in place. The ending is one for the whole file: serialize puts it after every line, the last one
// too.
struct Document {
    Encoding encoding = Encoding::utf8;
    std::vector<std::wstring> lines;
    std::wstring eol = L"\n";
};

// A half-open range of line indexes. For the lines "[a]", "x=1", "[b]" the sections are {0, 2} and
// {2, 3}. Inserting or erasing lines makes the indexes stale.
struct Section {
    std::size_t header; // index of the "[name]" line
    std::size_t end;    // index after its last line
};

// Orders the writers of this process even when lock_file returns -1.
std::mutex g_write_lock;

bool is_blank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

std::wstring trim(std::wstring_view text)
{
    std::size_t start = 0, end = text.size();
    while (start < end && is_blank(text[start]))
        ++start;
    while (end > start && is_blank(text[end - 1]))
        --end;
    return std::wstring(text.substr(start, end - start));
}

// Removes one matching pair only: "a' stays as it is, and so does a lone quote, which the size
// test keeps from being taken as both ends.
std::wstring unquote(std::wstring text)
{
    if (text.size() >= 2 && (text.front() == L'"' || text.front() == L'\'') && text.back() == text.front())
        return text.substr(1, text.size() - 2);
    return text;
}

// The name runs to the first ']', or to the end of the line when there is none; what follows the
// bracket is ignored. "[ a ] note" gives "a".
bool section_line(const std::wstring& line, std::wstring& name)
{
    std::wstring text = trim(line);
    if (text.empty() || text[0] != L'[')
        return false;
    std::wstring_view inner = std::wstring_view(text).substr(1);
    name = trim(inner.substr(0, inner.find(L']')));
    return true;
}

// A key line: any line of a section that is neither blank nor a comment.
bool key_line(const std::wstring& line, std::wstring& key, std::wstring* value = nullptr)
{
    std::wstring text = trim(line);
    if (text.empty() || text[0] == L';' || text[0] == L'[')
        return false;
    // Without '=' the position is npos, so the whole line becomes the key and the value is empty.
    auto equals = text.find(L'=');
    key = trim(std::wstring_view(text).substr(0, equals));
    // Trimming comes before unquoting, so quotes protect outer blanks: k = " a " gives the value "
    // a " with its blanks.
    if (value)
        *value = equals == std::wstring::npos ? std::wstring() : unquote(trim(std::wstring_view(text).substr(equals + 1)));
    return true;
}

// Each section is first taken to reach the end of the file and is cut short when the next header
// turns up. Lines before the first header belong to no section. The names, when asked for, run
// parallel to the result.
std::vector<Section> sections(const Document& doc, std::vector<std::wstring>* names = nullptr)
{
    std::vector<Section> found;
    std::wstring name;
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        if (!section_line(doc.lines[i], name))
            continue;
        if (!found.empty())
            found.back().end = i;
        found.push_back({ i, doc.lines.size() });
        if (names)
            names->push_back(name);
    }
    return found;
}

// The first section of that name wins; later ones with the same name are neither read nor changed
// by key.
std::optional<Section> find_section(const Document& doc, std::wstring_view wanted)
{
    std::vector<std::wstring> names;
    std::vector<Section> all = sections(doc, &names);
    for (std::size_t i = 0; i < all.size(); ++i)
        if (same_name(names[i], trim(wanted)))
            return all[i];
    return std::nullopt;
}

// The index of the key's line in the section, if there is one.
std::optional<std::size_t> find_key(const Document& doc, const Section& section, std::wstring_view wanted)
{
    std::wstring key;
    for (std::size_t i = section.header + 1; i < section.end; ++i)
        if (key_line(doc.lines[i], key) && same_name(key, trim(wanted)))
            return i;
    return std::nullopt;
}

// Joins surrogate pairs into one wide character: D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200
// = 0x1F600. A lone surrogate is kept as it is, and an odd last byte is dropped.
std::wstring decode_utf16le(std::string_view bytes)
{
    std::wstring out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        auto unit = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
        if (unit >= 0xDC00 && unit <= 0xDFFF && !out.empty() && out.back() >= 0xD800 && out.back() <= 0xDBFF)
            out.back() = static_cast<wchar_t>(0x10000 + ((out.back() - 0xD800) << 10) + (unit - 0xDC00));
        else
            out += unit;
    }
    return out;
}

// The reverse of decode_utf16le: 0x1F600 less 0x10000 is 0xF600, which splits into D800 + 0x3D and
// DC00 + 0x200. Lone surrogates pass through unchanged, so they survive a rewrite.
std::string encode_utf16le(std::wstring_view text)
{
    std::string out;
    auto put = [&](std::uint32_t unit) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>((unit >> 8) & 0xFF);
    };
    for (wchar_t c : text) {
        auto code = static_cast<std::uint32_t>(c);
        if (code > 0xFFFF && code <= 0x10FFFF) {
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            put(code > 0x10FFFF ? 0xFFFD : code);
        }
    }
    return out;
}

// Tells three cases apart: a missing file gives empty bytes with exists false, so that a writer
// can create it; a file that cannot be opened or read gives nullopt, so that a writer does not
// replace it; otherwise the contents are returned.
std::optional<std::string> read_bytes(const std::string& path, bool& exists)
{
    exists = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? std::optional<std::string>(std::string()) : std::nullopt;
    exists = true;
    std::string bytes;
    char buffer[16384];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            return n == 0 ? std::optional<std::string>(std::move(bytes)) : std::nullopt;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

Document parse(std::string_view bytes)
{
    Document doc;
    std::wstring text;
    if (bytes.starts_with("\xFF\xFE")) {
        doc.encoding = Encoding::utf16le;
        text = decode_utf16le(bytes.substr(2));
    } else if (bytes.starts_with("\xEF\xBB\xBF")) {
        doc.encoding = Encoding::utf8_bom;
        text = win32::detail::widen_bytes(bytes.substr(3));
    } else {
        text = win32::detail::widen_bytes(bytes);
    }
    std::size_t start = 0;
    // A last line without a line break still counts, while a final line break adds no empty line:
    // "a\nb" and "a\nb\n" both give two lines.
    while (start < text.size()) {
        std::size_t end = text.find(L'\n', start);
        std::wstring line = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (!line.empty() && line.back() == L'\r') {
            line.pop_back();
            // Only the first line decides the ending, so a file with mixed endings becomes uniform
            // when it is next rewritten.
            if (doc.lines.empty())
                doc.eol = L"\r\n";
        }
        doc.lines.push_back(std::move(line));
        if (end == std::wstring::npos)
            break;
        start = end + 1;
    }
    return doc;
}

std::string serialize(const Document& doc)
{
    std::wstring text;
    for (const std::wstring& line : doc.lines)
        text += line + doc.eol;
    switch (doc.encoding) {
    case Encoding::utf16le:
        return "\xFF\xFE" + encode_utf16le(text);
    case Encoding::utf8_bom:
        return "\xEF\xBB\xBF" + win32::detail::narrow_bytes(text);
    case Encoding::utf8:
        break;
    }
    return win32::detail::narrow_bytes(text);
}

// An absent or empty name gives an empty path, which reads and writes take as a missing argument.
std::string file_path(const std::optional<std::wstring>& name)
{
    return name && !name->empty() ? win32::detail::absolute_path(win32::detail::narrow_bytes(*name)) : std::string();
}

// The answer of a read: the value, or the list of names.
std::optional<std::wstring> lookup(const std::optional<std::wstring>& section, const std::optional<std::wstring>& key,
    const std::string& path, bool& list)
{
    // Set before any early return, because get_string needs it even when nothing is found.
    list = !section || !key;
    bool exists = false;
    auto bytes = path.empty() ? std::nullopt : read_bytes(path, exists);
    if (!bytes || !exists)
        return std::nullopt;
    Document doc = parse(*bytes);
    if (!section) {
        std::vector<std::wstring> names;
        sections(doc, &names);
        std::wstring out;
        for (const std::wstring& name : names)
            out += name + L'\0';
        return out;
    }
    // A missing section gives nullopt and so the caller's fallback, while a section without keys
    // gives an empty list.
    auto found = find_section(doc, *section);
    if (!found)
        return std::nullopt;
    std::wstring name, value;
    if (!key) {
        std::wstring out;
        for (std::size_t i = found->header + 1; i < found->end; ++i)
            if (key_line(doc.lines[i], name))
                out += name + L'\0';
        return out;
    }
    auto line = find_key(doc, *found, *key);
    if (!line)
        return std::nullopt;
    key_line(doc.lines[*line], name, &value);
    return value;
}

// Copies as much as fits and returns the length without the closing NUL. A list that is cut ends
// in two NULs: "a\0b\0" in a buffer of 4 leaves "a\0" and two NULs and returns 2; a buffer of 5
// takes it whole and returns 4.
template <typename Char>
DWORD deliver(std::basic_string_view<Char> text, bool list, Char* buffer, DWORD size)
{
    if (!buffer || size == 0)
        return 0;
    if (list) {
        // Names, each with its NUL, and one NUL more.
        if (text.size() + 1 <= size) {
            std::copy(text.begin(), text.end(), buffer);
            buffer[text.size()] = Char(0);
            return static_cast<DWORD>(text.size());
        }
        if (size < 2) {
            buffer[0] = Char(0);
            return 0;
        }
        // Reached only when the text holds at least size characters, so the copy stays inside it.
        std::copy_n(text.begin(), size - 2, buffer);
        buffer[size - 2] = Char(0);
        buffer[size - 1] = Char(0);
        return size - 2;
    }
    // One place is kept for the NUL: "hello" with size 4 gives "hel" and returns 3.
    std::size_t keep = std::min<std::size_t>(text.size(), size - 1);
    if constexpr (sizeof(Char) == 1)
        keep = win32::detail::utf8_prefix(text, keep);
    std::copy_n(text.begin(), keep, buffer);
    buffer[keep] = Char(0);
    return static_cast<DWORD>(keep);
}

// Drops trailing blanks but keeps leading ones; an absent default counts as empty.
std::wstring default_text(const std::optional<std::wstring>& value)
{
    std::wstring text = value ? *value : std::wstring();
    while (!text.empty() && is_blank(text.back()))
        text.pop_back();
    return text;
}

// Keeps a null pointer apart from an empty string: null asks for a list or a deletion, empty is a
// text like any other.
std::optional<std::wstring> arg(LPCSTR text)
{
    return text ? std::optional<std::wstring>(win32::detail::widen_bytes(text)) : std::nullopt;
}

std::optional<std::wstring> arg(LPCWSTR text)
{
    return text ? std::optional<std::wstring>(text) : std::nullopt;
}

// Reads an optional sign, then decimal or 0x digits up to the first character that is not one:
// "12abc" gives 12, "0x1F" gives 31, and "abc" gives 0, not the fallback, which is for empty text
// only. "-5" wraps to 4294967291.
UINT parse_int(const std::wstring& text, INT fallback)
{
    std::wstring value = trim(text);
    if (value.empty())
        return static_cast<UINT>(fallback);
    std::size_t i = 0;
    bool negative = false;
    if (value[i] == L'-' || value[i] == L'+')
        negative = value[i++] == L'-';
    unsigned base = 10;
    if (i + 1 < value.size() && value[i] == L'0' && (value[i + 1] == L'x' || value[i + 1] == L'X')) {
        base = 16;
        i += 2;
    }
    std::uint64_t n = 0;
    for (; i < value.size(); ++i) {
        wchar_t c = value[i];
        // 99 is above both bases, so any other character ends the number.
        unsigned digit = c >= L'0' && c <= L'9' ? c - L'0'
            : base == 16 && c >= L'a' && c <= L'f' ? c - L'a' + 10
            : base == 16 && c >= L'A' && c <= L'F' ? c - L'A' + 10
                                                   : 99;
        if (digit >= base)
            break;
        // Clamping at every step keeps the next product within 64 bits, however long the digits
        // run.
        n = std::min<std::uint64_t>(n * base + digit, 0xFFFFFFFFull);
    }
    auto result = static_cast<UINT>(n);
    return negative ? 0u - result : result;
}

// A line break inside a name or value would be read back as additional lines.
bool has_break(const std::optional<std::wstring>& text)
{
    return text && text->find_first_of(L"\r\n") != std::wstring::npos;
}

// The lock that serialises writers of one file in all processes; -1 when the
// runtime folder is not available (the write still replaces the file whole).
int lock_file(const std::string& path)
{
    std::string folder = win32::runtime_folder();
    if (folder.empty())
        return -1;
    // The hash turns a path of any length into a short file name. Two paths with the same hash
    // merely share a lock and wait for each other.
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : path)
        hash = (hash ^ c) * 1099511628211ull;
    char name[64];
    std::snprintf(name, sizeof name, "/ini-%016llx.lock", static_cast<unsigned long long>(hash));
    // The descriptor holds the lock until it is closed; close-on-exec keeps a started program from
    // holding it on. The lock file is not deleted, since a later writer could then lock a new one
    // while the old one is still held.
    int fd = open((folder + name).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    return fd;
}

// Writes a temporary file beside the target and renames it over the target, so a reader sees
// either the old contents or the new, not a part. The same folder keeps the rename within one file
// system. On failure after creation the temporary file is removed.
bool replace_file(const std::string& path, const std::string& bytes, bool existed)
{
    static std::atomic<unsigned> s_counter { 0 };
    struct stat st {};
    bool keep_mode = existed && stat(path.c_str(), &st) == 0;
    std::string temp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(++s_counter);
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // The mode given to open is reduced by the umask, so the old file's permissions are set
    // explicitly.
    bool ok = !keep_mode || fchmod(fd, st.st_mode & 07777) == 0;
    std::string_view rest(bytes);
    while (ok && !rest.empty()) {
        ssize_t n = write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The call stands before "&& ok" so that it runs even after a failed write; for close this
    // keeps the descriptor from leaking. Syncing before the rename puts the data on disk before
    // the name points to it.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// The null arguments choose the action: no key removes the section, no value removes the key,
// otherwise the value is set. Removing what is not there succeeds and leaves the file untouched.
BOOL write_profile(const std::optional<std::wstring>& section, const std::optional<std::wstring>& key,
    const std::optional<std::wstring>& value, std::string path)
{
    if (!section && !key && !value)
        return TRUE; // nothing is cached: there is nothing to flush
    // Refuses names that would read back differently: ']' ends a section name, '=' ends a key, and
    // a leading '[' or ';' makes the line no key at all. The emptiness test must come before the
    // look at the first character.
    if (!section || path.empty() || trim(*section).empty() || has_break(section) || has_break(key)
        || has_break(value) || section->find(L']') != std::wstring::npos
        || (key && (key->find(L'=') != std::wstring::npos || trim(*key).empty() || trim(*key)[0] == L'['
            || trim(*key)[0] == L';'))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Write through a symbolic link to the file it names.
    if (char* real = realpath(path.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    std::lock_guard guard(g_write_lock);
    int lock = lock_file(path);
    bool exists = false;
    // Must be read under both locks; an earlier copy could miss another writer's change and undo
    // it.
    auto bytes = read_bytes(path, exists);
    BOOL result = FALSE;
    if (!bytes) {
        SetLastError(ERROR_ACCESS_DENIED);
    } else {
        Document doc = parse(*bytes);
        bool changed = false;
        auto found = find_section(doc, *section);
        if (!key) {
            if (found) {
                doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(found->header),
                    doc.lines.begin() + static_cast<std::ptrdiff_t>(found->end));
                changed = true;
            }
        } else if (!value) {
            if (auto line = found ? find_key(doc, *found, *key) : std::nullopt) {
                doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(*line));
                changed = true;
            }
        } else if (!found) {
            doc.lines.push_back(L"[" + trim(*section) + L"]");
            doc.lines.push_back(trim(*key) + L"=" + *value);
            changed = true;
        } else if (auto line = find_key(doc, *found, *key)) {
            // The key keeps its spelling from the file, but blanks around it go: "  Key = 1" set
            // to 2 becomes "Key=2".
            std::wstring old_key;
            key_line(doc.lines[*line], old_key);
            std::wstring text = old_key + L"=" + *value;
            changed = text != doc.lines[*line];
            doc.lines[*line] = text;
        } else {
            // Steps back over blank lines so the new key joins the others and the gap before the
            // next header stays. With "[a]", "x=1", "", "[b]" the end is 3 and the key goes in at
            // 2.
            std::size_t at = found->end;
            while (at > found->header + 1 && trim(doc.lines[at - 1]).empty())
                --at;
            doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at), trim(*key) + L"=" + *value);
            changed = true;
        }
        result = TRUE;
        // An unchanged document is not written, so the file is left alone.
        if (changed && !replace_file(path, serialize(doc), exists)) {
            SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
            result = FALSE;
        }
    }
    // Closing releases the file lock, which must not happen before the new file is in place.
    if (lock >= 0)
        close(lock);
    return result;
}

// The fallback is used only when the file, section or key is not found; a key with an empty value
// gives an empty string. A list that is not found is empty and ignores the fallback.
template <typename Char>
DWORD get_string(const std::optional<std::wstring>& section, const std::optional<std::wstring>& key,
    const std::optional<std::wstring>& fallback, Char* buffer, DWORD size, const std::string& path)
{
    bool list = false;
    auto found = lookup(section, key, path, list);
    if (!found) {
        SetLastError(path.empty() ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND);
        found = list ? std::wstring() : default_text(fallback);
    }
    if constexpr (sizeof(Char) == 1)
        return deliver<char>(win32::detail::narrow_bytes(*found), list, buffer, size);
    else
        return deliver<wchar_t>(*found, list, buffer, size);
}

// Without a section or key there is no number to read, so the fallback is returned rather than a
// list.
UINT get_int(const std::optional<std::wstring>& section, const std::optional<std::wstring>& key, INT fallback,
    const std::string& path)
{
    bool list = false;
    auto found = section && key ? lookup(section, key, path, list) : std::nullopt;
    return found ? parse_int(*found, fallback) : static_cast<UINT>(fallback);
}

}

// The buffer's type selects the byte form of get_string, so the size and the result count bytes.
extern "C" DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, DWORD size,
    LPCSTR file_name)
{
    return get_string(arg(section), arg(key), arg(default_value), buffer, size, file_path(arg(file_name)));
}

// Here the size and the result count wide characters.
extern "C" DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR default_value, LPWSTR buffer,
    DWORD size, LPCWSTR file_name)
{
    return get_string(arg(section), arg(key), arg(default_value), buffer, size, file_path(arg(file_name)));
}

// A negative default comes back as its unsigned equivalent: -1 as 0xFFFFFFFF.
extern "C" UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file_name)
{
    return get_int(arg(section), arg(key), default_value, file_path(arg(file_name)));
}

extern "C" UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT default_value, LPCWSTR file_name)
{
    return get_int(arg(section), arg(key), default_value, file_path(arg(file_name)));
}

// With section, key and value all null this succeeds even without a file name, since that case is
// tested first.
extern "C" BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file_name)
{
    return write_profile(arg(section), arg(key), arg(value), file_path(arg(file_name)));
}

// The file's own encoding decides how the text is stored, whichever of the two forms is called.
extern "C" BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file_name)
{
    return write_profile(arg(section), arg(key), arg(value), file_path(arg(file_name)));
}
