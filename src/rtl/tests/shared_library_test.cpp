/*
 * Loads a small test library through win32SharedLibrary and checks opening, symbol lookup, closing
 * and copying; call_answer serves as the proof that the code is still mapped and callable.
 */
#include "src/rtl/shared_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

using kav::win32::win32SharedLibrary;
using answer_function = int (*)();

const std::string library_path = KAV_RTL_TEST_LIBRARY;

// Gives -1 when the export is not found, which cannot be mistaken for the library's answer of 42.
int call_answer(const win32SharedLibrary& library)
{
    auto answer = reinterpret_cast<answer_function>(library.function("kav_rtl_test_answer"));
    return answer ? answer() : -1;
}

TEST(SharedLibrary, OpenFailuresLeaveNothingLoaded)
{
    const char* bad_paths[] = { nullptr, "", "no_such_library_anywhere.plg",
                                "/no/such/folder/library.so", KAV_TEST_SOURCE_FILE };
    for (const char* path : bad_paths) {
        SCOPED_TRACE(path ? path : "(null)");
        // Each round starts with a loaded library, so a failed open must also let go of the one
        // held before, not just refuse the new path.
        win32SharedLibrary library(library_path.c_str());
        ASSERT_FALSE(library.get_file_path().empty());
        EXPECT_FALSE(library.open(path));
        EXPECT_TRUE(library.get_file_path().empty());
        EXPECT_TRUE(library.get_file_name().empty());
        EXPECT_EQ(library.function("kav_rtl_test_answer"), nullptr);
    }
    win32SharedLibrary unloaded;
    EXPECT_EQ(unloaded.function("kav_rtl_test_answer"), nullptr);
    unloaded.close();
}

TEST(SharedLibrary, OpenedLibraryGivesItsExportsAndFullPath)
{
    win32SharedLibrary library;
    ASSERT_TRUE(library.open(library_path.c_str()));
    EXPECT_EQ(library.get_file_path(), std::filesystem::canonical(library_path).string());
    // The file name is the path exactly as given to open, while the file path above is the
    // resolved one.
    EXPECT_EQ(library.get_file_name(), library_path);
    EXPECT_EQ(call_answer(library), 42);
    EXPECT_EQ(library.function("no_such_export"), nullptr);
    EXPECT_EQ(library.function(nullptr), nullptr);

    library.close();
    EXPECT_TRUE(library.get_file_path().empty());
    EXPECT_EQ(library.function("kav_rtl_test_answer"), nullptr);
}

TEST(SharedLibrary, CopiesHoldReferencesOfTheirOwn)
{
    auto original = std::make_unique<win32SharedLibrary>(library_path.c_str());
    win32SharedLibrary copy(*original);
    win32SharedLibrary assigned;
    assigned = *original;
    // Self-assignment must not release the library before taking it again.
    assigned = assigned;
    // Drops the first reference; the two copies must keep the library loaded without it.
    original.reset();
    for (const win32SharedLibrary* library : { &copy, &assigned }) {
        EXPECT_EQ(call_answer(*library), 42);
        EXPECT_EQ(library->get_file_path(), std::filesystem::canonical(library_path).string());
    }
    win32SharedLibrary empty;
    // Assigning an empty object releases the reference held by copy alone, so assigned still
    // answers below.
    copy = empty;
    EXPECT_EQ(copy.function("kav_rtl_test_answer"), nullptr);
    EXPECT_TRUE(copy.get_file_path().empty());
    EXPECT_EQ(call_answer(assigned), 42);
}

}
