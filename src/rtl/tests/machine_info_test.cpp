/*
 * Feeds made-up hardware to the rtl::detail readers and compares their reports with fixed answers.
 * Processor cases load g_leaves and g_has_cpuid, which fake_cpuid answers from, so both must be
 * set before get_cpu_info runs. Frequency, sound and video cases build a small file tree through
 * FakeRoot and pass its root in place of the real one. Two further tests read the machine they run
 * on and check just what holds whatever its devices.
 */
#include "src/rtl/machine_info.h"
#include "src/tests/test_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The CPUID answers of a made-up processor, by leaf; absent leaves answer like
// the highest basic leaf, as real processors do.
std::map<std::uint32_t, std::vector<std::uint32_t>> g_leaves;
bool g_has_cpuid = true;

// Returns EAX, EBX, ECX and EDX of a leaf. With leaves 0, 1 and 2 loaded, asking for 0x80000000
// gives the values of leaf 2, the last one not above 0x7FFFFFFF. The map needs at least one basic
// leaf, or std::prev would step before its beginning, and each vector needs four values, since 16
// bytes are copied.
bool fake_cpuid(std::uint32_t leaf, std::uint32_t registers[4])
{
    if (!g_has_cpuid)
        return false;
    auto found = g_leaves.find(leaf);
    if (found == g_leaves.end())
        found = std::prev(g_leaves.upper_bound(0x7FFFFFFF));
    std::memcpy(registers, found->second.data(), 4 * sizeof(std::uint32_t));
    return true;
}

// Packs four characters into a register value in memory order, so copying the register back out
// yields the same text. The text must have at least four bytes.
std::uint32_t text4(const char* text)
{
    std::uint32_t value;
    std::memcpy(&value, text, 4);
    return value;
}

constexpr std::uint32_t bit(int n) { return 1u << n; }

TEST(MachineInfo, ProcessorRecordFromCpuid)
{
    struct Case {
        const char* name;
        bool has_cpuid;
        std::map<std::uint32_t, std::vector<std::uint32_t>> leaves; // EAX, EBX, ECX, EDX
        long frequency;
        rtl::cpu_info expected;
    };
    // The signature splits into hex digits: 0x681 is stepping 1, model 8, family 6, and 0x781 in
    // leaf 0x80000001 gives extended model 8 and extended family 7. The vendor is read in the
    // order EBX, EDX, ECX, which is why "ineI" stands last in the lists. Of 70000 MHz the low 16
    // bits stay, 4464. In the third case leaf 0x80000000 is answered with leaf 2, whose EAX is no
    // extended leaf number, so the 3DNow! bits there must not reach the record.
    const Case cases[] = {
        { "current processor without 3DNow!", true,
          { { 0, { 0xD, text4("Genu"), text4("ntel"), text4("ineI") } },
            { 1, { 0x000306A9, 0, bit(0), bit(23) | bit(25) | bit(26) } },
            { 0x80000000, { 0x80000008, 0, 0, 0 } },
            { 0x80000001, { 0, 0, 0, bit(29) } } },
          3400,
          { 9, 0xA, 0, 6, 0, {}, 3400, 0x71, 0, "GenuineIntel" } },
        { "old processor with 3DNow!", true,
          { { 0, { 1, text4("Auth"), text4("cAMD"), text4("enti") } },
            { 1, { 0x00000681, 0, 0, bit(23) } },
            { 0x80000000, { 0x80000001, 0, 0, 0 } },
            { 0x80000001, { 0x00000781, 0, 0, bit(31) | bit(30) } } },
          70000,
          { 1, 8, 8, 6, 7, {}, 70000 - 65536, 0x01, 0x03, "AuthenticAMD" } },
        { "no extended leaves: their answers are ignored", true,
          { { 0, { 2, text4("Genu"), text4("ntel"), text4("ineI") } },
            { 1, { 0x00000652, 0, 0, bit(23) } },
            { 2, { 0x00000781, 0, 0, bit(31) | bit(30) } } },
          0,
          { 2, 5, 0, 6, 0, {}, 0, 0x01, 0, "GenuineIntel" } },
        { "no leaf 1", true,
          { { 0, { 0, text4("Odd "), text4("sor "), text4("Proc") } } },
          0,
          { 0, 0, 0, 0, 0, {}, 0, 0, 0, "Odd Procsor " } },
        { "no CPUID at all", false, { { 0, { 0, 0, 0, 0 } } }, 2000, { 0, 0, 0, 0, 0, {}, 2000, 0, 0, "" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_leaves = c.leaves;
        g_has_cpuid = c.has_cpuid;
        rtl::cpu_info info;
        // Fills the record with a pattern first, so a field, reserved byte or vendor tail that
        // get_cpu_info leaves unset makes the memcmp fail.
        std::memset(&info, 0xA5, sizeof info);
        rtl::detail::get_cpu_info(info, fake_cpuid, c.frequency);
        EXPECT_EQ(std::memcmp(&info, &c.expected, sizeof info), 0)
            << "stepping " << info.stepping << " model " << info.model << " ext_model " << info.ext_model
            << " family " << info.family << " ext_family " << info.ext_family << " mhz " << info.mhz
            << " features " << int(info.features) << " ext_features " << int(info.ext_features) << " vendor "
            << std::string(info.vendor, 14);
    }
}

#if defined(__x86_64__) || defined(__i386__)
TEST(MachineInfo, ThisProcessor)
{
    rtl::cpu_info info;
    rtl::get_cpu_info(info);
    EXPECT_EQ(std::strlen(info.vendor), 12u);
    EXPECT_EQ(info.vendor[13], '\0');
    EXPECT_TRUE(info.features & rtl::cpu_mmx);
    EXPECT_EQ(info.mhz, static_cast<std::uint16_t>(rtl::get_frequency() & 0xFFFF));
    EXPECT_EQ(std::memcmp(info.reserved, "\0\0\0\0", 4), 0);
}
#endif

/// A made-up machine's /proc, /sys and /usr/share under the test's folder.
class FakeRoot {
public:
    // Takes the next number for the folder name, machine-1 and then machine-2, so files written
    // for one case do not turn up in another's tree.
    FakeRoot()
        : m_root(kav::testing::test_folder() / ("machine-" + std::to_string(++s_count)))
    {
        fs::create_directories(m_root);
    }
    std::string root() const { return m_root.string(); }
    fs::path path(const std::string& relative) const { return m_root / relative; }
    void write(const std::string& relative, const std::string& text) const
    {
        fs::create_directories(path(relative).parent_path());
        std::ofstream(path(relative)) << text;
    }
    void folder(const std::string& relative) const { fs::create_directories(path(relative)); }
    void link(const std::string& relative, const std::string& target) const
    {
        fs::create_directories(path(relative).parent_path());
        fs::create_directory_symlink(path(target), path(relative));
    }

private:
    static inline int s_count = 0;
    fs::path m_root;
};

TEST(MachineInfo, FrequencySources)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        long mhz;
    };
    const std::string cpufreq = "sys/devices/system/cpu/cpu0/cpufreq/";
    const std::string cpuinfo = "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu MHz\t\t: 2096.623\n"
                                "processor\t: 1\ncpu MHz\t\t: 800.000\n";
    // Sources are tried in the order base_frequency, cpu MHz, cpuinfo_max_freq. The cpufreq files
    // hold kHz, so 3400000 gives 3400; the cpuinfo value is in MHz and rounded, so 2096.623 gives
    // 2097, from the first processor listed. Text that is no number counts as missing, and with no
    // source left the answer is 0.
    const Case cases[] = {
        { "nothing", {}, 0 },
        { "cpuinfo", { { "proc/cpuinfo", cpuinfo } }, 2097 },
        { "base frequency first",
          { { "proc/cpuinfo", cpuinfo }, { cpufreq + "base_frequency", "3400000\n" },
            { cpufreq + "cpuinfo_max_freq", "4700000\n" } },
          3400 },
        { "highest frequency last",
          { { "proc/cpuinfo", "processor\t: 0\nBogoMIPS\t: 48.00\n" }, { cpufreq + "cpuinfo_max_freq", "1800000\n" } },
          1800 },
        { "unreadable values", { { "proc/cpuinfo", "cpu MHz\t\t: fast\n" }, { cpufreq + "base_frequency", "x" } }, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRoot machine;
        for (const auto& [file, text] : c.files)
            machine.write(file, text);
        EXPECT_EQ(rtl::detail::get_frequency(machine.root()), c.mhz);
    }
}

// Narrows character by character, which is enough for the ASCII names used here. A null name
// becomes "(null)", which keeps it distinct from an empty one.
std::string name_of(const wchar_t* name)
{
    return name ? std::string(name, name + std::wcslen(name)) : std::string("(null)");
}

TEST(MachineInfo, SoundDeviceIsTheFirstListedCard)
{
    struct Case {
        const char* name;
        const char* cards; // null: no /proc/asound at all
        const char* expected;
    };
    // The name is what follows " - " on a card's first line: "HDA-Intel - HDA Intel PCH" gives
    // "HDA Intel PCH", as the hyphen inside "HDA-Intel" has no spaces around it. An empty list
    // gives null, just like a missing file.
    const Case cases[] = {
        { "no sound support", nullptr, "(null)" },
        { "no cards", "--- no soundcards ---\n", "(null)" },
        { "two cards",
          " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
          "                      HDA Intel PCH at 0xf7f10000 irq 32\n"
          " 1 [NVidia         ]: HDA-Intel - HDA NVidia\n"
          "                      HDA NVidia at 0xf7080000 irq 17\n",
          "HDA Intel PCH" },
        { "loopback only", " 0 [Loopback       ]: Loopback - Loopback\n                      Loopback 1\n",
          "Loopback" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRoot machine;
        if (c.cards)
            machine.write("proc/asound/cards", c.cards);
        // Starts from junk: the call must overwrite both fields and must not free the old pointer,
        // since 1 is no heap address.
        rtl::sa_info info { reinterpret_cast<wchar_t*>(1), 7 };
        rtl::detail::get_sa_info(info, machine.root());
        EXPECT_EQ(name_of(info.name), c.expected);
        EXPECT_EQ(info.status, 0);
        // The caller owns the name; free accepts the null of the cases without a card.
        std::free(info.name);
    }
}

TEST(MachineInfo, VideoControllerIsTheFirstRunningCard)
{
    const std::string amd = "sys/devices/pci0000:00/0000:03:00.0";
    const std::string intel = "sys/devices/pci0000:00/0000:00:02.0";
    // A running card with a driver and a connector folder. Its 17163091968 bytes of memory do not
    // fit 32 bits, so the expected adapter_ram is capped at 0xFFFFFFFF.
    auto amd_card = [&](const FakeRoot& m, const std::string& card) {
        m.write(amd + "/vendor", "0x1002\n");
        // The database below spells this id 73bf, so the lookup has to ignore case.
        m.write(amd + "/device", "0x73BF\n");
        m.write(amd + "/power/runtime_status", "active\n");
        m.write(amd + "/mem_info_vram_total", "17163091968\n");
        m.folder("sys/bus/pci/drivers/amdgpu");
        m.link(amd + "/driver", "sys/bus/pci/drivers/amdgpu");
        m.link("sys/class/drm/" + card + "/device", amd);
        m.folder("sys/class/drm/" + card + "-DP-1");
    };
    // Writes no memory size, which leaves adapter_ram at 0. The database lists 3e91 but not this
    // card's 3e92.
    auto intel_card = [&](const FakeRoot& m, const std::string& card, const char* power) {
        m.write(intel + "/vendor", "0x8086\n");
        m.write(intel + "/device", "0x3e92\n");
        m.write(intel + "/power/runtime_status", power);
        m.folder("sys/bus/pci/drivers/i915");
        m.link(intel + "/driver", "sys/bus/pci/drivers/i915");
        m.link("sys/class/drm/" + card + "/device", intel);
    };
    // The device link ties a frame buffer to a card's PCI folder; an empty device leaves the link
    // out.
    auto frame_buffer = [](const FakeRoot& m, const std::string& fb, const std::string& device, const char* name,
                           const char* bpp, const char* size) {
        m.write("sys/class/graphics/" + fb + "/name", name);
        m.write("sys/class/graphics/" + fb + "/bits_per_pixel", bpp);
        m.write("sys/class/graphics/" + fb + "/virtual_size", size);
        if (!device.empty())
            m.link("sys/class/graphics/" + fb + "/device", device);
    };
    // Indentation carries the meaning: no tab for a vendor, one for a device of the vendor above,
    // two for a subsystem, whose line starts with a vendor id again but opens no new vendor.
    const std::string ids = "# PCI ids\n"
                            "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                            "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
                            "\t\t1002 0e3a  Radeon RX 6900 XT\n"
                            "8086  Intel Corporation\n"
                            "\t3e91  CoffeeLake-S GT2 [UHD Graphics 630]\n";
    struct Case {
        const char* name;
        std::function<void(const FakeRoot&)> make;
        std::string expected_name;
        rtl::va_info expected;
    };
    // In the second case card0 is suspended, so the picture size comes from fb1, whose device link
    // matches card1, and not from fb0. card2 comes before card10 because numbers are compared, not
    // text. A card without a runtime_status file counts as running. The name falls back from the
    // database to the driver, then to the card's own entry, and status is 1 when the driver is
    // missing. With no card, the frame buffer alone supplies name and size.
    const Case cases[] = {
        { "no graphics", [](const FakeRoot&) {}, "(null)", {} },
        { "suspended card skipped, named from the id database, frame buffer of the same device",
          [&](const FakeRoot& m) {
              intel_card(m, "card0", "suspended\n");
              amd_card(m, "card1");
              frame_buffer(m, "fb0", intel, "i915drmfb", "16\n", "800,600\n");
              frame_buffer(m, "fb1", amd, "amdgpudrmfb", "32\n", "2560,1440\n");
              m.write("usr/share/misc/pci.ids", ids);
          },
          "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]",
          { nullptr, 0xFFFFFFFF, 0, 32, 2560, 1440 } },
        { "unknown to the database: the driver's name; cards in number order",
          [&](const FakeRoot& m) {
              intel_card(m, "card2", "active\n");
              amd_card(m, "card10");
              m.write("usr/share/hwdata/pci.ids", ids);
          },
          "i915", { nullptr, 0, 0, 0, 0, 0 } },
        { "no driver",
          [&](const FakeRoot& m) {
              m.write(intel + "/vendor", "0x8086\n");
              m.link("sys/class/drm/card0/device", intel);
          },
          "card0", { nullptr, 0, 1, 0, 0, 0 } },
        { "frame buffer only",
          [&](const FakeRoot& m) { frame_buffer(m, "fb0", "", "EFI VGA\n", "32\n", "1024,768\n"); },
          "EFI VGA", { nullptr, 0, 0, 32, 1024, 768 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRoot machine;
        c.make(machine);
        rtl::va_info info { reinterpret_cast<wchar_t*>(1), 7, 7, 7, 7, 7 };
        rtl::detail::get_va_info(info, machine.root());
        EXPECT_EQ(name_of(info.name), c.expected_name);
        EXPECT_EQ(info.adapter_ram, c.expected.adapter_ram);
        EXPECT_EQ(info.status, c.expected.status);
        EXPECT_EQ(info.bits_per_pixel, c.expected.bits_per_pixel);
        EXPECT_EQ(info.horizontal_resolution, c.expected.horizontal_resolution);
        EXPECT_EQ(info.vertical_resolution, c.expected.vertical_resolution);
        std::free(info.name);
    }
}

// Real devices are unknown here, so the checks are limited to the sound status and to a nameless
// video record having neither memory nor colour depth.
TEST(MachineInfo, ThisMachinesDevicesAreReadWithoutFailing)
{
    rtl::sa_info sound;
    rtl::get_sa_info(sound);
    EXPECT_EQ(sound.status, 0);
    std::free(sound.name);
    rtl::va_info video;
    rtl::get_va_info(video);
    if (!video.name) {
        EXPECT_EQ(video.adapter_ram, 0u);
        EXPECT_EQ(video.bits_per_pixel, 0u);
    }
    std::free(video.name);
}

}
