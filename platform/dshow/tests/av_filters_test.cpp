/*
 * Plays small generated clips through whole filter graphs and compares what comes out with drawn
 * frame numbers, a known tone or FFmpeg's own decode. A Player puts a source over bytes in memory
 * into a graph, build() leads it through a splitter and decoders to a grabber for pictures and one
 * for sound, and every connected grabber ends in a null renderer. The grabbers call a Collector
 * from streaming threads, so its contents are locked and tests work on copies. A test builds first
 * and then seeks or runs; what was collected stays until it is cleared, which matters when one
 * Player runs more than once.
 */
#include "platform/dshow/av_filters.h"
#include "platform/dshow/filters.h"
#include "platform/dshow/mtype.h"
#include "platform/dshow/tests/media_fixtures.h"
#include "platform/dshow/tests/test_filters.h"
#include "platform/dshow/worker_thread.h"
#include "src/tests/hostile_files.h"
#include "src/tests/test_folder.h"
#include "src/tests/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>

using namespace std::chrono_literals;
namespace fx = dshow::fixtures;

namespace {

/// A file of that name in a scratch folder of the test process, made afresh
/// with the first.
std::string temp_path(const std::string& name)
{
    // Later calls share the folder, so a second clip of the same name replaces the first. Callers
    // read the file before they write that name again.
    static const std::filesystem::path folder = kav::testing::fresh_folder("av_filters_files");
    return (folder / name).string();
}

/// Keeps what a grabber delivers.
class Collector final : public ISampleGrabberCB {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid != IID_IUnknown && riid != IID_ISampleGrabberCB) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = this;
        // No reference is counted, because a Collector is a plain member of a Player and its
        // lifetime does not follow references.
        return S_OK;
    }
    // Constant counts keep Release from destroying an object that was not made with new.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT SampleCB(double, IMediaSample*) override { return S_OK; }
    HRESULT BufferCB(double time, BYTE* buffer, LONG length) override
    {
        std::lock_guard lock(m_lock);
        // The bytes are copied because the sample's buffer goes back to its allocator and is
        // filled again after the callback.
        buffers.emplace_back(buffer, buffer + length);
        times.push_back(time);
        return S_OK;
    }
    // Returns a copy, so a test can look through it while the graph may still be delivering.
    std::vector<std::vector<BYTE>> taken()
    {
        std::lock_guard lock(m_lock);
        return buffers;
    }
    size_t count()
    {
        std::lock_guard lock(m_lock);
        return buffers.size();
    }
    void clear()
    {
        std::lock_guard lock(m_lock);
        buffers.clear();
        times.clear();
    }
    // Puts the blocks together in order of delivery, so checks on the sound do not depend on how
    // it was cut into samples.
    std::vector<BYTE> joined()
    {
        std::lock_guard lock(m_lock);
        std::vector<BYTE> all;
        for (const auto& buffer : buffers)
            all.insert(all.end(), buffer.begin(), buffer.end());
        return all;
    }

    // Guards both lists, which the streaming thread fills while the test thread reads or clears
    // them.
    std::mutex m_lock;
    std::vector<std::vector<BYTE>> buffers;
    std::vector<double> times;
};

// No format block is set, so the type fixes the kind of data and leaves picture size, sample rate
// and channels to the connection.
CMediaType partial_type(const GUID& major, const GUID& subtype, const GUID& format)
{
    CMediaType type;
    type.SetType(&major);
    type.SetSubtype(&subtype);
    type.SetFormatType(&format);
    return type;
}

// Null when the filter has no such pin; nothing is reported here, and the failure shows in the
// call that uses the pin.
com::ComPtr<IPin> find_pin(IBaseFilter* filter, const wchar_t* name)
{
    com::ComPtr<IPin> pin;
    filter->FindPin(name, pin.put());
    return pin;
}

std::vector<com::ComPtr<IPin>> outputs_of(IBaseFilter* filter)
{
    std::vector<com::ComPtr<IPin>> found;
    com::ComPtr<IEnumPins> pins;
    filter->EnumPins(pins.put());
    IPin* pin = nullptr;
    while (pins && pins->Next(1, &pin, nullptr) == S_OK) {
        // Next hands over a reference with each pin, and adopting it releases the input pins that
        // are not kept.
        auto held = com::ComPtr<IPin>::adopt(pin);
        PIN_DIRECTION direction;
        held->QueryDirection(&direction);
        if (direction == PINDIR_OUTPUT)
            found.push_back(held);
    }
    return found;
}

// The pin's preferred type, or an empty type when it offers none, so a comparison on the result
// fails instead of reading a null pointer.
CMediaType first_type(IPin* pin)
{
    CMediaType type;
    com::ComPtr<IEnumMediaTypes> types;
    AM_MEDIA_TYPE* offered = nullptr;
    if (SUCCEEDED(pin->EnumMediaTypes(types.put())) && types->Next(1, &offered, nullptr) == S_OK) {
        type = *offered;
        DeleteMediaType(offered);
    }
    return type;
}

/// A graph over bytes in memory: splitter, decoders, grabbers and null
/// renderers, built the way the media player's stream builds it.
class Player {
public:
    Player(std::vector<uint8_t> bytes, const GUID& subtype, bool rgb32 = false)
    {
        // Creating the graph and filters needs COM to be initialised on this thread, which the
        // Filters fixture does before a test makes a Player.
        EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IFilterGraph2, graph.put_void()), S_OK);
        control = graph.query<IMediaControl>(IID_IMediaControl);
        seeking = graph.query<IMediaSeeking>(IID_IMediaSeeking);
        source = fx::memory_source(std::move(bytes), subtype);
        EXPECT_EQ(graph->AddFilter(source.get(), L"Source Filter"), S_OK);
        // Both grabbers join the graph whatever the clip holds; one whose stream is missing stays
        // unconnected and gets no renderer.
        video_grabber = grabber(MEDIATYPE_Video, rgb32 ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, L"Video Grabber");
        audio_grabber = grabber(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, L"Audio Grabber");
    }
    ~Player()
    {
        // Streaming has to end before the members go. They are destroyed in reverse order, so the
        // collectors disappear before the graph whose threads call them.
        if (control)
            control->Stop();
    }

    /// Through the splitter of the class, or by intelligent connection when null.
    HRESULT build(const CLSID* splitter_class)
    {
        // With a named splitter, each of its outputs is connected in turn. Without one, the graph
        // finds the filters itself: the sound grabber is tried first, and only if that fails the
        // picture grabber. Either way one connected stream is enough for success, so tests that
        // need both check the two flags.
        com::ComPtr<IPin> output = find_pin(source.get(), L"Output");
        if (splitter_class) {
            if (HRESULT made = CoCreateInstance(*splitter_class, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, splitter.put_void()); FAILED(made))
                return made;
            graph->AddFilter(splitter.get(), L"Splitter");
            // A direct connection allows no filter in between, so a splitter that refuses the
            // bytes fails here and is not rescued by another one.
            if (HRESULT direct = graph->ConnectDirect(output.get(), find_pin(splitter.get(), L"Input").get(), nullptr); FAILED(direct))
                return direct;
            // Every output that is not video is taken for sound, and of two of one kind the later
            // is used.
            for (const auto& pin : outputs_of(splitter.get())) {
                const CMediaType type = first_type(pin.get());
                (type.majortype == MEDIATYPE_Video ? video_pin : audio_pin) = pin;
            }
            // Connect, unlike ConnectDirect above, may put a decoder between the splitter and the
            // grabber, chosen to meet the type the grabber was set to.
            if (video_pin)
                video = SUCCEEDED(graph->Connect(video_pin.get(), find_pin(video_grabber.get(), L"In").get()));
            if (audio_pin)
                audio = SUCCEEDED(graph->Connect(audio_pin.get(), find_pin(audio_grabber.get(), L"In").get()));
        } else if (SUCCEEDED(graph->Connect(output.get(), find_pin(audio_grabber.get(), L"In").get()))) {
            audio = true;
            com::ComPtr<IPin> next;
            // The pin at the other end of the source belongs to the splitter the graph chose. Its
            // filter comes back with a reference in the pin information, which is adopted.
            output->ConnectedTo(next.put());
            PIN_INFO info {};
            next->QueryPinInfo(&info);
            splitter = com::ComPtr<IBaseFilter>::adopt(info.pFilter);
            for (const auto& pin : outputs_of(splitter.get())) {
                com::ComPtr<IPin> other;
                // The output already leading to the sound grabber is passed over; the first free
                // one is tried as the picture, and no further one after it.
                if (SUCCEEDED(pin->ConnectedTo(other.put())))
                    continue;
                video = SUCCEEDED(graph->Connect(pin.get(), find_pin(video_grabber.get(), L"In").get()));
                break;
            }
        } else {
            // Reached when no sound could be connected, as for a clip with pictures alone. The
            // splitter member stays null on this path.
            video = SUCCEEDED(graph->Connect(output.get(), find_pin(video_grabber.get(), L"In").get()));
        }
        if (!video && !audio)
            return VFW_E_CANNOT_CONNECT;
        if (video)
            end_branch(video_grabber.get(), L"Null Render 1");
        if (audio)
            end_branch(audio_grabber.get(), L"Null Render 2");
        // The 1 selects BufferCB, which gets the bytes, instead of SampleCB, which does nothing in
        // Collector.
        video_grabber.query<ISampleGrabber>(IID_ISampleGrabber)->SetCallback(&pictures, 1);
        audio_grabber.query<ISampleGrabber>(IID_ISampleGrabber)->SetCallback(&sound, 1);
        return S_OK;
    }

    /// Plays to the end as fast as the filters go; false when it took too long.
    bool play_to_end()
    {
        // Without a clock the renderers do not wait for a sample's time, so a two-second clip need
        // not take two seconds.
        graph.query<IMediaFilter>(IID_IMediaFilter)->SetSyncSource(nullptr);
        if (FAILED(control->Run()))
            return false;
        return kav::testing::wait_until(
            [&] {
                bool all = true;
                // Every branch has to end, since pictures and sound finish at different moments;
                // stopping at the first would cut off the other. build() succeeds only with at
                // least one renderer in the list.
                for (const auto& renderer : renderers) {
                    REFERENCE_TIME position = 0;
                    BOOL ended = FALSE;
                    renderer.query<IRenderedPosition>(IID_IRenderedPosition)->GetRendered(&position, &ended);
                    all = all && ended;
                }
                return all;
            },
            60s);
    }

    CMediaType grabbed_type(IBaseFilter* grabber_filter)
    {
        CMediaType type;
        AM_MEDIA_TYPE got {};
        // The grabber fills a structure on the stack whose format block is the caller's. It is
        // copied and then freed; an unconnected grabber yields an empty type.
        if (SUCCEEDED(com::ComPtr<IBaseFilter>(grabber_filter).query<ISampleGrabber>(IID_ISampleGrabber)->GetConnectedMediaType(&got))) {
            type = got;
            FreeMediaType(got);
        }
        return type;
    }

    com::ComPtr<IFilterGraph2> graph;
    com::ComPtr<IMediaControl> control;
    com::ComPtr<IMediaSeeking> seeking;
    com::ComPtr<IBaseFilter> source, splitter, video_grabber, audio_grabber;
    com::ComPtr<IPin> video_pin, audio_pin;
    // One for each connected grabber, in the order built; play_to_end() asks these whether the
    // clip is over.
    std::vector<com::ComPtr<IBaseFilter>> renderers;
    bool video = false, audio = false;
    Collector pictures, sound;

private:
    com::ComPtr<IBaseFilter> grabber(const GUID& major, const GUID& subtype, const GUID& format, const wchar_t* name)
    {
        com::ComPtr<IBaseFilter> filter;
        EXPECT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_ALL, IID_IBaseFilter, filter.put_void()), S_OK);
        const CMediaType wanted = partial_type(major, subtype, format);
        // The wanted type has to be set before anything is connected, since it is what makes the
        // graph look for a decoder with that output.
        filter.query<ISampleGrabber>(IID_ISampleGrabber)->SetMediaType(&wanted);
        graph->AddFilter(filter.get(), name);
        return filter;
    }
    void end_branch(IBaseFilter* grabber_filter, const wchar_t* name)
    {
        com::ComPtr<IBaseFilter> renderer;
        CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_ALL, IID_IBaseFilter, renderer.put_void());
        // Added before RenderEx so that the graph finds this renderer already there and ends the
        // branch on it.
        graph->AddFilter(renderer.get(), name);
        EXPECT_EQ(graph->RenderEx(find_pin(grabber_filter, L"Out").get(), 0, nullptr), S_OK);
        renderers.push_back(renderer);
    }
};

/// The picture's pixel at (x, y), y counted from the top, as B, G, R.
struct Pixel {
    int b, g, r;
};
Pixel pixel_at(const std::vector<BYTE>& frame, int width, int height, int bits, int x, int y)
{
    // Rows are padded to whole 32-bit units: 161 pixels of 24 bits are 3864 bits, rounded up to
    // 3872, so a row takes 484 bytes and not 483.
    const int pitch = ((width * bits + 31) & ~31) / 8;
    // The picture is stored bottom row first, so row 0 from the top is the last one in memory.
    const BYTE* p = frame.data() + static_cast<size_t>(height - 1 - y) * pitch + x * bits / 8;
    return { p[0], p[1], p[2] };
}

// Every channel has to be within the tolerance by itself, which leaves room for lossy coding and
// colour conversion but not for a swapped channel.
bool near(Pixel got, Pixel want, int tolerance = 24)
{
    return std::abs(got.b - want.b) <= tolerance && std::abs(got.g - want.g) <= tolerance && std::abs(got.r - want.r) <= tolerance;
}

/// The frame number a delivered picture shows, after checking its fixed colours.
int shown_frame(const std::vector<BYTE>& frame, int width, int height, int bits)
{
    EXPECT_EQ(frame.size(), static_cast<size_t>(((width * bits + 31) & ~31) / 8 * height));
    // The expectation above only reports, so this return keeps the pixel reads below inside a
    // buffer of the wrong size. No frame has the number -1.
    if (frame.size() != static_cast<size_t>(((width * bits + 31) & ~31) / 8 * height))
        return -1;
    EXPECT_TRUE(near(pixel_at(frame, width, height, bits, width / 4, height / 8), { 0, 0, 255 })) << "red top left";
    EXPECT_TRUE(near(pixel_at(frame, width, height, bits, 3 * width / 4, height / 8), { 0, 255, 0 })) << "green top right";
    EXPECT_TRUE(near(pixel_at(frame, width, height, bits, width / 2, 7 * height / 8), { 255, 0, 0 })) << "blue bottom";
    // A row converter that stops short of the full width would leave this pixel wrong. It has a
    // wider tolerance than the others.
    EXPECT_TRUE(near(pixel_at(frame, width, height, bits, width - 1, 0), { 0, 255, 0 }, 40)) << "the last pixel of the top row";
    // The number is drawn as the green levels of two patches in the middle column, at three and
    // five eighths of the height.
    return fx::frame_number(pixel_at(frame, width, height, bits, width / 2, 3 * height / 8).g,
        pixel_at(frame, width, height, bits, width / 2, 5 * height / 8).g);
}

/// The tone's frequency from the rising edges of the first channel, with a
/// margin so that the noise of silent stretches counts none.
double frequency_of(const std::vector<BYTE>& pcm, int channels, int rate)
{
    // Assumes 16-bit samples; the count is per channel, so the rate applies to it directly.
    const size_t count = pcm.size() / 2 / channels;
    int rises = 0;
    bool high = false;
    size_t first = 0, last = 0;
    for (size_t i = 0; i < count; ++i) {
        int16_t value;
        std::memcpy(&value, pcm.data() + 2 * i * channels, 2);
        // A rise counts only after the signal has been below -4000 since the last one, so jitter
        // around a single threshold does not add edges.
        if (!high && value > 4000) {
            high = true;
            if (rises++ == 0)
                first = i;
            last = i;
        } else if (high && value < -4000) {
            high = false;
        }
    }
    // Whole periods divided by the time between the first and last rise: two rises 100 samples
    // apart at 44100 give 1 / (100 / 44100), or 441 Hz. Fewer than two give 0, which no expected
    // tone matches.
    return rises < 2 ? 0.0 : (rises - 1) / (double(last - first) / rate);
}

WAVEFORMATEX wave_of(const CMediaType& type)
{
    WAVEFORMATEX wave {};
    // A type of another format or with too short a block gives zeros, so later comparisons fail
    // cleanly. Codec data after the 18 bytes is left out.
    if (type.formattype == FORMAT_WaveFormatEx && type.cbFormat >= sizeof(wave))
        std::memcpy(&wave, type.pbFormat, sizeof(wave));
    return wave;
}

VIDEOINFOHEADER video_info_of(const CMediaType& type)
{
    VIDEOINFOHEADER info {};
    // The size is checked before copying, as the block may belong to another format; palettes or
    // codec data after the header are ignored.
    if (type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(info))
        std::memcpy(&info, type.pbFormat, sizeof(info));
    return info;
}

class Filters : public ::testing::Test {
protected:
    // Requires S_OK and not S_FALSE, so a test that left COM initialised on this thread would show
    // up in the next one.
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override { CoUninitialize(); }

    /// A clip made once per test binary and kept in memory.
    static std::vector<uint8_t> clip(const std::string& name, const char* container, const fx::VideoSpec* video, const fx::AudioSpec* audio)
    {
        // Each call encodes the clip and returns its bytes. The graph works on those bytes, so the
        // file may be overwritten by a later call of the same name.
        const std::string path = temp_path(name);
        EXPECT_TRUE(fx::write_media(path, container, video, audio)) << name;
        return fx::read_file(path);
    }
};

TEST_F(Filters, AnAviPlaysThroughTheAviSplitterAndTheXvidAndLayer3Decoders)
{
    const fx::VideoSpec video;
    const fx::AudioSpec audio;
    Player player(clip("a.avi", "avi", &video, &audio), MEDIASUBTYPE_Avi);
    ASSERT_EQ(player.build(&CLSID_AviSplitter), S_OK);
    ASSERT_TRUE(player.video && player.audio);

    // The splitter's own outputs are checked first, because the decoders would hide a wrongly
    // described stream behind a correct RGB or PCM type.
    const CMediaType coded_video = first_type(player.video_pin.get());
    EXPECT_EQ(coded_video.majortype, MEDIATYPE_Video);
    EXPECT_EQ(coded_video.subtype, fourcc_subtype(0x44495658));
    EXPECT_EQ(video_info_of(coded_video).bmiHeader.biWidth, 320);
    const CMediaType coded_audio = first_type(player.audio_pin.get());
    EXPECT_EQ(coded_audio.majortype, MEDIATYPE_Audio);
    EXPECT_EQ(coded_audio.subtype, fourcc_subtype(WAVE_FORMAT_MPEGLAYER3));
    EXPECT_EQ(wave_of(coded_audio).nSamplesPerSec, 44100u);

    com::ComPtr<IBaseFilter> decoder;
    // Finding the decoders by name shows which filters the graph chose, which correct output alone
    // would not.
    EXPECT_EQ(player.graph->FindFilterByName(L"XviD MPEG-4 Video Decoder", decoder.put()), S_OK);
    EXPECT_EQ(player.graph->FindFilterByName(L"MPEG Layer-3 Decoder", decoder.put()), S_OK);

    const CMediaType rgb = player.grabbed_type(player.video_grabber.get());
    EXPECT_EQ(rgb.subtype, MEDIASUBTYPE_RGB24);
    const VIDEOINFOHEADER info = video_info_of(rgb);
    EXPECT_EQ(info.bmiHeader.biWidth, 320);
    EXPECT_EQ(info.bmiHeader.biHeight, 240);
    EXPECT_EQ(info.bmiHeader.biBitCount, 24);
    // A row of 320 pixels is 960 bytes, already a multiple of 4, so there is no padding and the
    // image takes 230,400 bytes.
    EXPECT_EQ(info.bmiHeader.biSizeImage, 320u * 3 * 240);
    EXPECT_EQ(info.AvgTimePerFrame, UNITS / 25);
    const WAVEFORMATEX pcm = wave_of(player.grabbed_type(player.audio_grabber.get()));
    EXPECT_EQ(pcm.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(pcm.nChannels, 2);
    EXPECT_EQ(pcm.nSamplesPerSec, 44100u);
    EXPECT_EQ(pcm.wBitsPerSample, 16);

    ASSERT_TRUE(player.play_to_end());
    const auto frames = player.pictures.taken();
    // The exact count together with the number drawn in each picture shows that none is lost,
    // repeated or out of order.
    ASSERT_EQ(frames.size(), 25u);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(shown_frame(frames[i], 320, 240, 24), static_cast<int>(i));
    }
    const auto sound = player.sound.joined();
    // A second of 16-bit stereo is 44100 times 4 bytes. The margin is there because MP3 is coded
    // in whole frames, which do not end where the tone ends.
    EXPECT_NEAR(double(sound.size()) / (44100 * 4), 1.0, 0.08);
    EXPECT_NEAR(frequency_of(sound, 2, 44100), 440.0, 8.0);
}

TEST_F(Filters, RowsArePaddedToFourBytesInBothDepths)
{
    // ffv1 keeps every pixel and takes odd sizes; the generic decoder takes it.
    struct Case {
        int width;
        int height;
        bool rgb32;
    } cases[] = { { 322, 240, false }, { 161, 121, false }, { 161, 121, true } };
    // In 24 bits, 322 pixels need 966 bytes and are padded to 968, and 161 need 483 and are padded
    // to 484; in 32 bits, 161 pixels need 644 and no padding. The odd height also shows a mistake
    // in halved colour planes.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.rgb32 ? " RGB32" : " RGB24"));
        fx::VideoSpec video;
        video.codec = "ffv1";
        video.width = c.width;
        video.height = c.height;
        video.frames = 3;
        Player player(clip("odd.avi", "avi", &video, nullptr), MEDIASUBTYPE_Avi, c.rgb32);
        ASSERT_EQ(player.build(&CLSID_AviSplitter), S_OK);
        ASSERT_TRUE(player.video);
        const VIDEOINFOHEADER info = video_info_of(player.grabbed_type(player.video_grabber.get()));
        const int bits = c.rgb32 ? 32 : 24;
        EXPECT_EQ(info.bmiHeader.biBitCount, bits);
        EXPECT_EQ(info.bmiHeader.biSizeImage, static_cast<DWORD>(((c.width * bits + 31) & ~31) / 8 * c.height));
        ASSERT_TRUE(player.play_to_end());
        const auto frames = player.pictures.taken();
        ASSERT_EQ(frames.size(), 3u);
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(shown_frame(frames[i], c.width, c.height, bits), static_cast<int>(i));
    }
}

TEST_F(Filters, WaveFilesAndAviPcmReachTheGrabberUnchanged)
{
    struct Case {
        const char* container;
        const char* codec;
        int channels;
        int bits;
    } cases[] = { { "wav", "pcm_u8", 1, 8 }, { "wav", "pcm_u8", 2, 8 }, { "wav", "pcm_s16le", 1, 16 },
        { "wav", "pcm_s16le", 2, 16 }, { "avi", "pcm_s16le", 2, 16 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.container << " " << c.codec << " " << c.channels);
        fx::AudioSpec audio;
        audio.codec = c.codec;
        audio.channels = c.channels;
        audio.rate = 22050;
        audio.frequency = 1000;
        // The AVI case carries a picture stream beside the sound, while the wave cases have sound
        // alone and go through the wave parser.
        const bool avi = std::strcmp(c.container, "avi") == 0;
        const fx::VideoSpec video;
        Player player(clip("pcm", c.container, avi ? &video : nullptr, &audio), avi ? MEDIASUBTYPE_Avi : MEDIASUBTYPE_WAVE);
        ASSERT_EQ(player.build(avi ? &CLSID_AviSplitter : &CLSID_WAVEParser), S_OK);
        EXPECT_EQ(player.video, avi);
        ASSERT_TRUE(player.audio);
        EXPECT_EQ(first_type(player.audio_pin.get()).subtype, MEDIASUBTYPE_PCM);
        const WAVEFORMATEX wave = wave_of(player.grabbed_type(player.audio_grabber.get()));
        EXPECT_EQ(wave.nChannels, c.channels);
        EXPECT_EQ(wave.wBitsPerSample, c.bits);
        EXPECT_EQ(wave.nSamplesPerSec, 22050u);
        const auto samples = fx::tone(audio);
        // The length is the samples' whether or not the packets were looked into.
        LONGLONG duration = 0;
        EXPECT_EQ(player.seeking->GetDuration(&duration), S_OK);
        // The tone's samples are interleaved, so dividing by the channels gives the frames. The
        // tolerance is the length of one frame, about 453 units of 100 nanoseconds.
        EXPECT_NEAR(double(duration), double(samples.size() / c.channels) * UNITS / 22050, UNITS / 22050.0);
        ASSERT_TRUE(player.play_to_end());
        const auto got = player.sound.joined();
        ASSERT_EQ(got.size(), samples.size() * c.bits / 8);
        // The step is odd, so in stereo the checks fall on both channels in turn.
        for (size_t i = 0; i < samples.size(); i += 97) {
            // Eight-bit samples are unsigned around 128 and are scaled up for the comparison: 200
            // becomes 72 times 256, or 18432. They may differ by one 8-bit step of 256, while
            // 16-bit samples must be identical.
            const int value = c.bits == 16 ? int16_t(got[2 * i] | got[2 * i + 1] << 8) : (int(got[i]) - 128) << 8;
            ASSERT_NEAR(value, samples[i], c.bits == 16 ? 0 : 256) << i;
        }
    }
}

TEST_F(Filters, AnMpegProgramStreamAndAnMp3GoThroughTheMpeg1Splitter)
{
    fx::VideoSpec video;
    video.codec = "mpeg1video";
    fx::AudioSpec audio;
    audio.codec = "mp2";
    Player program(clip("a.mpg", "mpeg", &video, &audio), GUID_NULL);
    ASSERT_EQ(program.build(&CLSID_MPEG1Splitter), S_OK);
    ASSERT_TRUE(program.video && program.audio);
    // The splitter passes on coded data, so its pins are checked apart from the decoded types at
    // the grabbers.
    EXPECT_EQ(first_type(program.video_pin.get()).subtype, MEDIASUBTYPE_MPEG1Payload);
    EXPECT_EQ(first_type(program.audio_pin.get()).subtype, fourcc_subtype(WAVE_FORMAT_MPEG));
    com::ComPtr<IBaseFilter> decoder;
    EXPECT_EQ(program.graph->FindFilterByName(L"MPEG Video Decoder", decoder.put()), S_OK);
    EXPECT_EQ(program.graph->FindFilterByName(L"MPEG Audio Decoder", decoder.put()), S_OK);
    ASSERT_TRUE(program.play_to_end());
    const auto frames = program.pictures.taken();
    ASSERT_EQ(frames.size(), 25u);
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(shown_frame(frames[i], 320, 240, 24), static_cast<int>(i)) << i;
    EXPECT_NEAR(frequency_of(program.sound.joined(), 2, 44100), 440.0, 8.0);

    // Another rate and a single channel than in the program stream, so a splitter or decoder that
    // assumed 44100 Hz stereo would fail the checks below.
    fx::AudioSpec mono = audio;
    mono.codec = "libmp3lame";
    mono.channels = 1;
    mono.rate = 32000;
    Player mp3(clip("a.mp3", "mp3", nullptr, &mono), GUID_NULL);
    ASSERT_EQ(mp3.build(&CLSID_MPEG1Splitter), S_OK);
    EXPECT_FALSE(mp3.video);
    ASSERT_TRUE(mp3.audio);
    const WAVEFORMATEX wave = wave_of(mp3.grabbed_type(mp3.audio_grabber.get()));
    EXPECT_EQ(wave.nChannels, 1);
    EXPECT_EQ(wave.nSamplesPerSec, 32000u);
    ASSERT_TRUE(mp3.play_to_end());
    const auto sound = mp3.sound.joined();
    // Mono at 32000 Hz takes 64000 bytes a second, and the margin again allows for whole MP3
    // frames.
    EXPECT_NEAR(double(sound.size()) / (32000 * 2), 1.0, 0.1);
    EXPECT_NEAR(frequency_of(sound, 1, 32000), 440.0, 8.0);
}

TEST_F(Filters, AContainerTheNamedSplittersRefuseIsReachedByIntelligentConnection)
{
    fx::VideoSpec video;
    video.codec = "mjpeg";
    video.frames = 5;
    fx::AudioSpec audio;
    audio.codec = "flac";
    audio.channels = 6;
    const auto bytes = clip("a.mkv", "matroska", &video, &audio);
    for (const CLSID* named : { &CLSID_AviSplitter, &CLSID_WAVEParser, &CLSID_MPEG1Splitter }) {
        // Each splitter gets a new Player, because a refused one stays in its graph and could take
        // part in the next attempt.
        Player refused(bytes, GUID_NULL);
        EXPECT_TRUE(FAILED(refused.build(named)));
    }
    Player player(bytes, GUID_NULL);
    ASSERT_EQ(player.build(nullptr), S_OK);
    ASSERT_TRUE(player.audio && player.video);
    com::ComPtr<IBaseFilter> found;
    // The three names show that the general filters were used, one splitter and a decoder for each
    // stream.
    EXPECT_EQ(player.graph->FindFilterByName(L"Media Splitter", found.put()), S_OK);
    EXPECT_EQ(player.graph->FindFilterByName(L"Audio Decoder", found.put()), S_OK);
    EXPECT_EQ(player.graph->FindFilterByName(L"Video Decoder", found.put()), S_OK);
    const WAVEFORMATEX wave = wave_of(player.grabbed_type(player.audio_grabber.get()));
    EXPECT_EQ(wave.nChannels, 2) << "six channels are mixed down to two";
    ASSERT_TRUE(player.play_to_end());
    const auto frames = player.pictures.taken();
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(shown_frame(frames[4], 320, 240, 24), 4);
    EXPECT_NEAR(frequency_of(player.sound.joined(), 2, 44100), 440.0, 8.0);
}

// Each splitter tried on a reader finds its container from a note the first
// one left with the reader; a note taken for other bytes of the same length
// must not decide for the bytes read now.
TEST_F(Filters, ASplitterDecidesOnTheBytesItReadsWhateverTheReaderNotedBefore)
{
    fx::VideoSpec video;
    video.width = 64;
    video.height = 48;
    video.frames = 5;
    std::vector<uint8_t> movie = clip("noted.mov", "mov", &video, nullptr);
    fx::AudioSpec audio;
    audio.seconds = 0.2;
    std::vector<uint8_t> song = clip("noted.mp3", "mp3", nullptr, &audio);
    // Both of one length: the shorter ends in zeros, which neither demuxer reads.
    const size_t length = std::max(movie.size(), song.size());
    // Equal lengths make sure that the size of the data cannot tell a reader's old note from a
    // valid one.
    movie.resize(length);
    song.resize(length);

    // One source filter serves all the steps, so whatever the reader has noted about its bytes is
    // still there after they are exchanged.
    const fx::ExchangeableSource source = fx::exchangeable_source({}, GUID_NULL);
    const com::ComPtr<IBaseFilter>& filter = source.filter;
    com::ComPtr<IFilterGraph2> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IFilterGraph2, graph.put_void()), S_OK);
    ASSERT_EQ(graph->AddFilter(filter.get(), L"Source Filter"), S_OK);
    const com::ComPtr<IPin> output = find_pin(filter.get(), L"Output");

    struct Step {
        const std::vector<uint8_t>* bytes;
        const CLSID* splitter;
        bool taken;
    } steps[] = {
        { &movie, &CLSID_MPEG1Splitter, false }, // notes the movie
        { &song, &CLSID_MPEG1Splitter, true },
        { &song, &CLSID_GenericSplitter, false }, // notes the song
        { &movie, &CLSID_GenericSplitter, true },
        { &movie, &CLSID_MPEG1Splitter, false },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << (step.bytes == &movie ? "movie" : "song") << " through "
                                        << (step.splitter == &CLSID_MPEG1Splitter ? "the MPEG-1 splitter" : "the media splitter"));
        // The bytes change while the output pin is unconnected, before the next splitter gets to
        // read them.
        source.exchange(*step.bytes);
        com::ComPtr<IBaseFilter> splitter;
        ASSERT_EQ(CoCreateInstance(*step.splitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, splitter.put_void()), S_OK);
        ASSERT_EQ(graph->AddFilter(splitter.get(), L"Splitter"), S_OK);
        const HRESULT connected = graph->ConnectDirect(output.get(), find_pin(splitter.get(), L"Input").get(), nullptr);
        // The second step is the telling one: trusting the note on the movie would make the MPEG-1
        // splitter refuse the song. The fourth does the same the other way round.
        EXPECT_EQ(SUCCEEDED(connected), step.taken);
        if (SUCCEEDED(connected)) {
            const auto pins = outputs_of(splitter.get());
            ASSERT_EQ(pins.size(), 1u);
            EXPECT_EQ(first_type(pins[0].get()).majortype, step.bytes == &movie ? MEDIATYPE_Video : MEDIATYPE_Audio);
            // Both ends are disconnected, so that the output pin is free to connect in the next
            // step.
            graph->Disconnect(output.get());
            graph->Disconnect(find_pin(splitter.get(), L"Input").get());
        }
        // Also done after a refusal, so each step starts with the source alone in the graph.
        graph->RemoveFilter(splitter.get());
    }
}

TEST_F(Filters, FramesAreCountedAndASeekShowsTheTargetFrame)
{
    fx::VideoSpec video;
    video.frames = 50;
    const fx::AudioSpec audio;
    Player player(clip("seek.avi", "avi", &video, &audio), MEDIASUBTYPE_Avi);
    ASSERT_EQ(player.build(&CLSID_AviSplitter), S_OK);
    // The same GetDuration call answers in whichever format is set, so the format is put back to
    // media time before the length in seconds is checked.
    ASSERT_EQ(player.seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    LONGLONG frames = 0, duration = 0;
    EXPECT_EQ(player.seeking->GetDuration(&frames), S_OK);
    EXPECT_EQ(frames, 50);
    ASSERT_EQ(player.seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(player.seeking->GetDuration(&duration), S_OK);
    EXPECT_NEAR(double(duration), 2.0 * UNITS, 0.05 * UNITS);

    // Frame 30 follows the key frame 24: frames 24 to 29 are decoded and dropped.
    for (int target : { 30, 7, 0 }) {
        SCOPED_TRACE(target);
        player.pictures.clear();
        // A frame lasts 10,000,000 / 25 = 400,000 units, so frame 30 starts at 12,000,000, or 1.2
        // seconds.
        LONGLONG position = target * (UNITS / 25);
        ASSERT_EQ(player.seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
        // Pausing runs the graph just far enough for the renderers to hold a first sample, and
        // GetState waits for that up to ten seconds.
        player.control->Pause();
        OAFilterState state = 0;
        ASSERT_EQ(player.control->GetState(10000, &state), S_OK);
        const auto shown = player.pictures.taken();
        ASSERT_FALSE(shown.empty());
        // The first picture delivered has to be the target; the ones decoded on the way there must
        // not reach the grabber.
        EXPECT_EQ(shown_frame(shown.front(), 320, 240, 24), target);
        LONGLONG current = 0;
        EXPECT_EQ(player.seeking->GetCurrentPosition(&current), S_OK);
        player.control->Stop();
    }

    Player wave(clip("seek.wav", "wav", nullptr, &audio), MEDIASUBTYPE_WAVE);
    ASSERT_EQ(wave.build(&CLSID_WAVEParser), S_OK);
    // Sound alone has no frames to count, so the format is refused both when asked about and when
    // set.
    EXPECT_EQ(wave.seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
    EXPECT_FALSE(SUCCEEDED(wave.seeking->SetTimeFormat(&TIME_FORMAT_FRAME)));
}

TEST_F(Filters, TheGraphSeeksThroughTheFilterThatCanSeekNowWhileItRunsAndAfterItStops)
{
    // The graph's positions come from the first filter added that can seek; a
    // splitter whose input is not connected cannot. Each step changes the
    // graph, and the graph must answer as the filter that seeks after it
    // answers (an unconnected test source of 10 or 20 frames, or the splitter
    // over a 1 s sound once its input is connected).
    const fx::AudioSpec audio;
    Player player(clip("seeker.mp3", "mp3", nullptr, &audio), GUID_NULL);
    com::ComPtr<IBaseFilter> splitter, ten, twenty;
    ASSERT_EQ(CoCreateInstance(CLSID_MPEG1Splitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, splitter.put_void()), S_OK);
    (new TestSource(10))->NonDelegatingQueryInterface(IID_IBaseFilter, ten.put_void());
    (new TestSource(20))->NonDelegatingQueryInterface(IID_IBaseFilter, twenty.put_void());
    // Added before the two sources and so first in line to answer, but it is passed over until its
    // input is connected in the last step.
    ASSERT_EQ(player.graph->AddFilter(splitter.get(), L"Splitter"), S_OK);
    ASSERT_EQ(player.graph->AddFilter(ten.get(), L"Ten"), S_OK);
    // A filter that leaves the graph running is stopped here, as whoever removes it would.
    const auto remove = [&](IBaseFilter* filter) {
        ASSERT_EQ(player.graph->RemoveFilter(filter), S_OK);
        filter->Stop();
    };
    const auto add = [&](IBaseFilter* filter, const wchar_t* name) { ASSERT_EQ(player.graph->AddFilter(filter, name), S_OK); };
    struct Step {
        const char* change;
        std::function<void()> make;
        IBaseFilter* seeker;
    };
    // Order matters, as each step starts from the graph the one before it left. In the last step
    // the source of ten frames is still there, and the splitter wins because it was added earlier.
    const Step steps[] = {
        { "running, the splitter unconnected", [&] { ASSERT_EQ(player.control->Run(), S_OK); }, ten.get() },
        { "a second source joins the running graph", [&] { add(twenty.get(), L"Twenty"); }, ten.get() },
        { "the first source leaves the running graph", [&] { remove(ten.get()); }, twenty.get() },
        { "the last source leaves the running graph", [&] { remove(twenty.get()); }, nullptr },
        { "a source joins the running graph that had none", [&] { add(ten.get(), L"Ten"); }, ten.get() },
        { "stopped, the splitter connected, running again",
            [&] {
                ASSERT_EQ(player.control->Stop(), S_OK);
                ASSERT_EQ(player.graph->ConnectDirect(find_pin(player.source.get(), L"Output").get(),
                              find_pin(splitter.get(), L"Input").get(), nullptr),
                    S_OK);
                ASSERT_EQ(player.control->Run(), S_OK);
            },
            splitter.get() },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        step.make();
        // Starting at -1 shows a call that reports success without setting its result.
        LONGLONG duration = -1, current = -1, stop = -1;
        const HRESULT answered = player.seeking->GetDuration(&duration);
        const HRESULT positioned = player.seeking->GetPositions(&current, &stop);
        // With no filter able to seek, the graph has to say so and not repeat the answer of the
        // source that just left.
        if (!step.seeker) {
            EXPECT_EQ(answered, E_NOTIMPL);
            EXPECT_EQ(positioned, E_NOTIMPL);
            continue;
        }
        LONGLONG expected = 0;
        // The expected value comes from the filter itself, so the test does not depend on how long
        // a frame of the test source is.
        ASSERT_EQ(com::ComPtr<IBaseFilter>(step.seeker).query<IMediaSeeking>(IID_IMediaSeeking)->GetDuration(&expected), S_OK);
        ASSERT_EQ(answered, S_OK);
        EXPECT_EQ(duration, expected);
        ASSERT_EQ(positioned, S_OK);
        // No stop position was set, so it has to be the end of whichever filter now answers, not
        // one kept from an earlier filter.
        EXPECT_EQ(stop, expected);
        EXPECT_LE(current, stop);
    }
    LONGLONG sound = 0;
    ASSERT_EQ(splitter.query<IMediaSeeking>(IID_IMediaSeeking)->GetDuration(&sound), S_OK);
    // Makes sure the last step can tell the filters apart: were the lengths equal, an answer from
    // the wrong one would pass.
    EXPECT_NEAR(double(sound), 1.0 * UNITS, 0.1 * UNITS) << "the sound lasts neither 10 nor 20 frames";
    player.control->Stop();
}

/// The most memory the process has held so far, in kilobytes.
long peak_memory_kb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // In kilobytes on Linux, and a high-water mark that does not fall when memory is freed. A
    // difference of two readings therefore shows only growth beyond every earlier peak.
    return usage.ru_maxrss;
}

TEST_F(Filters, AMatroskaFileOfAMillionTrackEntriesIsRefusedAndARealOneOfTheLargestPicturePlays)
{
    // Taken before the bytes are made, so the limit of 200 MB covers the file itself as well as
    // what the splitter holds while it refuses it.
    const long start = peak_memory_kb();
    {
        Player player(kav::hostile::matroska_of_track_entries(1000000), GUID_NULL);
        EXPECT_TRUE(FAILED(player.build(nullptr)));
    }
    // FFmpeg alone would hold 2 GB of track records.
    EXPECT_LT(peak_memory_kb() - start, 200 * 1024);

    // A real clip of the largest picture still plays.
    fx::VideoSpec video;
    video.codec = "mjpeg";
    video.width = 4096;
    video.height = 4096;
    video.frames = 2;
    Player large(clip("large.mkv", "matroska", &video, nullptr), GUID_NULL);
    ASSERT_EQ(large.build(nullptr), S_OK);
    ASSERT_TRUE(large.video);
    ASSERT_TRUE(large.play_to_end());
    const auto frames = large.pictures.taken();
    ASSERT_EQ(frames.size(), 2u);
    // A row is 12,288 bytes and needs no padding, so each picture is a little over 50 million
    // bytes.
    EXPECT_EQ(frames[1].size(), 4096u * 3 * 4096);
}

/// While alive, no new thread of the process gets its stack: each asks for
/// more address space than there is.
class NoNewThreads {
public:
    NoNewThreads()
    {
        // The filters' threads that wait for a next body end first: every
        // thread a graph starts now is a new one.
        dshow::end_idle_workers();
        // Keeps the defaults so that the destructor can put them back; they apply to the whole
        // process, not to this thread alone.
        pthread_getattr_default_np(&m_saved);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        // A stack of 2^50 bytes is more than the address space of a process can hold, so creating
        // a thread fails when its stack is to be mapped.
        pthread_attr_setstacksize(&huge, size_t(1) << 50);
        // This reaches threads created without attributes of their own. If it failed, the test
        // would run with ordinary threads, hence the check.
        EXPECT_EQ(pthread_setattr_default_np(&huge), 0);
        pthread_attr_destroy(&huge);
    }
    ~NoNewThreads()
    {
        // Without this, threads started by later tests in the same process would fail too.
        pthread_setattr_default_np(&m_saved);
        pthread_attr_destroy(&m_saved);
    }

private:
    pthread_attr_t m_saved {};
};

TEST_F(Filters, AGraphThatGetsNoThreadsFailsToRunAndPlaysOnceItGetsThem)
{
    const fx::VideoSpec video;
    const fx::AudioSpec audio;
    Player player(clip("threads.avi", "avi", &video, &audio), MEDIASUBTYPE_Avi);
    ASSERT_EQ(player.build(&CLSID_AviSplitter), S_OK);
    {
        NoNewThreads refused;
        // The failure must come back from Run itself; a graph that claimed to run would leave
        // play_to_end() waiting for its full minute.
        EXPECT_TRUE(FAILED(player.control->Run()));
    }
    // Stopping brings the graph back to a known state after the failed Run, with the connections
    // kept, and the same graph is then played again.
    EXPECT_EQ(player.control->Stop(), S_OK);
    EXPECT_TRUE(player.play_to_end());
    EXPECT_FALSE(player.pictures.taken().empty());
}

TEST_F(Filters, HostileInputIsRefusedOrPlayedWithoutOpeningAnythingElse)
{
    const fx::VideoSpec video;
    const fx::AudioSpec audio;
    const auto avi = clip("whole.avi", "avi", &video, &audio);
    const std::string secret = temp_path("secret.avi");
    // A real clip that plays, so that a list which was followed to it would build a working graph
    // and fail the expectations below.
    ASSERT_TRUE(fx::write_file(secret, avi));

    std::vector<uint8_t> junk(64 << 10);
    // The bytes look random but come out the same in every run, so a failure can be repeated.
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        GUID subtype;
    } cases[] = {
        { "junk", junk, GUID_NULL },
        { "junk said to be AVI", junk, MEDIASUBTYPE_Avi },
        { "playlist", text("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" + secret + "\n#EXT-X-ENDLIST\n"), GUID_NULL },
        { "concatenation list", text("ffconcat version 1.0\nfile '" + secret + "'\n"), GUID_NULL },
        { "one byte", { 0x47 }, GUID_NULL },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player player(c.bytes, c.subtype);
        // The bytes are given first to the splitter that fits the stated type, then in a new
        // Player to intelligent connection, which may try other filters. Both have to refuse.
        EXPECT_TRUE(FAILED(player.build(c.subtype == MEDIASUBTYPE_Avi ? &CLSID_AviSplitter : &CLSID_MPEG1Splitter)));
        Player fallback(c.bytes, c.subtype);
        EXPECT_TRUE(FAILED(fallback.build(nullptr)));
    }

    // Truncated copies play what they hold, and end.
    for (size_t size : { avi.size() / 2, avi.size() / 10, size_t(600) }) {
        SCOPED_TRACE(size);
        Player player(std::vector<uint8_t>(avi.begin(), avi.begin() + static_cast<ptrdiff_t>(size)), MEDIASUBTYPE_Avi);
        // Refusing a cut file is as good as playing it; what counts is that an accepted one ends.
        if (FAILED(player.build(&CLSID_AviSplitter)))
            continue;
        EXPECT_TRUE(player.play_to_end());
        // A picture cut off in the data may be missing or look wrong, but what is delivered has
        // the full size of the connected type.
        for (const auto& frame : player.pictures.taken())
            EXPECT_EQ(frame.size(), 320u * 3 * 240);
    }
}

}

namespace {

/// Whether two pictures of the same size differ by at most the tolerance in
/// every byte; the first difference is reported.
testing::AssertionResult same_picture(const std::vector<BYTE>& got, const std::vector<uint8_t>& want, int width, int tolerance)
{
    // Checked first because the loop below indexes both by the same position.
    if (got.size() != want.size())
        return testing::AssertionFailure() << got.size() << " bytes, not " << want.size();
    // Used only to turn a byte's position into a row and column for the message.
    const size_t pitch = static_cast<size_t>(((width * 24 + 31) & ~31) / 8);
    for (size_t i = 0; i < got.size(); ++i)
        if (std::abs(int(got[i]) - int(want[i])) > tolerance)
            return testing::AssertionFailure() << "row " << i / pitch << " (from the bottom), byte " << i % pitch << ": "
                                               << int(got[i]) << " instead of " << int(want[i]);
    return testing::AssertionSuccess();
}

std::vector<int16_t> samples_of(const std::vector<BYTE>& pcm)
{
    std::vector<int16_t> samples(pcm.size() / 2);
    // Copying avoids reading 16-bit values through a byte pointer; a single byte left at the end
    // is dropped by the division above.
    std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
    return samples;
}

}

TEST_F(Filters, EveryWidthConvertsWholeAsFfmpegDecodesIt)
{
    struct Case {
        const char* codec;
        const char* container;
        int width;
    } cases[] = { { "mjpeg", "avi", 323 }, { "mpeg4", "avi", 316 }, { "mpeg4", "avi", 322 }, { "libx264", "matroska", 854 },
        { "libx264", "matroska", 318 }, { "mjpeg", "avi", 320 }, { "mpeg4", "avi", 320 }, { "libx264", "matroska", 640 } };
    // Widths such as 323, 318 and 854 are no multiple of 16, so a conversion that works in blocks
    // has a remainder at the end of each row. The widths 320 and 640 have none and check the plain
    // path.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.codec << " " << c.width);
        fx::VideoSpec video;
        video.codec = c.codec;
        video.width = c.width;
        video.height = 36;
        video.frames = 3;
        const std::string path = temp_path(std::string("width.") + c.container);
        ASSERT_TRUE(fx::write_media(path, c.container, &video, nullptr));
        // FFmpeg's decode of the same file is the reference, in the same layout of padded rows
        // from the bottom up, so the two can be compared byte by byte.
        const fx::Decoded reference = fx::decode_file(path);
        ASSERT_EQ(reference.pictures.size(), 3u);
        const bool avi = std::strcmp(c.container, "avi") == 0;
        Player player(fx::read_file(path), avi ? MEDIASUBTYPE_Avi : GUID_NULL);
        ASSERT_EQ(player.build(avi ? &CLSID_AviSplitter : nullptr), S_OK);
        ASSERT_TRUE(player.video);
        ASSERT_TRUE(player.play_to_end());
        const auto frames = player.pictures.taken();
        // Compared with the three pictures of the reference before they are used as an index into
        // it.
        ASSERT_EQ(frames.size(), 3u);
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_TRUE(same_picture(frames[i], reference.pictures[i], c.width, 2)) << "frame " << i;
    }
}

TEST_F(Filters, PicturesOfOneSizeConvertAsFfmpegDecodesThemInGraphsAtOnceAndOneAfterAnother)
{
    // Graphs of pictures of one size and format, two playing at once and one
    // after them, then one of another format at that size: each converts
    // every picture of its own as FFmpeg decodes it.
    struct Case {
        const char* codec;
        const char* container;
    } cases[] = { { "mpeg4", "avi" }, { "mjpeg", "avi" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        fx::VideoSpec video;
        video.codec = c.codec;
        video.width = 160;
        video.height = 96;
        video.frames = 6;
        const std::string path = temp_path(std::string("at_once.") + c.codec + "." + c.container);
        ASSERT_TRUE(fx::write_media(path, c.container, &video, nullptr));
        const fx::Decoded reference = fx::decode_file(path);
        ASSERT_EQ(reference.pictures.size(), 6u);
        // Shared by all three players. A fatal failure inside leaves only this function, and the
        // test goes on with the next player.
        const auto check = [&](Player& player) {
            const auto frames = player.pictures.taken();
            ASSERT_EQ(frames.size(), reference.pictures.size());
            for (size_t i = 0; i < frames.size(); ++i)
                EXPECT_TRUE(same_picture(frames[i], reference.pictures[i], video.width, 2)) << "frame " << i;
        };
        {
            Player first(fx::read_file(path), MEDIASUBTYPE_Avi), second(fx::read_file(path), MEDIASUBTYPE_Avi);
            ASSERT_EQ(first.build(&CLSID_AviSplitter), S_OK);
            ASSERT_EQ(second.build(&CLSID_AviSplitter), S_OK);
            // play_to_end() would do this, but the first graph is started by hand to be running
            // while the second plays, so its clock is taken away here.
            first.graph.query<IMediaFilter>(IID_IMediaFilter)->SetSyncSource(nullptr);
            ASSERT_EQ(first.control->Run(), S_OK);
            ASSERT_TRUE(second.play_to_end());
            // The first graph may still be running or already be done. This waits for its end, and
            // the count in the check shows whether any picture came twice.
            ASSERT_TRUE(first.play_to_end());
            check(first);
            check(second);
        }
        // Made after the first two are destroyed, so anything they shared has lost its users by
        // now and must still be right for a new graph.
        Player after(fx::read_file(path), MEDIASUBTYPE_Avi);
        ASSERT_EQ(after.build(&CLSID_AviSplitter), S_OK);
        ASSERT_TRUE(after.play_to_end());
        check(after);
    }
}

TEST_F(Filters, WiderIntegerPcmIsDecodedToSixteenBits)
{
    for (const char* codec : { "pcm_s32le", "pcm_s24le" }) {
        SCOPED_TRACE(codec);
        fx::AudioSpec audio;
        audio.codec = codec;
        audio.rate = 22050;
        audio.seconds = 0.3;
        const std::string path = temp_path("wide.wav");
        ASSERT_TRUE(fx::write_media(path, "wav", nullptr, &audio));
        const fx::Decoded reference = fx::decode_file(path);
        Player player(fx::read_file(path), MEDIASUBTYPE_WAVE);
        ASSERT_EQ(player.build(&CLSID_WAVEParser), S_OK);
        ASSERT_TRUE(player.audio);
        const WAVEFORMATEX wave = wave_of(player.grabbed_type(player.audio_grabber.get()));
        EXPECT_EQ(wave.wBitsPerSample, 16);
        EXPECT_EQ(wave.nChannels, 2);
        // Two channels of two bytes each: the block describes the decoded samples, not the three
        // or four bytes of the file's own.
        EXPECT_EQ(wave.nBlockAlign, 4);
        ASSERT_TRUE(player.play_to_end());
        // Compared without tolerance, so the narrowing to 16 bits has to give the very values of
        // the reference decode.
        EXPECT_EQ(samples_of(player.sound.joined()), reference.sound);
    }
}

/// A clip of a tone in a container, and the splitter that reads it (or
/// intelligent connection when null).
struct SoundClip {
    const char* container;
    const char* codec;
    // Null sends the clip through build()'s second path, where the graph chooses the filters.
    const CLSID* splitter;
    GUID subtype;
    /// A video stream before the sound, or none.
    const char* video = nullptr;
    /// How many samples from the target the sound may start after a seek.
    long bound = 0;
    /// How far each sample may be from FFmpeg's decode from the start:
    /// the fixed-point MP2 decoder carries its rounding from sample to
    /// sample, which a decode from a seek cannot replay.
    int tolerance = 0;
};

TEST_F(Filters, AfterACueAndAStopTheRunDeliversTheWholeSoundAgain)
{
    const SoundClip cases[] = { { "wav", "pcm_s16le", &CLSID_WAVEParser, MEDIASUBTYPE_WAVE }, { "avi", "libmp3lame", &CLSID_AviSplitter, MEDIASUBTYPE_Avi },
        { "mpeg", "mp2", &CLSID_MPEG1Splitter, GUID_NULL }, { "matroska", "libvorbis", nullptr, GUID_NULL },
        { "webm", "libvorbis", nullptr, GUID_NULL }, { "webm", "libvorbis", nullptr, GUID_NULL, "libvpx" },
        { "matroska", "libvorbis", nullptr, GUID_NULL, "mjpeg" }, { "mp4", "aac", nullptr, GUID_NULL },
        { "mp4", "aac", nullptr, GUID_NULL, "libx264" } };
    for (const SoundClip& c : cases) {
        SCOPED_TRACE(testing::Message() << c.container << " " << c.codec << (c.video ? " with video" : ""));
        fx::AudioSpec audio;
        audio.codec = c.codec;
        audio.seconds = 0.5;
        fx::VideoSpec video;
        video.codec = c.video ? c.video : "";
        video.width = 64;
        video.height = 48;
        // At 25 pictures a second this is 0.52 seconds, just enough to last as long as the sound.
        video.frames = 13;
        const std::string path = temp_path(std::string("whole.") + c.container + (c.video ? ".video" : ""));
        ASSERT_TRUE(fx::write_media(path, c.container, c.video ? &video : nullptr, &audio));
        const fx::Decoded reference = fx::decode_file(path);
        ASSERT_FALSE(reference.sound.empty());
        Player player(fx::read_file(path), c.subtype);
        ASSERT_EQ(player.build(c.splitter), S_OK);
        ASSERT_TRUE(player.audio);
        // Cueing reads ahead and moves the splitter and decoder on, which is the state the
        // following stop has to undo.
        player.control->Pause();
        OAFilterState state = 0;
        ASSERT_EQ(player.control->GetState(10000, &state), S_OK);
        // The renderer holds its first sample while paused, which blocks the delivering thread
        // before a second block can get through.
        EXPECT_EQ(player.sound.count(), 1u) << "the cue holds one block";
        player.control->Stop();
        // Drops the block from the cue, so what follows is the second run alone.
        player.sound.clear();
        ASSERT_TRUE(player.play_to_end());
        const std::vector<int16_t> got = samples_of(player.sound.joined());
        EXPECT_EQ(got.size(), reference.sound.size());
        const size_t count = std::min(got.size(), reference.sound.size());
        size_t first = 0;
        // The position of the first difference tells more than a mismatch would: 0 points to a
        // lost start, a later one to data left over from before the stop.
        while (first < count && got[first] == reference.sound[first])
            ++first;
        EXPECT_EQ(first, count) << "the first sample that differs";
    }
}

TEST_F(Filters, MpegSeeksShowTheFrameAskedForAndAnElementaryStreamHasItsLength)
{
    fx::VideoSpec video;
    video.codec = "mpeg1video";
    video.frames = 50;
    const fx::AudioSpec audio;
    // Pictures of 160x120 fill a program stream's packets so that a key
    // picture's sequence header starts in the packet before its picture's,
    // and the last picture starts in the packet of the one before it.
    struct Case {
        const char* container;
        bool with_audio;
        int width, height;
    } cases[] = { { "mpeg", true, 320, 240 }, { "mpeg", true, 160, 120 }, { "mpeg1video", false, 320, 240 } };
    // The last case has no container around the pictures and therefore no time stamps; its 50
    // frames still have to be counted and sought.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.container << " " << c.width << "x" << c.height);
        video.width = c.width;
        video.height = c.height;
        Player player(clip(std::string("seek.") + c.container, c.container, &video, c.with_audio ? &audio : nullptr), GUID_NULL);
        ASSERT_EQ(player.build(&CLSID_MPEG1Splitter), S_OK);
        ASSERT_TRUE(player.video);
        ASSERT_EQ(player.seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
        LONGLONG frames = 0;
        EXPECT_EQ(player.seeking->GetDuration(&frames), S_OK);
        EXPECT_EQ(frames, 50);
        ASSERT_EQ(player.seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
        // Groups of 12 pictures: targets inside groups, at their key pictures, backwards and forwards.
        for (int target : { 1, 39, 36, 13, 47, 0, 25 }) {
            SCOPED_TRACE(target);
            // The same Player is used for all targets, so without this the first picture would be
            // the one from an earlier seek.
            player.pictures.clear();
            LONGLONG position = target * (UNITS / 25);
            ASSERT_EQ(player.seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
            player.control->Pause();
            OAFilterState state = 0;
            ASSERT_EQ(player.control->GetState(10000, &state), S_OK);
            const auto shown = player.pictures.taken();
            // The first picture is read below, and an empty list would have none.
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(shown_frame(shown.front(), c.width, c.height, 24), target);
            player.control->Stop();
        }
        LONGLONG start = 0;
        // The last target left the position at frame 25, so the graph is sent back to the start
        // for the whole run.
        ASSERT_EQ(player.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
        player.pictures.clear();
        ASSERT_TRUE(player.play_to_end());
        const auto all = player.pictures.taken();
        ASSERT_EQ(all.size(), 50u) << "a whole run delivers every frame once";
        // Together with the count this shows that the last picture, which a decoder may hold back
        // until the stream ends, was delivered too.
        EXPECT_EQ(shown_frame(all.back(), c.width, c.height, 24), 49);
    }
}

TEST_F(Filters, SeeksShowTheFrameAndPlayTheSoundFromTheTargetInEveryContainer)
{
    // Matroska dates its blocks to the millisecond: the first block read
    // after a seek, and FFmpeg's dating of the first sample it decodes, are
    // each within half a millisecond of the sample's own time.
    constexpr long matroska_bound = 44100 / 1000;
    // The bound is 44 samples for the two Matroska kinds and 0 for the others, which must start on
    // the exact sample. Only the MP2 case allows a difference of 1 in the values.
    const SoundClip cases[] = { { "wav", "pcm_s16le", &CLSID_WAVEParser, MEDIASUBTYPE_WAVE },
        { "avi", "libmp3lame", &CLSID_AviSplitter, MEDIASUBTYPE_Avi, "mpeg4" },
        { "mpeg", "mp2", &CLSID_MPEG1Splitter, GUID_NULL, "mpeg1video", 0, 1 }, { "mp4", "aac", nullptr, GUID_NULL },
        { "mp4", "aac", nullptr, GUID_NULL, "libx264" }, { "matroska", "libvorbis", nullptr, GUID_NULL, "libx264", matroska_bound },
        { "webm", "libvorbis", nullptr, GUID_NULL, "libvpx", matroska_bound } };
    for (const SoundClip& c : cases) {
        SCOPED_TRACE(testing::Message() << c.container << " " << c.codec << (c.video ? " with " : "") << (c.video ? c.video : ""));
        fx::VideoSpec video;
        video.codec = c.video ? c.video : "";
        video.frames = 50;
        video.width = 160;
        video.height = 120;
        fx::AudioSpec audio;
        audio.codec = c.codec;
        audio.seconds = 2.0;
        const std::string path = temp_path(std::string("seek.") + c.container + (c.video ? ".video" : ""));
        ASSERT_TRUE(fx::write_media(path, c.container, c.video ? &video : nullptr, &audio));
        const fx::Decoded reference = fx::decode_file(path);
        ASSERT_EQ(reference.channels, 2);
        const auto bytes = fx::read_file(path);
        // Gives the number of matching values before the first difference, or the full count.
        // Positions are in interleaved values, and the caller has to keep both ranges inside their
        // vectors.
        auto same_sound = [&](const std::vector<int16_t>& got, size_t from, size_t at, size_t count) {
            for (size_t i = 0; i < count; ++i)
                if (std::abs(got[from + i] - reference.sound[at + i]) > c.tolerance)
                    return i;
            return count;
        };
        // Inside groups of pictures, at a key picture and the picture after
        // one, forwards and backwards.
        for (int target : { 30, 7, 24, 13, 1 }) {
            SCOPED_TRACE(target);
            // A new graph for each target, so the seek is the first thing done to it and nothing
            // collected has to be cleared.
            Player player(bytes, c.subtype);
            ASSERT_EQ(player.build(c.splitter), S_OK);
            ASSERT_TRUE(player.audio);
            ASSERT_EQ(player.video, c.video != nullptr);
            // The middle of the frame: a muxer may date the pictures a few milliseconds late.
            LONGLONG position = target * (UNITS / 25) + UNITS / 50;
            // For target 7 this is 7 times 400,000 plus 200,000, or 0.3 seconds, still within
            // frame 7.
            ASSERT_EQ(player.seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
            ASSERT_TRUE(player.play_to_end());
            if (c.video) {
                const auto pictures = player.pictures.taken();
                ASSERT_FALSE(pictures.empty());
                EXPECT_EQ(shown_frame(pictures.front(), 160, 120, 24), target);
            }
            const std::vector<int16_t> got = samples_of(player.sound.joined());
            // The sample of one channel that belongs to the position. The reference may not begin
            // at time 0, so its start is taken off: 0.3 seconds with a start of 0 is sample 13230.
            const long first = std::lround((double(position) / UNITS - reference.sound_start) * 44100);
            // The search below compares 4000 values, which are 2000 samples of each channel, so
            // there have to be more than that.
            ASSERT_GT(got.size(), 4000u);
            // Where the delivered sound lies in the reference.
            long found = -1;
            // Searches outwards from the expected sample, so the nearest match is taken. With a
            // bound of 0 that one place is tried and no other.
            for (long lag = 0; lag <= c.bound && found < 0; ++lag)
                for (long at : { first - lag, first + lag })
                    if (found < 0 && at >= 0 && same_sound(got, 0, static_cast<size_t>(at) * 2, 4000) == 4000)
                        found = at;
            ASSERT_GE(found, 0) << "the sound after the seek is not the reference's within " << c.bound << " samples of sample " << first;
            // Twice the sample number, because the reference holds two interleaved channels; an
            // odd index would compare left with right.
            const size_t at = static_cast<size_t>(found) * 2;
            // Too many values would mean sound repeated after the seek, too few that some was
            // dropped or the end was cut.
            EXPECT_EQ(got.size(), reference.sound.size() - at) << "every sample from the target to the end, once";
            const size_t count = std::min(got.size(), reference.sound.size() - at);
            // The search matched the beginning only; this goes on to the end, where a gap or a
            // repeated block in the middle would show.
            EXPECT_EQ(same_sound(got, 0, at, count), count) << "the first sample that differs from the reference's";
        }
    }
}
