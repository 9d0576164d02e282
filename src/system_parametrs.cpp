#include "src/system_parametrs.h"

#include "src/rtl/self_allocate.h"
#include "src/rtl/trace.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <sys/sysinfo.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace kav {

namespace {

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

/// A copy the caller frees with free; null for null.
wchar_t* copy_name(const wchar_t* name)
{
    if (!name)
        return nullptr;
    wchar_t* copy = wcsdup(name);
    if (!copy)
        KAV_THROW(bad_allocation());
    return copy;
}

const wchar_t* amd_name(int family, int model)
{
    switch (family) {
    case 4:
        return L"486";
    case 5:
        if (model <= 3)
            return L"K5";
        if (model <= 5)
            return L"K5/K6";
        if (model <= 7)
            return L"K6";
        if (model == 8)
            return L"K6-2";
        if (model <= 15)
            return L"K6-3";
        return L"K5/K6";
    case 6:
        switch (model) {
        case 3:
            return L"Duron";
        case 6:
            return L"Athlon MP/XP";
        case 7:
            return L"Mobile Duron";
        case 8:
        case 10:
            return L"Athlon XP";
        default:
            return L"Duron/Athlon";
        }
    case 15:
        return L"Athlon 64";
    default:
        return L"";
    }
}

const wchar_t* intel_name(int family, int model)
{
    switch (family) {
    case 4:
        switch (model) {
        case 0:
        case 1:
            return L"486DX";
        case 2:
            return L"486SX";
        case 3:
            return L"486DX2";
        case 4:
            return L"486SL";
        case 5:
            return L"486SX2";
        case 7:
            return L"486DX2E";
        case 8:
            return L"486DX4";
        default:
            return L"";
        }
    case 5:
        if (model >= 1 && model <= 3)
            return L"Pentium";
        return model == 4 ? L"Pentium-MMX" : L"";
    case 6:
        switch (model) {
        case 1:
            return L"Pentium-Pro";
        case 3:
        case 5:
            return L"Pentium-II";
        case 6:
            return L"Celeron";
        case 7:
        case 8:
        case 10:
            return L"Pentium-III";
        default:
            return L"";
        }
    case 15:
        return model == 0 ? L"Pentium-4" : L"";
    default:
        return L"";
    }
}

}

system_parametrs::system_parametrs() = default;

system_parametrs::system_parametrs(const system_parametrs& other)
{
    copy_from(other);
}

system_parametrs& system_parametrs::operator=(const system_parametrs& other)
{
    if (this != &other) {
        free_names();
        copy_from(other);
    }
    return *this;
}

system_parametrs::~system_parametrs()
{
    free_names();
}

void system_parametrs::free_names()
{
    std::free(m_video.name);
    m_video.name = nullptr;
    std::free(m_sound.name);
    m_sound.name = nullptr;
}

void system_parametrs::copy_from(const system_parametrs& other)
{
    m_software = other.m_software;
    m_memory = other.m_memory;
    m_cpu = other.m_cpu;
    rtl::va_info video = other.m_video;
    rtl::sa_info sound = other.m_sound;
    video.name = copy_name(other.m_video.name);
    try {
        sound.name = copy_name(other.m_sound.name);
    } catch (...) {
        std::free(video.name);
        KAV_RETHROW();
    }
    m_video = video;
    m_sound = sound;
}

void system_parametrs::check()
{
    software_check();
    hardware_check();
}

void system_parametrs::software_check() { }

void system_parametrs::hardware_check()
{
    struct sysinfo memory {};
    m_memory = sysinfo(&memory) == 0
        ? static_cast<long>((static_cast<unsigned long long>(memory.totalram) * memory.mem_unit) >> 10)
        : 0;
    rtl::get_cpu_info(m_cpu);
    free_names();
    rtl::get_va_info(m_video);
    rtl::get_sa_info(m_sound);
}

const rtl::cpu_info& system_parametrs::processor_info(long) const
{
    return m_cpu;
}

std::wstring system_parametrs::processor_name(const rtl::cpu_info& info)
{
    std::string_view vendor(info.vendor, strnlen(info.vendor, 12));
    if (vendor == "AuthenticAMD")
        return std::wstring(L"AMD ") + amd_name(info.family, info.model);
    if (vendor == "GenuineIntel")
        return std::wstring(L"Intel ") + intel_name(info.family, info.model);
    return {};
}

std::wstring system_parametrs::processor_name_ex()
{
    return processor_name_ex(hardware_cpuid);
}

std::wstring system_parametrs::processor_name_ex(rtl::detail::cpuid_reader cpuid)
{
    // The brand string leaves exist only where the highest extended leaf says so.
    std::uint32_t registers[4] {};
    if (!cpuid || !cpuid(0x80000000, registers) || registers[0] < 0x80000004 || registers[0] > 0x8000FFFF)
        return {};
    char brand[48] {};
    for (std::uint32_t leaf = 0; leaf < 3; ++leaf) {
        if (!cpuid(0x80000002 + leaf, registers))
            return {};
        std::memcpy(brand + 16 * leaf, registers, 16);
    }
    std::wstring name;
    for (char c : std::string_view(brand, strnlen(brand, sizeof brand)))
        name += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return name;
}

}
