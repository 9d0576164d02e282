#pragma once

#include <cstdint>
#include <memory>
#include <minizip/unzip.h>
#include <string>
#include <vector>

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

    /// The package at path (UTF-8); empty when it is no regular file that can
    /// be read.
    static std::shared_ptr<const Package> open(const std::string& path);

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
    const std::vector<char>& bytes() const { return m_bytes; }

    /// A new handle of its own on the archive; null when the package is no zip
    /// archive or cannot be opened again. The caller closes it with unzClose.
    unzFile open_archive() const;

private:
    Package(std::string path, std::vector<char> bytes, int descriptor, std::uint64_t size, std::vector<char> tail);

    std::string m_path;
    std::vector<char> m_bytes;
    bool m_in_memory;
    int m_descriptor;
    std::uint64_t m_size;
    std::vector<char> m_tail;
};

}
