// Loading a 20 MiB sound resource into an audio and video render object (the
// resource read into memory in chunks, then opened by zel's media player over
// the built-in DirectShow stream), against reading the same resource into
// memory through the resource manager.
#include "outside/plix/testing/recording_media_object.h"
#include "bench/bench_repository.h"
#include "platform/com/objbase.h"
#include "resmgr/kav_res.h"
#include "src/interfaces/res_interfaces.h"
#include "src/context.h"
#include "src/rm/mm_player.h"
#include "src/rtl/stream.h"
#include "src/zel/audio_driver.h"
#include "src/zel/mm_player.h"
#include "src/zel/plugins.h"
#include "src/zel/zel_context.h"

#include <benchmark/benchmark.h>
#include <minizip/zip.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t k_rate = 44100;
constexpr std::uint32_t k_data_bytes = 20u << 20;

void put32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}
void put16(std::string& out, std::uint16_t value)
{
    out.push_back(static_cast<char>(value));
    out.push_back(static_cast<char>(value >> 8));
}

/// A RIFF WAVE file of a stereo 16-bit tone with 20 MiB of samples.
std::string wave_file()
{
    std::string file = "RIFF";
    put32(file, 36 + k_data_bytes);
    file += "WAVEfmt ";
    put32(file, 16);
    put16(file, 1);
    put16(file, 2);
    put32(file, k_rate);
    put32(file, k_rate * 4);
    put16(file, 4);
    put16(file, 16);
    file += "data";
    put32(file, k_data_bytes);
    file.reserve(file.size() + k_data_bytes);
    for (std::uint32_t frame = 0; frame < k_data_bytes / 4; ++frame) {
        const auto sample = static_cast<std::int16_t>(8000.0 * std::sin(frame * 2.0 * M_PI * 440.0 / k_rate));
        put16(file, static_cast<std::uint16_t>(sample));
        put16(file, static_cast<std::uint16_t>(sample));
    }
    return file;
}

/// A repository holding the module bench:media with the sound, the resource
/// manager over it, the stream plug-ins and OpenAL on its null device.
class Repository {
public:
    Repository()
        : m_repository(bench::make_work_folder("kav-media-bench"))
    {
        setenv("ALSOFT_DRIVERS", "null", 0);
        const fs::path package = m_repository.folder() / "media.kav";
        bench::write_module_package(package, "media", [](zipFile zip) { bench::add_zip_entry(zip, "tone.wav", wave_file()); });
        m_repository.put(package, "media");

        kav::kavContext& context = kav::kavContext::instance();
        if (CreateResourceManager(&context) != 0 || !context.resource_manager)
            std::abort();
        context.resource_manager->set_module_base(L"kav-module://bench:media");
        if (CoInitialize(nullptr) != S_OK)
            std::abort();
        zel::load_stream_plugins(nullptr);
        std::shared_ptr<zel::AudioDriver> driver = zel::AudioDriver::create_driver(L"OpenAL");
        if (!driver || !driver->init(1, nullptr, 2, 44100, 16))
            std::abort();
    }
    ~Repository()
    {
        zel::zelContext::instance().audio_driver.reset();
        zel::unload_stream_plugins();
        CoUninitialize();
        DestroyResourceManager();
    }

private:
    bench::Repository m_repository;
};

Repository& repository()
{
    static Repository made;
    return made;
}

void MediaObjectLoad_kavelin(benchmark::State& state)
{
    repository();
    plix_test::TestSource source(L"tone.wav");
    plix_test::RecordingMediaObject media(0x11B);
    media.source_object = &source;
    rm::rmMMPlayer player(&media);
    player.disable_video(true);
    for (auto _ : state) {
        if (!player.load() || !player.get_player()->is_audio_present())
            std::abort();
    }
}

void MediaObjectLoad_baseline(benchmark::State& state)
{
    repository();
    res::resIResourceManager& manager = *kav::kavContext::instance().resource_manager;
    std::vector<char> memory;
    for (auto _ : state) {
        res::resIResource* resource = nullptr;
        if (manager.get_resource(L"tone.wav", &resource, 0) != S_OK)
            std::abort();
        std::shared_ptr<kav::Stream> stream = resource->get_shared_stream();
        memory.resize(stream->size());
        if (stream->read(memory.data(), memory.size()) != memory.size())
            std::abort();
        benchmark::DoNotOptimize(memory.data());
        resource->release();
    }
}

}

BENCHMARK(MediaObjectLoad_kavelin)->Name("MediaObjectLoad/kavelin")->Unit(benchmark::kMillisecond);
BENCHMARK(MediaObjectLoad_baseline)->Name("MediaObjectLoad/baseline")->Unit(benchmark::kMillisecond);
