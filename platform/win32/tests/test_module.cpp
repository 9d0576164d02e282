// A small library for the loader tests: one plain export, and one that finds
// the library's own path the way a library does it here (its own address).
#include "platform/win32/library.h"

extern "C" KAV_EXPORT int kav_test_answer()
{
    return 42;
}

extern "C" KAV_EXPORT DWORD kav_test_own_path(char* buffer, DWORD size)
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&kav_test_own_path), &self))
        return 0;
    return GetModuleFileNameA(self, buffer, size);
}
