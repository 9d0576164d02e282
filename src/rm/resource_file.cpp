#include "src/rm/resource_file.h"

#include "src/interfaces/res_interfaces.h"
#include "src/context.h"
#include "src/rm/locale_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace rm {

namespace {

/// The largest resource copied into memory: a model's or a picture's file is
/// far smaller, and a damaged package may claim any size.
constexpr uint32_t max_memory_copy = 256u << 20;

/// Open flags that ask for writing.
constexpr DWORD write_flags = 0x300;
constexpr uint32_t seek_failed = 0xFFFFFFFF;

res::resIResourceManager* resource_manager()
{
    return kav::kavContext::instance().resource_manager;
}

std::unique_ptr<wchar_t[]> wide_name(const char* name)
{
    return std::unique_ptr<wchar_t[]>(wide_from_narrow(name));
}

/// The position that origin and the signed distance name, when it lies in 0..length.
bool target_position(uint32_t distance, int origin, int64_t current, int64_t length, int64_t& out)
{
    int64_t base = 0;
    switch (origin) {
    case 0:
        base = 0;
        break;
    case 1:
        base = current;
        break;
    case 2:
        base = length;
        break;
    default:
        return false;
    }
    out = base + static_cast<int32_t>(distance);
    return out >= 0 && out <= length;
}

/// Reads until count bytes arrived or the resource delivers nothing more.
uint32_t read_fully(res::resIResource* resource, unsigned char* buffer, uint32_t count)
{
    uint32_t done = 0;
    while (done < count) {
        const LONG got = resource->read(buffer + done, static_cast<LONG>(std::min<uint32_t>(count - done, 1u << 30)));
        if (got <= 0)
            break;
        done += static_cast<uint32_t>(got);
    }
    return done;
}

}

// --- stream file -------------------------------------------------------------------------

rmResourceStreamFile::~rmResourceStreamFile()
{
    close();
}

void rmResourceStreamFile::release()
{
    delete this;
}

void* rmResourceStreamFile::read_all(void** data, int* size)
{
    if (data)
        *data = nullptr;
    if (size)
        *size = 0;
    if (!resource_manager() || !m_read)
        return nullptr;
    const LONG length = m_read->size();
    if (length < 0)
        return nullptr;
    auto* buffer = static_cast<unsigned char*>(std::malloc(length > 0 ? static_cast<size_t>(length) : 1));
    if (!buffer)
        return nullptr;
    if (read_fully(m_read, buffer, static_cast<uint32_t>(length)) < static_cast<uint32_t>(length)) {
        // A caller that sees null does not free what it was handed.
        std::free(buffer);
        return nullptr;
    }
    if (data)
        *data = buffer;
    if (size)
        *size = static_cast<int>(length);
    return buffer;
}

void rmResourceStreamFile::free_buffer(void* data)
{
    std::free(data);
}

int rmResourceStreamFile::open(const char* path, DWORD flags, DWORD access, DWORD, SECURITY_ATTRIBUTES*)
{
    res::resIResourceManager* manager = resource_manager();
    if (!manager || !path)
        return 0;
    close();
    const std::unique_ptr<wchar_t[]> name = wide_name(path);
    const bool writing = (flags & write_flags) != 0 || (access & yarro3d::GENERIC_WRITE) != 0;
    const HRESULT result = writing ? manager->open_file(name.get(), &m_write) : manager->get_resource(name.get(), &m_read, 0);
    if (result != S_OK) {
        close();
        return 0;
    }
    m_name = path;
    return 1;
}

void rmResourceStreamFile::close()
{
    if (m_read)
        m_read->release();
    if (m_write)
        m_write->release();
    m_read = nullptr;
    m_write = nullptr;
}

int rmResourceStreamFile::read(void* buffer, int count)
{
    if (!m_read || !buffer || count <= 0)
        return 0;
    return static_cast<int>(m_read->read(buffer, count));
}

int rmResourceStreamFile::read_counted(void* buffer, int count, int* read_count)
{
    const int got = read(buffer, count);
    if (read_count)
        *read_count = got;
    return got;
}

int rmResourceStreamFile::write(const void* buffer, int count, int* written)
{
    const int put = m_write && buffer && count > 0 ? static_cast<int>(m_write->write(buffer, count)) : 0;
    if (written)
        *written = put;
    return put;
}

uint32_t rmResourceStreamFile::seek(uint32_t distance, int origin)
{
    if (!resource_manager() || !m_read)
        return seek_failed;
    const int64_t current = origin == 1 ? m_read->tell() : 0;
    int64_t target = 0;
    if (!target_position(distance, origin, current, m_read->size(), target))
        return seek_failed;
    m_read->seek(static_cast<LONG>(target), 0);
    return 0;
}

uint32_t rmResourceStreamFile::seek_to_start()
{
    if (!m_read)
        return seek_failed;
    m_read->seek(0, 0);
    return 0;
}

uint32_t rmResourceStreamFile::seek_to_end()
{
    if (!m_read)
        return seek_failed;
    m_read->seek(m_read->size(), 0);
    return 0;
}

int rmResourceStreamFile::get_length()
{
    return m_read ? static_cast<int>(m_read->size()) : 0;
}

bool rmResourceStreamFile::attach_buffer(void*, int)
{
    return false;
}

void* rmResourceStreamFile::detach_buffer()
{
    return nullptr;
}

const char* rmResourceStreamFile::get_path()
{
    return m_name.GetString();
}

// --- memory file -------------------------------------------------------------------------

rmResourceMemoryFile::~rmResourceMemoryFile()
{
    if (m_resource)
        m_resource->release();
    std::free(m_buffer);
}

void rmResourceMemoryFile::release()
{
    delete this;
}

void* rmResourceMemoryFile::read_all(void** data, int* size)
{
    if (data)
        *data = nullptr;
    if (size)
        *size = 0;
    if (!m_buffer)
        return nullptr;
    void* copy = std::malloc(m_size > 0 ? m_size : 1);
    if (!copy)
        return nullptr;
    // What lies before the position is not delivered, so the count is what was read.
    const int got = read(copy, static_cast<int>(m_size));
    if (data)
        *data = copy;
    if (size)
        *size = got;
    return copy;
}

void rmResourceMemoryFile::free_buffer(void* data)
{
    std::free(data);
}

int rmResourceMemoryFile::open(const char* path, DWORD, DWORD, DWORD, SECURITY_ATTRIBUTES*)
{
    res::resIResourceManager* manager = resource_manager();
    if (!manager || !path)
        return 0;
    std::free(m_buffer);
    m_buffer = nullptr;
    m_size = 0;
    if (manager->get_resource(wide_name(path).get(), &m_resource, 0) != S_OK || !m_resource) {
        m_resource = nullptr;
        return 0;
    }
    const LONG length = m_resource->size();
    if (length > 0 && static_cast<uint32_t>(length) <= max_memory_copy) {
        m_buffer = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(length)));
        if (m_buffer)
            m_size = read_fully(m_resource, m_buffer, static_cast<uint32_t>(length));
    }
    m_resource->release();
    m_resource = nullptr;
    m_name = path;
    return m_size != 0 ? 1 : 0;
}

void rmResourceMemoryFile::close()
{
}

int rmResourceMemoryFile::read(void* buffer, int count)
{
    if (!m_buffer || !buffer || count < 0)
        return 0;
    const uint32_t left = m_position < m_size ? m_size - m_position : 0;
    const uint32_t n = std::min(static_cast<uint32_t>(count), left);
    if (n == 0) {
        ++m_position;
        return 0;
    }
    std::memcpy(buffer, m_buffer + m_position, n);
    m_position += n;
    return static_cast<int>(n);
}

int rmResourceMemoryFile::read_counted(void* buffer, int count, int*)
{
    return read(buffer, count);
}

int rmResourceMemoryFile::write(const void*, int, int*)
{
    return 0;
}

uint32_t rmResourceMemoryFile::seek(uint32_t distance, int origin)
{
    int64_t target = 0;
    if (!m_buffer || !target_position(distance, origin, m_position, m_size, target))
        return 0;
    m_position = static_cast<uint32_t>(target);
    return m_position;
}

uint32_t rmResourceMemoryFile::seek_to_start()
{
    m_position = 0;
    return 0;
}

uint32_t rmResourceMemoryFile::seek_to_end()
{
    if (!m_buffer)
        return 0;
    m_position = m_size;
    return m_size;
}

int rmResourceMemoryFile::get_length()
{
    return static_cast<int>(m_size);
}

bool rmResourceMemoryFile::attach_buffer(void*, int)
{
    return false;
}

void* rmResourceMemoryFile::detach_buffer()
{
    // The engine reads the data while the file lives and never frees it; the
    // file keeps it and frees it on release.
    m_size = 0;
    return m_buffer;
}

const char* rmResourceMemoryFile::get_path()
{
    return m_name.GetString();
}

}
