// Reading 64 KiB blocks through the byte streams, against the plain calls the
// streams are built on: memcpy for the memory stream, fread for the file
// stream. Each iteration reads the same 4 MiB of data from its start.
#include "bench/work_folder.h"
#include "src/rtl/stream.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t k_block = 64 * 1024;
constexpr std::size_t k_size = 64 * k_block;

std::vector<char> make_data()
{
    std::vector<char> data(k_size);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 31 + (i >> 12));
    return data;
}

const std::vector<char>& data()
{
    static const std::vector<char> bytes = make_data();
    return bytes;
}

/// The block a case reads into. It starts on a page: on some processors (AMD
/// Zen 3 among them) a copy whose destination lies 1 to 63 bytes past its
/// source, modulo 4 KiB, runs up to 18 times slower, and where the heap
/// happened to put each side's block would decide the pair. Sources that
/// malloc maps start 16 bytes into a page, well clear of that.
struct Block {
    std::unique_ptr<char, decltype(&std::free)> bytes { static_cast<char*>(std::aligned_alloc(4096, k_block)), &std::free };
    char* data() const { return bytes.get(); }
};

// One file with the data for the whole run, removed at exit.
const std::string& data_file()
{
    static const std::string path = [] {
        const std::string name = bench::make_work_file("kav-stream-bench").string();
        const int descriptor = open(name.c_str(), O_WRONLY | O_CLOEXEC);
        if (descriptor < 0 || write(descriptor, data().data(), data().size()) != static_cast<ssize_t>(k_size))
            std::abort();
        close(descriptor);
        return name;
    }();
    static const struct Remove {
        ~Remove() { unlink(path.c_str()); }
    } remove;
    return path;
}

void MemoryStreamRead_kavelin(benchmark::State& state)
{
    auto stream = kav::create_memory_stream(0);
    stream->write(data().data(), data().size());
    const Block block;
    for (auto _ : state) {
        stream->rseek(0, kav::seek_begin);
        for (std::size_t at = 0; at < k_size; at += k_block) {
            benchmark::DoNotOptimize(stream->read(block.data(), k_block));
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_size));
}

void MemoryStreamRead_baseline(benchmark::State& state)
{
    const std::vector<char> source = data();
    const Block block;
    for (auto _ : state) {
        for (std::size_t at = 0; at < k_size; at += k_block) {
            std::memcpy(block.data(), source.data() + at, k_block);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_size));
}

void FileStreamRead_kavelin(benchmark::State& state)
{
    auto stream = kav::create_file_stream(data_file(), true);
    if (!stream) {
        state.SkipWithError("cannot open the data file");
        return;
    }
    const Block block;
    for (auto _ : state) {
        stream->rseek(0, kav::seek_begin);
        for (std::size_t at = 0; at < k_size; at += k_block) {
            benchmark::DoNotOptimize(stream->read(block.data(), k_block));
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_size));
}

void FileStreamRead_baseline(benchmark::State& state)
{
    std::FILE* file = std::fopen(data_file().c_str(), "rb");
    if (!file) {
        state.SkipWithError("cannot open the data file");
        return;
    }
    const Block block;
    for (auto _ : state) {
        std::fseek(file, 0, SEEK_SET);
        for (std::size_t at = 0; at < k_size; at += k_block) {
            benchmark::DoNotOptimize(std::fread(block.data(), 1, k_block, file));
            benchmark::ClobberMemory();
        }
    }
    std::fclose(file);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_size));
}

}

BENCHMARK(MemoryStreamRead_kavelin)->Name("MemoryStreamRead/kavelin");
BENCHMARK(MemoryStreamRead_baseline)->Name("MemoryStreamRead/baseline");
BENCHMARK(FileStreamRead_kavelin)->Name("FileStreamRead/kavelin");
BENCHMARK(FileStreamRead_baseline)->Name("FileStreamRead/baseline");
