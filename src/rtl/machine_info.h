#pragma once

#include <cstdint>
#include <string>

// What the machine is: the processor, the first working sound device and the
// first running video controller. The surveys report nothing: what they cannot
// learn stays 0, and a name they cannot find stays null.

namespace rtl {

struct cpu_info {
    std::uint16_t stepping;     // CPUID leaf 1, EAX bits 0-3
    std::uint16_t model;        // leaf 1, EAX bits 4-7
    std::uint16_t ext_model;    // leaf 0x80000001, EAX bits 4-7
    std::uint16_t family;       // leaf 1, EAX bits 8-11
    std::uint16_t ext_family;   // leaf 0x80000001, EAX bits 8-11
    std::uint8_t reserved[4];   // always 0
    std::uint16_t mhz;          // the low 16 bits of get_frequency
    std::uint8_t features;      // cpu_mmx, cpu_sse, cpu_sse2, cpu_sse3
    std::uint8_t ext_features;  // cpu_3dnow, cpu_3dnow_ext
    char vendor[14];            // the 12 characters of the vendor name, then zero bytes
};
static_assert(sizeof(cpu_info) == 32);

inline constexpr std::uint8_t cpu_mmx = 0x01;
inline constexpr std::uint8_t cpu_sse = 0x10;
inline constexpr std::uint8_t cpu_sse2 = 0x20;
inline constexpr std::uint8_t cpu_sse3 = 0x40;
inline constexpr std::uint8_t cpu_3dnow = 0x01;
inline constexpr std::uint8_t cpu_3dnow_ext = 0x02;

/// A sound device. The name is allocated with malloc (wcsdup): the caller frees it with free.
struct sa_info {
    wchar_t* name; // null when no working device was found
    int status;    // 0 when the device reports itself OK, 1 otherwise
};

/// A video controller. The name is allocated with malloc (wcsdup): the caller frees it with free.
struct va_info {
    wchar_t* name;                       // null when no running controller was found
    std::uint32_t adapter_ram;           // bytes of video memory, when the driver tells
    int status;                          // 0 when the controller reports itself OK, 1 otherwise
    std::uint32_t bits_per_pixel;        // of the controller's console frame buffer
    std::uint32_t horizontal_resolution;
    std::uint32_t vertical_resolution;
};

/// Fills the record from the CPUID instruction, reading only the leaves the
/// processor offers (zeros for the others and on other processor families).
KAV_EXPORT void get_cpu_info(cpu_info& info);
/// The processor's clock in MHz: its base frequency from cpufreq, else the
/// clock /proc/cpuinfo gives, else its highest cpufreq frequency; 0 when none can be read.
KAV_EXPORT long get_frequency();
/// The first sound card the kernel lists in /proc/asound/cards.
KAV_EXPORT void get_sa_info(sa_info& info);
/// The first graphics card of /sys/class/drm that is not suspended, with the
/// frame buffer on the same device; without one, the first frame buffer of
/// /sys/class/graphics.
KAV_EXPORT void get_va_info(va_info& info);

namespace detail {

/// One CPUID query: fills EAX, EBX, ECX, EDX for the leaf; false when there is no CPUID.
using cpuid_reader = bool (*)(std::uint32_t leaf, std::uint32_t registers[4]);

// The surveys over another processor, or over a copy of /proc, /sys and
// /usr/share placed under root (tests).
KAV_EXPORT void get_cpu_info(cpu_info& info, cpuid_reader cpuid, long frequency);
KAV_EXPORT long get_frequency(const std::string& root);
KAV_EXPORT void get_sa_info(sa_info& info, const std::string& root);
KAV_EXPORT void get_va_info(va_info& info, const std::string& root);

}

}
