#pragma once

#include <cstddef>
#include <string>

namespace Scorm {

/// A file that several processes keep together and replace whole. While the
/// object lives it holds the file's lock (flock on "<name>.lock" beside it,
/// made with mode 0600 and left in place), so that one process at a time
/// reads what the file holds now and writes its own changes into it. A new
/// content goes to a file of its own beside the old one ("<name>.tmp<pid>-<n>"),
/// is synced and renamed over it, so that the file always holds one whole
/// version. Such copies that a process killed while writing left behind are
/// removed when the lock is taken: nobody else writes while it is held.
class KAV_EXPORT LockedFile {
public:
    enum class Reading { read, missing, unreadable, folder, too_large };

    /// Waits for the lock of the file at path (no symbolic link is followed
    /// from there); locked() tells whether it was had.
    explicit LockedFile(std::string path);
    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    /// False when the lock file could not be made (its folder is missing or
    /// cannot be written): the file can then be read but not replaced.
    bool locked() const { return m_lock >= 0; }
    const std::string& path() const { return m_path; }

    /// Reads the whole file into bytes when it is a plain file of at most
    /// limit bytes; bytes stays empty otherwise.
    Reading read(std::string& bytes, std::size_t limit) const;

    /// Replaces the file with the bytes, keeping the mode of the file it
    /// replaces. True once the new content is durable; on failure the file
    /// holds what it held. Never without the lock.
    bool replace(const char* data, std::size_t size) const;

    /// Moves a file that could not be read out of the way before a new one
    /// replaces it: "<name>.bad", or "<name>.bad.N" when that is taken. False
    /// when it is still in place.
    bool keepAside() const;

private:
    void removeStaleCopies() const;

    std::string m_path;
    int m_lock = -1;
};

}
