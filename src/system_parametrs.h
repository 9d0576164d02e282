#pragma once

#include "src/rtl/machine_info.h"

#include <string>

namespace kav {

/// What the system knows about the machine it runs on: physical memory, the
/// processor, the first running video adapter and the first working sound
/// device. Each object owns the names in its adapter and device records.
class KAV_EXPORT system_parametrs {
public:
    /// Everything zero, no names, until hardware_check runs.
    system_parametrs();
    /// Copies get names of their own.
    system_parametrs(const system_parametrs& other);
    system_parametrs& operator=(const system_parametrs& other);
    ~system_parametrs();

    /// software_check, then hardware_check.
    void check();
    /// Learns nothing: there is no software information to gather.
    void software_check();
    /// Reads memory, processor, video and sound information anew.
    void hardware_check();

    /// The physical memory in KiB.
    long physical_memory() const { return m_memory; }
    /// There is one processor description: the index is not used.
    const rtl::cpu_info& processor_info(long index) const;
    const rtl::va_info& video_info() const { return m_video; }
    const rtl::sa_info& sound_info() const { return m_sound; }

    /// A readable name from the vendor, family and model of the description:
    /// "AMD " or "Intel " and the model's name where it is known, the prefix
    /// alone where it is not; empty for other vendors.
    static std::wstring processor_name(const rtl::cpu_info& info);
    /// The processor's own brand string (at most 48 characters); empty when
    /// the processor does not offer it.
    static std::wstring processor_name_ex();
    /// The same over another CPUID source.
    static std::wstring processor_name_ex(rtl::detail::cpuid_reader cpuid);

private:
    void free_names();
    void copy_from(const system_parametrs& other);

    std::wstring m_software;
    long m_memory = 0;
    rtl::cpu_info m_cpu {};
    rtl::va_info m_video {};
    rtl::sa_info m_sound {};
};

}
