// Decoding every frame and sample of a 10 s, 640 x 480 AVI (MPEG-4 video,
// MP3 audio) through the DirectShow graph without a clock, against FFmpeg
// demuxing, decoding and converting the same clip directly (swscale to BGR24,
// swresample to 16-bit).
#include "platform/dshow/av_filters.h"
#include "platform/dshow/filters.h"
#include "platform/dshow/mtype.h"
#include "platform/dshow/tests/media_fixtures.h"
#include "bench/ffmpeg_memory.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace {

namespace fx = dshow::fixtures;

// Made once and shared by both sides. The two cases call it before their timed loops, so that
// encoding the clip is not measured. 250 frames over 10 seconds make 25 per second, and the number
// 250 is checked again in both cases.
const std::vector<uint8_t>& clip()
{
    static const std::vector<uint8_t> bytes = [] {
        fx::VideoSpec video;
        video.width = 640;
        video.height = 480;
        video.frames = 250;
        fx::AudioSpec audio;
        audio.seconds = 10.0;
        return fixture_clip("avi", &video, &audio);
    }();
    return bytes;
}

/// Counts what a grabber hands over and reads one byte of each buffer.
class Counter final : public ISampleGrabberCB {
public:
    // Answers each request with the same object. The counts below are constant because a Counter
    // lives on the stack of the benchmark and must not be deleted by a Release; it has to outlive
    // the graph that calls it.
    HRESULT QueryInterface(REFIID, void** object) override
    {
        *object = this;
        return S_OK;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT SampleCB(double, IMediaSample*) override { return S_OK; }
    // Touches the middle byte, so the buffer is really read at little cost. An RGB24 picture of
    // 640 x 480 has 921,600 bytes, which makes it byte 460,800. An empty buffer is counted but not
    // read.
    HRESULT BufferCB(double, BYTE* buffer, LONG length) override
    {
        if (length > 0)
            m_sum += buffer[length / 2];
        m_count += 1;
        return S_OK;
    }
    // Atomic because the callbacks may run on streaming threads, apart from the thread that reads
    // the totals.
    std::atomic<int64_t> m_count { 0 };
    std::atomic<int64_t> m_sum { 0 };
};

// Gives a null pointer if the filter has no pin of that name. Used as a temporary in a call, the
// returned pointer holds its reference until that call is done.
com::ComPtr<IPin> pin_of(IBaseFilter* filter, const wchar_t* name)
{
    com::ComPtr<IPin> pin;
    filter->FindPin(name, pin.put());
    return pin;
}

com::ComPtr<IBaseFilter> made(REFCLSID clsid)
{
    com::ComPtr<IBaseFilter> filter;
    CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IBaseFilter, filter.put_void());
    return filter;
}

// Builds a new graph, runs the clip through it and returns the number of pictures delivered. The
// graph's pointers are released on return, before the caller's counters go away.
int64_t play_through_graph(Counter& pictures, Counter& sound)
{
    com::ComPtr<IFilterGraph2> graph;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IFilterGraph2, graph.put_void());
    auto source = fx::memory_source(clip(), MEDIASUBTYPE_Avi);
    auto splitter = made(CLSID_AviSplitter);
    auto video_grabber = made(CLSID_SampleGrabber), audio_grabber = made(CLSID_SampleGrabber);
    auto video_renderer = made(CLSID_NullRenderer), audio_renderer = made(CLSID_NullRenderer);
    CMediaType video_type, audio_type;
    video_type.SetType(&MEDIATYPE_Video);
    video_type.SetSubtype(&MEDIASUBTYPE_RGB24);
    audio_type.SetType(&MEDIATYPE_Audio);
    audio_type.SetSubtype(&MEDIASUBTYPE_PCM);
    // The accepted types must be set before the pins are connected, since they decide which
    // decoders and converters the graph has to put in front of the grabbers.
    video_grabber.query<ISampleGrabber>(IID_ISampleGrabber)->SetMediaType(&video_type);
    audio_grabber.query<ISampleGrabber>(IID_ISampleGrabber)->SetMediaType(&audio_type);
    // The 1 selects BufferCB; with 0 the grabber would call SampleCB, which counts nothing.
    video_grabber.query<ISampleGrabber>(IID_ISampleGrabber)->SetCallback(&pictures, 1);
    audio_grabber.query<ISampleGrabber>(IID_ISampleGrabber)->SetCallback(&sound, 1);
    graph->AddFilter(source.get(), L"Source");
    graph->AddFilter(splitter.get(), L"Splitter");
    graph->AddFilter(video_grabber.get(), L"Video Grabber");
    graph->AddFilter(audio_grabber.get(), L"Audio Grabber");
    // Source and splitter are joined directly, with no filter in between. Connect may insert
    // filters, and that is how the decoders enter the graph.
    if (FAILED(graph->ConnectDirect(pin_of(source.get(), L"Output").get(), pin_of(splitter.get(), L"Input").get(), nullptr))
        || FAILED(graph->Connect(pin_of(splitter.get(), L"Video").get(), pin_of(video_grabber.get(), L"In").get()))
        || FAILED(graph->Connect(pin_of(splitter.get(), L"Audio").get(), pin_of(audio_grabber.get(), L"In").get())))
        std::abort();
    // Each null renderer is added just before its grabber's output is rendered, so RenderEx finds
    // it in the graph and the audio renderer is not yet there as a candidate for video. The loop
    // below polls these two objects, so they must be the ones connected.
    graph->AddFilter(video_renderer.get(), L"Null Render 1");
    graph->RenderEx(pin_of(video_grabber.get(), L"Out").get(), 0, nullptr);
    graph->AddFilter(audio_renderer.get(), L"Null Render 2");
    graph->RenderEx(pin_of(audio_grabber.get(), L"Out").get(), 0, nullptr);
    // Without a clock the renderers do not wait for the samples' times; with one, the 10 s clip
    // would take about 10 s however fast it decodes. This has to happen before Run.
    graph.query<IMediaFilter>(IID_IMediaFilter)->SetSyncSource(nullptr);
    auto control = graph.query<IMediaControl>(IID_IMediaControl);
    control->Run();
    // Waits until both streams have ended, as either may finish first. The short sleep leaves the
    // processor to the graph and can add a little over 200 microseconds to a run.
    for (;;) {
        BOOL video_ended = FALSE, audio_ended = FALSE;
        REFERENCE_TIME position = 0;
        video_renderer.query<IRenderedPosition>(IID_IRenderedPosition)->GetRendered(&position, &video_ended);
        audio_renderer.query<IRenderedPosition>(IID_IRenderedPosition)->GetRendered(&position, &audio_ended);
        if (video_ended && audio_ended)
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    control->Stop();
    return pictures.m_count;
}

void DirectShowDecode_kavelin(benchmark::State& state)
{
    // COM has to be ready on this thread before the first CoCreateInstance. It is closed after the
    // loop, when the graphs of all iterations are gone.
    CoInitialize(nullptr);
    clip();
    for (auto _ : state) {
        Counter pictures, sound;
        // A lost or repeated picture ends the program, so a run that skips work cannot pass as a
        // fast one.
        if (play_through_graph(pictures, sound) != 250)
            std::abort();
        benchmark::DoNotOptimize(sound.m_sum.load());
    }
    CoUninitialize();
}

void DirectShowDecode_baseline(benchmark::State& state)
{
    clip();
    for (auto _ : state) {
        // Opened anew in each iteration, as the other side builds its graph anew, so both times
        // include opening the clip.
        const MemoryInput input(clip());
        AVFormatContext* format = input.format();
        AVCodecContext* decoders[2] = {};
        // Takes the first two streams, one video and one audio in this clip; a slot without a
        // stream stays null and is skipped later.
        for (unsigned i = 0; i < 2 && i < format->nb_streams; ++i) {
            const AVCodec* codec = avcodec_find_decoder(format->streams[i]->codecpar->codec_id);
            decoders[i] = avcodec_alloc_context3(codec);
            avcodec_parameters_to_context(decoders[i], format->streams[i]->codecpar);
            avcodec_open2(decoders[i], codec, nullptr);
        }
        SwsContext* scaler = nullptr;
        SwrContext* resampler = nullptr;
        std::vector<uint8_t> picture, pcm;
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        int64_t frames = 0, sum = 0;
        // Takes what the decoder has ready and stops on a negative result, which means either that
        // it wants more input or that it is drained.
        auto take = [&](AVCodecContext* decoder) {
            while (avcodec_receive_frame(decoder, frame) >= 0) {
                if (decoder->codec_type == AVMEDIA_TYPE_VIDEO) {
                    // Rounds a row up to a multiple of 4 bytes, as RGB24 bitmaps need: 640 pixels
                    // give 1920, already a multiple, while 641 would give 1923 and so 1924.
                    const int pitch = (frame->width * 3 + 3) & ~3;
                    picture.resize(static_cast<size_t>(pitch) * frame->height);
                    scaler = sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                        frame->width, frame->height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
                    // Starting at the last row with a negative stride stores the picture
                    // bottom-up. At 480 rows the first row goes to offset 479 * 1920 = 919,680.
                    uint8_t* target[4] = { picture.data() + static_cast<size_t>(frame->height - 1) * pitch };
                    const int strides[4] = { -pitch };
                    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, target, strides);
                    sum += picture[picture.size() / 2];
                    ++frames;
                } else {
                    // Made with the first audio frame, which tells the sample format, rate and
                    // channel layout to convert from.
                    if (!resampler) {
                        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
                        swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_S16, frame->sample_rate, &frame->ch_layout,
                            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
                        swr_init(resampler);
                    }
                    // swr_get_out_samples gives an upper bound per channel; 4 is two channels of
                    // two bytes. The division by 4 below turns the size back into samples.
                    pcm.resize(static_cast<size_t>(swr_get_out_samples(resampler, frame->nb_samples)) * 4);
                    uint8_t* out[1] = { pcm.data() };
                    const int got = swr_convert(resampler, out, static_cast<int>(pcm.size() / 4),
                        const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
                    if (got > 0)
                        sum += pcm[static_cast<size_t>(got)];
                }
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index < 2 && decoders[packet->stream_index]) {
                avcodec_send_packet(decoders[packet->stream_index], packet);
                // Emptying the decoder after each packet leaves it ready to accept the next one.
                take(decoders[packet->stream_index]);
            }
            av_packet_unref(packet);
        }
        for (AVCodecContext* decoder : decoders)
            if (decoder) {
                // A null packet starts draining. Decoders may hold back frames, and without this
                // step the last ones would be missing from the count of 250.
                avcodec_send_packet(decoder, nullptr);
                take(decoder);
            }
        if (frames != 250)
            std::abort();
        benchmark::DoNotOptimize(sum);
        av_frame_free(&frame);
        av_packet_free(&packet);
        sws_freeContext(scaler);
        swr_free(&resampler);
        // Taken by reference because avcodec_free_context also sets the pointer to null.
        for (AVCodecContext*& decoder : decoders)
            avcodec_free_context(&decoder);
    }
}

}

// Real time is needed because the graph works on other threads while this one sleeps; the CPU time
// of the calling thread would miss most of it. The baseline uses the same clock so the two can be
// compared.
BENCHMARK(DirectShowDecode_kavelin)->Name("DirectShowDecode/kavelin")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DirectShowDecode_baseline)->Name("DirectShowDecode/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
