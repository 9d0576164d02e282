/*
 * Gives tests source filters that serve a byte vector from memory, and a way to read one pixel of
 * a window. The stream keeps the bytes and a read position, and the filter owns the stream. The
 * exchange function keeps only a plain pointer to it, so it must not be called once the filter is
 * gone.
 */
#include "platform/dshow/tests/media_fixtures.h"

#include "platform/dshow/asyncrdr.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace dshow::fixtures {

namespace {

class MemoryStream final : public CAsyncStream {
public:
    explicit MemoryStream(std::vector<uint8_t> bytes)
        : m_bytes(std::move(bytes))
    {
    }
    // The end itself is a valid position, from which Read gives 0 bytes. Neither method takes the
    // lock, so a caller must hold it across both.
    HRESULT SetPointer(LONGLONG position) override
    {
        if (position < 0 || position > static_cast<LONGLONG>(m_bytes.size()))
            return S_FALSE;
        m_position = position;
        return S_OK;
    }
    HRESULT Read(BYTE* buffer, DWORD count, BOOL, LPDWORD read) override
    {
        // Clipped to what is left: with 10 bytes, position 8 and a count of 4, it reads 2.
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
    DWORD Alignment() override { return 1; }
    void Lock() override { m_lock.lock(); }
    void Unlock() override { m_lock.unlock(); }
    void exchange(std::vector<uint8_t> bytes)
    {
        std::lock_guard lock(m_lock);
        m_bytes = std::move(bytes);
        // The old position could lie beyond the end of the new bytes, which Read relies on not
        // happening.
        m_position = 0;
    }

private:
    std::vector<uint8_t> m_bytes;
    LONGLONG m_position = 0;
    std::recursive_mutex m_lock;
};

/// Holds the stream in a base, so that it outlives the reader built on it.
struct StreamHolder {
    std::unique_ptr<MemoryStream> m_stream;
};

class MemorySource final : private StreamHolder, public CAsyncReader {
public:
    // StreamHolder is the first base, so the stream exists before the reader receives its pointer.
    MemorySource(std::unique_ptr<MemoryStream> stream, const GUID& subtype, HRESULT* result)
        : StreamHolder { std::move(stream) }
        , CAsyncReader(L"memory source", nullptr, m_stream.get(), result)
    {
        m_mt.SetType(&MEDIATYPE_Stream);
        m_mt.SetSubtype(&subtype);
    }
};

}

com::ComPtr<IBaseFilter> memory_source(std::vector<uint8_t> bytes, const GUID& subtype)
{
    return exchangeable_source(std::move(bytes), subtype).filter;
}

ExchangeableSource exchangeable_source(std::vector<uint8_t> bytes, const GUID& subtype)
{
    HRESULT result = S_OK;
    auto stream = std::make_unique<MemoryStream>(std::move(bytes));
    // Taken before the stream is moved into the filter, which leaves the unique_ptr empty.
    MemoryStream* bytes_of_source = stream.get();
    auto* source = new MemorySource(std::move(stream), subtype, &result);
    // Holds the new filter while the ComPtr takes its own reference; the release below leaves the
    // ComPtr as owner.
    source->NonDelegatingAddRef();
    ExchangeableSource made;
    made.filter = com::ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(source));
    source->NonDelegatingRelease();
    // The stream lives as long as the filter, which the caller holds while it exchanges.
    made.exchange = [bytes_of_source](std::vector<uint8_t> other) { bytes_of_source->exchange(std::move(other)); };
    return made;
}

uint32_t window_pixel(HWND window, int x, int y)
{
    HDC screen = GetDC(window);
    HDC memory = CreateCompatibleDC(nullptr);
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 1;
    info.bmiHeader.biHeight = 1;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP picture = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, picture);
    BitBlt(memory, 0, 0, 1, 1, screen, x, y, SRCCOPY);
    // Drops the unused top byte, leaving 0xRRGGBB, so pure red reads 0xFF0000. It is read before
    // DeleteObject frees the bits.
    const uint32_t pixel = *static_cast<uint32_t*>(bits) & 0xFFFFFF;
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(memory, old);
    DeleteObject(picture);
    DeleteDC(memory);
    ReleaseDC(window, screen);
    return pixel;
}

}
