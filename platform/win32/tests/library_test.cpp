/*
 * Checks the Win32 module calls on a system with /proc, using one test module whose path comes
 * from a macro, and the running program itself. The module is loaded, asked for its exports and
 * its own path, and released, with its remaining references seen through GetModuleHandleA. One
 * path helper asks the module calls and the other asks the kernel, so the two answers can be
 * compared. The last error and the error mode outlive a call, so the tests set a known error
 * before checking one and put the old mode back.
 */
#include "platform/win32/windows.h"
#include "src/tests/test_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const std::string kModule = KAV_TEST_MODULE;

std::string program_path()
{
    return std::filesystem::canonical("/proc/self/exe").string();
}

std::string module_path(HMODULE module)
{
    char buffer[MAX_PATH * 4];
    // The string is built from the returned length, so a result of 0 gives an empty string, which
    // matches no expected path.
    DWORD n = GetModuleFileNameA(module, buffer, sizeof buffer);
    return std::string(buffer, n);
}

}

TEST(Library, LoadsByAbsolutePathAndFindsExports)
{
    HMODULE module = LoadLibraryExA(kModule.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(module, nullptr) << win32::last_library_error();
    EXPECT_EQ(module_path(module), kModule);

    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(module, "kav_test_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);

    // A missing export, and a symbol that only a dependency of the module has.
    for (const char* name : { "kav_test_missing", "malloc", "GetProcAddress" }) {
        SCOPED_TRACE(name);
        // Cleared on each pass, so the code checked below must come from this lookup and not from
        // the previous name.
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(module, name), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
    // A name pointer this small is the Win32 form for an export ordinal, here 1, so it must not be
    // read as text.
    EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(1)), nullptr);

    // The library finds its own path from an address inside it.
    auto own_path = reinterpret_cast<DWORD (*)(char*, DWORD)>(GetProcAddress(module, "kav_test_own_path"));
    ASSERT_NE(own_path, nullptr);
    char buffer[MAX_PATH * 4];
    DWORD n = own_path(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n), kModule);

    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandleA("win32_test_module.plg"), nullptr) << "unloaded with its last reference";
    SetLastError(0);
    EXPECT_FALSE(FreeLibrary(module));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetProcAddress(module, "kav_test_answer"), nullptr);
}

TEST(Library, RelativeAndWideNamesReachTheSameModuleWithCountedReferences)
{
    std::filesystem::path path(kModule);
    // For a module at /a/b/m.plg this enters /a and the name below becomes b\m.plg, so the load
    // must accept a backslash as separator.
    ASSERT_EQ(chdir(path.parent_path().parent_path().c_str()), 0);
    std::string relative = path.parent_path().filename().string() + "\\" + path.filename().string();

    HMODULE first = LoadLibraryA(relative.c_str());
    ASSERT_NE(first, nullptr) << win32::last_library_error();
    HMODULE second = LoadLibraryW(std::filesystem::path(kModule).wstring().c_str());
    EXPECT_EQ(first, second);
    EXPECT_EQ(GetModuleHandleA("win32_test_module.plg"), first);
    EXPECT_EQ(GetModuleHandleW(path.wstring().c_str()), first);

    wchar_t wide[MAX_PATH * 4];
    // The size counts wide characters, not bytes.
    DWORD n = GetModuleFileNameW(first, wide, MAX_PATH * 4);
    EXPECT_EQ(std::wstring(wide, n), path.wstring());

    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(GetModuleHandleA("win32_test_module.plg"), first) << "one reference left";
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(GetModuleHandleA("win32_test_module.plg"), nullptr);
}

TEST(Library, FailuresAreReported)
{
    std::string not_a_library = (kav::testing::test_folder() / "text.plg").string();
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the load reads it.
    std::ofstream(not_a_library) << "no library here";

    struct Case {
        const char* what;
        std::string name;
        DWORD flags;
        DWORD error;
    } cases[] = {
        { "missing absolute path", "/nonexistent/folder/x.plg", 0, ERROR_MOD_NOT_FOUND },
        { "missing bare name", "kav_no_such_library.plg", 0, ERROR_MOD_NOT_FOUND },
        { "empty name", "", 0, ERROR_MOD_NOT_FOUND },
        { "not a library", not_a_library, 0, ERROR_BAD_EXE_FORMAT },
        { "unsupported flag", kModule, LOAD_LIBRARY_AS_DATAFILE, ERROR_INVALID_PARAMETER },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(LoadLibraryExA(c.name.c_str(), nullptr, c.flags), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_FALSE(FreeLibrary(nullptr));
    EXPECT_EQ(GetProcAddress(nullptr, "kav_test_answer"), nullptr);
}

TEST(Library, ProgramPathAndShortBuffers)
{
    EXPECT_EQ(module_path(nullptr), program_path());
    HMODULE program = GetModuleHandleA(nullptr);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(module_path(program), program_path());

    std::string full = program_path();
    char small[8];
    SetLastError(0);
    // Eight bytes hold seven characters and the terminator. The call returns the whole size, 8, to
    // signal the cut, and the comparison below needs the terminator to be there.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(small), full.substr(0, 7));

    wchar_t wide[4];
    EXPECT_EQ(GetModuleFileNameW(nullptr, wide, 4), 4u);
    EXPECT_EQ(std::wstring(wide), std::filesystem::path(full).wstring().substr(0, 3));
}

TEST(Library, ErrorModeIsKept)
{
    // SetErrorMode returns the mode it replaces, so the last call both restores the old mode and
    // proves that this one was stored.
    UINT before = SetErrorMode(SEM_FAILCRITICALERRORS);
    EXPECT_EQ(GetErrorMode(), SEM_FAILCRITICALERRORS);
    EXPECT_EQ(SetErrorMode(before), SEM_FAILCRITICALERRORS);
}
