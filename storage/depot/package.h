#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <minizip/unzip.h>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <zlib.h>

namespace kav::depot {

/// One package file as the module reads it: a package of at most
/// memory_limit bytes is read into memory once, a larger one is read through
/// the descriptor opened with it, so that a package replaced or removed later
/// goes on reading as it was opened. Every minizip handle opened on it shares
/// the package, so handles (and the streams that own them) may outlive the
/// module that made them, and handles may be used on different threads.
class Package : public std::enable_shared_from_this<Package> {
public:
    /// 22 MiB: up to this size a package is served from memory.
    static constexpr std::uint64_t memory_limit = 23'068'672;

    /// How a package is held: by its size, or always read through the file.
    enum class Holding { by_size, through_file };

    /// The package at path (UTF-8); empty when it is no regular file that can
    /// be read.
    static std::shared_ptr<const Package> open(const std::string& path, Holding holding = Holding::by_size);

    ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    bool in_memory() const { return m_in_memory; }
    /// The open file of a package read through the file (-1 for one in memory);
    /// read it only at explicit offsets (pread).
    int descriptor() const { return m_descriptor; }
    /// The file's size when it was opened.
    std::uint64_t size() const { return m_size; }
    /// For a package read through the file: its last bytes, read once when it
    /// was opened, where every handle looks for the end record and finds the
    /// directory of most packages; they start at tail_start().
    const std::vector<char>& tail() const { return m_tail; }
    std::uint64_t tail_start() const { return m_size - m_tail.size(); }
    const std::string& path() const { return m_path; }
    /// The bytes of a package in memory (size() of them).
    const char* bytes() const { return m_bytes.get(); }

    /// A new handle of its own on the archive; null when the package is no zip
    /// archive or cannot be opened again. The caller closes it with unzClose.
    unzFile open_archive() const;

    /// Copies size bytes at offset into buffer: whether they were all there.
    bool read_at(std::uint64_t offset, void* buffer, std::size_t size) const;
    /// Writes the whole package to descriptor (from the open file without
    /// passing through this process where the system can): whether it all went.
    bool write_to(int descriptor) const;

private:
    Package(std::string path, std::unique_ptr<char[]> bytes, int descriptor, std::uint64_t size,
        std::vector<char> tail);

    std::string m_path;
    std::unique_ptr<char[]> m_bytes;
    bool m_in_memory;
    int m_descriptor;
    std::uint64_t m_size;
    std::vector<char> m_tail;
};

/// Idle minizip handles on one package, so that opening an entry does not
/// open (and look for the end records of) the archive again. The module and
/// the streams it handed out share it; a stream takes a handle for its whole
/// life and gives it back at its end, so streams read at the same time each
/// have a handle (and a position) of their own. Safe on any thread.
class ArchivePool {
public:
    explicit ArchivePool(std::shared_ptr<const Package> package);
    ~ArchivePool();
    ArchivePool(const ArchivePool&) = delete;
    ArchivePool& operator=(const ArchivePool&) = delete;

    /// An idle handle, or a new one; null when the archive cannot be opened.
    unzFile take();
    /// Keeps handle for the next take, or closes it when enough are idle.
    void give_back(unzFile handle);
    const Package& package() const { return *m_package; }

private:
    std::shared_ptr<const Package> m_package;
    /// The handle given back last, taken and given back without the lock:
    /// streams read one after another use no other.
    std::atomic<unzFile> m_last { nullptr };
    std::mutex m_mutex;
    std::vector<unzFile> m_idle;
};

/// Where an entry's data lies and how large it is, from the entry's own
/// directory record read from the package: zip64 sizes and offsets included,
/// which minizip reports as 0xFFFFFFFF.
struct EntryPlace {
    std::uint64_t header_offset = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    int method = 0;
    /// Whether the record's zip64 field gave one of the values.
    bool zip64 = false;
};

/// An entry as its directory record gives it: its place in the directory, the
/// record's 32-bit sizes and what its local header must repeat, so that opening
/// it needs no second reading of the record. A size or header offset of
/// 0xFFFFFFFF stands for a zip64 value (see EntryPlace); an entry found through
/// minizip has its header offset so too (not known), and no method or flags.
struct DirectoryEntry {
    unz64_file_pos place {};
    std::uint32_t compressed_size = 0;
    std::uint32_t size = 0;
    std::uint32_t header_offset = 0xFFFFFFFF;
    std::uint32_t crc = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint16_t name_length = 0;
};

/// Calls entry with the name (up to its first NUL) and the entry of each of
/// count directory records, the first at offset first, read from the package
/// in blocks: whether they were all there. Places are as minizip counts them
/// for an archive that starts at the start of the package.
bool read_directory(const Package& package, std::uint64_t first, std::uint64_t count,
    const std::function<void(std::string_view name, const DirectoryEntry& entry)>& entry);

/// The place of the entry whose directory record starts at directory_offset;
/// empty when the record is damaged.
std::optional<EntryPlace> read_entry_place(const Package& package, std::uint64_t directory_offset);

/// Reads one stored or deflated entry straight from the package: entries too
/// large for minizip's 32-bit sizes, and the entries of a package in memory,
/// whose compressed bytes are inflated where they lie. Used by one thread at a
/// time.
class EntryReader {
public:
    EntryReader(std::shared_ptr<const Package> package, const EntryPlace& place);
    ~EntryReader();
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;

    /// A ready reader of entry of a package in memory, without opening a
    /// minizip handle; null when the package is not in memory or the entry is
    /// not one minizip would open as it stands (zip64 values, encryption, a
    /// method other than stored or deflated, a local header that does not
    /// repeat its directory record), which are left to minizip.
    static std::unique_ptr<EntryReader> in_memory(std::shared_ptr<const Package> package, const DirectoryEntry& entry);

    /// Whether the entry's local header was found and its method is known.
    bool ready() const { return m_ready; }
    /// Back to the entry's first byte.
    bool restart();
    /// Up to count bytes: the count, 0 at the end, -1 for damaged data.
    std::int64_t read(char* buffer, std::size_t count);
    /// Passes over up to count bytes: how many.
    std::uint64_t skip(std::uint64_t count);

private:
    std::shared_ptr<const Package> m_package;
    EntryPlace m_place;
    std::uint64_t m_data_offset = 0;
    std::uint64_t m_consumed = 0;
    std::uint64_t m_produced = 0;
    bool m_ready = false;
    bool m_inflating = false;
    z_stream m_inflate {};
    /// Compressed bytes read from the file; a package in memory is inflated
    /// from its own bytes.
    std::vector<unsigned char> m_input;
};

}
