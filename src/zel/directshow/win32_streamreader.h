#pragma once

// The source filter of zel's DirectShow stream: a CAsyncReader whose bytes
// come from a kav::Stream, so that media inside a module package play without
// being extracted.

#include "platform/dshow/asyncrdr.h"

#include <memory>
#include <mutex>

namespace kav {
class Stream;
}

namespace DirectShow {

inline constexpr IID IID_IStreamSource = { 0x7A5440F0, 0x8F65, 0x4F13, { 0x8A, 0x59, 0x76, 0xEC, 0xEE, 0x45, 0xC8, 0x56 } };

/// Opens a source filter over a stream.
struct KAV_EXPORT IStreamSource : IUnknown {
    /// Attaches the stream and picks the media subtype from its first bytes;
    /// E_POINTER for an empty stream. The reserved argument is not used.
    virtual HRESULT open(std::shared_ptr<kav::Stream> stream, int reserved) = 0;

protected:
    ~IStreamSource() = default;
};

/// The reader's bytes: positions are offsets in the stream. Nobody else may
/// read the stream while the filter reads it.
class KAV_EXPORT DSByteStream final : public CAsyncStream {
public:
    /// Releases any earlier stream; takes the length and read position of the new one.
    void attach(std::shared_ptr<kav::Stream> stream);
    const std::shared_ptr<kav::Stream>& stream() const { return m_stream; }

    /// S_FALSE, changing nothing, outside 0 .. length. A stream that stands
    /// at the position already is not moved.
    HRESULT SetPointer(LONGLONG position) override;
    /// Reads up to count bytes (fewer at the end); always S_OK.
    HRESULT Read(BYTE* buffer, DWORD count, BOOL aligned, LPDWORD read) override;
    LONGLONG Size(LONGLONG* available) override;
    DWORD Alignment() override { return 1; }
    void Lock() override { m_lock.lock(); }
    void Unlock() override { m_lock.unlock(); }

private:
    std::recursive_mutex m_lock;
    LONGLONG m_length = 0;
    LONGLONG m_position = 0;
    std::shared_ptr<kav::Stream> m_stream;
};

namespace detail {
/// Keeps the byte stream alive until the reader built on it is gone.
struct ByteStreamHolder {
    DSByteStream m_stream;
};
}

/// The source filter: one output pin "Output" offering MEDIATYPE_Stream with
/// the subtype Avi, WAVE or GUID_NULL, as the first 20 bytes say.
class KAV_EXPORT StreamReader final : private detail::ByteStreamHolder,
                                      public CAsyncReader,
                                      public IFileSourceFilter,
                                      public IStreamSource {
public:
    /// A new filter answering riid with its first reference; the outer object is not used.
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

    /// E_NOTIMPL: the filter reads streams only.
    HRESULT Load(LPCOLESTR file_name, const AM_MEDIA_TYPE* type) override;
    /// Copies the media type when asked; the name is left alone.
    HRESULT GetCurFile(LPOLESTR* file_name, AM_MEDIA_TYPE* type) override;
    HRESULT open(std::shared_ptr<kav::Stream> stream, int reserved) override;

private:
    explicit StreamReader(HRESULT* result);
    ~StreamReader() override = default;
};

}
