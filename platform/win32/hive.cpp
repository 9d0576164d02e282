#include "platform/win32/hive.h"

#include "platform/win32/folders.h"
#include "platform/win32/text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace win32::detail {

RegKey::~RegKey()
{
    // Hand the subtree to a list instead of letting each level free the next.
    std::vector<std::unique_ptr<RegKey>> pending = std::move(subkeys);
    while (!pending.empty()) {
        std::unique_ptr<RegKey> key = std::move(pending.back());
        pending.pop_back();
        for (auto& sub : key->subkeys)
            pending.push_back(std::move(sub));
        key->subkeys.clear();
    }
}

namespace {

auto subkey_at(const std::vector<std::unique_ptr<RegKey>>& subkeys, std::wstring_view name)
{
    return std::lower_bound(subkeys.begin(), subkeys.end(), name,
        [](const std::unique_ptr<RegKey>& key, std::wstring_view wanted) { return name_less(key->name, wanted); });
}

// Keys with fewer values find them by a plain search.
constexpr std::size_t kIndexFrom = 16;

}

RegKey* RegKey::subkey(std::wstring_view name) const
{
    auto at = subkey_at(subkeys, name);
    return at != subkeys.end() && same_name((*at)->name, name) ? at->get() : nullptr;
}

RegKey& RegKey::add_subkey(std::wstring_view name)
{
    auto at = subkey_at(subkeys, name);
    if (at != subkeys.end() && same_name((*at)->name, name))
        return **at;
    auto key = std::make_unique<RegKey>();
    key->name = name;
    return **subkeys.insert(at, std::move(key));
}

bool RegKey::remove_subkey(std::wstring_view name)
{
    auto at = subkey_at(subkeys, name);
    if (at == subkeys.end() || !same_name((*at)->name, name))
        return false;
    subkeys.erase(at);
    return true;
}

std::size_t RegKey::NameHash::operator()(std::wstring_view name) const
{
    std::size_t hash = 14695981039346656037u; // FNV-1a over the folded units
    for (wchar_t c : name)
        hash = (hash ^ static_cast<std::uint32_t>(fold(c))) * 1099511628211u;
    return hash;
}

bool RegKey::NameEqual::operator()(std::wstring_view a, std::wstring_view b) const
{
    return same_name(a, b);
}

RegValue* RegKey::value(std::wstring_view name)
{
    if (!m_index.empty()) {
        auto at = m_index.find(name);
        return at == m_index.end() ? nullptr : &m_values[at->second];
    }
    for (RegValue& value : m_values)
        if (same_name(value.name(), name))
            return &value;
    return nullptr;
}

const RegValue* RegKey::value(std::wstring_view name) const
{
    return const_cast<RegKey*>(this)->value(name);
}

RegValue& RegKey::add_value(std::wstring_view name)
{
    if (RegValue* existing = value(name))
        return *existing;
    m_values.emplace_back(std::wstring(name));
    if (!m_index.empty())
        m_index.emplace(name, m_values.size() - 1);
    else if (m_values.size() >= kIndexFrom)
        index_values();
    return m_values.back();
}

bool RegKey::remove_value(std::wstring_view name)
{
    const RegValue* found = value(name);
    if (!found)
        return false;
    m_values.erase(m_values.begin() + (found - m_values.data()));
    m_index.clear();
    if (m_values.size() >= kIndexFrom)
        index_values();
    return true;
}

void RegKey::clear_values()
{
    m_values.clear();
    m_index.clear();
}

void RegKey::index_values()
{
    m_index.clear();
    m_index.reserve(m_values.size());
    for (std::size_t i = 0; i < m_values.size(); ++i)
        m_index.emplace(m_values[i].name(), i);
}

namespace {

constexpr std::string_view kHeader = "KAVELIN-REGISTRY 1\n";

bool is_string_type(DWORD type)
{
    return type == 1 || type == 2 || type == 7; // REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ
}

// Quoted text; every unit that is not printable text is escaped as \\u{hex},
// so that any wide text survives exactly.
void quote(std::string& out, std::wstring_view text)
{
    auto plain = [](wchar_t c) { return c >= 0x20 && c < 0x7F && c != L'\\' && c != L'"'; };
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        // Runs of plain ASCII go in one step.
        std::size_t end = i;
        while (end < text.size() && plain(text[end]))
            ++end;
        if (end > i) {
            std::size_t at = out.size();
            out.resize(at + (end - i));
            for (; i < end; ++i)
                out[at++] = static_cast<char>(text[i]);
            continue;
        }
        wchar_t c = text[i++];
        auto unit = static_cast<std::uint32_t>(c);
        if (c == L'\\' || c == L'"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (unit < 0x20 || unit == 0x7F || unit > 0x10FFFF || (unit >= 0xD800 && unit <= 0xDFFF)) {
            // \u{hex}, upper-case digits without leading zeros; a string's
            // terminating null among them, so one per string value.
            char escape[12];
            char* end = escape + sizeof escape;
            char* digit = end;
            *--digit = '}';
            do {
                *--digit = "0123456789ABCDEF"[unit & 15];
                unit >>= 4;
            } while (unit);
            out.append("\\u{", 3);
            out.append(digit, static_cast<std::size_t>(end - digit));
        } else {
            out += narrow(std::wstring_view(&c, 1));
        }
    }
    out += '"';
}

}

const std::string& RegValue::line() const
{
    if (!m_line.empty())
        return m_line;
    std::string& out = m_line;
    out += "value ";
    quote(out, m_name);
    out += ' ';
    out += std::to_string(m_type);
    out += ' ';
    if (is_string_type(m_type) && m_data.size() % sizeof(wchar_t) == 0) {
        std::wstring text(m_data.size() / sizeof(wchar_t), L'\0');
        std::copy(m_data.begin(), m_data.end(), reinterpret_cast<BYTE*>(text.data()));
        quote(out, text);
    } else {
        out += "hex:";
        static constexpr char kDigits[] = "0123456789abcdef";
        for (BYTE b : m_data) {
            out += kDigits[b >> 4];
            out += kDigits[b & 15];
        }
    }
    out += '\n';
    return m_line;
}

namespace {

// The lines of one key: its path (when it has one or holds values), then its values.
void emit_key(const RegKey& key, const std::vector<const std::wstring*>& path, std::string& out)
{
    if (path.empty() && key.values().empty())
        return;
    out += "key";
    for (const std::wstring* name : path) {
        out += ' ';
        quote(out, *name);
    }
    out += '\n';
    for (const RegValue& value : key.values())
        out += value.line();
}

// Every stored key in depth-first name order, walked with a list of its own
// rather than the call stack.
void emit(const RegKey& root, std::string& out)
{
    if (root.system)
        return;
    struct Level {
        const RegKey* key;
        std::size_t next;
    };
    std::vector<const std::wstring*> path;
    std::vector<Level> levels { { &root, 0 } };
    emit_key(root, path, out);
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.key->subkeys.size()) {
            levels.pop_back();
            if (!path.empty())
                path.pop_back();
            continue;
        }
        const RegKey& sub = *level.key->subkeys[level.next++];
        if (sub.system)
            continue;
        path.push_back(&sub.name);
        emit_key(sub, path, out);
        levels.push_back({ &sub, 0 });
    }
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

class Cursor {
public:
    explicit Cursor(std::string_view line)
        : m_line(line)
    {
    }

    bool at_end()
    {
        skip_blanks();
        return m_at == m_line.size();
    }

    bool word(std::string_view expected)
    {
        skip_blanks();
        if (m_line.substr(m_at, expected.size()) != expected)
            return false;
        m_at += expected.size();
        return true;
    }

    bool number(DWORD& value)
    {
        skip_blanks();
        std::size_t start = m_at;
        std::uint64_t n = 0;
        while (m_at < m_line.size() && m_line[m_at] >= '0' && m_line[m_at] <= '9' && n <= 0xFFFFFFFFu)
            n = n * 10 + static_cast<unsigned>(m_line[m_at++] - '0');
        value = static_cast<DWORD>(n);
        return m_at > start && n <= 0xFFFFFFFFu;
    }

    bool quoted(std::wstring& text)
    {
        skip_blanks();
        if (m_at >= m_line.size() || m_line[m_at] != '"')
            return false;
        ++m_at;
        std::string run; // plain UTF-8 between escapes
        text.clear();
        while (m_at < m_line.size() && m_line[m_at] != '"') {
            char c = m_line[m_at++];
            if (c != '\\') {
                run += c;
                continue;
            }
            text += widen(run);
            run.clear();
            if (m_at >= m_line.size())
                return false;
            char e = m_line[m_at++];
            if (e == '\\' || e == '"') {
                text += static_cast<wchar_t>(e);
            } else if (e == 'u' && m_at < m_line.size() && m_line[m_at] == '{') {
                ++m_at;
                std::uint64_t unit = 0;
                std::size_t digits = 0;
                for (; m_at < m_line.size() && hex_digit(m_line[m_at]) >= 0; ++digits)
                    unit = unit * 16 + static_cast<unsigned>(hex_digit(m_line[m_at++]));
                if (digits == 0 || digits > 8 || m_at >= m_line.size() || m_line[m_at] != '}')
                    return false;
                ++m_at;
                text += static_cast<wchar_t>(static_cast<std::uint32_t>(unit));
            } else {
                return false;
            }
        }
        if (m_at >= m_line.size())
            return false;
        ++m_at;
        text += widen(run);
        return true;
    }

    bool hex(std::vector<BYTE>& bytes)
    {
        if (!word("hex:"))
            return false;
        auto digit = hex_digit;
        bytes.clear();
        while (m_at + 1 < m_line.size() && digit(m_line[m_at]) >= 0 && digit(m_line[m_at + 1]) >= 0) {
            bytes.push_back(static_cast<BYTE>(digit(m_line[m_at]) * 16 + digit(m_line[m_at + 1])));
            m_at += 2;
        }
        return m_at == m_line.size() || m_line[m_at] == ' ';
    }

private:
    void skip_blanks()
    {
        while (m_at < m_line.size() && m_line[m_at] == ' ')
            ++m_at;
    }

    std::string_view m_line;
    std::size_t m_at = 0;
};

// HKEY_LOCAL_MACHINE\HARDWARE, made once from what the kernel tells.
struct Processor {
    std::string vendor;
    std::string model;
    double mhz = 0;
};

std::vector<Processor> processors()
{
    std::vector<Processor> list;
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
        std::string text = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
        if (name == "processor")
            list.emplace_back();
        else if (list.empty())
            continue;
        else if (name == "vendor_id")
            list.back().vendor = text;
        else if (name == "model name")
            list.back().model = text;
        else if (name == "cpu MHz")
            list.back().mhz = std::strtod(text.c_str(), nullptr);
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::ifstream max("/sys/devices/system/cpu/cpu" + std::to_string(i) + "/cpufreq/cpuinfo_max_freq");
        double khz = 0;
        if (max >> khz && khz > 0)
            list[i].mhz = khz / 1000.0;
    }
    return list;
}

void add_string(RegKey& key, const wchar_t* name, const std::string& text)
{
    std::wstring wide = widen(text);
    wide += L'\0';
    std::vector<BYTE> data(wide.size() * sizeof(wchar_t));
    std::copy_n(reinterpret_cast<const BYTE*>(wide.data()), data.size(), data.begin());
    key.add_value(name).set(1, std::move(data));
}

void mark_system(RegKey& key)
{
    key.system = true;
    for (auto& sub : key.subkeys)
        mark_system(*sub);
}

void add_hardware(RegKey& root)
{
    static const std::vector<Processor> s_processors = processors();
    root.remove_subkey(L"HARDWARE");
    RegKey& hardware = root.add_subkey(L"HARDWARE");
    RegKey& central = hardware.add_subkey(L"DESCRIPTION").add_subkey(L"System").add_subkey(L"CentralProcessor");
    for (std::size_t i = 0; i < s_processors.size(); ++i) {
        const Processor& cpu = s_processors[i];
        RegKey& key = central.add_subkey(std::to_wstring(i));
        if (cpu.mhz > 0) {
            auto mhz = static_cast<DWORD>(std::lround(cpu.mhz));
            std::vector<BYTE> data(4);
            std::copy_n(reinterpret_cast<const BYTE*>(&mhz), 4, data.begin());
            key.add_value(L"~MHz").set(4, std::move(data));
        }
        if (!cpu.model.empty())
            add_string(key, L"ProcessorNameString", cpu.model);
        if (!cpu.vendor.empty())
            add_string(key, L"VendorIdentifier", cpu.vendor);
    }
    mark_system(hardware);
}

const char* file_name_of(Root root)
{
    return root == Root::user ? "user.reg" : root == Root::machine ? "machine.reg" : "classes.reg";
}

std::string folder_of(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

FileStamp stamp_of(const struct stat& st)
{
    FileStamp stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return stamp;
}

// The stamp of the file at path now; false when it cannot be had.
bool current_stamp(const std::string& path, FileStamp& stamp)
{
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        stamp = stamp_of(st);
        return true;
    }
    stamp = FileStamp {};
    return errno == ENOENT || errno == ENOTDIR;
}

// The file's bytes and the stamp of what was read; an absent file reads as empty.
LONG read_file(const std::string& path, std::string& content, FileStamp& stamp)
{
    content.clear();
    stamp = FileStamp {};
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? ERROR_SUCCESS : errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return ERROR_CANTREAD;
    }
    stamp = stamp_of(st);
    content.reserve(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return ERROR_CANTREAD;
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return ERROR_SUCCESS;
}

bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// What happened to a hive file since it was last asked about.
enum class Change {
    none,    // nothing: the tree read from it still holds
    maybe,   // unknown (no watch): compare its stamp
    written, // it was replaced or written into: read it again
};

std::atomic<unsigned> g_forks { 0 };

// Whether every change of files in the folder passes through this machine's
// kernel, so that a watch sees it (not so on network file systems); empty
// when the folder cannot be looked at.
std::optional<bool> local_folder(const std::string& folder)
{
    struct statfs fs {};
    if (statfs(folder.c_str(), &fs) != 0)
        return std::nullopt;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case REISERFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

// Tells, without a look at the file system, that no hive file changed: one
// inotify instance for the process watches the folders of the hives. The
// kernel queues an event before the call that changed the file returns, so a
// change that another process finished before a call is seen by that call.
// Where no watch can be had (no folder yet, a network file system, no inotify
// instance left), every call compares the file's stamp.
class ChangeWatch {
public:
    static ChangeWatch& instance()
    {
        static ChangeWatch* s_watch = [] {
            // A child shares the parent's queue: it drops its copy, never reads it.
            pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1, std::memory_order_relaxed); });
            return new ChangeWatch; // never destroyed, as the hives
        }();
        return *s_watch;
    }

    /// From now on, reports the changes of the file at path as root's.
    void watch(Root root, const std::string& path)
    {
        std::lock_guard guard(m_lock);
        after_fork();
        Entry& entry = m_entries[static_cast<int>(root)];
        drop(entry);
        entry.folder = folder_of(path);
        entry.name = path.substr(entry.folder.size() + 1);
        entry.used = true;
        entry.local.reset();
        add(entry);
    }

    /// Forgets what happened to root's file until now: the caller wrote it
    /// itself, under the writers' lock.
    void settle(Root root)
    {
        std::lock_guard guard(m_lock);
        after_fork();
        Entry& entry = m_entries[static_cast<int>(root)];
        if (entry.wd >= 0)
            drain();
        entry.pending = Change::none;
    }

    Change poll(Root root)
    {
        std::lock_guard guard(m_lock);
        after_fork();
        Entry& entry = m_entries[static_cast<int>(root)];
        if (!entry.used)
            return Change::maybe;
        if (entry.wd >= 0)
            drain();
        if (entry.wd >= 0)
            return std::exchange(entry.pending, Change::none);
        // Unwatched until now: only the stamp can tell.
        Change change = std::max(std::exchange(entry.pending, Change::none), Change::maybe);
        add(entry);
        return change;
    }

private:
    struct Entry {
        bool used = false;
        int wd = -1;
        std::optional<bool> local; // whether the folder can be watched, once known
        std::string folder;
        std::string name;
        Change pending = Change::none;
    };

    static constexpr std::uint32_t kEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE
        | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

    void after_fork()
    {
        unsigned forks = g_forks.load(std::memory_order_relaxed);
        if (forks == m_forks)
            return;
        m_forks = forks;
        close_queue();
        m_failed = false;
        for (Entry& entry : m_entries)
            entry.wd = -1;
    }

    void add(Entry& entry)
    {
        if (m_fd < 0 && !m_failed) {
            m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            m_failed = m_fd < 0;
            if (m_fd >= 0)
                m_ready = ready_of(m_fd);
        }
        if (!entry.local)
            entry.local = local_folder(entry.folder);
        if (m_fd >= 0 && entry.local.value_or(false))
            entry.wd = inotify_add_watch(m_fd, entry.folder.c_str(), kEvents);
    }

    // Stops watching the entry's folder when no other entry uses it.
    void drop(Entry& entry)
    {
        int wd = std::exchange(entry.wd, -1);
        if (wd < 0)
            return;
        for (const Entry& other : m_entries)
            if (other.wd == wd)
                return;
        inotify_rm_watch(m_fd, wd);
    }

    static void raise(Entry& entry, Change change)
    {
        entry.pending = std::max(entry.pending, change);
    }

    // An epoll instance that holds the queue, level-triggered. The kernel
    // marks it ready inside the call that queues an event, as it does the
    // queue itself, and asking it costs less than a read of the empty queue.
    static int ready_of(int queue)
    {
        int ready = epoll_create1(EPOLL_CLOEXEC);
        epoll_event interest {};
        interest.events = EPOLLIN;
        if (ready >= 0 && epoll_ctl(ready, EPOLL_CTL_ADD, queue, &interest) != 0) {
            close(ready);
            ready = -1;
        }
        return ready;
    }

    void close_queue()
    {
        if (m_ready >= 0)
            close(m_ready);
        if (m_fd >= 0)
            close(m_fd);
        m_ready = -1;
        m_fd = -1;
    }

    void drain()
    {
        if (m_ready >= 0) {
            epoll_event event;
            if (epoll_wait(m_ready, &event, 1, 0) == 0)
                return; // nothing queued; on an error the queue is read as below
        }
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN) {
                // The queue cannot be read: nothing is known any more.
                close_queue();
                for (Entry& entry : m_entries)
                    entry.wd = -1;
                return;
            }
            if (n <= 0)
                return;
            for (ssize_t at = 0; at < n;) {
                inotify_event event;
                std::memcpy(&event, buffer + at, sizeof event);
                const char* name = buffer + at + sizeof event;
                at += static_cast<ssize_t>(sizeof event + event.len);
                if (event.mask & IN_Q_OVERFLOW) {
                    for (Entry& entry : m_entries)
                        raise(entry, Change::written);
                    continue;
                }
                bool gone = event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT);
                for (Entry& entry : m_entries)
                    if (entry.wd == event.wd && (gone || (event.len > 0 && entry.name == name)))
                        raise(entry, Change::written);
                if (gone) {
                    // The folder left its place: watch the place again at the next call.
                    if (!(event.mask & IN_IGNORED))
                        inotify_rm_watch(m_fd, event.wd);
                    for (Entry& entry : m_entries)
                        if (entry.wd == event.wd)
                            entry.wd = -1;
                }
            }
        }
    }

    std::mutex m_lock;
    int m_fd = -1;    // the inotify queue
    int m_ready = -1; // tells whether the queue holds events; -1 when it cannot
    bool m_failed = false;
    unsigned m_forks = 0;
    Entry m_entries[3];
};

}

void serialize(const RegKey& tree, std::string& out)
{
    out = kHeader;
    emit(tree, out);
}

bool parse(std::string_view text, RegKey& tree)
{
    tree = RegKey {};
    if (text.empty())
        return true;
    if (!text.starts_with(kHeader))
        return false;
    text.remove_prefix(kHeader.size());
    RegKey* key = nullptr;
    while (!text.empty()) {
        auto end = text.find('\n');
        if (end == std::string_view::npos)
            return false; // every line ends: a cut file is malformed
        Cursor line(text.substr(0, end));
        text.remove_prefix(end + 1);
        std::wstring name;
        if (line.word("key")) {
            key = &tree;
            for (std::size_t depth = 0; !line.at_end(); ++depth) {
                if (depth == kMaxKeyDepth || !line.quoted(name) || name.empty())
                    return false;
                key = &key->add_subkey(name);
            }
            continue;
        }
        DWORD type = 0;
        std::vector<BYTE> data;
        if (!key || !line.word("value") || !line.quoted(name) || !line.number(type))
            return false;
        std::wstring content;
        if (line.quoted(content)) {
            data.resize(content.size() * sizeof(wchar_t));
            std::copy_n(reinterpret_cast<const BYTE*>(content.data()), data.size(), data.begin());
        } else if (!line.hex(data)) {
            return false;
        }
        if (!line.at_end())
            return false;
        RegValue& value = key->add_value(name);
        value = RegValue(name); // a later line of the same name replaces the earlier one, name and all
        value.set(type, std::move(data));
    }
    return true;
}

Hive& Hive::of(Root root)
{
    // Never destroyed: other libraries may use the registry while they unload.
    static Hive* s_hives[] = { new Hive(Root::classes), new Hive(Root::user), new Hive(Root::machine) };
    return *s_hives[static_cast<int>(root)];
}

const Hive::Place& Hive::place()
{
    // Only the registry folder variable's absolute form is worth keeping: the
    // other places depend on more than the variables.
    const char* dir = std::getenv("KAV_REGISTRY_DIR");
    bool kept = dir && dir[0] == '/';
    if (kept && !m_place.path.empty() && m_place_from == dir)
        return m_place;
    const char* file = file_name_of(m_root_key);
    m_place_from = kept ? dir : "";
    m_place = Place {};
    if (dir && *dir) {
        m_place.path = absolute_path(dir) + "/" + file;
        return m_place;
    }
    std::string config = config_folder();
    std::string user = config.empty() ? std::string() : config + "/kavelin/registry/" + file;
    constexpr const char* machine = "/var/lib/kavelin/registry";
    if (m_root_key != Root::user && access(machine, W_OK | X_OK) == 0)
        m_place = Place { std::string(machine) + "/" + file, 0664 };
    else
        m_place.path = user;
    return m_place;
}

void Hive::reset(const std::string& path)
{
    ++m_generation;
    m_path = path;
    m_stamp = FileStamp {};
    m_loaded = false;
    m_corrupt = false;
    m_tree = RegKey {};
    ChangeWatch::instance().watch(m_root_key, m_path); // before the file is first read
}

LONG Hive::refresh()
{
    const Place& at = place();
    if (at.path.empty())
        return ERROR_CANTOPEN;
    if (at.path != m_path)
        reset(at.path);
    Change change = ChangeWatch::instance().poll(m_root_key);
    if (m_loaded && change != Change::written) {
        FileStamp now;
        if (change == Change::none || (current_stamp(m_path, now) && now == m_stamp))
            return m_corrupt ? ERROR_REGISTRY_CORRUPT : ERROR_SUCCESS;
    }
    return load();
}

LONG Hive::load()
{
    std::string content;
    FileStamp stamp;
    m_loaded = false;
    if (LONG status = read_file(m_path, content, stamp); status != ERROR_SUCCESS)
        return status;
    RegKey tree;
    ++m_generation;
    m_loaded = true;
    m_stamp = stamp;
    m_corrupt = !parse(content, tree);
    if (m_corrupt) {
        m_tree = RegKey {};
        return ERROR_REGISTRY_CORRUPT;
    }
    if (m_root_key == Root::machine)
        add_hardware(tree);
    m_tree = std::move(tree);
    return ERROR_SUCCESS;
}

LONG Hive::store()
{
    // The new tree goes to a file of its own beside the hive, which replaces
    // the hive only once complete: a writer stopped at any point leaves the
    // old hive or the new one.
    std::string& text = m_text;
    serialize(m_tree, text);
    std::string temp = m_path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0)
        return ERROR_CANTWRITE;
    struct stat st {};
    bool ok = write_all(fd, text) && fchmod(fd, m_place.mode) == 0 && fsync(fd) == 0 && fstat(fd, &st) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), m_path.c_str()) != 0) {
        unlink(temp.c_str());
        return ERROR_CANTWRITE;
    }
    m_stamp = stamp_of(st);
    ChangeWatch::instance().settle(m_root_key); // what the watch saw since the tree was read was this write
    return ERROR_SUCCESS;
}

LONG Hive::write(const std::function<LONG(RegKey&, bool& changed)>& f)
{
    std::lock_guard guard(m_lock);
    const Place& at = place();
    if (at.path.empty())
        return ERROR_CANTWRITE;
    const std::string lock_path = at.path + ".lock";
    auto open_lock = [&] { return open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, at.mode); };
    // The folders are made only when the lock cannot be had without them:
    // once the lock file opens, they are there.
    int lock = open_lock();
    if (lock < 0) {
        if (!ensure_folders(folder_of(at.path)))
            return ERROR_CANTWRITE;
        lock = open_lock();
    }
    if (lock < 0)
        return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE;
    while (flock(lock, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(lock);
            return ERROR_CANTWRITE;
        }
    }
    LONG status = refresh();
    bool changed = false;
    if (status == ERROR_SUCCESS) {
        status = f(m_tree, changed);
        ++m_generation; // keys may have gone
    }
    if (status == ERROR_SUCCESS && changed)
        status = store();
    if (changed && status != ERROR_SUCCESS)
        m_loaded = false; // the tree may differ from the file: read it again next time
    close(lock);
    return status;
}

FILETIME Hive::last_write()
{
    std::lock_guard guard(m_lock);
    struct stat st {};
    FILETIME time {};
    if (m_path.empty() || stat(m_path.c_str(), &st) != 0)
        return time;
    // 100 ns steps since 1601-01-01.
    std::uint64_t ticks = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 10000000u
        + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100u + 116444736000000000u;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

}
