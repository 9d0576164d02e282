#pragma once

#include "src/rtl/stream.h"

#include <memory>
#include <string>

namespace kav {

/// A temporary file holding a copy of a stream, for components that can only
/// open a file by its path. The object owns the file: close() or destruction
/// deletes it. It cannot be copied (two owners would delete one file twice);
/// it can be moved.
class KAV_EXPORT TmpFile {
public:
    TmpFile();
    TmpFile(const TmpFile&) = delete;
    TmpFile& operator=(const TmpFile&) = delete;
    TmpFile(TmpFile&& other) noexcept;
    TmpFile& operator=(TmpFile&& other) noexcept;
    virtual ~TmpFile();

    /// Makes a new file, created atomically with a unique name in the user's
    /// temporary folder ($TMPDIR, else a folder of this user's own under /tmp),
    /// and copies the whole stream into it from its start in blocks of 4096
    /// bytes. False when there is no stream, the file cannot be made or a write
    /// fails, or the stream delivers fewer bytes than its size; a file already
    /// made stays owned, so close() deletes it. A file of an earlier create()
    /// is left on disk. A non-empty extension (a dot and up to 15 letters or
    /// digits, such as ".htm") ends the name, for readers that go by it; any
    /// other extension makes no file. With alone, the file is made in a new
    /// folder of its own (mode 0700) inside the temporary folder, for readers
    /// that may reach what lies beside the file (a web page shown from it);
    /// close() removes that folder too.
    bool create(std::shared_ptr<Stream> stream, const std::string& extension = {}, bool alone = false);
    /// Deletes the file (and its own folder) and forgets its path; nothing when there is none.
    void close();

    /// The file's full path; empty when there is no file.
    operator const wchar_t*() const { return m_path.c_str(); }
    operator const std::wstring&() const { return m_path; }

private:
    std::wstring m_path;
    std::wstring m_folder; // the file's own folder, when made alone
};

}
