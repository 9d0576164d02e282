/*
 * Copies a device's back buffer into an RGB picture, writes pictures as PNG files and logs present
 * times. on_present keeps the newest frame in m_latest and either writes it at once, when its
 * number is a multiple of m_every, or leaves it to the settler thread, which writes it if no newer
 * frame comes within the settle time. The frame counters, m_shown and m_latest are shared with
 * that thread under m_lock.
 */
#include "platform/d3d8/frame_capture.h"

#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace d3d8 {

bool read_back_buffer(IDirect3DDevice8* device, FramePixels& out)
{
    IDirect3DSurface8* back = nullptr;
    if (!device || FAILED(device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back)) || !back)
        return false;
    D3DSURFACE_DESC description {};
    back->GetDesc(&description);
    D3DLOCKED_RECT locked {};
    bool read = false;
    if (SUCCEEDED(back->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        out.width = description.Width;
        out.height = description.Height;
        out.rgb.resize(static_cast<std::size_t>(description.Width) * description.Height * 3);
        // Rows are found through the pitch, which may exceed four bytes times the width. Pixels
        // are read as four bytes with blue first, so bytes 2, 1 and 0 become red, green and blue
        // and the fourth is dropped.
        for (UINT y = 0; y < description.Height; ++y) {
            const BYTE* row = static_cast<const BYTE*>(locked.pBits) + static_cast<std::size_t>(y) * locked.Pitch;
            std::uint8_t* line = &out.rgb[static_cast<std::size_t>(y) * description.Width * 3];
            for (UINT x = 0; x < description.Width; ++x) {
                line[x * 3] = row[x * 4 + 2];
                line[x * 3 + 1] = row[x * 4 + 1];
                line[x * 3 + 2] = row[x * 4];
            }
        }
        back->UnlockRect();
        read = true;
    }
    back->Release();
    return read;
}

bool write_png(const FramePixels& pixels, const std::string& file)
{
    if (pixels.width == 0 || pixels.height == 0 ||
        pixels.rgb.size() != static_cast<std::size_t>(pixels.width) * pixels.height * 3)
        return false;
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = pixels.width;
    image.height = pixels.height;
    image.format = PNG_FORMAT_RGB;
    // Written beside it and renamed: a file of the name is always whole, also
    // while the next frame is written, which may be a while on a still stage.
    const std::string part = file + ".part";
    // A row stride of 0 tells libpng that rows follow each other without padding, which the size
    // check above ensures: 2 by 2 pixels need exactly 12 bytes.
    if (png_image_write_to_file(&image, part.c_str(), 0, pixels.rgb.data(), 0, nullptr) == 0)
        return false;
    if (std::rename(part.c_str(), file.c_str()) != 0) {
        std::remove(part.c_str());
        return false;
    }
    return true;
}

bool write_back_buffer_png(IDirect3DDevice8* device, const std::string& file)
{
    FramePixels pixels;
    return read_back_buffer(device, pixels) && write_png(pixels, file);
}

namespace {

unsigned every_from_environment()
{
    const char* text = std::getenv("KAV_FRAME_EVERY");
    if (!text || !*text)
        return 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    // Text after the digits, as in 10x, or a number too large for unsigned gives 0, which turns
    // the series off.
    if (*end || value > std::numeric_limits<unsigned>::max())
        return 0;
    return static_cast<unsigned>(value);
}

}

FrameCapture::FrameCapture()
{
    const char* file = std::getenv("KAV_FRAME_PNG");
    if (file && *file) {
        m_file = file;
        m_every = every_from_environment();
    }
}

FrameCapture::FrameCapture(std::string file, unsigned every)
    : m_file(std::move(file))
    , m_every(every)
{
}

FrameCapture::~FrameCapture()
{
    {
        // Set under the lock, so the settler cannot miss it between testing the flag and starting
        // to wait. A frame still settling is not added to the series.
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_presented.notify_all();
    if (m_settler.joinable())
        m_settler.join();
}

void FrameCapture::on_present(IDirect3DDevice8* device)
{
    if (!active())
        return;
    FramePixels pixels;
    if (!read_back_buffer(device, pixels))
        return;
    std::lock_guard lock(m_lock);
    m_latest = std::move(pixels);
    ++m_frames;
    m_shown = std::chrono::steady_clock::now();
    if (!m_every)
        return;
    if (m_frames % m_every == 0) {
        write_next();
        return;
    }
    if (!m_settler.joinable())
        m_settler = std::thread([this] { settle_frames(); });
    m_presented.notify_all();
}

void FrameCapture::write_next()
{
    std::string stem = m_file;
    // Turns shot.png into shot-1.png, then shot-2.png; a name without that ending is kept whole in
    // front of the number.
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".png") == 0)
        stem.resize(stem.size() - 4);
    write_png(m_latest, stem + "-" + std::to_string(++m_written) + ".png");
    // Set even when the write failed, so a frame is tried once and the settler does not loop on
    // it.
    m_frame_written = m_frames;
}

void FrameCapture::settle_frames()
{
    std::unique_lock lock(m_lock);
    while (!m_stopping) {
        if (m_frame_written == m_frames) {
            m_presented.wait(lock);
            continue;
        }
        // Written once no other frame has come for the settle time.
        const unsigned long frame = m_frames;
        // The wait returns false when the deadline passes with the frame unchanged; a newer frame
        // or a stop returns true and goes back to the loop condition.
        if (m_presented.wait_until(lock, m_shown + settle, [&] { return m_stopping || m_frames != frame; }))
            continue;
        write_next();
    }
}

bool FrameCapture::write_latest()
{
    std::lock_guard lock(m_lock);
    return active() && write_png(m_latest, m_file);
}

FrameTimes::FrameTimes()
{
    const char* file = std::getenv("KAV_FRAME_TIMES");
    if (file && *file)
        m_file = std::fopen(file, "a");
}

FrameTimes::FrameTimes(const std::string& file)
    : m_file(std::fopen(file.c_str(), "a"))
{
}

FrameTimes::~FrameTimes()
{
    if (m_file)
        std::fclose(m_file);
}

void FrameTimes::on_present()
{
    if (!m_file)
        return;
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
    std::fprintf(m_file, "%lld\n", static_cast<long long>(now.count()));
    // Flushed per line, so the times are in the file even if the program ends abruptly.
    std::fflush(m_file);
}

}
