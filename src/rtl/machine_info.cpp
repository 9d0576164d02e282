/*
 * Gathers facts about the processor, the first sound card and the display adapter from CPUID and
 * from the text files under /proc and /sys. The public functions pass an empty root, and for the
 * processor the real CPUID reader, to their namesakes in detail, which can equally work on another
 * directory tree or reader. The getters that fill a structure reset it first and then store what
 * they can read, so a missing file leaves a zero or null instead of an error.
 */
#include "src/rtl/machine_info.h"

#include "src/rtl/unicode.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace rtl {

namespace {

// Stores EAX, EBX, ECX and EDX in that order, which get_cpu_info relies on. On other architectures
// it returns false, and get_cpu_info then keeps only the frequency.
bool hardware_cpuid(std::uint32_t leaf, std::uint32_t registers[4])
{
#if defined(__x86_64__) || defined(__i386__)
    __cpuid(leaf, registers[0], registers[1], registers[2], registers[3]);
    return true;
#else
    (void)leaf;
    (void)registers;
    return false;
#endif
}

std::string trimmed(std::string_view text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// The first line of a small text file, trimmed; empty when it cannot be read.
std::string read_line(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return trimmed(line);
}

// Takes the leading digits and ignores what follows them, so "32 bpp" gives 32. Text without a
// leading digit, or a number too large for the type, counts as no value.
std::optional<unsigned long long> read_number(const fs::path& path)
{
    std::string text = read_line(path);
    unsigned long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        return std::nullopt;
    return value;
}

// Clips instead of wrapping: 8 GiB of memory, 8589934592, becomes 4294967295. A missing value
// becomes 0.
std::uint32_t as_uint32(std::optional<unsigned long long> value)
{
    return value ? static_cast<std::uint32_t>(std::min<unsigned long long>(*value, UINT32_MAX)) : 0;
}

// The copy comes from malloc, so whoever ends up owning it must release it with free. An empty
// text gives null, not an empty string.
wchar_t* duplicate(const std::string& utf8)
{
    if (utf8.empty())
        return nullptr;
    return wcsdup(kav::from_utf8(utf8).c_str());
}

// "cpu MHz : 2096.023" of the first processor in /proc/cpuinfo.
long cpuinfo_mhz(const fs::path& path)
{
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("cpu MHz"))
            continue;
        auto colon = line.find(':');
        if (colon == std::string::npos)
            return 0;
        std::string text = trimmed(std::string_view(line).substr(colon + 1));
        double mhz = 0;
        // from_chars ignores the locale, so the decimal point is read the same everywhere;
        // 2096.023 then rounds to 2096.
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mhz);
        return error == std::errc() && end != text.data() && mhz > 0 ? std::lround(mhz) : 0;
    }
    return 0;
}

// The PCI id database's "vendor device" name of the device, empty when unknown.
std::string pci_name(const std::string& root, const fs::path& device)
{
    // The id files hold text such as "0x8086", while the database has bare lower-case digits, so
    // the prefix goes and the case is folded before the plain comparison.
    auto id = [&](const char* file) {
        std::string text = read_line(device / file);
        if (text.starts_with("0x"))
            text.erase(0, 2);
        std::transform(text.begin(), text.end(), text.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    const std::string vendor = id("vendor");
    const std::string product = id("device");
    if (vendor.size() != 4 || product.size() != 4)
        return {};
    for (const char* database : { "/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids" }) {
        std::ifstream in(root + database);
        std::string vendor_name;
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#')
                continue;
            if (line[0] != '\t') {
                // Devices are listed under their vendor, so the next unindented line after the
                // match ends the search in this database; the other one is still tried.
                if (!vendor_name.empty())
                    break; // past the vendor's devices
                if (line.size() > 6 && line.compare(0, 4, vendor) == 0)
                    vendor_name = trimmed(std::string_view(line).substr(4));
                continue;
            }
            // A device line is one tab, four digits and the name from position 5. A second tab
            // marks a subsystem line, whose digits must not be taken for a device.
            if (!vendor_name.empty() && line.size() > 7 && line[1] != '\t' && line.compare(1, 4, product) == 0)
                return vendor_name + " " + trimmed(std::string_view(line).substr(5));
        }
    }
    return {};
}

// The entries of a folder named prefix followed by a number, in the order of the numbers.
std::vector<fs::path> numbered(const fs::path& folder, std::string_view prefix)
{
    std::vector<std::pair<unsigned long, fs::path>> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix) || name.size() == prefix.size())
            continue;
        unsigned long number = 0;
        auto [end, error] = std::from_chars(name.data() + prefix.size(), name.data() + name.size(), number);
        // The rest of the name must be all digits: "card0" passes, while a connector such as
        // "card0-HDMI-A-1" does not.
        if (error == std::errc() && end == name.data() + name.size())
            found.emplace_back(number, entry.path());
    }
    // Sorting by the number puts card2 before card10, which an order by name would not.
    std::sort(found.begin(), found.end());
    std::vector<fs::path> paths;
    for (auto& [number, path] : found)
        paths.push_back(std::move(path));
    return paths;
}

void read_frame_buffer(va_info& info, const fs::path& frame_buffer)
{
    info.bits_per_pixel = as_uint32(read_number(frame_buffer / "bits_per_pixel"));
    // "width,height"
    const std::string size = read_line(frame_buffer / "virtual_size");
    auto comma = size.find(',');
    if (comma == std::string::npos)
        return;
    unsigned long width = 0, height = 0;
    auto w = std::from_chars(size.data(), size.data() + comma, width);
    auto h = std::from_chars(size.data() + comma + 1, size.data() + size.size(), height);
    // Both halves must parse, or neither is stored: "1920,1080" gives 1920 by 1080. The colour
    // depth read above stays either way.
    if (w.ec == std::errc() && h.ec == std::errc()) {
        info.horizontal_resolution = as_uint32(width);
        info.vertical_resolution = as_uint32(height);
    }
}

}

namespace detail {

void get_cpu_info(cpu_info& info, cpuid_reader cpuid, long frequency)
{
    std::memset(&info, 0, sizeof info);
    // Stored before the first CPUID call, so it survives the early return below.
    info.mhz = static_cast<std::uint16_t>(frequency & 0xFFFF);
    std::uint32_t r[4] = {};
    if (!cpuid || !cpuid(0, r))
        return;
    const std::uint32_t highest = r[0];
    // The vendor text lies in EBX, EDX, ECX, not in register order: "Genu", "ineI", "ntel".
    std::memcpy(info.vendor, &r[1], 4);
    std::memcpy(info.vendor + 4, &r[3], 4);
    std::memcpy(info.vendor + 8, &r[2], 4);

    if (highest >= 1 && cpuid(1, r)) {
        const std::uint32_t eax = r[0], ecx = r[2], edx = r[3];
        // An EAX of 0x000906EA gives stepping 10, model 14 and family 6.
        info.stepping = eax & 0xF;
        info.model = (eax >> 4) & 0xF;
        info.family = (eax >> 8) & 0xF;
        info.features = static_cast<std::uint8_t>((edx >> 23 & 1 ? cpu_mmx : 0) | (edx >> 25 & 1 ? cpu_sse : 0)
                                                  | (edx >> 26 & 1 ? cpu_sse2 : 0) | (ecx & 1 ? cpu_sse3 : 0));
    }

    // A processor without extended leaves answers 0x80000000 with whatever its
    // highest basic leaf holds: only a value in the extended range counts.
    if (!cpuid(0x80000000, r))
        return;
    const std::uint32_t highest_extended = r[0];
    if (highest_extended < 0x80000001 || highest_extended > 0x8000FFFF || !cpuid(0x80000001, r))
        return;
    const std::uint32_t eax = r[0], edx = r[3];
    info.ext_model = (eax >> 4) & 0xF;
    info.ext_family = (eax >> 8) & 0xF;
    info.ext_features = static_cast<std::uint8_t>((edx >> 31 & 1 ? cpu_3dnow : 0) | (edx >> 30 & 1 ? cpu_3dnow_ext : 0));
}

// Tries the nominal frequency first, then the speed in cpuinfo, and the maximum last. The cpufreq
// files count in kHz, so 2100000 gives 2100; a value below 1000 would come out as 0 MHz and is
// passed over. The result is 0 when no source answers.
long get_frequency(const std::string& root)
{
    const std::string cpufreq = root + "/sys/devices/system/cpu/cpu0/cpufreq/";
    if (auto khz = read_number(cpufreq + "base_frequency"); khz && *khz >= 1000)
        return static_cast<long>(*khz / 1000);
    if (long mhz = cpuinfo_mhz(root + "/proc/cpuinfo"))
        return mhz;
    if (auto khz = read_number(cpufreq + "cpuinfo_max_freq"); khz && *khz >= 1000)
        return static_cast<long>(*khz / 1000);
    return 0;
}

void get_sa_info(sa_info& info, const std::string& root)
{
    info = sa_info { nullptr, 0 };
    // " 0 [PCH            ]: HDA-Intel - HDA Intel PCH"
    // "                      HDA Intel PCH at 0xf7f10000 irq 32"
    static const std::regex card(R"(^\s*\d+\s+\[([^\]]*)\]:\s*(.*?)\s+-\s+(.*?)\s*$)");
    std::ifstream in(root + "/proc/asound/cards");
    std::string line;
    while (std::getline(in, line)) {
        std::smatch match;
        if (!std::regex_match(line, match, card))
            continue;
        // The matches point into line, so these copies must be made before the next getline
        // overwrites it.
        const std::string card_name = trimmed(match[3].str());
        const std::string card_id = trimmed(match[1].str());
        std::string long_name;
        // The second line of an entry holds the long name; if it is itself the start of a card, it
        // is not used as one.
        if (std::getline(in, line) && !std::regex_match(line, card))
            long_name = trimmed(line);
        // The first name that is not empty wins; if all three are, info.name stays null.
        for (const std::string& name : { card_name, long_name, card_id }) {
            if (!name.empty()) {
                info.name = duplicate(name);
                break;
            }
        }
        // A card the kernel lists has its driver bound and working.
        info.status = 0;
        return;
    }
}

void get_va_info(va_info& info, const std::string& root)
{
    info = va_info { nullptr, 0, 0, 0, 0, 0 };
    const std::vector<fs::path> frame_buffers = numbered(root + "/sys/class/graphics", "fb");
    for (const fs::path& card : numbered(root + "/sys/class/drm", "card")) {
        const fs::path device = card / "device";
        const std::string power = read_line(device / "power/runtime_status");
        // An adapter that is powered down is passed over in favour of the next card. Without a
        // status file the text is empty and the card is kept.
        if (power == "suspended" || power == "suspending")
            continue;
        std::error_code ec;
        const bool has_driver = fs::exists(device / "driver", ec);
        info.status = has_driver ? 0 : 1;
        std::string name = pci_name(root, device);
        // Without a database entry the name falls back to the last part of the driver link's
        // target, such as "i915", and then to the card's own name.
        if (name.empty() && has_driver)
            name = fs::read_symlink(device / "driver", ec).filename().string();
        if (name.empty())
            name = card.filename().string();
        info.name = duplicate(name);
        info.adapter_ram = as_uint32(read_number(device / "mem_info_vram_total"));
        for (const fs::path& frame_buffer : frame_buffers) {
            // Compares the directories behind the links, since the same device is reached here by
            // two different paths.
            if (fs::equivalent(frame_buffer / "device", device, ec)) {
                read_frame_buffer(info, frame_buffer);
                break;
            }
        }
        return;
    }
    // No card was usable, so the lowest-numbered frame buffer describes the display; status and
    // adapter_ram keep their 0.
    if (frame_buffers.empty())
        return;
    const fs::path& frame_buffer = frame_buffers.front();
    std::string name = read_line(frame_buffer / "name");
    info.name = duplicate(name.empty() ? frame_buffer.filename().string() : name);
    read_frame_buffer(info, frame_buffer);
}

}

void get_cpu_info(cpu_info& info)
{
    detail::get_cpu_info(info, hardware_cpuid, get_frequency());
}

long get_frequency()
{
    // With an empty root the paths start at "/sys" and "/proc" of the running system.
    return detail::get_frequency("");
}

void get_sa_info(sa_info& info)
{
    detail::get_sa_info(info, "");
}

void get_va_info(va_info& info)
{
    detail::get_va_info(info, "");
}

}
