// Reads the built library's dynamic section and symbol table: the host links
// the engine by these names, and the engine needs no library of the system.

#include <gtest/gtest.h>

#include <cstring>
#include <cxxabi.h>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Checks the built shared library from the outside, by parsing its ELF file instead of calling
// into it. read_dynamic loads the whole file, walks the section headers and fills a DynamicInfo
// with the needed library names and the demangled names of the defined dynamic symbols. One test
// compares the exported names with a fixed list, the other looks through the needed libraries.
// Both first assert that their part of the result is not empty, because an unreadable file gives
// an empty DynamicInfo and checks for absence would then pass without testing anything.
struct DynamicInfo {
    std::vector<std::string> needed;
    std::set<std::string> exported;
};

std::string demangle(const char* name)
{
    // The demangler returns a malloc'ed buffer, so the pointer is released with free, not delete.
    // A name it rejects, such as a plain C function name, comes back unchanged.
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

DynamicInfo read_dynamic(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    DynamicInfo info;
    // A missing file reads as zero bytes and stops here, before the header is looked at.
    if (image.size() < sizeof(Elf64_Ehdr))
        return info;
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64)
        return info;
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        const Elf64_Shdr& section = sections[i];
        // For the dynamic section and the dynamic symbol table, sh_link is the index of the string
        // table that their name offsets count from.
        const char* strings = image.data() + sections[section.sh_link].sh_offset;
        if (section.sh_type == SHT_DYNAMIC) {
            const auto* entry = reinterpret_cast<const Elf64_Dyn*>(image.data() + section.sh_offset);
            for (; entry->d_tag != DT_NULL; ++entry)
                if (entry->d_tag == DT_NEEDED)
                    info.needed.emplace_back(strings + entry->d_un.d_val);
        } else if (section.sh_type == SHT_DYNSYM) {
            const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image.data() + section.sh_offset);
            const size_t count = section.sh_size / sizeof(Elf64_Sym);
            // Undefined symbols are imports and are skipped, as is the null entry at index 0.
            // Constructor variants that demangle to the same text fall together in the set.
            for (size_t s = 0; s < count; ++s)
                if (symbols[s].st_shndx != SHN_UNDEF && symbols[s].st_name)
                    info.exported.insert(demangle(strings + symbols[s].st_name));
        }
    }
    return info;
}

TEST(LibraryTest, ExportsTheSharedNames)
{
    const DynamicInfo info = read_dynamic(KAV_YARRO3D_LIBRARY);
    ASSERT_FALSE(info.exported.empty());
    // Each entry must match the demangler's spelling to the character, for example "char const*"
    // and not "const char*". Functions with C++ names carry their parameter types; variables and C
    // functions are bare names.
    const char* names[] = {
        "yarro3d::iid_ibase",
        "yarro3d::iid_ipluginsupport",
        "yarro3d::iid_ikavtexturelibrary",
        "yarro3d::iid_imessage_creator",
        "CComString::CComString(unsigned short*)",
        "CComString::CComString(CComString&)",
        "CComString::Replace(char const*, char const*)",
        "CComString::Format(char const*, ...)",
        "CComString::AllocString(int)",
        "CComString::StringCopy(CComString&, int, int, int) const",
        "CComString::AllocSysString() const",
        "operator<(CComString const&, CComString const&)",
        "yarro3d::plugin_holder::attach_plugin(_Y3DGUID const*, yarro3d::ibaseplugin*)",
        "yarro3d::container::clear()",
        "_box3d::facevert",
        "_box3d::edgedirth",
        "_box3d::collide(_box3d const&, CalVector const&, float&, CalVector&, CalVector&) const",
        "_matrix3d::rotate(CalQuaternion const&, bool)",
        "_TRANSFORM3D::trUP",
        "_POINT_LINK::get_point(_TRANSFORM3D const&) const",
        "_Y3DSCREENPARAMS::_Y3DSCREENPARAMS()",
        "_triangle3d::setup(void*)",
        "yarro3d::oriented_box::rebuild()",
        "yarro3d::width_part_count(int, int)",
        "yarro3d::pack_normal_to_color(float, float, float, float)",
        "CPickException::CPickException()",
        "get_iyarro3d",
        "get_iengine",
        "get_irenderer",
        "get_iscenelib",
        "get_iobjslib",
        "get_ilightslib",
        "get_imotionlib",
        "get_ivplib",
        "get_isurflib",
        "get_itextlib",
        "get_ireslib",
        "get_statistic",
        "CCYarro3DApp::CCYarro3DApp(CCYarro3DApp const&)",
        "CCYarro3DApp::~CCYarro3DApp()",
    };
    for (const char* name : names)
        EXPECT_TRUE(info.exported.count(name)) << name;
    // rfind with position 0 can only match at the start, so this counts names beginning with the
    // prefix. The total is exact: exporting one more identifier, or one fewer, means changing 37
    // as well.
    int identifiers = 0;
    for (const std::string& name : info.exported)
        if (name.rfind("yarro3d::iid_", 0) == 0)
            ++identifiers;
    // The two sink identifiers stay private to the engine.
    EXPECT_FALSE(info.exported.count("yarro3d::iid_imessage_sink"));
    EXPECT_FALSE(info.exported.count("yarro3d::iid_ievent_sink"));
    EXPECT_EQ(identifiers, 37);
}

TEST(LibraryTest, NeedsNoLibraryOfTheSystem)
{
    const DynamicInfo info = read_dynamic(KAV_YARRO3D_LIBRARY);
    ASSERT_FALSE(info.needed.empty());
    for (const std::string& library : info.needed) {
        SCOPED_TRACE(library);
        EXPECT_NE(library, "libkav_rtl.so");
        EXPECT_NE(library, "libkav.so");
        EXPECT_NE(library, "libzel.so");
    }
}

} // namespace
