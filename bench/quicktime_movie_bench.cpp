// A 2 s, 640 x 480 QuickTime movie (MPEG-4 video, MP3 sound) from memory in
// the QuickTime player that plays movies without QuickTime (zel's media player
// over the DirectShow stand-in), against FFmpeg reading the same bytes from
// memory and delivering what it decodes in the plainest way: each picture
// converted by libswscale to RGBA and uploaded by glTexSubImage2D into a
// texture of the movie's size on a plain GL context, the sound converted to
// 16-bit PCM and queued to a plain OpenAL source on the same null device the
// player's audio driver opened (one device mixes for both, as long as either
// plays).
//   QuickTimeMovieOpen     opening the movie until its first picture is in the
//                          texture, against FFmpeg opening the bytes and both
//                          decoders, making an OpenAL source, decoding the
//                          first picture, converting it and uploading it into
//                          the texture kept from the open before (both sides
//                          keep the texture of the last movie of that size).
//   QuickTimeMoviePlayback playing the open movie at its rate to its end (every
//                          picture into the texture, the sound to OpenAL's null
//                          device, the player updated at the render manager's
//                          25 frames a second), against FFmpeg playing it at its rate: the
//                          sound decoded half a second ahead of the pictures and
//                          queued to the source, each picture decoded, then
//                          converted and uploaded into the texture when the
//                          clock started with the sound reaches its time, and
//                          the sound played to its end. Both report the process's CPU time as
//                          their manual time, so the graph's streaming threads,
//                          the device's GL thread and OpenAL's mixer count as
//                          much as the caller's; time spent asleep waiting for
//                          the clock or the sound does not.
//   PackagedMoviePlayback  a 30 s 1280x720 H.264 movie with AAC sound, deflated
//                          in a module package, loaded by the QuickTime render
//                          object through the resource manager and played to
//                          its end as above, against FFmpeg reading the same
//                          movie from its file and playing it as the floor
//                          above: the process's CPU time per second of movie,
//                          the load included. Our side fails unless the CPU of
//                          its last 10 s is within 10 % of its first 10 s'.
#include "bench/bench_repository.h"
#include "bench/ffmpeg_memory.h"
#include "outside/plix/testing/recording_media_object.h"
#include "platform/win32/gl_context.h"
#include "platform/win32/windows.h"
#include "resmgr/kav_res.h"
#include "src/context.h"
#include "src/interfaces/res_interfaces.h"
#include "src/rm/quicktime.h"
#include "src/rtl/stream.h"
#include "src/zel/audio_driver.h"
#include "src/zel/controls/media_quicktime_player.h"
#include "src/zel/plugins.h"
#include "src/zel/render_device.h"
#include "src/zel/zel_api.h"
#include "src/zel/zel_context.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
#include <libswresample/swresample.h>
}

#include <AL/al.h>
#include <AL/alc.h>
#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>

#include <chrono>
#include <deque>
#include <ctime>
#include <thread>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fx = dshow::fixtures;

const bool headless = [] {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    return true;
}();

const std::vector<uint8_t>& movie()
{
    static const std::vector<uint8_t> bytes = [] {
        fx::VideoSpec video;
        video.width = 640;
        video.height = 480;
        video.frames = 50;
        fx::AudioSpec audio;
        audio.seconds = 2.0;
        return fixture_clip("mov", &video, &audio);
    }();
    return bytes;
}

LRESULT window_proc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    return DefWindowProcW(window, message, w, l);
}

/// The device of the run, let go by main before the process ends.
std::shared_ptr<zel::RenderDevice>& device_slot()
{
    static std::shared_ptr<zel::RenderDevice> made;
    return made;
}

/// zel's device on a window (its texture manager takes the pictures), and COM.
std::shared_ptr<zel::RenderDevice> device()
{
    std::shared_ptr<zel::RenderDevice>& made = device_slot();
    if (made)
        return made;
    made = [] {
        CoInitialize(nullptr);
        WNDCLASSEXW wc {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = window_proc;
        wc.lpszClassName = L"quicktimeBench";
        RegisterClassExW(&wc);
        HWND window = CreateWindowExW(0, wc.lpszClassName, L"movie", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr,
            nullptr, nullptr, nullptr);
        std::shared_ptr<zel::RenderDevice> device = ZEL_createDevice(L"Direct3D8", &zel::zelContext::instance());
        zel::DeviceMode mode {};
        mode.width = 640;
        mode.height = 480;
        mode.bits_per_pixel = 32;
        mode.frequency = 60;
        mode.windowed = 1;
        std::wcscpy(mode.driver, L"Direct3D8");
        mode.window = window;
        if (!window || !device || !device->init() || !device->set_display(window, mode))
            std::abort();
        // The stream plug-ins read the movie; OpenAL (its null device in the benchmarks) plays its sound.
        zel::load_stream_plugins(nullptr);
        std::shared_ptr<zel::AudioDriver> driver = zel::AudioDriver::create_driver(L"OpenAL");
        if (!driver || !driver->init(1, nullptr, 2, 44100, 16))
            std::abort();
        return device;
    }();
    return made;
}

/// The floors' plain GL context, let go by main before the process ends.
std::unique_ptr<win32::GLContext>& floor_context_slot()
{
    static std::unique_ptr<win32::GLContext> made;
    return made;
}

/// Makes the floors' GL context current on the calling thread; the OpenAL
/// context the player's driver made current (device() opens it) is the
/// floors' too.
void floor_outputs()
{
    device();
    std::unique_ptr<win32::GLContext>& context = floor_context_slot();
    if (!context)
        context = win32::create_offscreen_gl_context(640, 480);
    if (!context || !context->make_current() || !alcGetCurrentContext())
        std::abort();
}

double process_seconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::shared_ptr<kav::Stream> movie_stream()
{
    const std::vector<uint8_t>& bytes = movie();
    std::shared_ptr<kav::Stream> stream = kav::create_memory_stream(0);
    stream->write(bytes.data(), bytes.size());
    stream->rseek(0, kav::seek_begin);
    return stream;
}

void QuickTimeMovieOpen_kavelin(benchmark::State& state)
{
    device();
    // The movie's stream is filled before the timing starts and read from its
    // start by each open, as the floor reads the same bytes in memory each time.
    const std::shared_ptr<kav::Stream> stream = movie_stream();
    for (auto _ : state) {
        stream->rseek(0, kav::seek_begin);
        zel::MediaQuickTimePlayer player;
        if (!player.open_movie(stream))
            std::abort();
        // The first picture is cued into the texture when the movie opens.
        std::shared_ptr<zel::Facet> picture = player.media_player().get_facet(0);
        for (int i = 0; i < 1000 && !(picture && picture->get_texture()); ++i) {
            player.update(0);
            picture = player.media_player().get_facet(0);
        }
        if (!picture || !picture->get_texture())
            std::abort();
        benchmark::DoNotOptimize(picture->get_texture().get());
        player.close_movie();
    }
}

AVCodecContext* open_decoder(AVFormatContext* format, int stream)
{
    const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    if (!decoder || avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar) < 0
        || avcodec_open2(decoder, codec, nullptr) < 0)
        std::abort();
    return decoder;
}

/// Converts the decoded picture to RGBA rows of its width into picture.
void to_rgba(SwsContext*& scaler, const AVFrame* decoded, std::vector<uint8_t>& picture)
{
    picture.resize(static_cast<size_t>(decoded->width) * decoded->height * 4);
    scaler = sws_getCachedContext(scaler, decoded->width, decoded->height, static_cast<AVPixelFormat>(decoded->format),
        decoded->width, decoded->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    uint8_t* target[4] = { picture.data() };
    const int strides[4] = { decoded->width * 4 };
    sws_scale(scaler, decoded->data, decoded->linesize, 0, decoded->height, target, strides);
}

void QuickTimeMovieOpen_baseline(benchmark::State& state)
{
    floor_outputs();
    const std::vector<uint8_t>& bytes = movie();
    // A program that shows one movie after another keeps its picture buffer:
    // made anew for each open, its pages would fault in again whenever the
    // heap's top has been given back, which depends on what ran before. It
    // keeps its texture too, for the next movie of the same size, as the
    // player's texture manager keeps its frame texture.
    std::vector<uint8_t> picture;
    GLuint texture = 0;
    int texture_width = 0, texture_height = 0;
    for (auto _ : state) {
        const MemoryInput input(bytes);
        AVFormatContext* format = input.format();
        const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (video < 0 || audio < 0)
            std::abort();
        AVCodecContext* decoder = open_decoder(format, video);
        AVCodecContext* sound = open_decoder(format, audio);
        ALuint source = 0;
        alGenSources(1, &source);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        SwsContext* scaler = nullptr;
        bool shown = false;
        while (!shown && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == video && avcodec_send_packet(decoder, packet) >= 0
                && avcodec_receive_frame(decoder, frame) >= 0) {
                to_rgba(scaler, frame, picture);
                if (texture && (texture_width != frame->width || texture_height != frame->height)) {
                    glDeleteTextures(1, &texture);
                    texture = 0;
                }
                if (!texture) {
                    glGenTextures(1, &texture);
                    glBindTexture(GL_TEXTURE_2D, texture);
                    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, frame->width, frame->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                        nullptr);
                    texture_width = frame->width;
                    texture_height = frame->height;
                }
                glBindTexture(GL_TEXTURE_2D, texture);
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame->width, frame->height, GL_RGBA, GL_UNSIGNED_BYTE,
                    picture.data());
                shown = true;
            }
            av_packet_unref(packet);
        }
        if (!shown || glGetError() != GL_NO_ERROR || alGetError() != AL_NO_ERROR)
            std::abort();
        alDeleteSources(1, &source);
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&sound);
        avcodec_free_context(&decoder);
    }
    glDeleteTextures(1, &texture);
    floor_context_slot()->release_current();
}

/// The render manager's frame rate unless a program sets another: the rate a
/// player's page, and the movie on it, is updated at.
constexpr long render_rate = 25;

void QuickTimeMoviePlayback_kavelin(benchmark::State& state)
{
    device();
    for (auto _ : state) {
        zel::MediaQuickTimePlayer player;
        if (!player.open_movie(movie_stream()))
            std::abort();
        const double start = process_seconds();
        player.play();
        // The render manager's updates, a pass at each of its frames' deadlines
        // at its own rate, until the player has paused itself at the end (a
        // movie that does not loop).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto frame = std::chrono::steady_clock::now();
        while (!player.paused() && frame < deadline) {
            frame += std::chrono::nanoseconds(1'000'000'000 / render_rate);
            std::this_thread::sleep_until(frame);
            player.update(0);
        }
        const double spent = process_seconds() - start;
        std::shared_ptr<zel::Facet> picture = player.media_player().get_facet(0);
        if (!player.paused() || !picture || !picture->get_texture()) {
            state.SkipWithError("the movie did not play to its end");
            break;
        }
        state.SetIterationTime(spent);
        player.close_movie();
    }
}

/// How far ahead of the picture on show the floor has its sound queued, in
/// seconds, so that the source never runs dry while a picture waits for its time.
constexpr double sound_lead = 0.5;

/// Decodes every packet of the stream's decoder into frames and hands each to take.
template <class Take>
void decode(AVCodecContext* decoder, AVPacket* packet, AVFrame* frame, Take take)
{
    if (avcodec_send_packet(decoder, packet) < 0)
        return;
    while (avcodec_receive_frame(decoder, frame) >= 0)
        take(frame);
}

/// Plays the movie FFmpeg opened the plainest way at its rate: the sound
/// decoded half a second ahead of the pictures and queued to a plain OpenAL
/// source, each picture decoded, then converted by libswscale and uploaded by
/// glTexSubImage2D into a texture of its size when the clock started with the
/// sound reaches its time, and the sound played to its end. The process's CPU
/// seconds from the start; with marks (seconds of movie, rising), the CPU
/// seconds spent when the first picture at or past each was shown go to spent_at.
double floor_playback(AVFormatContext* format, const std::vector<double>& marks = {},
    std::vector<double>* spent_at = nullptr)
{
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (video < 0 || audio < 0)
        std::abort();
    AVCodecContext* pictures = open_decoder(format, video);
    AVCodecContext* sound = open_decoder(format, audio);
    const double picture_unit = av_q2d(format->streams[video]->time_base);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, pictures->width, pictures->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    ALuint source = 0;
    alGenSources(1, &source);
    std::vector<ALuint> buffers;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    int channels = 0;
    std::vector<uint8_t> picture;
    std::vector<uint8_t> pcm;
    // The pictures' packets read ahead while the sound is queued ahead of them.
    std::deque<AVPacket*> waiting;
    double sound_queued = 0;
    // The clock the pictures are shown by, started when the sound starts.
    std::chrono::steady_clock::time_point started;
    bool sounding = false;
    int shown = 0;
    const double start = process_seconds();
    std::size_t mark = 0;
    const auto show = [&](AVFrame* decoded) {
        const double time = decoded->best_effort_timestamp != AV_NOPTS_VALUE
            ? static_cast<double>(decoded->best_effort_timestamp) * picture_unit
            : -1;
        if (sounding && time >= 0)
            std::this_thread::sleep_until(started
                + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(time)));
        to_rgba(scaler, decoded, picture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, decoded->width, decoded->height, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
        ++shown;
        for (; spent_at && mark < marks.size() && time >= marks[mark]; ++mark)
            spent_at->push_back(process_seconds() - start);
    };
    const auto hear = [&](AVFrame* decoded) {
        if (!resampler) {
            channels = std::min(decoded->ch_layout.nb_channels, 2);
            AVChannelLayout out_layout;
            av_channel_layout_default(&out_layout, channels);
            if (swr_alloc_set_opts2(&resampler, &out_layout, AV_SAMPLE_FMT_S16, decoded->sample_rate, &decoded->ch_layout,
                    static_cast<AVSampleFormat>(decoded->format), decoded->sample_rate, 0, nullptr) < 0
                || swr_init(resampler) < 0)
                std::abort();
        }
        const int capacity = swr_get_out_samples(resampler, decoded->nb_samples);
        pcm.resize(static_cast<size_t>(capacity) * channels * 2);
        uint8_t* out[1] = { pcm.data() };
        const int converted = swr_convert(resampler, out, capacity, const_cast<const uint8_t**>(decoded->extended_data), decoded->nb_samples);
        if (converted <= 0)
            return;
        ALuint buffer = 0;
        alGenBuffers(1, &buffer);
        alBufferData(buffer, channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, pcm.data(), converted * channels * 2,
            decoded->sample_rate);
        alSourceQueueBuffers(source, 1, &buffer);
        buffers.push_back(buffer);
        sound_queued += static_cast<double>(converted) / decoded->sample_rate;
        ALint playing = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &playing);
        if (playing != AL_PLAYING) {
            alSourcePlay(source);
            if (!sounding)
                started = std::chrono::steady_clock::now();
            sounding = true;
        }
    };
    // Shows the waiting pictures the sound is queued past by the lead.
    const auto show_waiting = [&](double lead) {
        while (!waiting.empty()
            && (lead < 0 || static_cast<double>(waiting.front()->pts) * picture_unit + lead <= sound_queued)) {
            decode(pictures, waiting.front(), frame, show);
            av_packet_free(&waiting.front());
            waiting.pop_front();
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == video) {
            waiting.push_back(av_packet_clone(packet));
        } else if (packet->stream_index == audio) {
            decode(sound, packet, frame, hear);
            show_waiting(sound_lead);
        }
        av_packet_unref(packet);
    }
    decode(sound, nullptr, frame, hear);
    show_waiting(-1);
    decode(pictures, nullptr, frame, show);
    // The sound plays to its end at its rate.
    for (ALint playing = AL_PLAYING; playing == AL_PLAYING;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        alGetSourcei(source, AL_SOURCE_STATE, &playing);
    }
    const double spent = process_seconds() - start;
    if (shown == 0 || buffers.empty() || glGetError() != GL_NO_ERROR || alGetError() != AL_NO_ERROR)
        std::abort();
    alDeleteSources(1, &source);
    alDeleteBuffers(static_cast<ALsizei>(buffers.size()), buffers.data());
    glDeleteTextures(1, &texture);
    sws_freeContext(scaler);
    swr_free(&resampler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&pictures);
    avcodec_free_context(&sound);
    return spent;
}

void QuickTimeMoviePlayback_baseline(benchmark::State& state)
{
    floor_outputs();
    const std::vector<uint8_t>& bytes = movie();
    for (auto _ : state) {
        const MemoryInput input(bytes);
        state.SetIterationTime(floor_playback(input.format()));
    }
    floor_context_slot()->release_current();
}

/// The packaged movie: 30 s of 1280x720 H.264 with AAC sound (made at build
/// time), seconds long.
constexpr double packaged_seconds = 30;

/// How much more of the CPU the last 10 s of the movie may take than the first.
constexpr double drift_allowed = 0.10;

/// A repository holding the module bench:movie, a package whose entry
/// movie.mp4 is the packaged movie deflated, and the resource manager over it.
class MovieModule {
public:
    MovieModule()
        : m_repository(bench::make_work_folder("kav-packaged-movie-bench"))
    {
        const std::vector<uint8_t> bytes = dshow::fixtures::read_file(PACKAGED_MOVIE);
        if (bytes.empty())
            std::abort();
        const bench::fs::path package = m_repository.folder() / "movie.kav";
        bench::write_module_package(package, "movie", [&](zipFile zip) {
            bench::add_zip_entry(zip, "movie.mp4", std::string(bytes.begin(), bytes.end()));
        });
        m_repository.put(package, "movie");
        kav::kavContext& context = kav::kavContext::instance();
        if (CreateResourceManager(&context) != 0 || !context.resource_manager)
            std::abort();
        context.resource_manager->set_module_base(L"kav-module://bench:movie");
    }
    ~MovieModule() { DestroyResourceManager(); }

private:
    bench::Repository m_repository;
};

MovieModule& movie_module()
{
    static MovieModule made;
    return made;
}

/// Whether the CPU of the last 10 s (spent_at: the CPU seconds spent at 10, 20
/// and 30 s) is within the allowance of the first 10 s'; the state gets both.
bool steady(benchmark::State& state, const std::vector<double>& spent_at)
{
    if (spent_at.size() != 3)
        return false;
    const double first = spent_at[0];
    const double last = spent_at[2] - spent_at[1];
    state.counters["first_10s_cpu"] = first;
    state.counters["last_10s_cpu"] = last;
    return first > 0 && last <= first * (1 + drift_allowed);
}

void PackagedMoviePlayback_kavelin(benchmark::State& state)
{
    device();
    movie_module();
    for (auto _ : state) {
        plix_test::TestSource source(L"movie.mp4");
        plix_test::TestPlacement placement;
        plix_test::TestPlayback playback;
        plix_test::RecordingMediaObject media(rm::media_quicktime);
        media.source_object = &source;
        media.placement_object = &placement;
        media.playback_object = &playback;
        rm::rmQuickTime object(&media);
        const double start = process_seconds();
        if (!object.load())
            std::abort();
        auto* player = dynamic_cast<zel::MediaQuickTimePlayer*>(object.player().get());
        if (!player)
            std::abort();
        playback.is_playing = true;
        object.on_play_state_change();
        // The render manager's updates at its rate until the player has
        // paused itself at the end; the CPU spent at each 10 s of the movie.
        const auto begin = std::chrono::steady_clock::now();
        const auto deadline = begin + std::chrono::duration<double>(packaged_seconds + 10);
        std::vector<double> spent_at;
        auto frame = begin;
        while (!player->paused() && frame < deadline) {
            frame += std::chrono::nanoseconds(1'000'000'000 / render_rate);
            std::this_thread::sleep_until(frame);
            player->update(0);
            const double played = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            if (spent_at.size() < 2 && played >= 10.0 * static_cast<double>(spent_at.size() + 1))
                spent_at.push_back(process_seconds() - start);
        }
        const double spent = process_seconds() - start;
        spent_at.push_back(spent);
        if (!player->paused()) {
            state.SkipWithError("the movie did not play to its end");
            break;
        }
        if (!steady(state, spent_at)) {
            const std::string error = "the last 10 s of the movie took more than 10 % more CPU than the first: "
                + std::to_string(spent_at[2] - spent_at[1]) + " s against " + std::to_string(spent_at[0]) + " s";
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(spent / packaged_seconds);
    }
}

void PackagedMoviePlayback_baseline(benchmark::State& state)
{
    floor_outputs();
    for (auto _ : state) {
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, PACKAGED_MOVIE, nullptr, nullptr) < 0
            || avformat_find_stream_info(format, nullptr) < 0)
            std::abort();
        std::vector<double> spent_at;
        const double spent = floor_playback(format, { 10.0, 20.0 }, &spent_at);
        spent_at.push_back(spent);
        avformat_close_input(&format);
        steady(state, spent_at);
        state.SetIterationTime(spent / packaged_seconds);
    }
    floor_context_slot()->release_current();
}

}

BENCHMARK(QuickTimeMovieOpen_kavelin)->Name("QuickTimeMovieOpen/kavelin")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(QuickTimeMovieOpen_baseline)->Name("QuickTimeMovieOpen/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(QuickTimeMoviePlayback_kavelin)->Name("QuickTimeMoviePlayback/kavelin")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(QuickTimeMoviePlayback_baseline)->Name("QuickTimeMoviePlayback/baseline")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(PackagedMoviePlayback_kavelin)->Name("PackagedMoviePlayback/kavelin")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(PackagedMoviePlayback_baseline)->Name("PackagedMoviePlayback/baseline")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The device, the floors' GL context and zel's context go before the exit
// handlers run: the GL library's handlers end the threads that the device's
// last uploads need.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    device_slot().reset();
    floor_context_slot().reset();
    zel::zelContext::uninit();
    return 0;
}
