/*
 * Reads the exported function names out of an ELF file without loading it. The file is mapped, its
 * header is checked, and the dynamic symbol table is located through the section headers or, when
 * those offer none, through the dynamic segment. Both routes yield the same SymbolTables record,
 * whose ranges ListExportNames checks against the file before it walks the symbols. Damage found
 * on the way gives an empty list, not a partial one.
 */
#include "organizer/export_names.h"

#include "organizer/wide_text.h"

#include <algorithm>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace organizer {

namespace {

#if defined(__x86_64__)
constexpr Elf64_Half kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr Elf64_Half kMachine = EM_AARCH64;
#else
#error "the machine of this build has no ELF machine number here"
#endif

/// A read-only view of the whole file; every read is checked against it.
class MappedFile {
public:
    // Any failure leaves m_data null, which makes size() zero and every later read() come back
    // empty, so callers need no separate check for opening. The mapping stays valid after the
    // descriptor is closed.
    explicit MappedFile(const std::string& path)
    {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat info {};
        // An empty file is skipped because mmap rejects a length of zero.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            void* data = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (data != MAP_FAILED) {
                m_data = static_cast<const unsigned char*>(data);
                m_size = static_cast<std::size_t>(info.st_size);
            }
        }
        ::close(fd);
    }
    ~MappedFile()
    {
        if (m_data)
            ::munmap(const_cast<unsigned char*>(m_data), m_size);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::size_t size() const { return m_data ? m_size : 0; }

    // Subtracting instead of adding offset and count avoids wrap-around with huge values from the
    // file. With size 100, offset 96 and count 8, the test is 8 <= 4 and fails.
    bool holds(std::uint64_t offset, std::uint64_t count) const
    {
        return offset <= size() && count <= size() - offset;
    }

    /// A copy of the record at offset, when it lies inside the file.
    template<typename T>
    std::optional<T> read(std::uint64_t offset) const
    {
        if (!holds(offset, sizeof(T)))
            return std::nullopt;
        // Copied with memcpy because an offset taken from the file need not be aligned for T.
        T value;
        std::memcpy(&value, m_data + offset, sizeof(T));
        return value;
    }

    // Does no check of its own: the caller must have established with holds() that the offset lies
    // inside the file.
    const unsigned char* at(std::uint64_t offset) const { return m_data + offset; }

private:
    const unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
};

/// Where the dynamic symbols and their names lie in the file.
struct SymbolTables {
    std::uint64_t symbols = 0;
    std::uint64_t count = 0;
    std::uint64_t strings = 0;
    std::uint64_t strings_size = 0;
};

/// The tables named by the section headers; nothing when the file has no
/// section headers or no dynamic symbol section, and malformed set when the
/// headers it has do not hold together.
std::optional<SymbolTables> from_sections(const MappedFile& file, const Elf64_Ehdr& header, bool& malformed)
{
    if (header.e_shoff == 0 || header.e_shnum == 0)
        return std::nullopt;
    // Set in advance so that each early return below reports damage; it is cleared only when the
    // tables are found or no dynamic symbol section exists. ListExportNames tries the dynamic
    // segment only in the undamaged case.
    malformed = true;
    if (header.e_shentsize != sizeof(Elf64_Shdr)
        || !file.holds(header.e_shoff, std::uint64_t(header.e_shnum) * sizeof(Elf64_Shdr)))
        return std::nullopt;
    auto section = [&](std::uint64_t index) {
        return file.read<Elf64_Shdr>(header.e_shoff + index * sizeof(Elf64_Shdr));
    };
    for (std::uint64_t i = 0; i < header.e_shnum; ++i) {
        auto symbols = section(i);
        if (!symbols || symbols->sh_type != SHT_DYNSYM)
            continue;
        if (symbols->sh_entsize != sizeof(Elf64_Sym) || symbols->sh_link >= header.e_shnum)
            return std::nullopt;
        // For a symbol section, sh_link is the index of the section holding its names.
        auto strings = section(symbols->sh_link);
        if (!strings || strings->sh_type != SHT_STRTAB)
            return std::nullopt;
        malformed = false;
        // The count is the section size over the 24-byte symbol record, so 240 bytes give 10
        // symbols.
        return SymbolTables { symbols->sh_offset, symbols->sh_size / sizeof(Elf64_Sym), strings->sh_offset,
            strings->sh_size };
    }
    malformed = false;
    return std::nullopt;
}

/// The file offset of a virtual address, through the loadable segments.
std::optional<std::uint64_t> file_offset(const MappedFile& file, const Elf64_Ehdr& header, std::uint64_t address)
{
    // A segment at address 0x2000 with file offset 0x1000 maps address 0x2100 to offset 0x1100.
    // The bound is p_filesz, not the size in memory, because the zero-filled tail of a segment has
    // no bytes in the file.
    for (std::uint64_t i = 0; i < header.e_phnum; ++i) {
        auto segment = file.read<Elf64_Phdr>(header.e_phoff + i * sizeof(Elf64_Phdr));
        if (!segment)
            return std::nullopt;
        if (segment->p_type == PT_LOAD && address >= segment->p_vaddr
            && address - segment->p_vaddr < segment->p_filesz)
            return segment->p_offset + (address - segment->p_vaddr);
    }
    return std::nullopt;
}

/// The number of dynamic symbols, from the GNU hash table: one past the
/// highest symbol that any bucket's chain reaches.
std::optional<std::uint64_t> gnu_hash_count(const MappedFile& file, std::uint64_t table)
{
    auto word = [&](std::uint64_t index) { return file.read<std::uint32_t>(table + index * 4); };
    auto buckets = word(0), base = word(1), bloom_words = word(2);
    if (!buckets || !base || !bloom_words)
        return std::nullopt;
    // Positions are counted in 32-bit words: four header words, then the bloom filter, whose
    // 64-bit entries take two words each. Two bloom entries put the first bucket at word 8.
    std::uint64_t bucket_start = 4 + std::uint64_t(*bloom_words) * 2;
    std::uint64_t highest = 0;
    for (std::uint64_t b = 0; b < *buckets; ++b) {
        auto value = word(bucket_start + b);
        if (!value)
            return std::nullopt;
        highest = std::max<std::uint64_t>(highest, *value);
    }
    // Empty buckets hold 0, so a highest value below the base means that no symbol is hashed and
    // only those before the base exist.
    if (highest < *base)
        return std::uint64_t(*base);
    std::uint64_t chain_start = bucket_start + *buckets;
    // Chain words start at the base symbol, and a set low bit ends a chain. With base 5 and
    // highest 9, words 4 and 5 are read; if the second has the bit, symbol 10 is the last and the
    // count is 11. A chain without an end stops when a read leaves the file.
    for (std::uint64_t symbol = highest;; ++symbol) {
        auto hash = word(chain_start + (symbol - *base));
        if (!hash)
            return std::nullopt;
        if (*hash & 1)
            return symbol + 1;
    }
}

std::optional<SymbolTables> from_dynamic_segment(const MappedFile& file, const Elf64_Ehdr& header)
{
    if (header.e_phentsize != sizeof(Elf64_Phdr)
        || !file.holds(header.e_phoff, std::uint64_t(header.e_phnum) * sizeof(Elf64_Phdr)))
        return std::nullopt;
    std::optional<Elf64_Phdr> dynamic;
    for (std::uint64_t i = 0; i < header.e_phnum && !dynamic; ++i) {
        auto segment = file.read<Elf64_Phdr>(header.e_phoff + i * sizeof(Elf64_Phdr));
        if (segment && segment->p_type == PT_DYNAMIC)
            dynamic = segment;
    }
    if (!dynamic || !file.holds(dynamic->p_offset, dynamic->p_filesz))
        return std::nullopt;
    // Zero stands for a tag that was not seen.
    std::uint64_t symtab = 0, strtab = 0, strsz = 0, syment = 0, hash = 0, gnu_hash = 0;
    for (std::uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic->p_filesz; at += sizeof(Elf64_Dyn)) {
        auto entry = file.read<Elf64_Dyn>(dynamic->p_offset + at);
        if (!entry || entry->d_tag == DT_NULL)
            break;
        switch (entry->d_tag) {
        case DT_SYMTAB: symtab = entry->d_un.d_ptr; break;
        case DT_STRTAB: strtab = entry->d_un.d_ptr; break;
        case DT_STRSZ: strsz = entry->d_un.d_val; break;
        case DT_SYMENT: syment = entry->d_un.d_val; break;
        case DT_HASH: hash = entry->d_un.d_ptr; break;
        case DT_GNU_HASH: gnu_hash = entry->d_un.d_ptr; break;
        default: break;
        }
    }
    if (!symtab || !strtab || syment != sizeof(Elf64_Sym))
        return std::nullopt;
    // The dynamic entries hold virtual addresses, which have to be turned into file offsets before
    // reading.
    auto symbols = file_offset(file, header, symtab);
    auto strings = file_offset(file, header, strtab);
    if (!symbols || !strings)
        return std::nullopt;
    // The dynamic segment has no entry for the number of symbols, so it comes from a hash table.
    // The second word of the DT_HASH table is that number; the GNU table needs a walk. The GNU
    // table is not tried when DT_HASH is present but unreadable.
    std::optional<std::uint64_t> count;
    if (hash) {
        if (auto table = file_offset(file, header, hash))
            if (auto chains = file.read<std::uint32_t>(*table + 4))
                count = *chains;
    } else if (gnu_hash) {
        if (auto table = file_offset(file, header, gnu_hash))
            count = gnu_hash_count(file, *table);
    }
    if (!count)
        return std::nullopt;
    return SymbolTables { *symbols, *count, *strings, strsz };
}

}

std::vector<std::string> ListExportNames(const std::wstring& file_name)
{
    MappedFile file(AnsiFromWide(file_name));
    auto header = file.read<Elf64_Ehdr>(0);
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64
        || header->e_ident[EI_DATA] != ELFDATA2LSB || header->e_machine != kMachine)
        return {};
    bool malformed = false;
    auto tables = from_sections(file, *header, malformed);
    if (malformed)
        return {};
    if (!tables)
        tables = from_dynamic_segment(file, *header);
    // The count is limited by division first, so the multiplication on the next line cannot
    // overflow.
    if (!tables || tables->count > file.size() / sizeof(Elf64_Sym)
        || !file.holds(tables->symbols, tables->count * sizeof(Elf64_Sym))
        || !file.holds(tables->strings, tables->strings_size))
        return {};

    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < tables->count; ++i) {
        auto symbol = file.read<Elf64_Sym>(tables->symbols + i * sizeof(Elf64_Sym));
        if (!symbol)
            return {};
        // An undefined section index marks an import, which the library needs but does not
        // provide.
        unsigned char binding = ELF64_ST_BIND(symbol->st_info);
        if ((binding != STB_GLOBAL && binding != STB_WEAK) || ELF64_ST_TYPE(symbol->st_info) != STT_FUNC
            || ELF64_ST_VISIBILITY(symbol->st_other) != STV_DEFAULT || symbol->st_shndx == SHN_UNDEF)
            continue;
        if (symbol->st_name >= tables->strings_size)
            return {};
        const char* name = reinterpret_cast<const char*>(file.at(tables->strings + symbol->st_name));
        // The search for the terminator stops at the end of the string table. A table of 20 bytes
        // and a name at 15 leave room for 5, and finding no null within them rejects the file.
        std::size_t room = tables->strings_size - symbol->st_name;
        std::size_t length = strnlen(name, room);
        if (length == room)
            return {};
        names.emplace_back(name, length);
    }
    return names;
}

}
