/*
 * Runs the asynchronous reader over bytes held in memory and checks its pin, its connections, its
 * reads, its flushing and its teardown, and also that copied media types own their format blocks.
 * Each stream byte is computed from its position, so a test can tell where data came from.
 * TestReader joins stream and reader in one object, TestSink gives it something to connect to, and
 * Reading adds a committed allocator whose samples name their byte range by their times. Closing
 * the stream's gate holds the read thread inside a read while a test queues or cancels requests;
 * it has to be opened again for that read to end.
 */
#include "platform/dshow/asyncrdr.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The seven fields add up to 18 bytes, and natural alignment would pad them to 20, so this holds
// only while the struct is packed. Format blocks are copied as raw bytes and depend on it.
static_assert(sizeof(WAVEFORMATEX) == 18);
// Two 16-byte rectangles, two 4-byte rates, an 8-byte frame time and a 40-byte bitmap header make
// 88, which needs LONG to be 4 bytes even where the compiler's own long has 8.
static_assert(sizeof(VIDEOINFOHEADER) == 88);
// This size assumes 8-byte pointers: the fields up to the format GUID end at 60, and both pointers
// are then padded to multiples of 8, at 64 and 80.
static_assert(sizeof(AM_MEDIA_TYPE) == 88);

/// Bytes in memory, with an alignment and an optional gate that holds reads.
class MemoryStream : public CAsyncStream {
public:
    MemoryStream(size_t size, DWORD alignment)
        : m_alignment(alignment)
    {
        // Since 7 is odd, the values repeat only after 256 positions, so a read that is off by a
        // few bytes cannot match. Byte 5 is 38, and larger results wrap to eight bits.
        for (size_t i = 0; i < size; ++i)
            m_bytes.push_back(static_cast<BYTE>(i * 7 + 3));
    }
    HRESULT SetPointer(LONGLONG position) override
    {
        // The end itself is a valid position, where a read gives 0 bytes. S_FALSE counts as
        // success for SUCCEEDED, so a caller has to compare with S_OK to notice a refusal.
        if (position < 0 || position > static_cast<LONGLONG>(m_bytes.size()))
            return S_FALSE;
        m_position = position;
        return S_OK;
    }
    HRESULT Read(BYTE* buffer, DWORD count, BOOL, LPDWORD read) override
    {
        {
            std::unique_lock lock(m_gate_lock);
            // The read is counted before it waits at the gate, so wait_reads_started() can return
            // while this read is still held.
            ++m_reads_started;
            m_gate_changed.notify_all();
            m_gate_changed.wait(lock, [this] { return m_open; });
        }
        // A read across the end is cut short and still succeeds: 10 bytes asked for at 96 of 100
        // give 4, reported through the count. SetPointer() keeps the position within the bytes, so
        // the difference is not negative.
        const DWORD n = static_cast<DWORD>(std::min<LONGLONG>(count, static_cast<LONGLONG>(m_bytes.size()) - m_position));
        std::memcpy(buffer, m_bytes.data() + m_position, n);
        m_position += n;
        *read = n;
        return S_OK;
    }
    LONGLONG Size(LONGLONG* available) override
    {
        if (available)
            *available = static_cast<LONGLONG>(m_bytes.size());
        return static_cast<LONGLONG>(m_bytes.size());
    }
    DWORD Alignment() override { return m_alignment; }
    // SetPointer() and Read() share m_position without taking this lock themselves, so a caller
    // with several threads has to hold it across the pair.
    void Lock() override { m_lock.lock(); }
    void Unlock() override { m_lock.unlock(); }

    void set_gate(bool open)
    {
        {
            std::lock_guard lock(m_gate_lock);
            m_open = open;
        }
        m_gate_changed.notify_all();
    }
    // The count runs over the stream's whole life and is not reset by the gate. A false result
    // means that ten seconds passed without enough reads.
    bool wait_reads_started(int count)
    {
        std::unique_lock lock(m_gate_lock);
        return m_gate_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_reads_started >= count; });
    }
    BYTE at(size_t i) const { return m_bytes[i]; }

private:
    std::vector<BYTE> m_bytes;
    LONGLONG m_position = 0;
    DWORD m_alignment;
    std::mutex m_lock;
    // Kept apart from m_lock so that a test can move the gate or wait for a read while the thread
    // inside Read() holds the stream's own lock.
    std::mutex m_gate_lock;
    std::condition_variable m_gate_changed;
    bool m_open = true;
    int m_reads_started = 0;
};

/// Holds the stream in a base, so that it outlives the reader's read thread,
/// which the reader's own destructor ends.
struct StreamHolder {
    MemoryStream m_stream;
};

// The holder has to stay the first base: bases are built in the order listed and destroyed in
// reverse, so the stream exists before the reader gets its address and goes after the reader.
class TestReader final : private StreamHolder, public CAsyncReader {
public:
    // The stream is constructed in place in the holder. Its mutexes make it neither copyable nor
    // movable, so it could not be built elsewhere and passed in.
    TestReader(size_t size, DWORD alignment, const GUID& subtype)
        : StreamHolder { MemoryStream(size, alignment) }
        , CAsyncReader(L"test reader", nullptr, &m_stream, &m_result)
    {
        m_mt.SetType(&MEDIATYPE_Stream);
        m_mt.SetSubtype(&subtype);
    }
    MemoryStream& stream() { return m_stream; }
    DECLARE_IUNKNOWN

private:
    HRESULT m_result = S_OK;
};

/// A filter with one input pin "In" that takes one major type.
class TestSink final : public CBaseFilter {
public:
    explicit TestSink(const GUID& major)
        : CBaseFilter(L"sink", nullptr, &m_lock, GUID_NULL)
        , m_pin(this, &m_lock, major)
    {
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    DECLARE_IUNKNOWN

private:
    class InputPin final : public CBasePin {
    public:
        InputPin(CBaseFilter* filter, std::recursive_mutex* lock, const GUID& major)
            : CBasePin(L"input", filter, lock, nullptr, L"In", PINDIR_INPUT)
            , m_major(major)
        {
        }
        // Only the major type is compared, so a subtype chosen by the connecting side passes
        // whatever it is.
        HRESULT CheckMediaType(const CMediaType* type) override { return type->majortype == m_major ? S_OK : S_FALSE; }

    private:
        GUID m_major;
    };
    // Declared before the pin that is given its address, so the mutex is built first and destroyed
    // last.
    std::recursive_mutex m_lock;
    InputPin m_pin;
};

// Takes the first counted reference to a filter fresh from new. The returned pointer then owns the
// object, and a raw pointer kept beside it is good only as long as some reference lives.
template <class T>
com::ComPtr<IBaseFilter> filter_of(T* made)
{
    com::ComPtr<IBaseFilter> filter;
    EXPECT_EQ(made->NonDelegatingQueryInterface(IID_IBaseFilter, filter.put_void()), S_OK);
    return filter;
}

com::ComPtr<IPin> pin_of(IBaseFilter* filter, const wchar_t* name)
{
    com::ComPtr<IPin> pin;
    EXPECT_EQ(filter->FindPin(name, pin.put()), S_OK);
    return pin;
}

TEST(AsyncReader, OnePinNamedOutputOffersTheReadersType)
{
    auto* reader = new TestReader(100, 1, MEDIASUBTYPE_Avi);
    com::ComPtr<IBaseFilter> filter = filter_of(reader);
    com::ComPtr<IEnumPins> pins;
    ASSERT_EQ(filter->EnumPins(pins.put()), S_OK);
    IPin* got[2] = {};
    ULONG fetched = 0;
    // Asking for two pins where there is one gives S_FALSE with one fetched. The reference in
    // got[0] belongs to the caller and is therefore adopted.
    EXPECT_EQ(pins->Next(2, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    com::ComPtr<IPin> pin = com::ComPtr<IPin>::adopt(got[0]);
    PIN_DIRECTION direction = PINDIR_INPUT;
    ASSERT_EQ(pin->QueryDirection(&direction), S_OK);
    EXPECT_EQ(direction, PINDIR_OUTPUT);
    LPWSTR id = nullptr;
    ASSERT_EQ(pin->QueryId(&id), S_OK);
    EXPECT_EQ(std::wstring(id), L"Output");
    CoTaskMemFree(id);

    // AddRef returns the new count, so one less is the count before it. The Release on the filter
    // from the pin information must come back to exactly this number, which shows that
    // QueryPinInfo added one reference.
    const ULONG held = filter->AddRef() - 1;
    filter->Release();
    PIN_INFO info {};
    ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(info.pFilter, filter.get());
    EXPECT_EQ(std::wstring(info.achName), L"Output");
    EXPECT_EQ(info.pFilter->Release(), held) << "the information's reference is the caller's";

    com::ComPtr<IPin> none;
    EXPECT_EQ(filter->FindPin(L"In", none.put()), VFW_E_NOT_FOUND);

    com::ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(pin->EnumMediaTypes(types.put()), S_OK);
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(types->Next(1, &type, nullptr), S_OK);
    EXPECT_EQ(type->majortype, MEDIATYPE_Stream);
    EXPECT_EQ(type->subtype, MEDIASUBTYPE_Avi);
    // The enumerator hands over both the structure and its format block, and this frees the two
    // together.
    DeleteMediaType(type);
    EXPECT_EQ(types->Next(1, &type, nullptr), S_FALSE);
    com::ComPtr<IAsyncReader> async = pin.query<IAsyncReader>(IID_IAsyncReader);
    EXPECT_TRUE(async);
}

TEST(AsyncReader, ConnectsToPinsThatTakeItsType)
{
    struct Case {
        GUID own_subtype;
        GUID sink_major;
        GUID asked_subtype;
        bool asked;
        HRESULT expected;
    };
    // In order: the reader's own type is taken; a sink of another major type refuses it; a reader
    // without a subtype accepts the one asked for; a reader with a subtype refuses a different
    // one.
    const Case cases[] = {
        { MEDIASUBTYPE_WAVE, MEDIATYPE_Stream, GUID_NULL, false, S_OK },
        { MEDIASUBTYPE_WAVE, MEDIATYPE_Video, GUID_NULL, false, VFW_E_NO_ACCEPTABLE_TYPES },
        { GUID_NULL, MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System, true, S_OK },
        { MEDIASUBTYPE_WAVE, MEDIATYPE_Stream, MEDIASUBTYPE_Avi, true, VFW_E_TYPE_NOT_ACCEPTED },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << &c - cases);
        com::ComPtr<IBaseFilter> source = filter_of(new TestReader(10, 1, c.own_subtype));
        com::ComPtr<IBaseFilter> sink = filter_of(new TestSink(c.sink_major));
        com::ComPtr<IPin> output = pin_of(source.get(), L"Output"), input = pin_of(sink.get(), L"In");
        CMediaType asked;
        asked.SetType(&MEDIATYPE_Stream);
        asked.SetSubtype(&c.asked_subtype);
        asked.SetFormatType(&FORMAT_None);
        EXPECT_EQ(output->Connect(input.get(), c.asked ? &asked : nullptr), c.expected);
        com::ComPtr<IPin> other;
        AM_MEDIA_TYPE type {};
        if (c.expected != S_OK) {
            // A failed attempt must leave neither end believing it is connected.
            EXPECT_EQ(output->ConnectedTo(other.put()), VFW_E_NOT_CONNECTED);
            EXPECT_EQ(input->ConnectionMediaType(&type), VFW_E_NOT_CONNECTED);
            continue;
        }
        ASSERT_EQ(output->ConnectedTo(other.put()), S_OK);
        EXPECT_EQ(other.get(), input.get());
        ASSERT_EQ(input->ConnectionMediaType(&type), S_OK);
        EXPECT_EQ(type.majortype, MEDIATYPE_Stream);
        EXPECT_EQ(type.subtype, c.asked ? c.asked_subtype : c.own_subtype);
        // Frees the format block only, as the structure itself is on the stack.
        FreeMediaType(type);
        EXPECT_EQ(output->Connect(input.get(), nullptr), VFW_E_ALREADY_CONNECTED);
        // Disconnecting one pin does not release its partner, so both ends are told.
        EXPECT_EQ(output->Disconnect(), S_OK);
        EXPECT_EQ(input->Disconnect(), S_OK);
    }
}

/// The reader's IAsyncReader and an allocator committed for it.
struct Reading {
    explicit Reading(size_t size, DWORD alignment)
        : reader(new TestReader(size, alignment, GUID_NULL))
        , filter(filter_of(reader))
        , async(pin_of(filter.get(), L"Output").query<IAsyncReader>(IID_IAsyncReader))
    {
        // Four buffers of 64 bytes, asking for an alignment of 1. The reader has to raise that to
        // the stream's alignment, which is checked below.
        ALLOCATOR_PROPERTIES wanted { 4, 64, 1, 0 };
        EXPECT_EQ(async->RequestAllocator(nullptr, &wanted, allocator.put()), S_OK);
        ALLOCATOR_PROPERTIES got {};
        allocator->GetProperties(&got);
        EXPECT_EQ(got.cbAlign, static_cast<LONG>(alignment)) << "the allocator keeps the stream's alignment";
        EXPECT_EQ(allocator->Commit(), S_OK);
    }
    ~Reading() { allocator->Decommit(); }

    com::ComPtr<IMediaSample> sample(LONGLONG from, LONGLONG to)
    {
        com::ComPtr<IMediaSample> made;
        // Without flags this waits for a free buffer, and there are four, so a test that held them
        // all and asked for another would hang.
        EXPECT_EQ(allocator->GetBuffer(made.put(), nullptr, nullptr, 0), S_OK);
        // The reader takes byte positions as media times, one second to a byte: byte 8 becomes
        // 80,000,000, and stop minus start gives the length.
        REFERENCE_TIME start = from * UNITS, stop = to * UNITS;
        made->SetTime(&start, &stop);
        return made;
    }

    // Borrowed: the reference in filter keeps the object alive.
    TestReader* reader;
    com::ComPtr<IBaseFilter> filter;
    com::ComPtr<IAsyncReader> async;
    com::ComPtr<IMemAllocator> allocator;
};

TEST(AsyncReader, ReadsAlignedUnalignedAndPastTheEnd)
{
    Reading r(100, 4);
    LONGLONG total = 0, available = 0;
    ASSERT_EQ(r.async->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 100);
    EXPECT_EQ(available, 100);

    BYTE bytes[32] = {};
    ASSERT_EQ(r.async->SyncRead(5, 7, bytes), S_OK) << "synchronous reads need no alignment";
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(bytes[i], r.reader->stream().at(5 + i));
    // Only 4 bytes are left from 96, so the read is short and says so with S_FALSE; the fourth
    // byte is the stream's last, at 99.
    EXPECT_EQ(r.async->SyncRead(96, 10, bytes), S_FALSE);
    EXPECT_EQ(bytes[3], r.reader->stream().at(99));

    com::ComPtr<IMediaSample> aligned = r.sample(8, 24);
    ASSERT_EQ(r.async->Request(aligned.get(), 42), S_OK);
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    ASSERT_EQ(r.async->WaitForNext(10000, &done, &user), S_OK);
    com::ComPtr<IMediaSample> finished = com::ComPtr<IMediaSample>::adopt(done);
    EXPECT_EQ(done, aligned.get());
    EXPECT_EQ(user, 42u);
    EXPECT_EQ(done->GetActualDataLength(), 16);
    BYTE* data = nullptr;
    done->GetPointer(&data);
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(data[i], r.reader->stream().at(8 + i));

    // With an alignment of 4, the first request starts wrongly at 6 and the second has a length of
    // 5. The third is too long for the 64-byte buffer, and as 65 is no multiple of 4 either, the
    // size has to be tested before the alignment.
    EXPECT_EQ(r.async->Request(r.sample(6, 22).get(), 0), VFW_E_BADALIGN);
    EXPECT_EQ(r.async->Request(r.sample(8, 13).get(), 0), VFW_E_BADALIGN);
    EXPECT_EQ(r.async->Request(r.sample(0, 65).get(), 0), VFW_E_BUFFER_OVERFLOW);

    // The last piece ends with the stream.
    com::ComPtr<IMediaSample> last = r.sample(96, 128);
    // The sample asks for 32 bytes and 4 remain. Unlike SyncRead, this reports S_OK and leaves the
    // shortfall to the sample's actual length.
    ASSERT_EQ(r.async->SyncReadAligned(last.get()), S_OK);
    EXPECT_EQ(last->GetActualDataLength(), 4);
    ASSERT_EQ(r.async->Request(last.get(), 7), S_OK);
    ASSERT_EQ(r.async->WaitForNext(10000, &done, &user), S_OK);
    // The temporary drops the reference WaitForNext handed over; done stays usable on the next
    // line because last still holds the sample.
    com::ComPtr<IMediaSample>::adopt(done);
    EXPECT_EQ(done->GetActualDataLength(), 4);

    EXPECT_EQ(r.async->WaitForNext(20, &done, &user), VFW_E_TIMEOUT);
    EXPECT_EQ(done, nullptr);
}

TEST(AsyncReader, FlushingCancelsWhatHasNotStarted)
{
    Reading r(256, 1);
    r.reader->stream().set_gate(false);
    // Each sample's own pointer ends with its statement, so the reader must keep a reference to
    // whatever it has queued.
    for (DWORD_PTR i = 1; i <= 3; ++i)
        ASSERT_EQ(r.async->Request(r.sample(static_cast<LONGLONG>(i) * 16, static_cast<LONGLONG>(i) * 16 + 16).get(), i), S_OK);
    // Flushing before the thread has taken the first request would cancel all three, and the split
    // checked below would depend on timing.
    ASSERT_TRUE(r.reader->stream().wait_reads_started(1));
    ASSERT_EQ(r.async->BeginFlush(), S_OK);
    // This takes the fourth and last buffer. The refused request must not keep it, or the
    // allocator would be one short afterwards.
    EXPECT_EQ(r.async->Request(r.sample(0, 16).get(), 9), VFW_E_WRONG_STATE);

    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    std::vector<DWORD_PTR> cancelled;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(r.async->WaitForNext(10000, &done, &user), VFW_E_WRONG_STATE);
        ASSERT_NE(done, nullptr) << "a cancelled request gives its sample back";
        done->Release();
        cancelled.push_back(user);
    }
    EXPECT_EQ(cancelled, (std::vector<DWORD_PTR> { 2, 3 }));
    r.reader->stream().set_gate(true);
    ASSERT_EQ(r.async->WaitForNext(10000, &done, &user), S_OK) << "the read in progress finishes";
    EXPECT_EQ(user, 1u);
    done->Release();
    // With nothing outstanding the call has to return at once during a flush instead of waiting
    // out its ten seconds.
    EXPECT_EQ(r.async->WaitForNext(10000, &done, &user), VFW_E_WRONG_STATE) << "nothing is left while flushing";
    EXPECT_EQ(done, nullptr);

    ASSERT_EQ(r.async->EndFlush(), S_OK);
    ASSERT_EQ(r.async->Request(r.sample(0, 16).get(), 5), S_OK);
    ASSERT_EQ(r.async->WaitForNext(10000, &done, &user), S_OK);
    EXPECT_EQ(user, 5u);
    done->Release();
}

TEST(AsyncReader, ReleasingTheReaderGivesQueuedSamplesBack)
{
    auto* reader = new TestReader(64, 1, GUID_NULL);
    com::ComPtr<IBaseFilter> filter = filter_of(reader);
    com::ComPtr<IAsyncReader> async = pin_of(filter.get(), L"Output").query<IAsyncReader>(IID_IAsyncReader);
    ALLOCATOR_PROPERTIES wanted { 2, 16, 1, 0 };
    com::ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(async->RequestAllocator(nullptr, &wanted, allocator.put()), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    for (LONGLONG i = 0; i < 2; ++i) {
        com::ComPtr<IMediaSample> sample;
        ASSERT_EQ(allocator->GetBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
        REFERENCE_TIME start = i * 16 * UNITS, stop = (i + 1) * 16 * UNITS;
        sample->SetTime(&start, &stop);
        ASSERT_EQ(async->Request(sample.get(), 0), S_OK);
    }
    // The pin's interface keeps the reader alive too, so both references must go before its
    // destructor runs; the allocator is held separately and survives.
    async.reset();
    filter.reset();
    // Both samples are free again: two more can be had without waiting.
    com::ComPtr<IMediaSample> first, second;
    // If a sample had not been given back, one of these calls would wait without end, so a failure
    // here shows as a hang.
    ASSERT_EQ(allocator->GetBuffer(first.put(), nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(allocator->GetBuffer(second.put(), nullptr, nullptr, 0), S_OK);
}

TEST(MediaTypes, CopiesOwnTheirFormatBlocks)
{
    // The derived fields follow from the others: 2 channels of 16 bits make 4 bytes a block, and
    // 44100 blocks make 176400 bytes a second.
    WAVEFORMATEX wave { WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0 };
    CMediaType type;
    type.SetType(&MEDIATYPE_Audio);
    type.SetSubtype(&MEDIASUBTYPE_PCM);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    ASSERT_TRUE(type.SetFormat(reinterpret_cast<const BYTE*>(&wave), sizeof(wave)));
    CMediaType copy = type;
    // Different blocks with equal contents: sharing one block would free it twice.
    EXPECT_NE(copy.pbFormat, type.pbFormat);
    EXPECT_TRUE(copy == type);
    AM_MEDIA_TYPE* made = CreateMediaType(&type);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->cbFormat, 18u);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(made->pbFormat)->nSamplesPerSec, 44100u);
    DeleteMediaType(made);
    CMediaType partial;
    partial.SetType(&MEDIATYPE_Audio);
    // A subtype left unset matches whatever the full type has; once set, it has to be equal.
    EXPECT_TRUE(partial.MatchesPartial(&type));
    partial.SetSubtype(&MEDIASUBTYPE_RGB24);
    EXPECT_FALSE(partial.MatchesPartial(&type));
}

}
