/*
 * Checks media streams, the voices and sinks they feed, and the Audio and Video tracks that pair
 * the two. A test sets a format or a frame by hand and reads the resulting state back from either
 * end. A stream and its output point at each other without owning each other, so connecting,
 * replacing or destroying one side has to update the other. The tests on MediaTextures copy frames
 * into textures of the fixture's device and read single pixels back to see what arrived.
 */
#include "src/zel/il/bimage_type.h"
#include "src/zel/il/bitmap_image.h"
#include "src/zel/media_track.h"
#include "src/zel/tests/d3d8_fixture.h"
#include "src/zel/tests/media_parts.h"
#include "src/zel/video_source.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zel::test {
namespace {

/// A container whose tracks the test adds.
class TestContainer : public MultiMediaStream {
public:
    // Nothing is parsed here: the tests add their tracks through add() instead.
    bool initialize(std::shared_ptr<MultiMediaStream>, std::shared_ptr<kav::Stream>) override { return true; }
    // The loop flag belongs to the container; an audio stream consults it through its owner when
    // its samples run past the end.
    void set_loop(bool loop) { m_loop = loop; }
    void add(const Video& video) { m_videos.push_back(video); }
};

std::shared_ptr<TestContainer> make_container()
{
    return std::shared_ptr<TestContainer>(new TestContainer);
}

TEST(MediaStream, NewStreamsStartPausedAndUnsized)
{
    auto container = make_container();
    TestAudioStream audio(container);
    TestVideoStream video(container);
    // All three are looked at through their common base, so one loop covers the defaults of the
    // container and of both kinds of sub-stream. A size of -1 means that it is not known.
    for (const MediaStream* stream : std::vector<const MediaStream*> { container.get(), &audio, &video }) {
        EXPECT_EQ(stream->size(), -1);
        EXPECT_EQ(stream->size_ms(), -1);
        EXPECT_EQ(stream->size_frames(), -1);
        EXPECT_EQ(stream->tell(), 0);
        EXPECT_FALSE(stream->is_play());
        EXPECT_FALSE(stream->is_eos());
        EXPECT_FALSE(stream->is_disable());
    }
    // The type comes from the format's kind, which stays 0 until set_format writes 1 for audio or
    // 2 for video.
    EXPECT_EQ(audio.get_type(), 0);
    EXPECT_EQ(video.get_type(), 0);
    EXPECT_EQ(audio.owner(), container);
    EXPECT_FALSE(container->is_loop());
    EXPECT_FALSE(container->is_audio_present());
    EXPECT_FALSE(container->is_video_present());

    EXPECT_TRUE(container->play());
    EXPECT_TRUE(container->is_play());
    // Disabling masks the playing flag without clearing it. play() is refused meanwhile, yet after
    // disable(false) the container counts as playing again with no further call.
    container->disable(true);
    EXPECT_FALSE(container->is_play());
    EXPECT_FALSE(container->play());
    container->disable(false);
    EXPECT_TRUE(container->is_play());
    container->pause();
    EXPECT_FALSE(container->is_play());

    audio.set_format(2, 8000, 16, -1);
    EXPECT_EQ(audio.get_type(), 1);
    video.set_format(bimage_x8r8g8b8, 4, 4);
    EXPECT_EQ(video.get_type(), 2);
}

/// A sub-stream held by value that hands out pointers of its own.
class PinningStream : public TestAudioStream {
public:
    using TestAudioStream::TestAudioStream;
    using TestAudioStream::make_shared_pointer;
};

TEST(MediaStream, SubStreamsReferToTheirContainerWeakly)
{
    auto container = make_container();
    std::weak_ptr<MultiMediaStream> weak = container;
    TestAudioStream audio(container);
    // The sub-stream is still alive here, yet the container goes. From then on owner() returns
    // null, so users of a sub-stream have to expect that.
    container.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(audio.owner(), nullptr);

    // A pointer from make_shared_pointer deletes nothing and keeps the container alive.
    container = make_container();
    weak = container;
    auto pinning = std::make_unique<PinningStream>(container);
    std::shared_ptr<MediaSubStream> shared = pinning->make_shared_pointer();
    EXPECT_EQ(shared.get(), pinning.get());
    // The test's own reference is gone, and what keeps the container alive now is the pointer got
    // from the sub-stream.
    container.reset();
    EXPECT_FALSE(weak.expired());
    // Releasing this pointer must not delete the sub-stream, which belongs to the unique_ptr; a
    // normal deleter would destroy it twice.
    shared.reset();
    EXPECT_EQ(pinning->get_type(), 0) << "still alive";
    pinning.reset();
    EXPECT_TRUE(weak.expired());
}

TEST(AudioStream, DeltaSamplesDrivesTheClock)
{
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::int64_t total;
        bool loop;
        std::vector<long> deltas;
        std::uint64_t samples;
        // Counted in units of 100 ns, so 10000 of them make a millisecond and 10000000 a second.
        std::int64_t position;
    };
    // The position is samples / rate in seconds: 4000 at 8000 Hz is 0.5 s, or 5000000. With a
    // total of 16000, two steps of 10000 reach 20000, which is cut to 16000 without looping and
    // wraps to 4000 with it. Landing exactly on the end wraps to 0. A total of -1 sets no limit,
    // and a rate of 0 keeps the position at 0 while samples are still counted.
    const std::vector<Case> cases {
        { "mid-stream", 8000, 16000, false, { 2000, 2000 }, 4000, 5000000 },
        { "no total", 44100, -1, false, { 44100, 22050 }, 66150, 15000000 },
        { "past the end", 8000, 16000, false, { 10000, 10000 }, 16000, 20000000 },
        { "looping wrap", 8000, 16000, true, { 10000, 10000 }, 4000, 5000000 },
        { "exactly the end, looping", 8000, 16000, true, { 16000 }, 0, 0 },
        { "rate 0", 0, 16000, false, { 3000 }, 3000, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto container = make_container();
        container->set_loop(c.loop);
        TestAudioStream audio(container);
        audio.set_format(2, c.rate, 16, c.total);
        for (long delta : c.deltas)
            audio.delta_samples(delta);
        EXPECT_EQ(audio.samples_played(), c.samples);
        EXPECT_EQ(audio.tell(), c.position);
        EXPECT_EQ(audio.tell_ms(), c.position / 10000);
    }

    // Without a container nothing loops.
    TestAudioStream orphan;
    orphan.set_format(1, 1000, 8, 100);
    orphan.delta_samples(150);
    // Cut to the total of 100; a wrap would have left 50.
    EXPECT_EQ(orphan.samples_played(), 100u);
}

TEST(AudioStream, PlaysAndPausesThroughItsVoice)
{
    TestAudioStream audio;
    EXPECT_FALSE(audio.play()) << "no voice";
    auto voice = std::make_shared<TestVoice>();
    audio.connect(voice.get());
    // Being connected is what takes a voice from state_none to state_stopped.
    EXPECT_EQ(voice->state(), AudioSource::state_stopped);

    // The stream's play() passes on the voice's answer, so a refusal by the voice is a failure of
    // the stream.
    voice->playable = false;
    EXPECT_FALSE(audio.play());
    voice->playable = true;
    EXPECT_TRUE(audio.play());
    EXPECT_TRUE(audio.is_play());
    EXPECT_EQ(voice->state(), AudioSource::state_playing);

    voice->pausable = false;
    audio.pause();
    // TestVoice moves its own state to paused even when it returns false. The stream goes by the
    // returned value, and so still counts as playing.
    EXPECT_TRUE(audio.is_play()) << "the voice refused to pause";
    voice->pausable = true;
    audio.pause();
    EXPECT_FALSE(audio.is_play());

    audio.disable(true);
    // The count is taken after disable(), so that the comparison covers nothing but the refused
    // play().
    const int plays = voice->plays;
    EXPECT_FALSE(audio.play());
    EXPECT_EQ(voice->plays, plays) << "a disabled stream does not ask its voice";
}

TEST(AudioStream, StreamAndVoiceLinkBothWays)
{
    // From the stream's side, then from the voice's side.
    auto first = std::make_unique<TestAudioStream>();
    // Both sides are held by unique_ptr so that the test can end either one first, further down.
    auto voice = std::make_unique<TestVoice>();
    first->connect(voice.get());
    EXPECT_EQ(first->source(), voice.get());
    EXPECT_EQ(voice->stream(), first.get());

    TestAudioStream second;
    // The voice was linked to the first stream, so this call has three parties to update: the old
    // stream loses its voice, and the voice and the new stream point at each other.
    voice->connect(&second);
    EXPECT_EQ(first->source(), nullptr);
    EXPECT_EQ(second.source(), voice.get());
    EXPECT_EQ(voice->stream(), &second);

    // A second voice takes the stream over.
    TestVoice other;
    // The voice pushed out loses its stream and falls back to state_none, rather than stopping at
    // state_stopped.
    second.connect(&other);
    EXPECT_EQ(voice->stream(), nullptr);
    EXPECT_EQ(voice->state(), AudioSource::state_none);
    EXPECT_EQ(other.stream(), &second);
    other.connect(nullptr);
    EXPECT_EQ(second.source(), nullptr);

    // Destruction in either order leaves no dangling link.
    first->connect(voice.get());
    // TestAudioStream disconnects in its own destructor, while it is still a complete object, and
    // that clears the voice's pointer.
    first.reset();
    EXPECT_EQ(voice->stream(), nullptr);
    EXPECT_EQ(voice->state(), AudioSource::state_none);
    second.connect(voice.get());
    // The other way round, the dying voice clears the stream's pointer, and play() then fails as
    // it does for a stream that never had a voice.
    voice.reset();
    EXPECT_EQ(second.source(), nullptr);
    EXPECT_FALSE(second.play());
}

TEST(VideoStream, StreamAndSinkLinkBothWays)
{
    auto stream = std::make_unique<TestVideoStream>();
    auto sink = std::make_unique<VideoSource>(L"sink");
    stream->set_format(bimage_x8r8g8b8, 8, 4);
    // Connecting also sizes the sink: it takes its rectangle and pixel type from the stream's
    // format, which therefore has to be set beforehand.
    stream->connect(sink.get());
    EXPECT_EQ(stream->sink(), sink.get());
    EXPECT_EQ(sink->stream(), stream.get());
    EXPECT_EQ(sink->get_rect(), std::make_pair(8L, 4L));
    EXPECT_EQ(sink->pixel_type(), bimage_x8r8g8b8);

    TestVideoStream second;
    sink->connect(&second);
    EXPECT_EQ(stream->sink(), nullptr);
    EXPECT_EQ(second.sink(), sink.get());

    VideoSource other(L"other");
    // This time the takeover starts at the new sink. The sink pushed out loses its stream and its
    // pixel type goes back to 0.
    other.connect(&second);
    EXPECT_EQ(sink->stream(), nullptr);
    EXPECT_EQ(sink->pixel_type(), 0);
    second.connect(nullptr);
    EXPECT_EQ(other.stream(), nullptr);

    stream->connect(sink.get());
    stream.reset();
    EXPECT_EQ(sink->stream(), nullptr);
    second.connect(sink.get());
    sink.reset();
    EXPECT_EQ(second.sink(), nullptr);
}

TEST(MultiMediaStream, MinusOneTakesTheFirstTracksSizeForTheRest)
{
    struct Case {
        long width, height;
        std::pair<long, long> first, second;
    };
    // The first track is 40 x 30 and the second 20 x 10. Each -1 is filled in from the first track
    // and then applies to both, so 100 x -1 gives 100 x 30 for the second track too, not 100 x 10.
    // A dimension that is given is used as it stands.
    const std::vector<Case> cases {
        { -1, -1, { 40, 30 }, { 40, 30 } },
        { 100, -1, { 100, 30 }, { 100, 30 } },
        { -1, 50, { 40, 50 }, { 40, 50 } },
        { 70, 60, { 70, 60 }, { 70, 60 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        auto container = make_container();
        auto first = std::shared_ptr<TestVideoStream>(new TestVideoStream(container));
        auto second = std::shared_ptr<TestVideoStream>(new TestVideoStream(container));
        first->set_format(bimage_x8r8g8b8, 40, 30);
        second->set_format(bimage_x8r8g8b8, 20, 10);
        auto first_sink = std::make_shared<VideoSource>(L"first");
        auto second_sink = std::make_shared<VideoSource>(L"second");
        first->connect(first_sink.get());
        second->connect(second_sink.get());
        container->add(Video(first, first_sink));
        container->add(Video(second, second_sink));
        container->set_rect(c.width, c.height);
        EXPECT_EQ(first_sink->get_rect(), c.first);
        EXPECT_EQ(second_sink->get_rect(), c.second);
        // The original size still comes from the track's own format, whatever rectangle its sink
        // was given.
        EXPECT_EQ(container->get_video().back().get_original_size(), std::make_pair(20L, 10L));
    }
}

TEST(Tracks, WithoutStreamOrOutputTheyDoNothing)
{
    // Each call below has to cope with both pointers being null; the getters answer with false,
    // null or 0 x 0.
    Audio audio(nullptr, nullptr);
    audio.play();
    audio.pause();
    audio.clear_data();
    EXPECT_FALSE(audio.is_play());
    EXPECT_EQ(audio.get_format(), nullptr);
    // With no voice to receive it, the requested volume is simply handed back.
    EXPECT_EQ(audio.volume(30), 30);

    Video video(nullptr, nullptr);
    video.update(0);
    video.set_rect(5, 5);
    video.set_texture(nullptr);
    EXPECT_FALSE(video.is_play());
    EXPECT_EQ(video.get_format(), nullptr);
    EXPECT_EQ(video.get_original_size(), std::make_pair(0L, 0L));
    EXPECT_EQ(video.get_rect(), std::make_pair(0L, 0L));
    EXPECT_EQ(video.get_texture(), nullptr);
}

TEST(Tracks, AudioTrackForwardsToItsVoiceAndKeepsNoVolume)
{
    auto stream = std::make_shared<TestAudioStream>();
    auto voice = std::make_shared<TestVoice>();
    stream->connect(voice.get());
    Audio audio(stream, voice);
    EXPECT_EQ(audio.volume(50), 50);
    EXPECT_EQ(voice->volumes, std::vector<short> { 50 });
    // The track passes volume and mute on without storing them, so neither can be read back from
    // it: after 50 it reports 0, and after mute(true) it reports false.
    EXPECT_EQ(audio.volume(), 0);
    audio.mute(true);
    EXPECT_FALSE(audio.is_mute());

    // The track starts the voice directly, not by way of the stream's play(). is_play() reads the
    // stream's flag, which therefore stays false while the voice is playing.
    audio.play();
    EXPECT_EQ(voice->state(), AudioSource::state_playing);
    EXPECT_FALSE(audio.is_play()) << "playing the voice leaves the stream's own flag";
    audio.pause();
    EXPECT_EQ(voice->state(), AudioSource::state_paused);
    // Data may wait on both sides, so the call goes to the voice and to the stream, once each.
    audio.clear_data();
    EXPECT_EQ(voice->clears, 1);
    EXPECT_EQ(stream->cleared, 1);
    EXPECT_EQ(audio.get_format(), stream->get_format());
}

/// A texture factory that makes the 24-bit textures the stand-in refuses (as
/// 32-bit ones of the real device) and records the pixel types asked for.
class Texture24Manager : public TextureManager {
public:
    explicit Texture24Manager(std::shared_ptr<TextureManager> real) : m_real(std::move(real)) { }

    std::shared_ptr<Texture> create_from_image(const std::wstring& name, std::shared_ptr<BitmapImage> image,
        long levels, float quality) override
    {
        return m_real->create_from_image(name, std::move(image), levels, quality);
    }
    std::shared_ptr<Texture> create(const std::wstring& name, long width, long height, long pixel_type,
        eTextureType kind, long usage, long levels, float quality, long reserved) override
    {
        // Recorded before the type is replaced below, so the list shows what the caller asked for
        // and not what was made.
        asked.push_back(pixel_type);
        if (pixel_type == bimage_r8g8b8)
            pixel_type = bimage_x8r8g8b8;
        return m_real->create(name, width, height, pixel_type, kind, usage, levels, quality, reserved);
    }

    std::vector<long> asked;

private:
    std::shared_ptr<TextureManager> m_real;
};

using MediaTextures = D3D8DeviceTest;

/// The blue, green and red bytes of a pixel of the texture's used area.
std::vector<std::uint8_t> bgr_at(Texture& texture, long x, long y)
{
    std::shared_ptr<BitmapImage> image = texture.read_image(x, y, 1, 1);
    // An empty result makes the comparison in the test fail, where reading from a null image would
    // crash.
    if (!image)
        return {};
    const std::uint8_t* p = image->pixmap(0);
    // Blue comes first in memory, so the colour 0xFF0000FF reads as FF, 0, 0.
    return { p[0], p[1], p[2] };
}

TEST_F(MediaTextures, ReadCopiesANewFrameOrAForcedOne)
{
    TestVideoStream stream;
    std::shared_ptr<Texture> target = solid_texture(8, 8, 0xFF000000);
    std::uint64_t start = 1, stop = 2;
    EXPECT_FALSE(stream.read(target, 8, 8, start, stop, false)) << "no frame waits";
    // An unforced read with no frame waiting leaves the caller's times alone. The forced one below
    // overwrites them with the stream's times, 0 so far, even though it fails for want of a
    // texture.
    EXPECT_EQ(start, 1u);
    EXPECT_FALSE(stream.read(target, 8, 8, start, stop, true)) << "forced, but no frame texture";
    EXPECT_EQ(start, 0u);

    stream.put_frame(solid_texture(2, 2, 0xFF0000FF), 400, 800);
    EXPECT_TRUE(stream.read(target, 8, 8, start, stop, false));
    EXPECT_EQ(start, 400u);
    EXPECT_EQ(stop, 800u);
    EXPECT_FALSE(stream.has_new_frame());
    EXPECT_EQ(bgr_at(*target, 7, 7), (std::vector<std::uint8_t> { 0xFF, 0, 0 })) << "stretched over the target";

    // A fresh black target is needed here: the old one is already blue and could not show whether
    // the second read copied anything.
    target = solid_texture(8, 8, 0xFF000000);
    EXPECT_FALSE(stream.read(target, 8, 8, start, stop, false)) << "the frame was read";
    EXPECT_EQ(bgr_at(*target, 0, 0), (std::vector<std::uint8_t> { 0, 0, 0 }));
    // Forcing copies the last frame again although it has been read. Only 4 x 4 is asked for, so
    // pixel 3, 3 turns blue and 5, 5 stays black.
    EXPECT_TRUE(stream.read(target, 4, 4, start, stop, true));
    EXPECT_EQ(bgr_at(*target, 3, 3), (std::vector<std::uint8_t> { 0xFF, 0, 0 }));
    EXPECT_EQ(bgr_at(*target, 5, 5), (std::vector<std::uint8_t> { 0, 0, 0 })) << "only the rectangle asked for";
}

TEST_F(MediaTextures, SinkSizesItselfFromTheFormatAndPullsFrames)
{
    TestVideoStream stream;
    stream.set_format(bimage_x8r8g8b8, 640, 480);
    std::shared_ptr<VideoSource> sink = device->create_video_source(L"movie");
    stream.connect(sink.get());
    EXPECT_EQ(sink->get_rect(), std::make_pair(640L, 480L));
    std::shared_ptr<Texture> texture = sink->get_texture();
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->real_width(), 640);
    EXPECT_EQ(texture->real_height(), 480);
    // -1 stands for the format's own size, 640 x 480 here, which the sink already has; so the
    // texture is kept, and pointers handed out earlier stay good.
    sink->set_rect(-1, -1);
    EXPECT_EQ(sink->get_texture(), texture) << "same size, same texture";

    stream.put_frame(solid_texture(4, 4, 0xFF00FF00), 10, 20);
    // Asking for the texture is what pulls the waiting frame. It is copied into the existing
    // texture, so the pointer does not change.
    EXPECT_EQ(sink->get_texture(), texture);
    EXPECT_EQ(bgr_at(*texture, 639, 479), (std::vector<std::uint8_t> { 0, 0xFF, 0 }));
    EXPECT_FALSE(stream.has_new_frame());

    // The track wants a shared pointer, but the stream lives on the stack, so the deleter does
    // nothing. The stream is declared first and so outlives the track.
    Video track(std::shared_ptr<TestVideoStream>(&stream, [](TestVideoStream*) { }), sink);
    track.set_rect(320, 240);
    EXPECT_EQ(track.get_rect(), std::make_pair(320L, 240L));
    EXPECT_EQ(track.get_original_size(), std::make_pair(640L, 480L));
    std::shared_ptr<Texture> smaller = track.get_texture();
    ASSERT_TRUE(smaller);
    EXPECT_NE(smaller, texture);
    // The green frame was already read into the larger texture and none is waiting, so the new one
    // has to be filled from the frame the stream still holds.
    EXPECT_EQ(bgr_at(*smaller, 319, 239), (std::vector<std::uint8_t> { 0, 0xFF, 0 })) << "new texture, current frame";

    std::shared_ptr<Texture> given = solid_texture(320, 240, 0xFF000000);
    // A texture from outside replaces the sink's own and receives the current frame as well.
    track.set_texture(given);
    EXPECT_EQ(track.get_texture(), given);
    EXPECT_EQ(bgr_at(*given, 0, 0), (std::vector<std::uint8_t> { 0, 0xFF, 0 }));
}

TEST_F(MediaTextures, TwentyFourBitSinksFallBackToThirtyTwoBitTextures)
{
    // The stand-in refuses 24-bit textures: set_rect makes none, get_texture falls back.
    TestVideoStream stream;
    stream.set_format(bimage_r8g8b8, 64, 32);
    VideoSource sink(L"movie");
    stream.connect(&sink);
    std::shared_ptr<Texture> texture = sink.get_texture();
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->real_width(), 64);
    // The fallback concerns the texture alone: the sink goes on reporting the 24-bit type of its
    // stream.
    EXPECT_EQ(sink.pixel_type(), bimage_r8g8b8);
    sink.set_rect(16, 16);
    EXPECT_EQ(sink.get_rect(), std::make_pair(16L, 16L));
    std::shared_ptr<Texture> small = sink.get_texture();
    ASSERT_TRUE(small);
    EXPECT_EQ(small->real_width(), 16);

    // Where the 24-bit texture can be made, it is taken at once.
    auto manager = std::make_shared<Texture24Manager>(zelContext::instance().texture_manager);
    // The wrapper holds the real manager and passes calls on to it. It has to be in the context
    // before the sink below is connected, as connecting can already ask for a texture.
    zelContext::instance().texture_manager = manager;
    TestVideoStream other;
    other.set_format(bimage_r8g8b8, 640, 480);
    VideoSource made(L"movie");
    other.connect(&made);
    EXPECT_TRUE(made.get_texture());
    // A single entry shows that no 32-bit texture was requested after the 24-bit one, and that
    // get_texture() reused what had been made.
    EXPECT_EQ(manager->asked, std::vector<long> { bimage_r8g8b8 });
}

}
}
