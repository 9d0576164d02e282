#pragma once

// Pins that push samples: an output pin that delivers into the connected
// input pin's IMemInputPin, an input pin that receives, and a source output
// pin that fills and delivers samples on a thread of its own.

#include "platform/dshow/allocator.h"
#include "platform/dshow/basefilter.h"
#include "platform/dshow/worker_thread.h"

#include <condition_variable>
#include <functional>

class KAV_EXPORT CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(LPCWSTR object_name, CBaseFilter* filter, std::recursive_mutex* lock, HRESULT* result, LPCWSTR name);

    /// The sizes the pin's samples need.
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    HRESULT GetDeliveryBuffer(IMediaSample** sample);
    HRESULT Deliver(IMediaSample* sample);
    HRESULT DeliverEndOfStream();
    HRESULT DeliverBeginFlush();
    HRESULT DeliverEndFlush();
    HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

protected:
    com::ComPtr<IMemInputPin> m_pInputPin;
    com::ComPtr<IMemAllocator> m_pAllocator;
};

class KAV_EXPORT CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(LPCWSTR object_name, CBaseFilter* filter, std::recursive_mutex* lock, HRESULT* result, LPCWSTR name);

    HRESULT QueryInterface(REFIID riid, void** object) override { return NonDelegatingQueryInterface(riid, object); }
    ULONG AddRef() override { return CBasePin::AddRef(); }
    ULONG Release() override { return CBasePin::Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL read_only) override;
    /// S_FALSE while flushing, VFW_E_WRONG_STATE while stopped; S_OK otherwise.
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveCanBlock() override { return S_OK; }
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT BreakConnect() override;

    bool IsFlushing() const { return m_bFlushing; }

protected:
    com::ComPtr<IMemAllocator> m_pAllocator;
    std::atomic<bool> m_bFlushing { false };
};

/// A source's output pin: while its filter is not stopped, a thread of its
/// own fills samples and delivers them, then delivers the end of the stream.
class KAV_EXPORT CSourceStream : public CBaseOutputPin {
public:
    CSourceStream(LPCWSTR object_name, HRESULT* result, CBaseFilter* filter, LPCWSTR name);
    ~CSourceStream() override;

    /// Fills the next sample; S_FALSE at the end of the stream.
    virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
    /// Called on the thread before the first sample, after a restart too.
    virtual HRESULT OnThreadStartPlay() { return S_OK; }

    HRESULT Active() override;
    HRESULT Inactive() override;
    /// Flushes downstream, ends the thread, runs the change, and starts
    /// again (from a new segment) when the filter is not stopped.
    void Restart(const std::function<void()>& change);

private:
    /// False when no thread could be started.
    bool start_thread();
    void stop_thread();
    void thread_proc();

    dshow::WorkerThread m_thread;
    std::atomic<bool> m_stopping { false };
};
