#include "src/system_parametrs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>

namespace {

rtl::cpu_info processor(const char* vendor, int family, int model)
{
    rtl::cpu_info info {};
    std::strncpy(info.vendor, vendor, sizeof info.vendor - 1);
    info.family = static_cast<std::uint16_t>(family);
    info.model = static_cast<std::uint16_t>(model);
    return info;
}

/// The value of the first "key : value" line of a /proc file with that key.
std::optional<std::string> proc_value(const char* file, const std::string& key)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        name.erase(name.find_last_not_of(" \t") + 1);
        if (name != key)
            continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t") + 1);
        return value;
    }
    return std::nullopt;
}

// Fake processors for the brand string.
std::uint32_t g_highest_extended = 0;
const char* g_brand = "";

bool fake_cpuid(std::uint32_t leaf, std::uint32_t registers[4])
{
    std::memset(registers, 0, 16);
    if (leaf == 0x80000000) {
        registers[0] = g_highest_extended;
        return true;
    }
    if (leaf >= 0x80000002 && leaf <= 0x80000004) {
        std::size_t offset = 16 * (leaf - 0x80000002);
        std::size_t length = std::strlen(g_brand);
        if (offset < length)
            std::memcpy(registers, g_brand + offset, std::min<std::size_t>(16, length - offset));
        return true;
    }
    return true;
}

bool no_cpuid(std::uint32_t, std::uint32_t[4])
{
    return false;
}

}

TEST(SystemParameters, ProcessorNames)
{
    struct Case {
        const char* vendor;
        int family;
        int model;
        const wchar_t* name;
    };
    const Case cases[] = {
        { "AuthenticAMD", 4, 9, L"AMD 486" },
        { "AuthenticAMD", 5, 0, L"AMD K5" },
        { "AuthenticAMD", 5, 3, L"AMD K5" },
        { "AuthenticAMD", 5, 5, L"AMD K5/K6" },
        { "AuthenticAMD", 5, 7, L"AMD K6" },
        { "AuthenticAMD", 5, 8, L"AMD K6-2" },
        { "AuthenticAMD", 5, 9, L"AMD K6-3" },
        { "AuthenticAMD", 5, 15, L"AMD K6-3" },
        { "AuthenticAMD", 5, 16, L"AMD K5/K6" },
        { "AuthenticAMD", 6, 3, L"AMD Duron" },
        { "AuthenticAMD", 6, 6, L"AMD Athlon MP/XP" },
        { "AuthenticAMD", 6, 7, L"AMD Mobile Duron" },
        { "AuthenticAMD", 6, 8, L"AMD Athlon XP" },
        { "AuthenticAMD", 6, 9, L"AMD Duron/Athlon" },
        { "AuthenticAMD", 6, 10, L"AMD Athlon XP" },
        { "AuthenticAMD", 15, 4, L"AMD Athlon 64" },
        { "AuthenticAMD", 7, 1, L"AMD " },
        { "GenuineIntel", 4, 0, L"Intel 486DX" },
        { "GenuineIntel", 4, 1, L"Intel 486DX" },
        { "GenuineIntel", 4, 2, L"Intel 486SX" },
        { "GenuineIntel", 4, 3, L"Intel 486DX2" },
        { "GenuineIntel", 4, 4, L"Intel 486SL" },
        { "GenuineIntel", 4, 5, L"Intel 486SX2" },
        { "GenuineIntel", 4, 6, L"Intel " },
        { "GenuineIntel", 4, 7, L"Intel 486DX2E" },
        { "GenuineIntel", 4, 8, L"Intel 486DX4" },
        { "GenuineIntel", 5, 0, L"Intel " },
        { "GenuineIntel", 5, 2, L"Intel Pentium" },
        { "GenuineIntel", 5, 4, L"Intel Pentium-MMX" },
        { "GenuineIntel", 6, 1, L"Intel Pentium-Pro" },
        { "GenuineIntel", 6, 2, L"Intel " },
        { "GenuineIntel", 6, 5, L"Intel Pentium-II" },
        { "GenuineIntel", 6, 6, L"Intel Celeron" },
        { "GenuineIntel", 6, 10, L"Intel Pentium-III" },
        { "GenuineIntel", 15, 0, L"Intel Pentium-4" },
        { "GenuineIntel", 15, 2, L"Intel " },
        { "CyrixInstead", 5, 4, L"" },
        { "", 6, 6, L"" },
        { "GenuineIntelX", 6, 6, L"Intel Celeron" }, // only the first 12 characters count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.vendor) + " " + std::to_string(c.family) + " " + std::to_string(c.model));
        EXPECT_EQ(kav::system_parametrs::processor_name(processor(c.vendor, c.family, c.model)), c.name);
    }
}

TEST(SystemParameters, BrandStringOnlyWhereTheProcessorOffersIt)
{
    const std::string full(48, 'z');
    struct Case {
        const char* name;
        std::uint32_t highest_extended;
        const char* brand;
        std::wstring expected;
    };
    const Case cases[] = {
        { "offered", 0x80000008, "  Test CPU @ 1.00GHz", L"  Test CPU @ 1.00GHz" },
        { "all 48 characters", 0x80000004, full.c_str(), std::wstring(48, L'z') },
        { "extended leaves end before the brand", 0x80000001, "Hidden", L"" },
        { "no extended leaves", 0x00000016, "Hidden", L"" },
        { "a highest leaf that is no extended one", 0x8FFF0000, "Hidden", L"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_highest_extended = c.highest_extended;
        g_brand = c.brand;
        EXPECT_EQ(kav::system_parametrs::processor_name_ex(fake_cpuid), c.expected);
    }
    EXPECT_EQ(kav::system_parametrs::processor_name_ex(no_cpuid), L"");
    EXPECT_EQ(kav::system_parametrs::processor_name_ex(nullptr), L"");
}

TEST(SystemParameters, ThisMachine)
{
    kav::system_parametrs parameters;
    EXPECT_EQ(parameters.physical_memory(), 0);
    EXPECT_EQ(parameters.video_info().name, nullptr);
    EXPECT_EQ(parameters.sound_info().name, nullptr);
    EXPECT_EQ(parameters.processor_info(0).family, 0);

    parameters.check();
    std::optional<std::string> total = proc_value("/proc/meminfo", "MemTotal");
    ASSERT_TRUE(total);
    EXPECT_EQ(std::to_string(parameters.physical_memory()) + " kB", *total);

    if (std::optional<std::string> vendor = proc_value("/proc/cpuinfo", "vendor_id")) {
        EXPECT_STREQ(parameters.processor_info(7).vendor, vendor->c_str());
    }
    // Virtual machines may name the processor differently in /proc/cpuinfo:
    // the brand string is only checked for its form.
    std::wstring brand = kav::system_parametrs::processor_name_ex();
    EXPECT_LE(brand.size(), 48u);
    for (wchar_t c : brand)
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << static_cast<int>(c);

    // Checking again gives the same answers and keeps no stale names.
    kav::system_parametrs again;
    again.check();
    again.hardware_check();
    EXPECT_EQ(again.physical_memory(), parameters.physical_memory());
    EXPECT_EQ(std::memcmp(&again.processor_info(0), &parameters.processor_info(0), sizeof(rtl::cpu_info)), 0);
}

TEST(SystemParameters, CopiesOwnTheirNames)
{
    auto original = std::make_unique<kav::system_parametrs>();
    original->hardware_check();
    const std::wstring video = original->video_info().name ? original->video_info().name : L"";
    const std::wstring sound = original->sound_info().name ? original->sound_info().name : L"";
    kav::system_parametrs copy(*original);
    kav::system_parametrs assigned;
    assigned = *original;
    assigned = assigned;
    if (original->video_info().name) {
        EXPECT_NE(copy.video_info().name, original->video_info().name);
    }
    original.reset();

    for (const kav::system_parametrs* parameters : { &copy, &assigned }) {
        EXPECT_EQ(parameters->video_info().name ? parameters->video_info().name : L"", video);
        EXPECT_EQ(parameters->sound_info().name ? parameters->sound_info().name : L"", sound);
        EXPECT_GT(parameters->physical_memory(), 0);
    }
}
