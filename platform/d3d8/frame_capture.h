#pragma once

// Frames of a device written as PNG files: the back buffer is read back
// (GetBackBuffer and LockRect) and written with libpng. The device keeps the
// latest presented frame when the environment names a file (KAV_FRAME_PNG),
// and writes it when it is released; with KAV_FRAME_EVERY=n it also writes
// every n-th frame as <file stem>-<k>.png, and a frame that stays shown (no
// other presented within a tenth of a second: a still stage is presented once)
// as the next of the series too. Each file is written whole under its name.
// Without KAV_FRAME_PNG nothing is read back.

#include "platform/d3d8/d3d8.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace d3d8 {

/// An RGB picture, rows top to bottom.
struct FramePixels {
    UINT width = 0;
    UINT height = 0;
    std::vector<std::uint8_t> rgb;
};

/// Reads the back buffer of the device; false when it has none or it cannot be locked.
KAV_EXPORT bool read_back_buffer(IDirect3DDevice8* device, FramePixels& out);

/// Writes the pixels as an RGB PNG file.
KAV_EXPORT bool write_png(const FramePixels& pixels, const std::string& file);

/// Reads the back buffer and writes it as a PNG file.
KAV_EXPORT bool write_back_buffer_png(IDirect3DDevice8* device, const std::string& file);

/// The frame capture that the environment asks for.
class FrameCapture {
public:
    /// Reads KAV_FRAME_PNG and KAV_FRAME_EVERY; inactive without the first.
    FrameCapture();
    FrameCapture(std::string file, unsigned every);
    ~FrameCapture();
    FrameCapture(const FrameCapture&) = delete;
    FrameCapture& operator=(const FrameCapture&) = delete;

    bool active() const { return !m_file.empty(); }
    /// Keeps the frame about to be presented (and writes it when it is one of the series).
    void on_present(IDirect3DDevice8* device);
    /// Writes the latest kept frame; false when there is none or it cannot be written.
    bool write_latest();
    const std::string& file() const { return m_file; }

    /// How long a frame stays shown before it is written as one of the series.
    static constexpr std::chrono::milliseconds settle { 100 };

private:
    /// Writes the latest frame as the next of the series; m_lock held.
    void write_next();
    /// Writes a frame that stays shown, at the settle time after its present.
    void settle_frames();

    std::string m_file;
    unsigned m_every = 0;
    std::mutex m_lock;
    std::condition_variable m_presented;
    std::thread m_settler;
    bool m_stopping = false;
    unsigned long m_frames = 0;
    /// The number of the last frame written in the series.
    unsigned long m_frame_written = 0;
    unsigned long m_written = 0;
    std::chrono::steady_clock::time_point m_shown;
    FramePixels m_latest;
};

/// The times at which a device presents its frames: one line each, microseconds of the monotonic clock, appended
/// to the file that KAV_FRAME_TIMES names. Nothing is read back; inactive without the variable.
class KAV_EXPORT FrameTimes {
public:
    /// Reads KAV_FRAME_TIMES.
    FrameTimes();
    explicit FrameTimes(const std::string& file);
    ~FrameTimes();
    FrameTimes(const FrameTimes&) = delete;
    FrameTimes& operator=(const FrameTimes&) = delete;

    bool active() const { return m_file != nullptr; }
    /// Appends the time of the frame about to be presented.
    void on_present();

private:
    std::FILE* m_file = nullptr;
};

}
