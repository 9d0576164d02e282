/*
 * Supplies a renderer that draws nothing, a pass-through filter that shows samples to a callback,
 * and the filter table searched when pins need something between them. In the grabber a sample
 * enters by the input pin's Receive, goes through the filter's receive(), where it may be copied
 * and shown, and leaves by the output pin. The output offers the type of the input, so the input
 * has to be connected first. One lock covers types and connections, another the callback and the
 * copied bytes; receive() takes them one after the other, not nested. The table has its own lock
 * and hands out copies.
 */
#include "platform/dshow/filters.h"

#include "platform/com/class_table.h"
#include "platform/dshow/allocator.h"
#include "platform/dshow/av_support.h"
#include "platform/dshow/pins.h"
#include "platform/dshow/renderer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace dshow {

namespace {

/// The filter table. Filters of this library register from static objects
/// in other files, whose order of construction and destruction is not
/// known: the table is made on first use and so outlives them all; it is
/// freed when the library is unloaded.
struct FilterTable {
    std::mutex lock;
    std::vector<FilterEntry> entries;
    // Raised before use, so the first entry gets cookie 1.
    DWORD last_cookie = 0;
};

FilterTable& filter_table()
{
    // A local static is set up once even when threads arrive together. A static object whose
    // constructor comes here finishes after the table does and is destroyed before it, so its
    // destructor can still unregister.
    static const auto table = std::make_unique<FilterTable>();
    return *table;
}

/// Takes any type and renders nothing, each sample at its time.
class NullRenderer final : public CTimedRenderer {
public:
    NullRenderer()
        : CTimedRenderer(L"Null Renderer", CLSID_NullRenderer)
    {
    }

    // The type is not read, so this check refuses nothing.
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};

/// Passes samples from "In" to "Out" unchanged, showing each to a callback first.
class SampleGrabber final : public CBaseFilter, public ISampleGrabber, public IMediaRoutes {
public:
    // The base is built before the members and gets the address of a lock not yet constructed: it
    // may store the pointer but not lock it.
    SampleGrabber()
        : CBaseFilter(L"Sample Grabber", nullptr, &m_lock, CLSID_SampleGrabber)
        , m_input(this)
        , m_output(this)
    {
    }

    // The extra interfaces bring their own IUnknown methods; all of them are led to the base
    // filter's one count and one lookup.
    HRESULT QueryInterface(REFIID riid, void** object) override { return NonDelegatingQueryInterface(riid, object); }
    ULONG AddRef() override { return NonDelegatingAddRef(); }
    ULONG Release() override { return NonDelegatingRelease(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override
    {
        if (riid == IID_ISampleGrabber)
            return GetInterface(static_cast<ISampleGrabber*>(this), object);
        if (riid == IID_IMediaRoutes)
            return GetInterface(static_cast<IMediaRoutes*>(this), object);
        return CBaseFilter::NonDelegatingQueryInterface(riid, object);
    }

    /// Takes the major type that was set (any without one) and gives what it takes.
    HRESULT Route(REFGUID major, std::vector<GUID>* gives) override
    {
        {
            std::lock_guard lock(m_lock);
            // GUID_NULL as the wanted major type puts no limit on the input. On a refusal gives is
            // left as it was.
            if (m_wanted.majortype != GUID_NULL && m_wanted.majortype != major)
                return S_FALSE;
        }
        // Samples pass unchanged, so the type taken is the one type given. A caller that asks just
        // whether the type is taken passes null.
        if (gives)
            gives->assign(1, major);
        return S_OK;
    }

    int GetPinCount() override { return 2; }
    // 0 is the input and 1 the output; other numbers, negative ones too, give null. The pins are
    // members and live as long as the filter.
    CBasePin* GetPin(int n) override
    {
        if (n == 0)
            return &m_input;
        return n == 1 ? &m_output : nullptr;
    }

    // Leaves m_shot alone: a grabber that has had its shot takes another after the input's
    // EndFlush clears it.
    HRESULT SetOneShot(BOOL one_shot) override
    {
        m_one_shot = one_shot;
        return S_OK;
    }
    // Bears on later type checks; a connection already made keeps its type. Null lifts the limit.
    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override
    {
        std::lock_guard lock(m_lock);
        m_wanted = type ? CMediaType(*type) : CMediaType();
        if (!type) {
            m_wanted.bFixedSizeSamples = FALSE;
            m_wanted.lSampleSize = 0;
        }
        return S_OK;
    }
    HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) override
    {
        if (!type)
            return E_POINTER;
        // follow_picture() may rewrite the type on the streaming thread, so the copy is made under
        // the lock. The caller frees the copy's format block.
        std::lock_guard lock(m_lock);
        if (!m_input.IsConnected())
            return VFW_E_NOT_CONNECTED;
        return CopyMediaType(type, &m_input.CurrentMediaType());
    }
    HRESULT SetBufferSamples(BOOL buffer) override
    {
        std::lock_guard lock(m_callback_lock);
        m_buffer_samples = buffer;
        return S_OK;
    }
    // Meant to be called twice: without a buffer it tells the size, with one it copies. Sizes are
    // in bytes although the buffer is a LONG pointer. For a sample of 6000 bytes, a size of 4000
    // gives E_OUTOFMEMORY and copies nothing, and 8000 comes back as 6000.
    HRESULT GetCurrentBuffer(LONG* size, LONG* buffer) override
    {
        if (!size)
            return E_POINTER;
        std::lock_guard lock(m_callback_lock);
        if (!m_buffer_samples || !m_have_buffer)
            return VFW_E_WRONG_STATE;
        const LONG bytes = static_cast<LONG>(m_buffered.size());
        if (!buffer) {
            *size = bytes;
            return S_OK;
        }
        if (*size < bytes)
            return E_OUTOFMEMORY;
        std::memcpy(buffer, m_buffered.data(), m_buffered.size());
        *size = bytes;
        return S_OK;
    }
    HRESULT GetCurrentSample(IMediaSample** sample) override
    {
        if (sample)
            *sample = nullptr;
        return E_NOTIMPL;
    }
    // Method 0 asks for SampleCB, 1 for BufferCB; with a null callback the method is not checked.
    // receive() holds the same lock while it calls out, so the old callback is no longer running
    // once this returns. The lock is not recursive: a callback must not call this itself.
    HRESULT SetCallback(ISampleGrabberCB* callback, LONG method) override
    {
        if (callback && method != 0 && method != 1)
            return E_INVALIDARG;
        std::lock_guard lock(m_callback_lock);
        m_callback = com::ComPtr<ISampleGrabberCB>(callback);
        m_method = method;
        return S_OK;
    }

    bool accepts(const CMediaType* type)
    {
        std::lock_guard lock(m_lock);
        return m_wanted.MatchesPartial(type);
    }

    // Runs for each sample the input pin let through. The result goes back upstream: S_FALSE once
    // the one shot is taken, otherwise what the output's delivery gave, or S_OK with no output
    // connected.
    HRESULT receive(IMediaSample* sample)
    {
        if (m_one_shot && m_shot)
            return S_FALSE;
        REFERENCE_TIME start = 0, stop = 0;
        // Reference time counts 100 ns units: a start of 5,000,000 becomes 0.5 seconds. A sample
        // without a time is shown with 0.0.
        const double time = SUCCEEDED(sample->GetTime(&start, &stop)) ? double(start) / UNITS : 0.0;
        // Samples of other classes tell no picture size and leave the type alone. This comes
        // before the callback, which may ask for the connected type and must find the size of the
        // picture it is given.
        if (const auto* own = dynamic_cast<const MediaSample*>(sample)) {
            std::lock_guard lock(m_lock);
            m_input.follow_picture(own->picture_size());
        }
        {
            std::lock_guard lock(m_callback_lock);
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            const LONG length = sample->GetActualDataLength();
            if (m_buffer_samples) {
                // Copied before the callback runs: what the callback changes in the sample goes
                // downstream but not into this copy.
                m_buffered.assign(data, data + length);
                m_have_buffer = true;
            }
            if (m_callback) {
                if (m_method == 0)
                    m_callback->SampleCB(time, sample);
                else
                    m_callback->BufferCB(time, data, length);
            }
        }
        // The callback lock is free again here, so a slow filter downstream does not hold up
        // GetCurrentBuffer or SetCallback.
        HRESULT delivered = m_output.IsConnected() ? m_output.Deliver(sample) : S_OK;
        // The end of the stream follows right behind the one sample, so that what lies downstream
        // can finish.
        if (m_one_shot) {
            m_shot = true;
            m_output.DeliverEndOfStream();
        }
        return delivered;
    }

private:
    class InputPin final : public CBaseInputPin {
    public:
        explicit InputPin(SampleGrabber* grabber)
            : CBaseInputPin(L"grabber input", grabber, grabber->filter_lock(), nullptr, L"In")
            , m_grabber(grabber)
        {
        }
        HRESULT CheckMediaType(const CMediaType* type) override { return m_grabber->accepts(type) ? S_OK : S_FALSE; }
        HRESULT BreakConnect() override
        {
            // The remembered size belongs to this connection and must not be put into the type of
            // the next.
            m_own_size.reset();
            return CBaseInputPin::BreakConnect();
        }
        /// Tells in the connection type the size of the picture a sample
        /// holds, which a decoder scaled to the size it is shown at
        /// (IShownSize): the connection's own size again for 0, 0.
        void follow_picture(std::pair<LONG, LONG> size)
        {
            if (m_mt.formattype != FORMAT_VideoInfo || !m_mt.pbFormat || m_mt.cbFormat < sizeof(VIDEOINFOHEADER))
                return;
            if (size == std::pair<LONG, LONG> { 0, 0 }) {
                if (!m_own_size)
                    return;
                size = *m_own_size;
                m_own_size.reset();
            }
            VIDEOINFOHEADER info;
            // Changed in a copy and written back, so the block needs no alignment and what follows
            // the header in it stays untouched.
            std::memcpy(&info, m_mt.pbFormat, sizeof(info));
            if (info.bmiHeader.biWidth == size.first && std::abs(info.bmiHeader.biHeight) == size.second)
                return;
            // Kept at the first change alone: going from 1920x1080 to 640x360 and then to 320x180,
            // it still holds 1920x1080 for the way back.
            if (!m_own_size)
                m_own_size = std::pair<LONG, LONG> { info.bmiHeader.biWidth, std::abs(info.bmiHeader.biHeight) };
            info.bmiHeader.biWidth = size.first;
            // A negative height means rows from the top down; the scaled picture keeps that order.
            info.bmiHeader.biHeight = info.bmiHeader.biHeight < 0 ? -size.second : size.second;
            info.bmiHeader.biSizeImage = static_cast<DWORD>(av::dib_pitch(size.first, info.bmiHeader.biBitCount) * size.second);
            info.rcSource = { 0, 0, size.first, size.second };
            info.rcTarget = info.rcSource;
            std::memcpy(m_mt.pbFormat, &info, sizeof(info));
            m_mt.lSampleSize = static_cast<ULONG>(info.bmiHeader.biSizeImage);
        }
        HRESULT Receive(IMediaSample* sample) override
        {
            // The base class checks first; a sample it does not answer with S_OK is neither shown
            // nor delivered.
            HRESULT checked = CBaseInputPin::Receive(sample);
            if (checked != S_OK)
                return checked;
            return m_grabber->receive(sample);
        }
        HRESULT EndOfStream() override { return forward([](CBaseOutputPin& out) { return out.DeliverEndOfStream(); }); }
        HRESULT BeginFlush() override
        {
            CBaseInputPin::BeginFlush();
            return forward([](CBaseOutputPin& out) { return out.DeliverBeginFlush(); });
        }
        HRESULT EndFlush() override
        {
            CBaseInputPin::EndFlush();
            // Cleared before downstream hears of the flush's end, so the first sample after a seek
            // can be the next shot.
            m_grabber->m_shot = false;
            return forward([](CBaseOutputPin& out) { return out.DeliverEndFlush(); });
        }
        HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override
        {
            return forward([&](CBaseOutputPin& out) { return out.DeliverNewSegment(start, stop, rate); });
        }

    private:
        template <class F>
        HRESULT forward(F call)
        {
            return m_grabber->m_output.IsConnected() ? call(m_grabber->m_output) : S_OK;
        }
        SampleGrabber* m_grabber;
        /// The connection's own picture size while the type tells a scaled one.
        std::optional<std::pair<LONG, LONG>> m_own_size;
    };

    /// Hands on the input's samples: it needs no allocator of its own.
    class OutputPin final : public CBaseOutputPin {
    public:
        explicit OutputPin(SampleGrabber* grabber)
            : CBaseOutputPin(L"grabber output", grabber, grabber->filter_lock(), nullptr, L"Out")
            , m_grabber(grabber)
        {
        }
        HRESULT CheckMediaType(const CMediaType* type) override
        {
            if (!m_grabber->m_input.IsConnected())
                return VFW_E_NOT_CONNECTED;
            // Samples are handed on as they came, so the two connections must agree on the type.
            return *type == m_grabber->m_input.CurrentMediaType() ? S_OK : S_FALSE;
        }
        HRESULT GetMediaType(int position, CMediaType* type) override
        {
            if (position != 0 || !m_grabber->m_input.IsConnected())
                return VFW_S_NO_MORE_ITEMS;
            *type = m_grabber->m_input.CurrentMediaType();
            return S_OK;
        }
        HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }
        // Fetches the transport interface of the other pin and agrees on no allocator: the buffers
        // are those the samples arrived in. Hence Active and Inactive have nothing to commit or
        // release.
        HRESULT CompleteConnect(IPin* pin) override
        {
            if (FAILED(pin->QueryInterface(IID_IMemInputPin, m_pInputPin.put_void())))
                return VFW_E_NO_TRANSPORT;
            return S_OK;
        }
        HRESULT Active() override { return S_OK; }
        HRESULT Inactive() override { return S_OK; }

    private:
        SampleGrabber* m_grabber;
    };

    // Declared before the pins, whose constructors ask for it. Recursive, so a method that holds
    // it may call another that locks it.
    std::recursive_mutex m_lock;
    InputPin m_input;
    OutputPin m_output;
    CMediaType m_wanted;
    // Atomic, as receive() reads both flags without a lock while other threads may set them.
    std::atomic<bool> m_one_shot { false };
    std::atomic<bool> m_shot { false };
    // Guards the members from here to the end.
    std::mutex m_callback_lock;
    com::ComPtr<ISampleGrabberCB> m_callback;
    LONG m_method = 0;
    bool m_buffer_samples = false;
    bool m_have_buffer = false;
    std::vector<BYTE> m_buffered;
};

// These make the classes creatable by their ids but do not enter them in the filter table.
const com::ClassRegistration g_null_renderer(CLSID_NullRenderer, create_instance<NullRenderer>);
const com::ClassRegistration g_sample_grabber(CLSID_SampleGrabber, create_instance<SampleGrabber>);

}

DWORD register_filter(REFCLSID clsid, const wchar_t* name, DWORD merit, MediaTypes inputs, MajorTypes gives)
{
    FilterTable& table = filter_table();
    std::lock_guard lock(table.lock);
    table.entries.push_back({ ++table.last_cookie, clsid, name ? name : L"", merit, std::move(inputs), std::move(gives) });
    // The stable sort keeps filters of equal merit in the order they registered, so an earlier one
    // is tried first.
    std::stable_sort(table.entries.begin(), table.entries.end(), [](const FilterEntry& a, const FilterEntry& b) { return a.merit > b.merit; });
    return table.last_cookie;
}

void unregister_filter(DWORD cookie)
{
    FilterTable& table = filter_table();
    std::lock_guard lock(table.lock);
    // An unknown cookie removes nothing.
    std::erase_if(table.entries, [&](const FilterEntry& e) { return e.cookie == cookie; });
}

std::vector<FilterEntry> registered_filters()
{
    FilterTable& table = filter_table();
    std::lock_guard lock(table.lock);
    // A copy, so the caller can create filters while walking it without holding the lock; an entry
    // removed meanwhile stays in that copy.
    return table.entries;
}

}
