#pragma once

// Streams, a voice, an audio driver and a texture factory of the media tests,
// shared by the test binary and its stream plug-in.

#include "src/zel/audio_driver.h"
#include "src/zel/audio_source.h"
#include "src/zel/audio_stream.h"
#include "src/zel/multimedia_stream.h"
#include "src/zel/texture.h"
#include "src/zel/video_stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel::test {

/// An audio stream whose format, total and frame the test sets.
class TestAudioStream : public AudioStream {
public:
    using AudioStream::AudioStream;
    /// A voice's thread must not call into a stream half destroyed.
    ~TestAudioStream() override { connect(nullptr); }

    void set_format(std::uint32_t channels, std::uint32_t rate, std::uint32_t bits, std::int64_t total)
    {
        m_format.kind = 1;
        m_format.format_tag = 1;
        m_format.channels = channels;
        m_format.samples_per_sec = rate;
        m_format.bits_per_sample = bits;
        m_total_samples = total;
    }

    std::int64_t seek(std::int64_t position, int) override { return position; }
    int read(void*, std::uint64_t, std::uint64_t& bytes_read) override
    {
        bytes_read = 0;
        return read_end;
    }
    void read_ex(void** buffer, long& bytes) override
    {
        *buffer = nullptr;
        bytes = -2;
    }
    void clear_data() override { ++cleared; }
    bool is_eos() override { return true; }

    int cleared = 0;
};

/// A video stream whose format and newest frame the test sets.
class TestVideoStream : public VideoStream {
public:
    using VideoStream::VideoStream;

    void set_format(std::uint32_t pixel_type, std::uint32_t width, std::uint32_t height)
    {
        m_format.kind = 2;
        m_format.pixel_type = pixel_type;
        m_format.width = width;
        m_format.height = height;
    }

    void put_frame(std::shared_ptr<Texture> frame, std::uint64_t start, std::uint64_t stop)
    {
        m_frame = std::move(frame);
        m_frame_start = start;
        m_frame_stop = stop;
        m_new_frame.store(true);
    }

    bool has_new_frame() const { return m_new_frame.load(); }
};

/// A voice that plays nothing and records what it was asked.
class TestVoice : public AudioSource {
public:
    explicit TestVoice(const source_params* params = nullptr) : AudioSource(L"test voice")
    {
        if (params) {
            m_channels = params->channels;
            m_samples_per_sec = params->samples_per_sec;
            m_bits_per_sample = params->bits_per_sample;
        }
    }

    bool play() override
    {
        ++plays;
        if (!m_stream || !playable)
            return false;
        m_state = state_playing;
        return true;
    }
    bool pause() override
    {
        ++pauses;
        if (m_state == state_playing)
            m_state = state_paused;
        return pausable;
    }
    bool stop() override
    {
        ++stops;
        m_samples_played = 0;
        if (m_stream)
            m_state = state_stopped;
        return true;
    }
    void set_volume(short volume) override
    {
        m_volume = volume;
        volumes.push_back(volume);
    }
    void mute(bool muted) override { m_muted = muted; }
    std::uint64_t update_position() override { return m_samples_played; }
    void set_position(std::uint64_t samples) override { m_samples_played = samples; }
    void clear() override
    {
        ++clears;
        if (on_clear)
            on_clear();
    }
    void suspend() override { }

    long channels() const { return m_channels; }
    long samples_per_sec() const { return m_samples_per_sec; }
    long bits_per_sample() const { return m_bits_per_sample; }

    bool playable = true;
    bool pausable = true;
    int plays = 0;
    int pauses = 0;
    int stops = 0;
    int clears = 0;
    /// Runs in every clear, on the caller's thread.
    std::function<void()> on_clear;
    std::vector<short> volumes;
};

/// Makes test voices and keeps a weak eye on each.
class TestAudioDriver : public AudioDriver {
public:
    TestAudioDriver() : AudioDriver(L"test") { }

    bool init(long, void*, long, long, long) override { return true; }
    void set_volume(long volume) override { m_volume = volume; }
    long get_volume() override { return m_volume; }
    void* get_native_device() override { return nullptr; }
    void* get_native_buffer() override { return nullptr; }
    std::shared_ptr<AudioSource> create_source(const source_params* params) override
    {
        auto voice = std::shared_ptr<TestVoice>(new TestVoice(params));
        voices.push_back(voice);
        return voice;
    }

    std::vector<std::weak_ptr<TestVoice>> voices;
};

}
