/*
 * Parses a WAVE file read whole into memory into interleaved float samples, looked up by frame and
 * channel. The reader walks the RIFF chunks in file order, remembers the format from one chunk and
 * returns at the first data chunk it can convert with it. A file it can't use gives an empty
 * result, not an error.
 */
#pragma once
// What a process played, read back from the file OpenAL Soft's wave writer
// keeps: a RIFF WAVE file of 16-bit or 32-bit float samples.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct WaveOutput {
    unsigned rate = 0;
    unsigned channels = 0;
    /// The samples, frame after frame, from -1 to 1.
    std::vector<float> samples;

    std::size_t frames() const { return channels ? samples.size() / channels : 0; }
    // Unchecked: frame must be below frames() and channel below channels.
    float at(std::size_t frame, unsigned channel) const { return samples[frame * channels + channel]; }
};

/// The file's samples; no channels when it is no such file.
inline WaveOutput read_wave_output(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WaveOutput wave;
    if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0)
        return wave;
    auto u16 = [&](std::size_t at) { return static_cast<unsigned>(std::uint8_t(data[at]) | std::uint8_t(data[at + 1]) << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    unsigned channels = 0, rate = 0, bits = 0;
    for (std::size_t at = 12; at + 8 <= data.size();) {
        const std::size_t size = u32(at + 4);
        if (data.compare(at, 4, "fmt ") == 0 && size >= 16 && at + 24 <= data.size()) {
            channels = u16(at + 10);
            rate = u32(at + 12);
            bits = u16(at + 22);
        } else if (data.compare(at, 4, "data") == 0 && channels && rate && (bits == 32 || bits == 16)) {
            const std::size_t width = bits / 8;
            // The size in the chunk's header is capped at the bytes really present, and a partial
            // last frame is dropped: 10 bytes of 16-bit stereo give 10 / 4 = 2 frames, so 4
            // samples.
            const std::size_t count = std::min(size, data.size() - at - 8) / (channels * width) * channels;
            wave.samples.resize(count);
            const char* sample = data.data() + at + 8;
            for (std::size_t i = 0; i < count; ++i, sample += width) {
                if (bits == 32) {
                    std::memcpy(&wave.samples[i], sample, 4);
                } else {
                    std::int16_t v;
                    std::memcpy(&v, sample, 2);
                    wave.samples[i] = v / 32768.0f;
                }
            }
            wave.rate = rate;
            wave.channels = channels;
            return wave;
        }
        // Chunks start on even offsets, so an odd size is followed by a pad byte: size 5 moves on
        // by 14.
        at += 8 + size + (size & 1);
    }
    return wave;
}
