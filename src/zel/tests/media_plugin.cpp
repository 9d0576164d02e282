// The stream plug-in of the media tests. It takes sources that start with
// "MEDIA" and makes one track per word that follows:
//   a            an audio track (2 channels, 8000 Hz, 16 bits) on a voice of
//                the context's audio driver, or on none without a driver;
//   v<bits>:WxH  a video track of that frame size in 32- or 24-bit pixels, with
//                a sink of the context's render device;
//   late         a video track whose 32-bit 16x16 format is known only after
//                the stream's first per-frame update.
// Play and pause reach the audio tracks' voices. The stream appends "seek <position>;" to the source for every seek.
#include "src/plugin_info.h"
#include "src/rtl/stream.h"
#include "src/zel/il/bimage_type.h"
#include "src/zel/render_device.h"
#include "src/zel/tests/media_parts.h"
#include "src/zel/video_source.h"
#include "src/zel/zel_context.h"

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

namespace {

constexpr kav_plugin_info g_info = kav::make_plugin_info(u"zel media test", 2);

class TestMedia : public zel::MultiMediaStream {
public:
    bool initialize(std::shared_ptr<zel::MultiMediaStream> self, std::shared_ptr<kav::Stream> source) override
    {
        m_source = source;
        std::string text(static_cast<std::size_t>(source->size()), '\0');
        source->rseek(0, kav::seek_begin);
        text.resize(source->read(text.data(), text.size()));
        std::istringstream words(text);
        std::string word;
        words >> word;
        while (words >> word) {
            unsigned bits = 0, width = 0, height = 0;
            if (word == "a")
                add_audio(self);
            else if (word == "late")
                m_late = add_video(self, 0, 0, 0);
            else if (std::sscanf(word.c_str(), "v%u:%ux%u", &bits, &width, &height) == 3)
                add_video(self, bits == 24 ? zel::bimage_r8g8b8 : zel::bimage_x8r8g8b8, width, height);
        }
        m_size = 20000000;
        return true;
    }

    void update(std::uint64_t time) override
    {
        if (m_late) {
            m_late->set_format(zel::bimage_x8r8g8b8, 16, 16);
            m_late->sink()->set_rect(-1, -1);
            m_late.reset();
        }
        zel::MultiMediaStream::update(time);
    }

    bool play() override
    {
        if (!zel::MultiMediaStream::play())
            return false;
        for (zel::Audio& audio : m_audios)
            audio.play();
        return true;
    }

    void pause() override
    {
        zel::MultiMediaStream::pause();
        for (zel::Audio& audio : m_audios)
            audio.pause();
    }

    std::int64_t seek(std::int64_t position, int) override
    {
        const std::string note = "seek " + std::to_string(position) + ";";
        m_source->wseek(0, kav::seek_end);
        for (char c : note)
            m_source->write_byte(c);
        return position;
    }

private:
    void add_audio(const std::shared_ptr<zel::MultiMediaStream>& self)
    {
        auto stream = std::shared_ptr<zel::test::TestAudioStream>(new zel::test::TestAudioStream(self));
        stream->set_format(2, 8000, 16, -1);
        std::shared_ptr<zel::AudioSource> voice;
        if (std::shared_ptr<zel::AudioDriver> driver = zel::zelContext::instance().audio_driver) {
            zel::source_params params;
            params.channels = 2;
            params.samples_per_sec = 8000;
            params.bits_per_sample = 16;
            voice = driver->create_source(&params);
        }
        stream->connect(voice.get());
        m_audios.emplace_back(stream, voice);
    }

    std::shared_ptr<zel::test::TestVideoStream> add_video(
        const std::shared_ptr<zel::MultiMediaStream>& self, long pixel_type, unsigned width, unsigned height)
    {
        auto stream = std::shared_ptr<zel::test::TestVideoStream>(new zel::test::TestVideoStream(self));
        if (pixel_type != 0)
            stream->set_format(static_cast<std::uint32_t>(pixel_type), width, height);
        std::shared_ptr<zel::VideoSource> sink = zel::zelContext::instance().device->create_video_source(L"video");
        stream->connect(sink.get());
        m_videos.emplace_back(stream, sink);
        return stream;
    }

    std::shared_ptr<zel::test::TestVideoStream> m_late;
};

}

extern "C" KAV_EXPORT const kav_plugin_info* get_kav_plugin_info()
{
    return &g_info;
}

extern "C" KAV_EXPORT std::shared_ptr<zel::MultiMediaStream> CreateMMStream(std::shared_ptr<kav::Stream> source)
{
    char magic[5] = {};
    if (!source || source->size() < 5)
        return nullptr;
    source->rseek(0, kav::seek_begin);
    if (source->read(magic, 5) != 5 || std::string(magic, 5) != "MEDIA")
        return nullptr;
    auto stream = std::shared_ptr<TestMedia>(new TestMedia);
    if (!stream->initialize(stream, source))
        return nullptr;
    return stream;
}
