#pragma once

// The base of the stand-in's renderers: one input pin "In"; each sample is
// rendered at its time on the graph's clock (at once without a clock). While
// paused the first sample is cued (shown once) and held. When the stream has
// ended and the filter runs, the graph is told EC_COMPLETE.

#include "platform/dshow/filters.h"
#include "platform/dshow/pins.h"

#include <condition_variable>
#include <mutex>

class KAV_EXPORT CTimedRenderer : public CBaseFilter, public IRenderedPosition, public IMediaRoutes {
public:
    CTimedRenderer(LPCWSTR name, REFCLSID clsid);

    HRESULT QueryInterface(REFIID riid, void** object) override { return NonDelegatingQueryInterface(riid, object); }
    ULONG AddRef() override { return NonDelegatingAddRef(); }
    ULONG Release() override { return NonDelegatingRelease(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    /// VFW_S_STATE_INTERMEDIATE while paused before a sample or the end arrived.
    HRESULT GetState(DWORD timeout, FILTER_STATE* state) override;
    HRESULT GetRendered(REFERENCE_TIME* position, BOOL* ended) override;
    /// A renderer gives nothing on, whatever it takes.
    HRESULT Route(REFGUID major, std::vector<GUID>* gives) override;

    /// S_OK for a type the renderer takes.
    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    /// The connection is made (or, with BreakConnect, undone); on the connecting thread.
    virtual HRESULT OnConnect(const CMediaType&) { return S_OK; }
    virtual void OnDisconnect() { }
    /// Renders a sample at its time, on the streaming thread.
    virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
    /// Shows the sample that arrived while paused; by default nothing.
    virtual void OnCueSample(IMediaSample*) { }
    /// The filter's state changed to the given one (on the thread that changed it).
    virtual void OnStateChanged(FILTER_STATE) { }
    /// Samples not rendered yet are thrown away.
    virtual void OnFlush() { }

    bool IsConnected() const { return m_pin.IsConnected(); }
    const CMediaType& ConnectedType() const { return m_pin.CurrentMediaType(); }

protected:
    ~CTimedRenderer() override;

private:
    class InputPin final : public CBaseInputPin {
    public:
        explicit InputPin(CTimedRenderer* renderer);
        HRESULT CheckMediaType(const CMediaType* type) override { return m_renderer->CheckMediaType(type); }
        HRESULT CompleteConnect(IPin* pin) override;
        HRESULT BreakConnect() override;
        HRESULT Receive(IMediaSample* sample) override;
        HRESULT EndOfStream() override;
        HRESULT BeginFlush() override;
        HRESULT EndFlush() override;
        HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    private:
        CTimedRenderer* m_renderer;
    };

    HRESULT receive(IMediaSample* sample);
    void end_of_stream();
    void flush(bool begin);
    /// Tells the graph the stream ended, once, when it has and the filter runs.
    void notify_complete();
    template <class F>
    void changed(F change);

    std::recursive_mutex m_lock;
    InputPin m_pin;
    std::mutex m_render_lock;
    std::condition_variable m_changed;
    bool m_cued = false;
    bool m_ended = false;
    bool m_complete_sent = false;
    REFERENCE_TIME m_segment_start = 0;
    REFERENCE_TIME m_last_stop = 0;
};
