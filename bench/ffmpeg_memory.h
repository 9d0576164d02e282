#pragma once

// What the benchmarks whose floor is FFmpeg share: clips written by FFmpeg's
// encoders (the DirectShow stand-in's fixtures) and FFmpeg reading them from memory.

#include "bench/work_folder.h"
#include "platform/dshow/tests/media_fixtures.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

/// The bytes of a clip in the container, written through a temporary file; aborts when it cannot be written.
inline std::vector<uint8_t> fixture_clip(const char* container, const dshow::fixtures::VideoSpec* video,
    const dshow::fixtures::AudioSpec* audio)
{
    const std::string path = bench::make_work_file("kav-bench-clip").string();
    if (!dshow::fixtures::write_media(path, container, video, audio))
        std::abort();
    std::vector<uint8_t> data = dshow::fixtures::read_file(path);
    unlink(path.c_str());
    return data;
}

/// Bytes FFmpeg reads through an AVIOContext with read_memory and seek_memory.
struct Memory {
    const std::vector<uint8_t>* bytes;
    int64_t position;
};

inline int read_memory(void* opaque, uint8_t* buffer, int size)
{
    auto* memory = static_cast<Memory*>(opaque);
    const int64_t left = static_cast<int64_t>(memory->bytes->size()) - memory->position;
    if (left <= 0)
        return AVERROR_EOF;
    const int count = static_cast<int>(std::min<int64_t>(size, left));
    std::memcpy(buffer, memory->bytes->data() + memory->position, static_cast<size_t>(count));
    memory->position += count;
    return count;
}

inline int64_t seek_memory(void* opaque, int64_t offset, int whence)
{
    auto* memory = static_cast<Memory*>(opaque);
    const int64_t size = static_cast<int64_t>(memory->bytes->size());
    if (whence & AVSEEK_SIZE)
        return size;
    memory->position = (whence & ~AVSEEK_FORCE) == SEEK_CUR ? memory->position + offset
        : (whence & ~AVSEEK_FORCE) == SEEK_END                ? size + offset
                                                              : offset;
    return memory->position;
}

/// A container FFmpeg opened from bytes in memory, its streams' information
/// read; closed with the object. Aborts when FFmpeg cannot open it.
class MemoryInput {
public:
    explicit MemoryInput(const std::vector<uint8_t>& bytes)
        : m_memory { &bytes, 0 }
    {
        m_io = avio_alloc_context(static_cast<unsigned char*>(av_malloc(32768)), 32768, 0, &m_memory, read_memory,
            nullptr, seek_memory);
        m_format = avformat_alloc_context();
        m_format->pb = m_io;
        if (avformat_open_input(&m_format, "", nullptr, nullptr) < 0 || avformat_find_stream_info(m_format, nullptr) < 0)
            std::abort();
    }
    MemoryInput(const MemoryInput&) = delete;
    MemoryInput& operator=(const MemoryInput&) = delete;
    ~MemoryInput()
    {
        avformat_close_input(&m_format);
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }

    AVFormatContext* format() const { return m_format; }

private:
    Memory m_memory;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
};
