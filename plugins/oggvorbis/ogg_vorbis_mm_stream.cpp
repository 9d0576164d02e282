/*
 * Opens a source as Ogg Vorbis, gives it one audio track on the engine's driver, and moves or
 * reports the decoding position. The decoder lives in a VorbisHandle that the stream shares with
 * its track, so the file inside can be replaced or taken away under the handle's lock while the
 * track keeps the handle itself. open checks the source and calls initialize, which fills the
 * handle; before that seek answers -1 and tell 0. Playing and pausing go to the tracks, seeking to
 * the decoder and then to the track.
 */
#include "plugins/oggvorbis/ogg_vorbis_mm_stream.h"

#include "plugins/oggvorbis/ogg_vorbis_audio_stream.h"
#include "plugins/oggvorbis/vorbis_file.h"
#include "src/rtl/boundary.h"
#include "src/rtl/stream.h"
#include "src/rtl/trace.h"
#include "src/zel/audio_driver.h"
#include "src/zel/audio_source.h"
#include "src/zel/zel_context.h"

#include <exception>
#include <new>
#include <stdexcept>

namespace {

constexpr double units_per_second = 10000000.0;

}

OggVorbisMMStream::OggVorbisMMStream()
    : m_handle(std::make_shared<VorbisHandle>())
{
}

OggVorbisMMStream::OggVorbisMMStream(OggVorbisMMStream& other)
    : m_handle(std::make_shared<VorbisHandle>())
{
    take_handle(other);
}

OggVorbisMMStream& OggVorbisMMStream::operator=(OggVorbisMMStream& other)
{
    if (&other != this)
        take_handle(other);
    return *this;
}

void OggVorbisMMStream::take_handle(OggVorbisMMStream& other)
{
    // The two handles are locked one after the other, never together, so two streams assigned to
    // each other on different threads cannot deadlock.
    std::unique_ptr<VorbisFile> file;
    {
        std::lock_guard guard(other.m_handle->lock);
        file = std::move(other.m_handle->file);
    }
    // Outlives the locked block below, so that the replaced file is closed after the lock is
    // released.
    std::unique_ptr<VorbisFile> old;
    {
        std::lock_guard guard(m_handle->lock);
        old = std::exchange(m_handle->file, std::move(file));
    }
    m_source = other.m_source;
    m_size = other.m_size;
    m_mode = other.m_mode;
}

OggVorbisMMStream::~OggVorbisMMStream()
{
    // The voices' threads end here, while the handle they read is still open.
    m_audios.clear();
    m_audio_stream.reset();
    std::lock_guard guard(m_handle->lock);
    m_handle->file.reset();
}

bool OggVorbisMMStream::initialize(std::shared_ptr<zel::MultiMediaStream> self, std::shared_ptr<kav::Stream> source)
{
    if (!source)
        KAV_THROW(std::logic_error(vorbis_error_text(OV_EREAD)));
    // Opened before anything is dropped: when this throws, the previous tracks and file are still
    // in place.
    auto file = std::make_unique<VorbisFile>(source);
    m_audios.clear();
    m_audio_stream.reset();
    {
        std::lock_guard guard(m_handle->lock);
        m_handle->file = std::move(file);
        // Link -1 asks for the length of all links together; 2.5 s becomes 25,000,000.
        m_size = static_cast<std::int64_t>(ov_time_total(m_handle->file->get(), -1) * units_per_second);
    }
    auto stream = std::shared_ptr<OggVorbisAudioStream>(new OggVorbisAudioStream(self, m_handle, 0));
    if (std::shared_ptr<zel::AudioDriver> driver = zel::zelContext::instance().audio_driver) {
        const zel::audio_format* format = stream->get_format();
        zel::source_params params;
        params.channels = static_cast<std::int32_t>(format->channels);
        params.samples_per_sec = static_cast<std::int32_t>(format->samples_per_sec);
        params.bits_per_sample = static_cast<std::int32_t>(format->bits_per_sample);
        std::shared_ptr<zel::AudioSource> voice;
        // bad_alloc needs its own handler first, since it is a std::exception too and would
        // otherwise end as a silent track.
        try {
            voice = driver->create_source(&params);
        } catch (const std::bad_alloc&) {
            KAV_RETHROW();
        } catch (const std::exception& e) {
            // The track stays silent.
            KAV_TRACE_CATCH(e);
        }
        stream->connect(voice.get());
        m_audios.emplace_back(stream, voice);
        m_audio_stream = stream;
    }
    m_source = std::move(source);
    m_mode = mode_enabled;
    return true;
}

bool OggVorbisMMStream::play()
{
    if (m_mode == mode_disabled)
        return false;
    for (zel::Audio& audio : m_audios)
        audio.play();
    m_paused.store(false);
    return true;
}

void OggVorbisMMStream::pause()
{
    for (zel::Audio& audio : m_audios)
        audio.pause();
    m_paused.store(true);
}

std::int64_t OggVorbisMMStream::seek(std::int64_t position, int origin)
{
    if (origin != 0)
        return -1;
    // Held until the track is repositioned, so that no read comes between the decoder's move and
    // the dropping of old samples.
    std::lock_guard guard(m_handle->lock);
    if (!m_handle->file)
        return -1;
    const int result = ov_time_seek(m_handle->file->get(), static_cast<double>(position) / units_per_second);
    if (m_audio_stream)
        m_audio_stream->repositioned();
    return result;
}

std::int64_t OggVorbisMMStream::tell() const
{
    std::lock_guard guard(m_handle->lock);
    if (!m_handle->file)
        return 0;
    const double seconds = ov_time_tell(m_handle->file->get());
    // vorbisfile answers a negative number on failure, which becomes 0 here.
    return seconds > 0 ? static_cast<std::int64_t>(seconds * units_per_second) : 0;
}

std::shared_ptr<OggVorbisMMStream> OggVorbisMMStream::open(std::shared_ptr<kav::Stream> source)
{
    if (!source)
        return nullptr;
    const std::int64_t start = source->rtell();
    try {
        char magic[8] = {};
        // A source shorter than eight bytes is refused even when it starts with "Ogg". The step
        // back uses the count really read, so it is right for a short read too.
        const std::uint64_t got = source->read(magic, sizeof(magic));
        source->rseek(-static_cast<std::int64_t>(got), kav::seek_current);
        if (got < sizeof(magic) || magic[0] != 'O' || magic[1] != 'g' || magic[2] != 'g')
            return nullptr;
        if (ogg_holds_video(*source)) {
            kav::tracef("OggVorbis: the Ogg file holds video; left to another player\n");
            return nullptr;
        }
        // Owned by a shared_ptr before initialize, because the track keeps a weak_ptr to its
        // owner.
        auto stream = std::shared_ptr<OggVorbisMMStream>(new OggVorbisMMStream);
        stream->initialize(stream, source);
        return stream;
    } catch (const std::bad_alloc&) {
        KAV_RETHROW();
    } catch (...) {
        kav::contained([] { throw; });
    }
    // Reached only after an exception, when opening may have read past start.
    source->rseek(start, kav::seek_begin);
    return nullptr;
}
