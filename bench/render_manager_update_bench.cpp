// One frame of the render manager: its Update with 2,000 image render objects
// and 100 playing animations in its entries list (the scene manager's time
// slice, the walk that steps the animations and tells their media of new
// frames, then zel's update), against zel's own Update over the same pictures
// and animations decoded and registered with zel directly. Each frame moves
// every animation on by one or two frames, whose pixels its decoder fills. No
// render device: the facets upload no textures, on both sides.
#include "bench/bench_repository.h"
#include "src/interfaces/plix_media_object.h"
#include "src/interfaces/plix_scene_manager.h"
#include "outside/plix/testing/quiet_scene_manager.h"
#include "resmgr/kav_res.h"
#include "src/interfaces/res_interfaces.h"
#include "src/context.h"
#include "src/rm/animation.h"
#include "src/rm/image.h"
#include "src/rm/render_manager.h"
#include "src/rtl/stream.h"
#include "src/zel/facet.h"
#include "src/zel/il/bitmap_image.h"
#include "src/zel/il/bitmap_image_decoder.h"
#include "src/zel/il/image_decoder.h"
#include "src/zel/il/image_decoder_factory.h"
#include "src/zel/layer.h"
#include "src/zel/plugins.h"
#include "src/zel/render_mng.h"

#include <benchmark/benchmark.h>
#include <minizip/zip.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A page the render manager's media budget holds (each picture or animation
// counted at its object, texture and frames: some 340 MiB of the 384 MiB);
// past the budget the manager leaves media unloaded.
constexpr int k_pictures = 800;
constexpr int k_animations = 50;
constexpr int k_picture_side = 16;
constexpr int k_animation_side = 48;
constexpr std::uint16_t k_frames = 50;
constexpr std::uint32_t k_frame_delay = 10'000;
constexpr std::uint64_t k_frame_time = 16'667;

/// "BANI", frame count (16 bits), delay in microseconds (32 bits), width and
/// height (a byte each): frame n is grey n.
class FramesDecoder : public zel::BitmapImageDecoder {
public:
    zel::decoder_param init(std::shared_ptr<kav::Stream> stream, const zel::decoder_param*) override
    {
        std::uint8_t header[12];
        if (stream->read(header, 12) != 12 || std::memcmp(header, "BANI", 4) != 0)
            throw std::logic_error("not a bench animation");
        const long frames = header[4] | header[5] << 8;
        const long delay = header[6] | header[7] << 8 | header[8] << 16 | static_cast<long>(header[9]) << 24;
        m_param = { zel::bimage_a8r8g8b8, header[10], header[11], frames, delay };
        return m_param;
    }
    std::shared_ptr<zel::Image> decode_frame() override { return get_image(); }
    bool seek_next_frame(void* pixels, long pitch, long) override
    {
        if (m_index + 1 >= m_param.frames)
            return false;
        ++m_index;
        fill(pixels, pitch);
        return true;
    }
    bool seek_frame(int frame, void* pixels, long pitch, long) override
    {
        m_index = m_param.frames ? frame % m_param.frames : 0;
        fill(pixels, pitch);
        return true;
    }
    bool seek_time(std::uint64_t time, void* pixels, long pitch, long type) override
    {
        return seek_frame(m_param.delay ? static_cast<int>(time / static_cast<std::uint64_t>(m_param.delay)) : 0,
            pixels, pitch, type);
    }
    long get_current_frame() override { return m_index; }

private:
    void fill(void* pixels, long pitch)
    {
        if (pixels && pitch > 0)
            std::memset(pixels, static_cast<int>(m_index & 0xFF), static_cast<std::size_t>(pitch) * m_param.height);
    }

    long m_index = 0;
};

class FramesFactory : public zel::ImageDecoderFactory {
public:
    std::shared_ptr<zel::ImageDecoder> get_decoder(std::shared_ptr<kav::Stream> stream,
        const zel::decoder_param* request) override
    {
        std::shared_ptr<zel::ImageDecoder> decoder(new FramesDecoder);
        decoder->init(std::move(stream), request);
        return decoder;
    }
    bool is_support(std::shared_ptr<kav::Stream> stream) override
    {
        std::uint8_t head[4];
        const std::uint64_t got = stream->read(head, 4);
        if (got > 0)
            stream->rseek(-static_cast<std::int64_t>(got), kav::seek_current);
        return got == 4 && std::memcmp(head, "BANI", 4) == 0;
    }
};

FramesFactory g_frames;

std::string animation_file()
{
    std::string file = "BANI";
    file += static_cast<char>(k_frames & 0xFF);
    file += static_cast<char>(k_frames >> 8);
    for (int shift = 0; shift < 32; shift += 8)
        file += static_cast<char>((k_frame_delay >> shift) & 0xFF);
    file += static_cast<char>(k_animation_side);
    file += static_cast<char>(k_animation_side);
    return file;
}

std::string png_picture(int seed)
{
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(k_picture_side) * k_picture_side * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(seed));
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = k_picture_side;
    image.height = k_picture_side;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr))
        std::abort();
    std::string file(size, '\0');
    if (!png_image_write_to_memory(&image, file.data(), &size, 0, rgb.data(), 0, nullptr))
        std::abort();
    file.resize(size);
    return file;
}

std::wstring picture_name(int index)
{
    wchar_t name[32];
    std::swprintf(name, 32, L"p/%04d.png", index);
    return name;
}

std::wstring animation_name(int index)
{
    wchar_t name[32];
    std::swprintf(name, 32, L"a/%03d.bani", index);
    return name;
}

std::string narrow(const std::wstring& name)
{
    return std::string(name.begin(), name.end());
}

/// The repository holding bench:frames, the resource manager over it, and the
/// bench's animation decoder ahead of the plug-ins.
class Repository {
public:
    Repository()
        : m_repository(bench::make_work_folder("kav-rm-update-bench"))
    {
        const fs::path package = m_repository.folder() / "frames.kav";
        bench::write_module_package(package, "frames", [](zipFile zip) {
            for (int i = 0; i < k_pictures; ++i)
                bench::add_zip_entry(zip, narrow(picture_name(i)), png_picture(i));
            for (int i = 0; i < k_animations; ++i)
                bench::add_zip_entry(zip, narrow(animation_name(i)), animation_file());
        });
        m_repository.put(package, "frames");
        kav::kavContext& context = kav::kavContext::instance();
        if (CreateResourceManager(&context) != 0 || !context.resource_manager)
            std::abort();
        context.resource_manager->set_module_base(L"kav-module://bench:frames");
        zel::imagedecoder_plugins().insert(zel::imagedecoder_plugins().begin(),
            zel::imagedecoder_plugin { {}, &g_frames, "bench animations" });
    }
    ~Repository() { DestroyResourceManager(); }

    /// The resource's stream, kept open by the resource the caller releases.
    std::shared_ptr<kav::Stream> open(const std::wstring& name, res::resIResource*& resource)
    {
        if (kav::kavContext::instance().resource_manager->get_resource(name.c_str(), &resource, 0) != S_OK)
            std::abort();
        return resource->get_shared_stream();
    }

private:
    bench::Repository m_repository;
};

Repository& repository()
{
    static Repository made;
    return made;
}

/// A scene manager with no scene of its own: the frame's time slice is empty.
class EmptySlice final : public plix_test::QuietSceneManager {
public:
    void update(std::uint64_t, int* out) override { *out = -1; }
};

class Source final : public plix::plixISource {
public:
    explicit Source(std::wstring name) : m_name(std::move(name)) { }
    ~Source() = default;
    const wchar_t* name() override { return m_name.c_str(); }
    void set_loaded(bool) override { }

private:
    std::wstring m_name;
};

class Placement final : public plix::plixIPlacement {
public:
    ~Placement() = default;
    void top_left(long* x, long* y) override { *x = *y = 0; }
    void set_size(long w, long h) override
    {
        m_width = w;
        m_height = h;
    }
    void size(long* w, long* h) override
    {
        *w = m_width;
        *h = m_height;
    }
    long depth() override { return 1; }
    bool visible() override { return true; }
    double opacity() override { return 1.0; }

private:
    long m_width = 0;
    long m_height = 0;
};

/// Playing and looping; what the render object reports is kept in place.
class Playback final : public plix::plixIPlayback {
public:
    ~Playback() = default;
    bool playing() override { return true; }
    void set_frame_rate(long) override { }
    void set_current_frame(long frame) override { current = frame; }
    long requested_frame() override { return 0; }
    void set_frame_count(long) override { }
    void set_time(long) override { }
    unsigned long requested_time() override { return 0; }
    void set_duration(long) override { }
    bool loop() override { return true; }
    long frame_changed() override { return ++changes; }
    void last_frame_reached() override { }
    void rewind() override { }
    void play() override { }
    void stop() override { }

    long current = 0;
    long changes = 0;
};

/// A media object with a source, a placement and, for animations, a playback.
class Media final : public plix::plixIMediaObject {
public:
    Media(std::uint16_t media_type, const std::wstring& name) : m_source(name) { type = media_type; }
    ~Media() = default;

    plix::plixIMediaObject* parent() override { return nullptr; }
    void reserved1() override { }
    void reserved2() override { }
    void children(std::vector<plix::plixIMediaObject*>& out) override { out.clear(); }
    void reserved4() override { }
    plix::plixIMediaObject** children_array() override { return nullptr; }
    void release_children(plix::plixIMediaObject**) override { }
    int value_property(const char*) override { return 0; }
    int int_property(const char*) override { return 0; }
    double double_property(const char*) override { return 0.0; }
    const wchar_t* text_property(const char*) override { return nullptr; }
    plix::plixIMediaObject* object_property(const char*) override { return nullptr; }
    void set_value_property(const char*, int) override { }
    void set_text_property(const char*, const wchar_t*) override { }
    void set_double_property(const char*, double) override { }
    void set_object_property(const char*, plix::plixIMediaObject*) override { }
    void* listener_value(int) override { return nullptr; }
    plix::plixISource* source() override { return &m_source; }
    plix::plixIPlacement* placement() override { return &m_placement; }
    bool speakable() override { return false; }
    plix::plixIPlayback* playback() override { return type == rm::media_animation ? &m_playback : nullptr; }
    plix::plixIFocusSink* focus_sink() override { return nullptr; }
    plix::plixIButton* button() override { return nullptr; }
    plix::plixI3DProperties* properties_3d() override { return nullptr; }
    plix::plixIText* text() override { return nullptr; }
    plix::plixIEdit* edit() override { return nullptr; }
    plix::plixICamera* camera() override { return nullptr; }
    plix::plixIViewport* viewport() override { return nullptr; }
    plix::plixICharacter* character() override { return nullptr; }
    void reserved29() override { }
    plix::plixITimeline* timeline() override { return nullptr; }
    plix::plixIScriptSink* script_sink() override { return nullptr; }
    plix::plixIBrowserEventSink* browser_event_sink() override { return nullptr; }
    plix::plixIChannel* plugin_channel() override { return nullptr; }
    plix::plixISpeechEnd* speech_end() override { return nullptr; }
    plix::plixIIdleMotion* idle_motion() override { return nullptr; }
    void reserved36() override { }
    void reserved37() override { }
    void reserved38() override { }
    void reserved39() override { }
    void reserved40() override { }
    void reserved41() override { }
    void* object_by_key(int) override { return nullptr; }
    const void* named_value(const char*) override { return nullptr; }

    Playback& playing() { return m_playback; }

private:
    Source m_source;
    Placement m_placement;
    Playback m_playback;
};

/// zel's manager as it stands, with no mode to change.
class PlainRenderMng final : public zel::RenderMng {
public:
    PlainRenderMng() : RenderMng(std::wstring()) { }
    bool change_mode(const zel::DeviceMode&) override { return false; }
};

void RenderManagerUpdate_kavelin(benchmark::State& state)
{
    repository();
    EmptySlice scene;
    kav::kavContext& context = kav::kavContext::instance();
    context.scene_manager = &scene;
    auto manager = std::make_shared<rm::rmRenderManager>(&context);
    std::vector<std::unique_ptr<Media>> media;
    for (int i = 0; i < k_pictures; ++i)
        media.push_back(std::make_unique<Media>(rm::media_image, picture_name(i)));
    for (int i = 0; i < k_animations; ++i)
        media.push_back(std::make_unique<Media>(rm::media_animation, animation_name(i)));
    for (auto& one : media) {
        if (manager->create_render_object(one.get()) != S_OK || !one->render_object->get_loadable()->load())
            std::abort();
        if (one->type == rm::media_animation)
            one->render_object->get_playable()->on_play_state_change();
    }
    std::uint64_t now = 1;
    for (auto _ : state) {
        now += k_frame_time;
        manager->Update(now);
    }
    if (media.back()->playing().changes == 0)
        std::abort();
    for (auto& one : media)
        manager->destroy_render_object(one.get());
    context.scene_manager = nullptr;
}

void RenderManagerUpdate_baseline(benchmark::State& state)
{
    Repository& frames = repository();
    auto manager = std::make_shared<PlainRenderMng>();
    std::shared_ptr<zel::Layer> layer = manager->get_layer(1, true);
    using held_resource = std::shared_ptr<res::resIResource>;
    struct Shown {
        std::shared_ptr<zel::Facet> facet;
        std::shared_ptr<zel::BitmapImage> picture;
        std::shared_ptr<kav::Stream> stream;
        held_resource resource;
    };
    std::vector<Shown> shown;
    const auto open = [&](const std::wstring& name) {
        res::resIResource* found = nullptr;
        std::shared_ptr<kav::Stream> stream = frames.open(name, found);
        held_resource resource(found, [](res::resIResource* r) { r->release(); });
        std::shared_ptr<zel::ImageDecoder> decoder = zel::ImageDecoder::create(stream, nullptr);
        if (!decoder)
            std::abort();
        return std::tuple { decoder, stream, resource };
    };
    for (int i = 0; i < k_pictures; ++i) {
        auto [decoder, stream, resource] = open(picture_name(i));
        auto picture = std::dynamic_pointer_cast<zel::BitmapImage>(decoder->decode_frame());
        if (!picture)
            std::abort();
        auto facet = std::make_shared<zel::Facet>();
        facet->put_image(picture, true);
        layer->put_facet(facet);
        shown.push_back({ facet, picture, nullptr, nullptr });
    }
    for (int i = 0; i < k_animations; ++i) {
        auto [decoder, stream, resource] = open(animation_name(i));
        auto frames_image = std::dynamic_pointer_cast<zel::BitmapImage>(decoder->get_image());
        if (!frames_image)
            std::abort();
        frames_image->bind(decoder);
        frames_image->loop(true);
        auto facet = std::make_shared<zel::Facet>();
        facet->put_image(frames_image, true);
        frames_image->attach(facet);
        layer->put_facet(facet);
        frames_image->play();
        shown.push_back({ facet, frames_image, stream, resource });
    }
    std::uint64_t now = 1;
    for (auto _ : state) {
        now += k_frame_time;
        manager->Update(now);
    }
    if (shown.back().picture->current_frame() == 0 && state.iterations() > 2)
        std::abort();
    for (auto& one : shown)
        if (one.stream)
            one.picture->attach(std::shared_ptr<zel::Facet>());
}

}

BENCHMARK(RenderManagerUpdate_kavelin)->Name("RenderManagerUpdate/kavelin")->Unit(benchmark::kMicrosecond);
BENCHMARK(RenderManagerUpdate_baseline)->Name("RenderManagerUpdate/baseline")->Unit(benchmark::kMicrosecond);
