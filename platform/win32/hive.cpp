#include "platform/win32/hive.h"

#include "platform/win32/folders.h"
#include "platform/win32/text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win32::detail {

RegKey* RegKey::subkey(std::wstring_view name) const
{
    for (const auto& key : subkeys)
        if (same_name(key->name, name))
            return key.get();
    return nullptr;
}

RegKey& RegKey::add_subkey(std::wstring_view name)
{
    if (RegKey* key = subkey(name))
        return *key;
    auto at = std::lower_bound(subkeys.begin(), subkeys.end(), name,
        [](const std::unique_ptr<RegKey>& key, std::wstring_view wanted) { return name_less(key->name, wanted); });
    auto key = std::make_unique<RegKey>();
    key->name = name;
    return **subkeys.insert(at, std::move(key));
}

bool RegKey::remove_subkey(std::wstring_view name)
{
    auto it = std::find_if(subkeys.begin(), subkeys.end(), [&](const auto& key) { return same_name(key->name, name); });
    if (it == subkeys.end())
        return false;
    subkeys.erase(it);
    return true;
}

RegValue* RegKey::value(std::wstring_view name)
{
    for (RegValue& value : values)
        if (same_name(value.name, name))
            return &value;
    return nullptr;
}

const RegValue* RegKey::value(std::wstring_view name) const
{
    return const_cast<RegKey*>(this)->value(name);
}

namespace {

constexpr std::string_view kHeader = "KAVELIN-REGISTRY 1\n";

bool is_string_type(DWORD type)
{
    return type == 1 || type == 2 || type == 7; // REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ
}

// Quoted text; every unit that is not printable text is escaped as \u{hex},
// so that any wide text survives exactly.
void quote(std::string& out, std::wstring_view text)
{
    out += '"';
    for (wchar_t c : text) {
        auto unit = static_cast<std::uint32_t>(c);
        if (c == L'\\' || c == L'"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (unit < 0x20 || unit == 0x7F || unit > 0x10FFFF || (unit >= 0xD800 && unit <= 0xDFFF)) {
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\u{%X}", unit);
            out += escape;
        } else {
            out += narrow(std::wstring_view(&c, 1));
        }
    }
    out += '"';
}

void emit(const RegKey& key, std::vector<const std::wstring*>& path, std::string& out)
{
    if (key.system)
        return;
    if (!path.empty() || !key.values.empty()) {
        out += "key";
        for (const std::wstring* name : path) {
            out += ' ';
            quote(out, *name);
        }
        out += '\n';
        for (const RegValue& value : key.values) {
            out += "value ";
            quote(out, value.name);
            out += ' ' + std::to_string(value.type) + ' ';
            if (is_string_type(value.type) && value.data.size() % sizeof(wchar_t) == 0) {
                std::wstring text(value.data.size() / sizeof(wchar_t), L'\0');
                std::copy(value.data.begin(), value.data.end(), reinterpret_cast<BYTE*>(text.data()));
                quote(out, text);
            } else {
                out += "hex:";
                static constexpr char kDigits[] = "0123456789abcdef";
                for (BYTE b : value.data) {
                    out += kDigits[b >> 4];
                    out += kDigits[b & 15];
                }
            }
            out += '\n';
        }
    }
    for (const auto& sub : key.subkeys) {
        path.push_back(&sub->name);
        emit(*sub, path, out);
        path.pop_back();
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
    RegValue value { name, 1, {} };
    value.data.resize(wide.size() * sizeof(wchar_t));
    std::copy_n(reinterpret_cast<const BYTE*>(wide.data()), value.data.size(), value.data.begin());
    key.values.push_back(std::move(value));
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
            RegValue value { L"~MHz", 4, std::vector<BYTE>(4) };
            std::copy_n(reinterpret_cast<const BYTE*>(&mhz), 4, value.data.begin());
            key.values.push_back(std::move(value));
        }
        if (!cpu.model.empty())
            add_string(key, L"ProcessorNameString", cpu.model);
        if (!cpu.vendor.empty())
            add_string(key, L"VendorIdentifier", cpu.vendor);
    }
    mark_system(hardware);
}

struct HivePlace {
    std::string path;
    mode_t mode = 0600;
};

HivePlace place_of(Root root)
{
    const char* file = root == Root::user ? "user.reg" : root == Root::machine ? "machine.reg" : "classes.reg";
    if (const char* dir = std::getenv("KAV_REGISTRY_DIR"); dir && *dir)
        return { absolute_path(dir) + "/" + file };
    std::string config = config_folder();
    std::string user = config.empty() ? std::string() : config + "/kavelin/registry/" + file;
    if (root == Root::user)
        return { user };
    constexpr const char* machine = "/var/lib/kavelin/registry";
    if (access(machine, W_OK | X_OK) == 0)
        return { std::string(machine) + "/" + file, 0664 };
    return { user };
}

// The file's bytes; an absent file reads as empty.
LONG read_file(const std::string& path, std::string& content)
{
    content.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? ERROR_SUCCESS : errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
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

std::string folder_of(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

}

std::string serialize(const RegKey& tree)
{
    std::string out(kHeader);
    std::vector<const std::wstring*> path;
    emit(tree, path, out);
    return out;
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
            while (!line.at_end()) {
                if (!line.quoted(name) || name.empty())
                    return false;
                key = &key->add_subkey(name);
            }
            continue;
        }
        RegValue value;
        if (!key || !line.word("value") || !line.quoted(value.name) || !line.number(value.type))
            return false;
        std::wstring content;
        if (line.quoted(content)) {
            value.data.resize(content.size() * sizeof(wchar_t));
            std::copy_n(reinterpret_cast<const BYTE*>(content.data()), value.data.size(), value.data.begin());
        } else if (!line.hex(value.data)) {
            return false;
        }
        if (!line.at_end())
            return false;
        if (RegValue* existing = key->value(value.name))
            *existing = std::move(value);
        else
            key->values.push_back(std::move(value));
    }
    return true;
}

Hive& Hive::of(Root root)
{
    // Never destroyed: other libraries may use the registry while they unload.
    static Hive* s_hives[] = { new Hive(Root::classes), new Hive(Root::user), new Hive(Root::machine) };
    return *s_hives[static_cast<int>(root)];
}

void Hive::reset(const std::string& path)
{
    m_path = path;
    m_content.clear();
    m_loaded = false;
    m_corrupt = false;
    m_tree = RegKey {};
}

LONG Hive::refresh()
{
    HivePlace place = place_of(m_root_key);
    if (place.path.empty())
        return ERROR_CANTOPEN;
    if (place.path != m_path)
        reset(place.path);
    std::string content;
    if (LONG status = read_file(m_path, content); status != ERROR_SUCCESS)
        return status;
    if (m_loaded && content == m_content)
        return m_corrupt ? ERROR_REGISTRY_CORRUPT : ERROR_SUCCESS;
    RegKey tree;
    m_loaded = true;
    m_content = std::move(content);
    m_corrupt = !parse(m_content, tree);
    if (m_corrupt)
        return ERROR_REGISTRY_CORRUPT;
    if (m_root_key == Root::machine)
        add_hardware(tree);
    m_tree = std::move(tree);
    return ERROR_SUCCESS;
}

LONG Hive::store()
{
    HivePlace place = place_of(m_root_key);
    std::string text = serialize(m_tree);
    std::string temp = m_path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0)
        return ERROR_CANTWRITE;
    bool ok = write_all(fd, text) && fchmod(fd, place.mode) == 0 && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), m_path.c_str()) != 0) {
        unlink(temp.c_str());
        return ERROR_CANTWRITE;
    }
    m_content = std::move(text);
    return ERROR_SUCCESS;
}

LONG Hive::read(const std::function<LONG(const RegKey&)>& f)
{
    std::lock_guard guard(m_lock);
    if (LONG status = refresh(); status != ERROR_SUCCESS)
        return status;
    return f(m_tree);
}

LONG Hive::write(const std::function<LONG(RegKey&, bool& changed)>& f)
{
    std::lock_guard guard(m_lock);
    HivePlace place = place_of(m_root_key);
    if (place.path.empty() || !ensure_folders(folder_of(place.path)))
        return ERROR_CANTWRITE;
    int lock = open((place.path + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, place.mode);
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
    if (status == ERROR_SUCCESS)
        status = f(m_tree, changed);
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
