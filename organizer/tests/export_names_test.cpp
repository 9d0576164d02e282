#include "organizer/export_names.h"
#include "organizer/wide_text.h"

#include <gtest/gtest.h>

#include "src/tests/test_folder.h"

#include <algorithm>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <functional>
#include <iterator>

using namespace organizer;

namespace {

const std::string kRecorder = ORGANIZER_TEST_PLUGINS "/org_test_recorder.so";

std::string read_bytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::vector<std::string> names_of(const std::string& bytes)
{
    auto path = kav::testing::fresh_folder("elf") / "file.so";
    kav::testing::write_file(path, bytes);
    return ListExportNames(WideFromAnsi(path.string()));
}

template<typename T>
T get(const std::string& bytes, std::size_t offset)
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

template<typename T>
void put(std::string& bytes, std::size_t offset, const T& value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

/// The offset of the section header of the first section of that type.
std::size_t section_of(const std::string& bytes, Elf64_Word type)
{
    auto header = get<Elf64_Ehdr>(bytes, 0);
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        std::size_t at = header.e_shoff + i * sizeof(Elf64_Shdr);
        if (get<Elf64_Shdr>(bytes, at).sh_type == type)
            return at;
    }
    return 0;
}

bool has(const std::vector<std::string>& names, const char* name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

}

TEST(ExportNames, ListsThePluginsExports)
{
    auto names = ListExportNames(WideFromAnsi(kRecorder));
    for (const char* name : { "get_kav_plugin_type", "init_plugin", "query_get_element", "test_plugin_set_option" })
        EXPECT_TRUE(has(names, name)) << name;
    // Imports, hidden functions and data are no exports.
    for (const char* name : { "fopen", "getenv", "record", "stream_read_byte" })
        EXPECT_FALSE(has(names, name)) << name;
    EXPECT_FALSE(has(ListExportNames(WideFromAnsi(ORGANIZER_TEST_PLUGINS "/org_test_untyped.so")),
        "get_kav_plugin_type"));
}

TEST(ExportNames, DynamicSegmentServesWithoutSectionHeaders)
{
    std::string bytes = read_bytes(kRecorder);
    auto header = get<Elf64_Ehdr>(bytes, 0);
    header.e_shoff = 0;
    header.e_shnum = 0;
    header.e_shstrndx = 0;
    put(bytes, 0, header);
    auto names = names_of(bytes);
    EXPECT_TRUE(has(names, "get_kav_plugin_type"));
    EXPECT_EQ(names, ListExportNames(WideFromAnsi(kRecorder)));
}

TEST(ExportNames, MalformedFilesGiveNoNames)
{
    const std::string good = read_bytes(kRecorder);
    ASSERT_GT(good.size(), 4096u);
    auto mutated = [&](const std::function<void(std::string&)>& change) {
        std::string bytes = good;
        change(bytes);
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        { "empty", "" },
        { "not ELF", "MZ" + std::string(4096, '\0') },
        { "32-bit", mutated([](std::string& b) { b[EI_CLASS] = ELFCLASS32; }) },
        { "big-endian", mutated([](std::string& b) { b[EI_DATA] = ELFDATA2MSB; }) },
        { "another machine", mutated([](std::string& b) { put<Elf64_Half>(b, 18, EM_ARM); }) },
        { "truncated header", good.substr(0, 40) },
        { "truncated section headers", good.substr(0, get<Elf64_Ehdr>(good, 0).e_shoff + 10) },
        { "section headers past the end", mutated([](std::string& b) {
              auto h = get<Elf64_Ehdr>(b, 0);
              h.e_shoff = b.size() + 64;
              put(b, 0, h);
          }) },
        { "symbols past the end", mutated([](std::string& b) {
              std::size_t at = section_of(b, SHT_DYNSYM);
              auto s = get<Elf64_Shdr>(b, at);
              s.sh_offset = b.size() - 8;
              put(b, at, s);
          }) },
        { "symbol table larger than the file", mutated([](std::string& b) {
              std::size_t at = section_of(b, SHT_DYNSYM);
              auto s = get<Elf64_Shdr>(b, at);
              s.sh_size = ~Elf64_Xword(0) - 7;
              put(b, at, s);
          }) },
        { "name running to the end of the file", mutated([](std::string& b) {
              std::size_t at = get<Elf64_Shdr>(b, section_of(b, SHT_DYNSYM)).sh_link;
              std::size_t strings = get<Elf64_Ehdr>(b, 0).e_shoff + at * sizeof(Elf64_Shdr);
              auto s = get<Elf64_Shdr>(b, strings);
              // The names now lie in a last run of bytes without a terminator.
              s.sh_offset = b.size();
              s.sh_size = 1 << 16;
              put(b, strings, s);
              b.append(1 << 16, 'x');
          }) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(names_of(c.bytes).empty());
    }
    EXPECT_TRUE(ListExportNames(L"/nonexistent/file.so").empty());
    EXPECT_TRUE(ListExportNames(WideFromAnsi(kav::testing::fresh_folder("folder").string())).empty());
}
