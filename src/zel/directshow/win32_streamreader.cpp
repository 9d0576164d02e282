/*
 * Serves a DirectShow async reader with the bytes of a kav::Stream. CreateInstance makes the
 * filter, open attaches a stream and picks the media type from its head, and after that SetPointer
 * and Read deliver the data. attach, SetPointer, Read and Size share the stream, its length and
 * its position under one recursive lock; the media type is set in open and copied in GetCurFile
 * under the filter's lock. Until a stream is attached, SetPointer answers S_FALSE and Read
 * delivers 0 bytes.
 */
#include "src/zel/directshow/win32_streamreader.h"

#include "src/rtl/boundary.h"
#include "src/rtl/stream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

namespace DirectShow {

void DSByteStream::attach(std::shared_ptr<kav::Stream> stream)
{
    std::lock_guard lock(m_lock);
    // Length and position go back to 0 before the new stream is looked at, so attaching null
    // leaves an empty source instead of the old stream's numbers.
    m_stream.reset();
    m_length = 0;
    m_position = 0;
    m_stream = std::move(stream);
    if (!m_stream)
        return;
    m_length = static_cast<LONGLONG>(m_stream->size());
    m_position = m_stream->rtell();
}

HRESULT DSByteStream::SetPointer(LONGLONG position)
{
    std::lock_guard lock(m_lock);
    if (!m_stream || position < 0 || position > m_length)
        return S_FALSE;
    // Absolute: a relative move from where we believe the stream is would
    // drift, since the stream stops at its last byte when asked for the length.
    // A stream already at the position is not moved: the reader asks for the
    // position before every read, mostly where the last one ended, and a
    // packaged entry answers a move to where it stands by inflating itself
    // again from its first byte.
    if (m_stream->rtell() != position)
        m_stream->rseek(position, kav::seek_begin);
    m_position = position;
    return S_OK;
}

HRESULT DSByteStream::Read(BYTE* buffer, DWORD count, BOOL, LPDWORD read)
{
    std::lock_guard lock(m_lock);
    DWORD delivered = 0;
    if (m_stream && buffer) {
        // Clamped to what is left: with length 100 and position 90, a request for 32 bytes reads
        // 10. At the end wanted is 0, the stream is not touched and the caller learns of the end
        // from the count, not from the result.
        const LONGLONG wanted = std::min<LONGLONG>(count, std::max<LONGLONG>(0, m_length - m_position));
        if (wanted > 0)
            delivered = static_cast<DWORD>(m_stream->read(buffer, static_cast<std::uint64_t>(wanted)));
    }
    m_position += delivered;
    if (read)
        *read = delivered;
    return S_OK;
}

LONGLONG DSByteStream::Size(LONGLONG* available)
{
    std::lock_guard lock(m_lock);
    if (available)
        *available = m_length;
    return m_length;
}

StreamReader::StreamReader(HRESULT* result)
    : CAsyncReader(nullptr, nullptr, &m_stream, result)
{
    m_mt.SetType(&MEDIATYPE_Stream);
    m_mt.SetSubtype(&GUID_NULL);
}

HRESULT StreamReader::CreateInstance(IUnknown*, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    StreamReader* reader = nullptr;
    const HRESULT made = kav::guarded(E_FAIL, [&]() -> HRESULT {
        try {
            HRESULT result = S_OK;
            reader = new StreamReader(&result);
            if (FAILED(result)) {
                delete reader;
                reader = nullptr;
            }
            return result;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    });
    if (FAILED(made))
        return made;
    // The filter starts without a reference, and this query takes the first one. When it fails
    // nobody holds the filter, so it is deleted directly rather than released.
    const HRESULT answered = reader->NonDelegatingQueryInterface(riid, object);
    if (FAILED(answered))
        delete reader;
    return answered;
}

HRESULT StreamReader::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    if (riid == IID_IFileSourceFilter)
        return GetInterface(static_cast<IFileSourceFilter*>(this), object);
    if (riid == IID_IStreamSource)
        return GetInterface(static_cast<IStreamSource*>(this), object);
    return CAsyncReader::NonDelegatingQueryInterface(riid, object);
}

HRESULT StreamReader::Load(LPCOLESTR, const AM_MEDIA_TYPE*)
{
    return E_NOTIMPL;
}

HRESULT StreamReader::GetCurFile(LPOLESTR*, AM_MEDIA_TYPE* type)
{
    if (!type)
        return S_OK;
    std::lock_guard lock(m_csFilter);
    *type = AM_MEDIA_TYPE {};
    // Only plain fields are copied over the cleared structure: no format block and no object
    // pointer go with them, so the caller has nothing to free.
    type->majortype = m_mt.majortype;
    type->subtype = m_mt.subtype;
    type->bFixedSizeSamples = m_mt.bFixedSizeSamples;
    type->bTemporalCompression = m_mt.bTemporalCompression;
    type->lSampleSize = m_mt.lSampleSize;
    type->formattype = m_mt.formattype;
    return S_OK;
}

HRESULT StreamReader::open(std::shared_ptr<kav::Stream> stream, int)
{
    m_stream.attach(std::move(stream));
    const std::shared_ptr<kav::Stream>& attached = m_stream.stream();
    if (!attached)
        return E_POINTER;
    CMediaType type;
    type.SetType(&MEDIATYPE_Stream);
    type.SetSubtype(&GUID_NULL);
    char head[20] = {};
    const std::uint64_t got = attached->read(head, sizeof(head));
    // Moves back by what was really read, so a 12-byte stream goes back 12, not 20. The position
    // that attach recorded is then true again.
    attached->rseek(-static_cast<std::int64_t>(got), kav::seek_current);
    // A RIFF file has its tag at byte 0, a size at 4 and the form type at 8. A head shorter than
    // 20 bytes keeps GUID_NULL.
    if (got == sizeof(head) && std::memcmp(head, "RIFF", 4) == 0) {
        if (std::memcmp(head + 8, "AVI ", 4) == 0)
            type.SetSubtype(&MEDIASUBTYPE_Avi);
        else if (std::memcmp(head + 8, "WAVE", 4) == 0)
            type.SetSubtype(&MEDIASUBTYPE_WAVE);
    }
    std::lock_guard lock(m_csFilter);
    m_mt = type;
    return S_OK;
}

}
