#pragma once

namespace kav {

/// Tells the CPU that this thread spins, so that it yields resources to its sibling.
inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}
