#pragma once

// A source filter over a byte stream: CAsyncReader has one output pin,
// "Output", that offers the reader's media type and serves IAsyncReader
// from a worker thread of its own, reading through a CAsyncStream.

#include "platform/dshow/allocator.h"
#include "platform/dshow/basefilter.h"
#include "platform/dshow/filters.h"
#include "platform/dshow/worker_thread.h"

#include <condition_variable>
#include <deque>

/// The bytes a CAsyncReader reads. The reader holds Lock around each
/// SetPointer and Read pair.
class KAV_EXPORT CAsyncStream {
public:
    virtual ~CAsyncStream() = default;
    /// S_FALSE for a position outside the stream.
    virtual HRESULT SetPointer(LONGLONG position) = 0;
    virtual HRESULT Read(BYTE* buffer, DWORD count, BOOL aligned, LPDWORD read) = 0;
    /// The length; available, when given, receives how much can be read now.
    virtual LONGLONG Size(LONGLONG* available = nullptr) = 0;
    virtual DWORD Alignment() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

/// Reads for an output pin: queued requests done by a worker thread, and
/// synchronous reads on the caller's thread.
class KAV_EXPORT CAsyncIo {
public:
    explicit CAsyncIo(CAsyncStream* stream);
    ~CAsyncIo();
    CAsyncIo(const CAsyncIo&) = delete;
    CAsyncIo& operator=(const CAsyncIo&) = delete;

    HRESULT Request(LONGLONG position, LONG length, BOOL aligned, BYTE* buffer, void* context, DWORD_PTR user);
    HRESULT WaitForNext(DWORD timeout, void** context, DWORD_PTR* user, LONG* actual);
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer);
    HRESULT Length(LONGLONG* total, LONGLONG* available);
    HRESULT BeginFlush();
    HRESULT EndFlush();
    LONG Alignment() const { return static_cast<LONG>(m_stream->Alignment()); }
    bool IsAligned(LONGLONG value) const { return value % Alignment() == 0; }

private:
    struct Request_ {
        LONGLONG position;
        LONG length;
        BOOL aligned;
        BYTE* buffer;
        void* context;
        DWORD_PTR user;
        HRESULT result;
        LONG actual;
    };

    void work();
    HRESULT read(LONGLONG position, LONG length, BOOL aligned, BYTE* buffer, LONG* actual);

    CAsyncStream* m_stream;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Request_> m_waiting;
    std::deque<Request_> m_done;
    int m_busy = 0;
    bool m_flushing = false;
    bool m_stopping = false;
    dshow::WorkerThread m_thread;
};

class CAsyncReader;

class KAV_EXPORT CAsyncOutputPin final : public CBasePin, public IAsyncReader, public IFormatMemo {
public:
    CAsyncOutputPin(HRESULT* result, CAsyncReader* reader, CAsyncIo* io, std::recursive_mutex* lock);

    HRESULT QueryInterface(REFIID riid, void** object) override { return NonDelegatingQueryInterface(riid, object); }
    ULONG AddRef() override { return CBasePin::AddRef(); }
    ULONG Release() override { return CBasePin::Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

    HRESULT GetMediaType(int position, CMediaType* type) override;
    /// The reader's major type, and its subtype unless that is GUID_NULL.
    HRESULT CheckMediaType(const CMediaType* type) override;

    HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* properties, IMemAllocator** actual) override;
    HRESULT Request(IMediaSample* sample, DWORD_PTR user) override;
    HRESULT WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) override;
    HRESULT SyncReadAligned(IMediaSample* sample) override;
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    HRESULT Length(LONGLONG* total, LONGLONG* available) override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    std::shared_ptr<const FormatNote> RecallFormat() override;
    void KeepFormat(std::shared_ptr<const FormatNote> note) override;

private:
    /// The byte range of a sample's times; false when it is not aligned.
    HRESULT range_of(IMediaSample* sample, LONGLONG& position, LONG& length, BYTE*& buffer);

    CAsyncReader* m_pReader;
    CAsyncIo* m_pIo;
    std::mutex m_note_lock;
    std::shared_ptr<const FormatNote> m_note;
};

/// The filter: give it a stream and set m_mt before it connects.
class KAV_EXPORT CAsyncReader : public CBaseFilter {
public:
    CAsyncReader(LPCWSTR name, IUnknown* outer, CAsyncStream* stream, HRESULT* result);
    ~CAsyncReader() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_OutputPin : nullptr; }
    const CMediaType* LoadType() const { return &m_mt; }

protected:
    std::recursive_mutex m_csFilter;
    CAsyncIo m_Io;
    CAsyncOutputPin m_OutputPin;
    CMediaType m_mt;
};
