#include "resmgr/resource.h"

#include "src/rtl/stream.h"

#include <algorithm>
#include <cstring>

namespace res {

ResourceStreamBuf::ResourceStreamBuf(Source source, std::streamsize available, std::function<LONG()> tell)
    : m_source(std::move(source))
    , m_available(available)
    , m_tell(std::move(tell))
{
    setg(m_area, m_area, m_area);
}

ResourceStreamBuf::int_type ResourceStreamBuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    const std::uint64_t count = m_source(m_area, sizeof(m_area));
    if (count == 0)
        return traits_type::eof();
    setg(m_area, m_area, m_area + count);
    return traits_type::to_int_type(*gptr());
}

std::streamsize ResourceStreamBuf::showmanyc()
{
    return m_available;
}

ResourceStreamBuf::pos_type ResourceStreamBuf::seekoff(off_type offset, std::ios_base::seekdir direction,
    std::ios_base::openmode)
{
    if (!m_tell)
        return pos_type(off_type(-1));
    if (direction == std::ios_base::cur && offset == 0)
        return pos_type(off_type(m_tell()));
    if (direction == std::ios_base::beg || direction == std::ios_base::end)
        return pos_type(off_type(0));
    return pos_type(off_type(-1));
}

ResourceStreamBuf::pos_type ResourceStreamBuf::seekpos(pos_type, std::ios_base::openmode)
{
    // A seek to a position is a seek from the beginning.
    return m_tell ? pos_type(off_type(0)) : pos_type(off_type(-1));
}

bool file_url_path(const std::wstring& text, std::wstring& path)
{
    // "file:///abs" names /abs: only the authority (empty) is dropped.
    if (text.starts_with(L"file:///")) {
        path = text.substr(7);
        return true;
    }
    if (text.starts_with(L"file://localhost")) {
        path = text.substr(16);
        return true;
    }
    if (text.starts_with(L"file://")) {
        path = text.substr(7);
        return true;
    }
    return false;
}

namespace {

std::shared_ptr<kav::Stream> open_text(const std::wstring& text, bool read_only)
{
    std::wstring path;
    if (file_url_path(text, path))
        return kav::create_file_stream(path, true);
    if (text.find(L"kav-module://") != std::wstring::npos || text.find(L"http://") != std::wstring::npos
        || text.find(L"ftp://") != std::wstring::npos)
        return {};
    // A plain path; an absolute one stays absolute.
    if (text.empty())
        return {};
    return kav::create_file_stream(text, read_only);
}

}

StreamResource::StreamResource(std::shared_ptr<kav::Stream> stream, std::wstring name, bool read_only)
    : m_read_only(read_only)
    , m_stream(std::move(stream))
    , m_name(std::move(name))
{
}

StreamResource::StreamResource(const std::wstring& text, bool read_only)
    : m_read_only(read_only)
    , m_stream(open_text(text, read_only))
    , m_name(text)
{
    if (m_read_only && m_stream && m_stream->is_eos())
        m_stream.reset();
}

StreamResource::~StreamResource()
{
    m_input.reset();
    m_stream_buffer.reset();
}

HRESULT StreamResource::get_stream(std::istream** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (!m_stream)
        return RES_E_NO_STREAM;
    m_input.reset();
    kav::Stream* stream = m_stream.get();
    m_stream_buffer = std::make_unique<ResourceStreamBuf>(
        [stream](char* buffer, std::uint64_t count) { return stream->read(buffer, count); },
        static_cast<std::streamsize>(stream->size()));
    m_input = std::make_unique<std::istream>(m_stream_buffer.get());
    *out = m_input.get();
    return S_OK;
}

HRESULT StreamResource::get_raw_stream(kav::Stream** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = m_stream.get();
    return S_OK;
}

LONG StreamResource::read(void* buffer, LONG count)
{
    // A negative count would ask the stream for more than any buffer holds.
    if (!m_stream || !buffer || count <= 0)
        return 0;
    return static_cast<LONG>(m_stream->read(buffer, static_cast<std::uint64_t>(count)));
}

LONG StreamResource::write(const void* buffer, LONG count)
{
    if (!m_stream || !buffer || count <= 0)
        return 0;
    return static_cast<LONG>(m_stream->write(buffer, static_cast<std::uint64_t>(count)));
}

bool StreamResource::seek(LONG position, LONG)
{
    if (!m_stream)
        return false;
    m_stream->rseek(static_cast<std::int64_t>(position), kav::seek_begin);
    return true;
}

LONG StreamResource::tell()
{
    return m_stream ? static_cast<LONG>(m_stream->rtell()) : 0;
}

LONG StreamResource::size()
{
    return m_stream ? static_cast<LONG>(m_stream->size()) : 0;
}

MemoryResource::MemoryResource(const void* data, LONG size, std::wstring name)
    : m_name(std::move(name))
{
    if (data && size > 0) {
        m_data.assign(static_cast<const char*>(data), static_cast<const char*>(data) + size);
        m_size = size;
    }
}

MemoryResource::~MemoryResource()
{
    m_inputs.clear();
    m_stream_buffers.clear();
}

HRESULT MemoryResource::get_stream(std::istream** out)
{
    if (!out)
        return E_INVALIDARG;
    m_stream_buffers.push_back(std::make_unique<ResourceStreamBuf>(
        [this](char* buffer, std::uint64_t count) {
            return static_cast<std::uint64_t>(read(buffer, static_cast<LONG>(count)));
        },
        static_cast<std::streamsize>(m_size), [this] { return tell(); }));
    m_inputs.push_back(std::make_unique<std::istream>(m_stream_buffers.back().get()));
    *out = m_inputs.back().get();
    return S_OK;
}

HRESULT MemoryResource::get_raw_stream(kav::Stream** out)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

LONG MemoryResource::read(void* buffer, LONG count)
{
    if (!buffer)
        return 0;
    const auto left = static_cast<std::uint32_t>(m_size - m_position);
    const auto wanted = static_cast<std::uint32_t>(count);
    const std::uint32_t copied = std::min(wanted, left);
    std::memcpy(buffer, m_data.data() + m_position, copied);
    m_position += static_cast<LONG>(copied);
    return static_cast<LONG>(copied);
}

}
