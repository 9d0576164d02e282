// Decoding a 60 s stereo Ogg Vorbis file through the OggVorbis plug-in's
// audio stream, against ov_read on the same bytes in memory: in the 1,764-byte
// pieces a DirectSound voice asks for (OggVorbisRead), and in the blocks an
// OpenAL voice takes from read_ex (OggVorbisReadBlocks). Each iteration
// decodes the whole file from its start.
#include "plugins/oggvorbis/ogg_vorbis_audio_stream.h"
#include "content/writers/ogg_files.h"
#include "plugins/oggvorbis/vorbis_file.h"
#include "src/rtl/stream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t k_piece = 1764;
constexpr std::size_t k_block = 256000;

const ogg_test::bytes& file()
{
    static const ogg_test::bytes bytes = ogg_test::sine_file(2, 44100, 60.0);
    return bytes;
}

/// The plug-in's stream over the file, as its multimedia stream makes it.
struct PluginStream {
    PluginStream()
    {
        auto source = kav::create_memory_stream(0);
        source->write(file().data(), file().size());
        source->rseek(0, kav::seek_begin);
        handle->file = std::make_unique<VorbisFile>(source);
        audio = std::make_unique<OggVorbisAudioStream>(std::weak_ptr<zel::MultiMediaStream>(), handle, 0);
    }

    std::shared_ptr<VorbisHandle> handle = std::make_shared<VorbisHandle>();
    std::unique_ptr<OggVorbisAudioStream> audio;
};

/// vorbisfile reading the file from memory, as a plain program would.
struct PlainFile {
    PlainFile()
    {
        const ov_callbacks callbacks { read, seek, nullptr, tell };
        if (ov_open_callbacks(this, &vf, nullptr, 0, callbacks) != 0)
            std::abort();
    }
    ~PlainFile() { ov_clear(&vf); }

    static std::size_t read(void* buffer, std::size_t size, std::size_t count, void* source)
    {
        auto* self = static_cast<PlainFile*>(source);
        const std::size_t n = std::min(size * count, file().size() - self->position);
        std::memcpy(buffer, file().data() + self->position, n);
        self->position += n;
        return n;
    }
    static int seek(void* source, ogg_int64_t offset, int whence)
    {
        auto* self = static_cast<PlainFile*>(source);
        const ogg_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? self->position : file().size();
        self->position = static_cast<std::size_t>(std::clamp<ogg_int64_t>(base + offset, 0, file().size()));
        return 0;
    }
    static long tell(void* source) { return static_cast<long>(static_cast<PlainFile*>(source)->position); }

    OggVorbis_File vf;
    std::size_t position = 0;
};

std::uint64_t decode_plain(PlainFile& plain, char* buffer, std::size_t size)
{
    ov_time_seek(&plain.vf, 0);
    std::uint64_t total = 0;
    int link = 0;
    for (long got; (got = ov_read(&plain.vf, buffer, static_cast<int>(size), 0, 2, 1, &link)) != 0;) {
        if (got > 0)
            total += static_cast<std::uint64_t>(got);
        benchmark::ClobberMemory();
    }
    return total;
}

void OggVorbisRead_kavelin(benchmark::State& state)
{
    PluginStream stream;
    std::vector<char> piece(k_piece);
    for (auto _ : state) {
        stream.audio->seek(0, 0);
        std::uint64_t got = 0;
        while (stream.audio->read(piece.data(), k_piece, got) != zel::AudioStream::read_end)
            benchmark::ClobberMemory();
    }
}

void OggVorbisRead_baseline(benchmark::State& state)
{
    PlainFile plain;
    std::vector<char> piece(k_piece);
    for (auto _ : state)
        benchmark::DoNotOptimize(decode_plain(plain, piece.data(), k_piece));
}

void OggVorbisReadBlocks_kavelin(benchmark::State& state)
{
    PluginStream stream;
    for (auto _ : state) {
        stream.audio->seek(0, 0);
        for (;;) {
            void* block = nullptr;
            long length = 0;
            stream.audio->read_ex(&block, length);
            if (length <= 0)
                break;
            benchmark::DoNotOptimize(block);
            std::free(block);
        }
    }
}

void OggVorbisReadBlocks_baseline(benchmark::State& state)
{
    PlainFile plain;
    std::vector<char> block(k_block);
    for (auto _ : state)
        benchmark::DoNotOptimize(decode_plain(plain, block.data(), k_block));
}

}

BENCHMARK(OggVorbisRead_kavelin)->Name("OggVorbisRead/kavelin")->Unit(benchmark::kMillisecond);
BENCHMARK(OggVorbisRead_baseline)->Name("OggVorbisRead/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(OggVorbisReadBlocks_kavelin)->Name("OggVorbisReadBlocks/kavelin")->Unit(benchmark::kMillisecond);
BENCHMARK(OggVorbisReadBlocks_baseline)->Name("OggVorbisReadBlocks/baseline")->Unit(benchmark::kMillisecond);
