#pragma once

// The 3D engine's files over the resource manager: a stream over an open
// resource, and a copy of a whole resource in memory. Names come from the
// engine as Windows-1251 text and are resolved by the resource manager like
// the scene's own references; the 8-bit name is kept as the file's path.

#include "yarro3d/core/comstring.h"
#include "yarro3d/render/file.h"

#include <cstdint>

namespace res {
class resIResource;
}

namespace rm {

/// A file read from, or written to, an open resource. Opening never throws;
/// every operation on a file that holds no resource answers a failure value.
/// Used on the render thread only.
class KAV_EXPORT rmResourceStreamFile final : public yarro3d::ifile {
public:
    rmResourceStreamFile() = default;
    rmResourceStreamFile(const rmResourceStreamFile&) = delete;
    rmResourceStreamFile& operator=(const rmResourceStreamFile&) = delete;

    /// Closes the file and destroys it.
    void release() override;
    /// The rest of the resource from the current position in a new buffer
    /// (free it with free_buffer); null when it cannot be read whole.
    void* read_all(void** data, int* size) override;
    void free_buffer(void* data) override;
    /// Opens the resource of that name: for writing (a file on disk, through
    /// the resource manager) when flags hold a bit of 0x300 or access asks for
    /// writing, otherwise for reading. 1 when open.
    int open(const char* path, DWORD flags, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security) override;
    void close() override;
    int read(void* buffer, int count) override;
    int read_counted(void* buffer, int count, int* read) override;
    int write(const void* buffer, int count, int* written) override;
    /// origin 0 from the start, 1 from the current position, 2 from the end;
    /// the distance is a signed 32-bit offset. 0 when moved, 0xFFFFFFFF when
    /// there is no resource or the position would leave 0..length.
    uint32_t seek(uint32_t distance, int origin) override;
    uint32_t seek_to_start() override;
    uint32_t seek_to_end() override;
    int get_length() override;
    bool attach_buffer(void* data, int size) override;
    void* detach_buffer() override;
    const char* get_path() override;

private:
    ~rmResourceStreamFile();

    CComString m_name;
    res::resIResource* m_read = nullptr;
    res::resIResource* m_write = nullptr;
};

/// A copy of a whole resource, served from memory. The copy is made once at
/// open; the resource is let go at once. Used on the render thread only.
class KAV_EXPORT rmResourceMemoryFile final : public yarro3d::ifile {
public:
    rmResourceMemoryFile() = default;
    rmResourceMemoryFile(const rmResourceMemoryFile&) = delete;
    rmResourceMemoryFile& operator=(const rmResourceMemoryFile&) = delete;

    /// Frees the copy and destroys the file.
    void release() override;
    /// The bytes from the current position in a new buffer (free it with
    /// free_buffer), their count in *size; null when the file holds nothing.
    void* read_all(void** data, int* size) override;
    void free_buffer(void* data) override;
    /// Copies the resource of that name; 1 when it exists and is not empty.
    int open(const char* path, DWORD flags, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security) override;
    /// Nothing to do: the copy lives until release.
    void close() override;
    /// Copies up to count bytes from the position; a read past the end
    /// delivers 0 and moves the position one byte further.
    int read(void* buffer, int count) override;
    int read_counted(void* buffer, int count, int* read) override;
    /// Nothing is written; 0.
    int write(const void* buffer, int count, int* written) override;
    /// origin 0 from the start, 1 from the current position, 2 from the end;
    /// the distance is a signed 32-bit offset. The new position, or 0 (the
    /// position unchanged) when it would leave 0..length or there is no copy.
    uint32_t seek(uint32_t distance, int origin) override;
    uint32_t seek_to_start() override;
    uint32_t seek_to_end() override;
    int get_length() override;
    bool attach_buffer(void* data, int size) override;
    /// The copy, lent for reading while the file lives; the length becomes 0.
    void* detach_buffer() override;
    const char* get_path() override;

    uint32_t position() const { return m_position; }

private:
    ~rmResourceMemoryFile();

    CComString m_name;
    res::resIResource* m_resource = nullptr;
    uint32_t m_position = 0;
    unsigned char* m_buffer = nullptr;
    uint32_t m_size = 0;
};

}
