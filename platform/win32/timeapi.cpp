#include "platform/win32/timeapi.h"

#include <chrono>

extern "C" DWORD timeGetTime()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}
