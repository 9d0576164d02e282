#pragma once

#include "src/interfaces/res_interfaces.h"
#include "src/rtl/self_allocate.h"

#include <functional>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace res {

/// The read-only buffer behind get_stream: one 512-byte area refilled by a
/// block read of the source, which answers the count read (0 at the end). It
/// cannot seek; with a tell function, a query of the current position answers
/// it, and seeks from the beginning or the end answer 0 without moving.
class ResourceStreamBuf : public std::streambuf {
public:
    using Source = std::function<std::uint64_t(char*, std::uint64_t)>;

    ResourceStreamBuf(Source source, std::streamsize available, std::function<LONG()> tell = {});

protected:
    int_type underflow() override;
    std::streamsize showmanyc() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) override;
    pos_type seekpos(pos_type, std::ios_base::openmode) override;

private:
    Source m_source;
    std::streamsize m_available;
    std::function<LONG()> m_tell;
    char m_area[512];
};

/// The path a file URL names ("file:///", "file://localhost" or "file://"
/// first); "file:///abs" names the absolute path /abs. False for other texts.
bool file_url_path(const std::wstring& text, std::wstring& path);

/// A resource over a kav::Stream: a module entry or a file on disk.
class StreamResource final : public resIResource, public kav::self_allocate {
public:
    /// Over a stream that is already open (may be empty).
    StreamResource(std::shared_ptr<kav::Stream> stream, std::wstring name, bool read_only = true);
    /// Over the file a text names: a file URL is opened read-only; a plain
    /// path with the read_only flag (else created or emptied); "kav-module://",
    /// "http://" and "ftp://" texts open nothing. Read-only, an empty file
    /// counts as missing.
    StreamResource(const std::wstring& text, bool read_only);

    HRESULT get_stream(std::istream** out) override;
    std::shared_ptr<kav::Stream> get_shared_stream() override { return m_stream; }
    HRESULT get_raw_stream(kav::Stream** out) override;
    LONG read(void* buffer, LONG count) override;
    LONG write(const void* buffer, LONG count) override;
    bool seek(LONG position, LONG unused) override;
    LONG tell() override;
    LONG size() override;
    void release() override { delete this; }
    const wchar_t* name() override { return m_name.c_str(); }
    virtual HRESULT reserved10(LONG) { return E_NOTIMPL; }
    ~StreamResource() override;

    bool has_stream() const { return m_stream != nullptr; }

private:
    bool m_read_only;
    std::shared_ptr<kav::Stream> m_stream;
    std::unique_ptr<ResourceStreamBuf> m_stream_buffer;
    std::wstring m_name;
    std::unique_ptr<std::istream> m_input;
};

/// A resource over a copy of bytes handed out by the resource provider.
class MemoryResource final : public resIResource, public kav::self_allocate {
public:
    /// Null bytes or a negative size give an empty copy.
    MemoryResource(const void* data, LONG size, std::wstring name);

    HRESULT get_stream(std::istream** out) override;
    std::shared_ptr<kav::Stream> get_shared_stream() override { return {}; }
    HRESULT get_raw_stream(kav::Stream** out) override;
    LONG read(void* buffer, LONG count) override;
    LONG write(const void*, LONG) override { return 0; }
    bool seek(LONG, LONG) override { return false; }
    LONG tell() override { return m_position; }
    LONG size() override { return m_size; }
    void release() override { delete this; }
    const wchar_t* name() override { return m_name.c_str(); }
    ~MemoryResource() override;

private:
    std::vector<std::unique_ptr<std::istream>> m_inputs;
    std::vector<std::unique_ptr<ResourceStreamBuf>> m_stream_buffers;
    std::wstring m_name;
    std::vector<char> m_data;
    LONG m_size = 0;
    LONG m_position = 0;
};

}
