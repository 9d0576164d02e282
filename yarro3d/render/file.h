#pragma once

// The engine's files: the interface every loader reads through, a disk file, a
// file held whole in memory, and the exception both throw.

#include "platform/win32/wintypes.h"
#include "yarro3d/core/comstring.h"

#include <cstdint>
#include <string>

namespace yarro3d {

// The CreateFile values that open takes.
inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

/// A file handed out by a resource library; the library's close releases it.
class KAV_EXPORT ifile {
public:
    /// Closes the file if open and destroys the object.
    virtual void release() = 0;
    /// The whole file in a new buffer (free it with free_buffer), its size in
    /// *size; null on failure.
    virtual void* read_all(void** data, int* size) = 0;
    virtual void free_buffer(void* data) = 0;
    /// 1 when open, 0 when refused.
    virtual int open(const char* path, DWORD disposition, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security)
        = 0;
    virtual void close() = 0;
    /// The number of bytes read; fewer than count at the end of the file.
    virtual int read(void* buffer, int count) = 0;
    virtual int read_counted(void* buffer, int count, int* read) = 0;
    virtual int write(const void* buffer, int count, int* written) = 0;
    /// origin 0 start, 1 current position, 2 end; answers the new position.
    virtual uint32_t seek(uint32_t distance, int origin) = 0;
    virtual uint32_t seek_to_start() = 0;
    virtual uint32_t seek_to_end() = 0;
    virtual int get_length() = 0;
    virtual bool attach_buffer(void* data, int size) = 0;
    /// The contents, lent for reading while the file lives.
    virtual void* detach_buffer() = 0;
    virtual const char* get_path() = 0;

protected:
    ~ifile() = default;
};

class KAV_EXPORT ifileexception {
public:
    virtual int get_kind() const = 0;
    virtual uint32_t get_error_code() const = 0;
    virtual const char* get_kind_text() const = 0;
    virtual const char* get_message() const = 0;

protected:
    ~ifileexception() = default;
};

} // namespace yarro3d

/// A failed file operation: a system error (kind 0 with its Win32 code) or a
/// misuse (code 0 with kind 1 closed file, 2 out of range, 3 no data, 4 invalid
/// parameter). Neither text names the file.
class KAV_EXPORT CFileExException : public yarro3d::ifileexception {
public:
    enum Kind { system_error = 0, closed_file = 1, out_of_range = 2, no_data = 3, invalid_parameter = 4 };

    CFileExException(uint32_t error_code, int kind);
    CFileExException(const CFileExException& other) = default;
    CFileExException& operator=(const CFileExException& other) = default;
    virtual ~CFileExException() = default;

    int get_kind() const override;
    uint32_t get_error_code() const override;
    const char* get_kind_text() const override;
    const char* get_message() const override;

    /// The system's text for a Win32 error code, "" when there is none.
    static const char* system_message(uint32_t error_code);

private:
    uint32_t m_error_code;
    int m_kind;
    std::string m_kind_text;
    std::string m_message;
};

namespace yarro3d {

/// A disk file. Names are Windows-1251 text with either separator.
class KAV_EXPORT file : public ifile {
public:
    static constexpr size_t max_path = 260;

    file() = default;
    file(const file&) = delete;
    file& operator=(const file&) = delete;
    virtual ~file();

    void release() override;
    void* read_all(void** data, int* size) override;
    void free_buffer(void* data) override;
    /// Refuses (0) a null path or one longer than max_path; throws the system's
    /// error when the file cannot be opened.
    int open(const char* path, DWORD disposition, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security) override;
    void close() override;
    int read(void* buffer, int count) override;
    int read_counted(void* buffer, int count, int* read) override;
    int write(const void* buffer, int count, int* written) override;
    /// A distance beyond the length answers 0 without moving.
    uint32_t seek(uint32_t distance, int origin) override;
    uint32_t seek_to_start() override;
    uint32_t seek_to_end() override;
    int get_length() override;
    bool attach_buffer(void* data, int size) override;
    void* detach_buffer() override;
    const char* get_path() override;

    bool is_open() const { return m_open; }

protected:
    std::string m_path;

private:
    int m_fd = -1;
    bool m_open = false;
};

/// A file read whole through the current engine's resource library and served
/// from memory. Its data lives until the file is released.
class KAV_EXPORT memory_file : public file {
public:
    memory_file() = default;
    ~memory_file() override;

    void release() override;
    /// Hands the data block over: the caller frees it with free_buffer and the
    /// file becomes empty.
    void* read_all(void** data, int* size) override;
    /// Only the path counts; 0 when the resource library cannot open it.
    int open(const char* path, DWORD disposition, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security) override;
    void close() override;
    int read(void* buffer, int count) override;
    int read_counted(void* buffer, int count, int* read) override;
    /// Nothing is written; answers 0.
    int write(const void* buffer, int count, int* written) override;
    uint32_t seek(uint32_t distance, int origin) override;
    uint32_t seek_to_start() override;
    uint32_t seek_to_end() override;
    int get_length() override;
    bool attach_buffer(void* data, int size) override;
    void* detach_buffer() override;

private:
    uint32_t m_position = 0;
    unsigned char* m_data = nullptr;
    uint32_t m_size = 0;
};

/// Path utilities of the definition readers. Both '\' and '/' separate; joins
/// use '/'.
class KAV_EXPORT path_helper {
public:
    path_helper() = default;
    virtual ~path_helper() = default;

    /// The root of the file system, "/".
    CComString drive_root();
    /// Everything up to and including the last separator; without keep_drive
    /// also without anything up to and including a drive colon.
    CComString directory_of(CComString path, bool keep_drive);
    /// The text after the last dot unless that dot is the first or last character.
    CComString extension_of(CComString path);
    CComString join(CComString directory, CComString name);
    /// relative with its leading "..\" steps taken off the base.
    CComString resolve_relative(CComString base, CComString relative);
    /// The absolute path of a folder (the current one for an empty name), ""
    /// when it does not exist. The current folder stays as it is.
    CComString full_directory(CComString directory);

private:
    int m_buffer_length = 1024;
};

/// Windows-1251 text as UTF-8, with '\' turned into '/': a file-system path.
KAV_EXPORT std::string to_file_system_path(const char* name);

} // namespace yarro3d
