/*
 * Serves file contents through two interchangeable objects, one working on a POSIX descriptor and
 * one on a malloc block, and adds the path arithmetic that goes with them. Opening the memory
 * variant borrows a file from the resource library, copies its bytes and gives it back, so later
 * reads touch no disk. Errors travel as CFileExException: errno values are turned into Win32
 * codes, while wrong use carries a kind and code 0. Paths come in as Windows-1251 text and become
 * UTF-8 just before a system call. A file must be opened, or given a block, before it is read or
 * positioned.
 */
#include "yarro3d/render/file.h"

#include "yarro3d/core/accessors.h"
#include "yarro3d/core/codepage.h"
#include "yarro3d/core/resource_library.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Indexed by CFileExException::Kind, so the order must follow that enum.
const char* const kind_texts[] = {
    "The Operation Completed Successfully",
    "Invalid Operation on Closed File",
    "Parameter Supplied Is out of Range",
    "Operation Failed. I/O Operations are Running",
    "Parameter is Invalid",
};

// System error codes that have no name in the Win32 stand-in.
constexpr uint32_t error_too_many_open_files = 4;
constexpr uint32_t error_write_fault = 29;
constexpr uint32_t error_read_fault = 30;
constexpr uint32_t error_gen_failure = 31;
constexpr uint32_t error_disk_full = 112;
constexpr uint32_t error_negative_seek = 131;
constexpr uint32_t error_filename_exced_range = 206;

struct SystemMessage {
    uint32_t code;
    const char* text;
};

// The system's texts end in a line break, as the message table gives them.
const SystemMessage system_messages[] = {
    { ERROR_SUCCESS, "The operation completed successfully.\r\n" },
    { ERROR_INVALID_FUNCTION, "Incorrect function.\r\n" },
    { ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n" },
    { ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n" },
    { error_too_many_open_files, "The system cannot open the file.\r\n" },
    { ERROR_ACCESS_DENIED, "Access is denied.\r\n" },
    { ERROR_INVALID_HANDLE, "The handle is invalid.\r\n" },
    { ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command.\r\n" },
    { error_write_fault, "The system cannot write to the specified device.\r\n" },
    { error_read_fault, "The system cannot read from the specified device.\r\n" },
    { error_gen_failure, "A device attached to the system is not functioning.\r\n" },
    { ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process.\r\n" },
    { ERROR_FILE_EXISTS, "The file exists.\r\n" },
    { ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n" },
    { error_disk_full, "There is not enough space on the disk.\r\n" },
    { error_negative_seek, "An attempt was made to move the file pointer before the beginning of the file.\r\n" },
    { ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect.\r\n" },
    { error_filename_exced_range, "The filename or extension is too long.\r\n" },
};

// Folds errno values into the few Win32 codes that have a text above; anything unlisted becomes
// error_gen_failure. The path is consulted for ENOENT alone and must already be in file-system
// form for that check.
uint32_t error_from_errno(int error, const std::string& path)
{
    switch (error) {
    case ENOENT: {
        // Windows tells a missing folder on the way from a missing file.
        const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        // With "a/b.txt" and no folder "a" the answer is ERROR_PATH_NOT_FOUND; a bare "b.txt" has
        // an empty parent and gives ERROR_FILE_NOT_FOUND. The error_code overload keeps the check
        // itself from throwing.
        std::error_code ec;
        if (!parent.empty() && !std::filesystem::is_directory(parent, ec))
            return ERROR_PATH_NOT_FOUND;
        return ERROR_FILE_NOT_FOUND;
    }
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE:
        return error_too_many_open_files;
    case ENAMETOOLONG:
        return error_filename_exced_range;
    case ENOSPC:
    case EDQUOT:
        return error_disk_full;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EBUSY:
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return error_gen_failure;
    }
}

// Misuse has code 0, so get_message then yields the success text; the kind text is the one that
// tells what went wrong. For system errors it is the other way round.
[[noreturn]] void throw_misuse(int kind)
{
    throw CFileExException(0, kind);
}

} // namespace

// Both texts are copied into the exception, and a kind outside 0 to 4 gets an empty text instead
// of an index past the table.
CFileExException::CFileExException(uint32_t error_code, int kind)
    : m_error_code(error_code)
    , m_kind(kind)
    , m_kind_text(kind >= 0 && kind <= 4 ? kind_texts[kind] : "")
    , m_message(system_message(error_code))
{
}

int CFileExException::get_kind() const
{
    return m_kind;
}

uint32_t CFileExException::get_error_code() const
{
    return m_error_code;
}

const char* CFileExException::get_kind_text() const
{
    return m_kind_text.c_str();
}

const char* CFileExException::get_message() const
{
    return m_message.c_str();
}

// The result points at a string literal, so it stays valid for the whole run. Unknown codes give
// "" and not null because the constructor builds a std::string from it.
const char* CFileExException::system_message(uint32_t error_code)
{
    for (const SystemMessage& message : system_messages)
        if (message.code == error_code)
            return message.text;
    return "";
}

namespace yarro3d {

std::string to_file_system_path(const char* name)
{
    std::string path = cp1251_to_utf8(name ? name : "");
    // Replacing after the conversion is sound: in UTF-8 every byte of a multi-byte character is
    // 0x80 or above, so a backslash byte is always a real backslash.
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

file::~file()
{
    if (m_open)
        ::close(m_fd);
}

// The object must come from new and must not be touched afterwards. Holders of an ifile need this
// call because the interface's destructor is protected.
void file::release()
{
    delete this;
}

// Reads from the current position, so call it on a freshly opened file or after seek_to_start. The
// reported size is what was actually read, and exceptions are turned into a null result.
void* file::read_all(void** data, int* size)
{
    void* buffer = nullptr;
    try {
        const int length = get_length();
        // malloc(0) may return null, which would make an empty file look like a failure, hence at
        // least one byte.
        buffer = std::malloc(length > 0 ? length : 1);
        if (!buffer)
            return nullptr;
        const int got = read(buffer, length);
        if (data)
            *data = buffer;
        if (size)
            *size = got;
        return buffer;
    } catch (const CFileExException&) {
        // The buffer is still null when get_length threw, and free accepts that.
        std::free(buffer);
        return nullptr;
    }
}

void file::free_buffer(void* data)
{
    std::free(data);
}

// A file already open is closed first, even if the new path is then refused. The length limit
// counts Windows-1251 bytes before conversion: 260 pass, 261 do not. The share and security
// arguments are ignored.
int file::open(const char* path, DWORD disposition, DWORD access, DWORD, SECURITY_ATTRIBUTES*)
{
    if (m_open)
        close();
    if (!path || std::strlen(path) > max_path)
        return 0;

    // Keeps the descriptor from leaking into programs started with exec.
    int flags = O_CLOEXEC;
    const bool reads = access & GENERIC_READ;
    const bool writes = access & GENERIC_WRITE;
    // With neither access bit set the file opens read-only; both bits give O_RDWR.
    flags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    switch (disposition) {
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        flags |= O_TRUNC;
        break;
    default:
        throw CFileExException(ERROR_INVALID_PARAMETER, CFileExException::system_error);
    }

    // Sharing has no meaning for POSIX files: other openers are never refused.
    const std::string system_path = to_file_system_path(path);
    // The mode matters only when the call creates the file, and the process umask still applies.
    const int fd = ::open(system_path.c_str(), flags, 0644);
    if (fd < 0)
        throw CFileExException(error_from_errno(errno, system_path), CFileExException::system_error);
    // POSIX lets a directory be opened read-only, so folders have to be turned away here.
    struct stat status {};
    if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        ::close(fd);
        throw CFileExException(ERROR_ACCESS_DENIED, CFileExException::system_error);
    }
    // Members are set only once every check has passed, so a throw above leaves the object closed.
    m_fd = fd;
    m_open = true;
    m_path = path;
    return 1;
}

void file::close()
{
    if (m_open)
        ::close(m_fd);
    // Clearing the state makes a second close do nothing and keeps the destructor from closing a
    // descriptor number that may since have been reused.
    m_fd = -1;
    m_open = false;
}

int file::read(void* buffer, int count)
{
    if (!m_open)
        throw_misuse(CFileExException::closed_file);
    if (!buffer || count < 0)
        throw_misuse(CFileExException::invalid_parameter);
    int total = 0;
    // A single system read may deliver less than asked or be interrupted by a signal, so it
    // repeats until count is reached or a read of 0 marks the end.
    while (total < count) {
        const ssize_t got = ::read(m_fd, static_cast<char*>(buffer) + total, count - total);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // EBADF on an open file means it was opened without read access, hence access denied
            // and not a bad handle.
            throw CFileExException(errno == EBADF ? ERROR_ACCESS_DENIED : error_read_fault,
                CFileExException::system_error);
        }
        if (got == 0)
            break;
        total += static_cast<int>(got);
    }
    return total;
}

int file::read_counted(void* buffer, int count, int* read_count)
{
    const int got = read(buffer, count);
    if (read_count)
        *read_count = got;
    return got;
}

int file::write(const void* buffer, int count, int* written)
{
    if (!m_open)
        throw_misuse(CFileExException::closed_file);
    if (!buffer || count < 0)
        throw_misuse(CFileExException::invalid_parameter);
    int total = 0;
    // Partial writes are continued from where they stopped; *written is set only when everything
    // went out, not when an error is thrown.
    while (total < count) {
        const ssize_t put = ::write(m_fd, static_cast<const char*>(buffer) + total, count - total);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            throw CFileExException(errno == EBADF ? ERROR_ACCESS_DENIED : error_from_errno(errno, m_path),
                CFileExException::system_error);
        }
        total += static_cast<int>(put);
    }
    if (written)
        *written = total;
    return total;
}

uint32_t file::seek(uint32_t distance, int origin)
{
    if (!m_open)
        throw_misuse(CFileExException::closed_file);
    // The distance is unsigned, so moves go forward from the origin only. In a file of 100 bytes a
    // distance of 101 returns 0 and leaves the position alone, and this test comes before the
    // origin is checked.
    if (distance > static_cast<uint32_t>(get_length()))
        return 0;
    if (origin < 0 || origin > 2)
        throw_misuse(CFileExException::out_of_range);
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    const off_t position = lseek(m_fd, static_cast<off_t>(distance), whence);
    if (position < 0)
        throw CFileExException(error_negative_seek, CFileExException::system_error);
    return static_cast<uint32_t>(position);
}

uint32_t file::seek_to_start()
{
    return seek(0, 0);
}

uint32_t file::seek_to_end()
{
    return seek(0, 2);
}

int file::get_length()
{
    if (!m_open)
        throw_misuse(CFileExException::closed_file);
    struct stat status {};
    if (fstat(m_fd, &status) != 0)
        throw CFileExException(ERROR_INVALID_HANDLE, CFileExException::system_error);
    return static_cast<int>(static_cast<uint32_t>(status.st_size));
}

// A disk file holds no block: it takes nothing over, and the caller keeps ownership.
bool file::attach_buffer(void*, int)
{
    return false;
}

void* file::detach_buffer()
{
    return nullptr;
}

const char* file::get_path()
{
    return m_path.c_str();
}

memory_file::~memory_file()
{
    std::free(m_data);
}

void memory_file::release()
{
    delete this;
}

void* memory_file::read_all(void** data, int* size)
{
    if (!m_data)
        return nullptr;
    void* block = m_data;
    if (data)
        *data = block;
    if (size)
        *size = static_cast<int>(m_size);
    // Forgetting the block is what passes ownership: the destructor will not free it, and a later
    // read throws no_data. The position plays no part, so the caller gets the full contents.
    m_data = nullptr;
    m_size = 0;
    m_position = 0;
    return block;
}

int memory_file::open(const char* path, DWORD, DWORD, DWORD, SECURITY_ATTRIBUTES*)
{
    ireslibrary* library = get_ireslib();
    if (!library || !path)
        return 0;
    ifile* source = library->open(path);
    if (!source)
        return 0;
    // Returns the borrowed file on each way out, including an exception from reading. It is closed
    // before the library takes it back, since it must not be used after that.
    struct Closer {
        ireslibrary* library;
        ifile* source;
        ~Closer()
        {
            source->close();
            library->close(source);
        }
    } closer { library, source };

    m_path = source->get_path();
    const int length = source->get_length();
    // An empty file still gets a one-byte block, so m_data is non-null and read returns 0 instead
    // of throwing no_data.
    auto* block = static_cast<unsigned char*>(std::malloc(length > 0 ? length : 1));
    if (!block)
        return 0;
    const int got = length > 0 ? source->read(block, length) : 0;
    // The previous block is dropped only after the new one has been read, so a failed open keeps
    // the old contents.
    std::free(m_data);
    m_data = block;
    m_size = static_cast<uint32_t>(got > 0 ? got : 0);
    return 1;
}

// Does nothing on purpose of the lifetime rule: the contents stay readable after close until the
// object is destroyed or the block is replaced or handed over.
void memory_file::close() { }

int memory_file::read(void* buffer, int count)
{
    if (!m_data)
        throw_misuse(CFileExException::no_data);
    if (!buffer || count < 0)
        throw_misuse(CFileExException::invalid_parameter);
    // The position can exceed the size once detach_buffer has zeroed it; a plain subtraction would
    // wrap to a huge count. With size 10 and position 8, a request for 5 copies 2 bytes, and the
    // next one returns 0.
    const uint32_t left = m_position < m_size ? m_size - m_position : 0;
    const uint32_t n = std::min(static_cast<uint32_t>(count), left);
    std::memcpy(buffer, m_data + m_position, n);
    m_position += n;
    return static_cast<int>(n);
}

// Unlike read, a file without data gives 0 here instead of an exception.
int memory_file::read_counted(void* buffer, int count, int* read_count)
{
    const int got = m_data ? read(buffer, count) : 0;
    if (read_count)
        *read_count = got;
    return got;
}

int memory_file::write(const void*, int, int* written)
{
    if (written)
        *written = 0;
    return 0;
}

uint32_t memory_file::seek(uint32_t distance, int origin)
{
    if (!m_data)
        throw_misuse(CFileExException::no_data);
    // The sum is kept in 64 bits because 10 + 0xFFFFFFFF would wrap to 9 in 32 bits and pass the
    // range check. A target equal to the size is allowed, so from origin 2 only distance 0
    // succeeds; going further throws, where a disk file returns 0.
    uint64_t target;
    switch (origin) {
    case 0:
        target = distance;
        break;
    case 1:
        target = uint64_t(m_position) + distance;
        break;
    case 2:
        target = uint64_t(m_size) + distance;
        break;
    default:
        throw_misuse(CFileExException::out_of_range);
    }
    if (target > m_size)
        throw_misuse(CFileExException::no_data);
    m_position = static_cast<uint32_t>(target);
    return m_position;
}

uint32_t memory_file::seek_to_start()
{
    if (!m_data)
        throw_misuse(CFileExException::no_data);
    m_position = 0;
    return 0;
}

uint32_t memory_file::seek_to_end()
{
    if (!m_data)
        throw_misuse(CFileExException::no_data);
    m_position = m_size;
    return m_position;
}

int memory_file::get_length()
{
    return static_cast<int>(m_size);
}

// Takes ownership of the block, which must come from malloc because std::free releases it, and
// must not be the block already held, which is freed first.
bool memory_file::attach_buffer(void* data, int size)
{
    std::free(m_data);
    m_data = static_cast<unsigned char*>(data);
    m_size = size > 0 ? static_cast<uint32_t>(size) : 0;
    m_position = 0;
    return true;
}

// The file still owns and later frees the block, but its length becomes 0 and further reads return
// nothing. Take get_length before this call.
void* memory_file::detach_buffer()
{
    m_size = 0;
    return m_data;
}

CComString path_helper::drive_root()
{
    return CComString("/");
}

namespace {

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// Picks the later of the two kinds of separator; the result is negative when the path has neither.
int last_separator(const CComString& path)
{
    return std::max(path.ReverseFind('\\'), path.ReverseFind('/'));
}

} // namespace

// For "C:\data\a.txt" the last separator is at 7, giving "C:\data\", or "\data\" without the
// drive. A bare file name gives an empty text.
CComString path_helper::directory_of(CComString path, bool keep_drive)
{
    const int last = last_separator(path);
    if (last < 0)
        return CComString();
    CComString directory = path.Left(last + 1);
    if (keep_drive)
        return directory;
    const int colon = directory.Find(':');
    return colon < 0 ? directory : directory.Mid(colon + 1);
}

// "model.mat" gives "mat", while ".cfg" and "name." give an empty text.
CComString path_helper::extension_of(CComString path)
{
    const int dot = path.ReverseFind('.');
    if (dot <= 0 || dot == path.GetLength() - 1)
        return CComString();
    return path.Mid(dot + 1);
}

// "data" and "a.txt" give "data/a.txt". An empty directory adds no separator, so the name does not
// turn into a path from the root.
CComString path_helper::join(CComString directory, CComString name)
{
    const int length = directory.GetLength();
    if (length == 0 || is_separator(directory[length - 1]))
        return directory + name;
    return directory + CComString("/") + name;
}

// Base "data/models/" with "../tex/a.bmp": the base is trimmed to "data/models", one step cuts it
// to "data" and leaves "tex/a.bmp", and the join gives "data/tex/a.bmp".
CComString path_helper::resolve_relative(CComString base, CComString relative)
{
    const int length = base.GetLength();
    // Without this the first step up would remove just the trailing separator and not a folder.
    if (length > 0 && is_separator(base[length - 1]))
        base = base.Left(length - 1);
    // Stops when the base runs out, so surplus steps stay in the result: "a" with "../../x" gives
    // "../x".
    while (!base.IsEmpty() && (relative.Find("..\\") >= 0 || relative.Find("../") >= 0)) {
        const int cut = last_separator(base);
        base = cut < 0 ? CComString() : base.Left(cut);
        // As unsigned, the -1 of a separator that is absent becomes the largest value, so the
        // minimum is the first separator present.
        const int step = std::min(static_cast<unsigned>(relative.Find('\\')), static_cast<unsigned>(relative.Find('/')));
        relative = relative.Mid(static_cast<int>(step) + 1);
    }
    return join(base, relative);
}

CComString path_helper::full_directory(CComString directory)
{
    std::error_code ec;
    std::filesystem::path folder = directory.IsEmpty() ? std::filesystem::current_path(ec)
                                                       : std::filesystem::path(to_file_system_path(directory));
    if (ec)
        return CComString();
    const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    if (ec || !std::filesystem::is_directory(absolute, ec))
        return CComString();
    std::string text;
    // The normalised path goes back to Windows-1251 like other names here; if that conversion
    // fails, the answer is empty, just as for a missing folder.
    if (!utf8_to_1251_strict(absolute.lexically_normal().string(), text))
        return CComString();
    return CComString(text.c_str());
}

} // namespace yarro3d
