#include "src/zel/audio/driver/OpenAL/al_source.h"

#include "src/rtl/boundary.h"
#include "src/rtl/thread_prior.h"
#include "src/rtl/trace.h"
#include "src/zel/audio/driver/OpenAL/al_driver.h"
#include "src/zel/audio_driver.h"
#include "src/zel/audio_stream.h"

#include <AL/al.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace zel::OpenAL {

namespace {

constexpr auto poll_period = std::chrono::milliseconds(10);
/// The longest the updater sleeps with nothing queued while its stream rings
/// on new data: played buffers are taken back at least this often.
constexpr auto bell_limit = std::chrono::milliseconds(1000);

}

int OpenALSource::format_of(long bits_per_sample, long channels)
{
    if (bits_per_sample == 8 && channels == 1)
        return AL_FORMAT_MONO8;
    if (bits_per_sample == 8 && channels == 2)
        return AL_FORMAT_STEREO8;
    if (bits_per_sample == 16 && channels == 1)
        return AL_FORMAT_MONO16;
    if (bits_per_sample == 16 && channels == 2)
        return AL_FORMAT_STEREO16;
    return 0;
}

OpenALSource::OpenALSource(const source_params& params, const std::wstring& name)
    : AudioSource(name)
{
    kav::ThreadOfControl::m_name = "OpenAL updater thread";
    m_bits_per_sample = params.bits_per_sample;
    m_samples_per_sec = params.samples_per_sec;
    m_channels = params.channels;
    m_bytes_per_frame = m_bits_per_sample / 8 * m_channels;
    make_source();
    create_buffers();
    m_volume = 100;
}

OpenALSource::~OpenALSource()
{
    // The updater ends first, without the lock held here, so it can never be
    // waiting for the lock while the rest of the destruction holds it.
    kill();
    if (m_started)
        wait_for_complete();
    kav::lock_it guard(m_lock);
    clear();
    if (m_stream)
        m_stream->connect(nullptr);
    for (const buffer_record& record : m_pool)
        alDeleteBuffers(1, &record.buffer);
    m_pool.clear();
    alDeleteSources(1, &m_source);
    alGetError();
}

void OpenALSource::make_source()
{
    alGetError();
    alGenSources(1, &m_source);
    if (ALenum error = alGetError(); error != AL_NO_ERROR)
        KAV_THROW(std::runtime_error(error_text("OpenALSource::OpenALSource -> alGenSources : ", error)));
    alSourcei(m_source, AL_LOOPING, AL_FALSE);
    if (ALenum error = alGetError(); error != AL_NO_ERROR) {
        alDeleteSources(1, &m_source);
        KAV_THROW(std::runtime_error(error_text("OpenALSource::OpenALSource -> alSourcei : ", error)));
    }
}

void OpenALSource::create_buffers()
{
    kav::lock_it guard(m_lock);
    for (const buffer_record& record : m_pool)
        alDeleteBuffers(1, &record.buffer);
    m_pool.clear();
    ALuint names[pool_size] = {};
    alGenBuffers(pool_size, names);
    for (ALuint name : names)
        m_pool.push_back({ false, name, -1, -1 });
    m_free = pool_size;
    alGetError();
}

void OpenALSource::start_updater()
{
    kav::lock_it guard(m_lock);
    if (m_started)
        return;
    kav::ThreadOfControl::start(shared_from_this(), false);
    m_started = true;
}

void OpenALSource::kill()
{
    kav::lock_it guard(m_lock);
    kav::ThreadOfControl::kill();
    m_bell->ring();
    notify_waiters();
}

void OpenALSource::notify_waiters()
{
    std::lock_guard lock(m_queue_lock);
    m_drained.notify_all();
}

std::size_t OpenALSource::pending_count()
{
    kav::lock_it guard(m_lock);
    return m_pending.size();
}

void OpenALSource::thread_proc_impl()
{
    const kav::thread_prior priority(kav::thread_prior_highest);
    std::chrono::milliseconds wait = poll_period;
    for (;;) {
        m_bell->wait_for(wait, [this] { return m_kill.load() != 0; });
        if (m_kill.load() != 0)
            return;
        kav::contained([&] { update_pass(); });
        wait = poll_period;
        kav::contained([&] { wait = next_wait(); });
    }
}

std::chrono::milliseconds OpenALSource::next_wait()
{
    kav::lock_it guard(m_lock);
    if (!m_stream)
        return poll_period;
    // With every buffer queued, nothing is to be done before the first of
    // them has played: stop, clear and play ring the bell. With a buffer free,
    // a stream that hands out data whenever it has some is asked again on the
    // timer, unless it rings as data comes or has ended (a stream that ended
    // rings when a seek gives it data again).
    const bool full = m_free.load() == 0;
    if (!full && !m_stream->rings_on_data() && !m_stream->is_eos())
        return poll_period;
    ALint queued = 0, state = 0, current = 0;
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    alGetSourcei(m_source, AL_BUFFER, &current);
    ALfloat offset = 0;
    alGetSourcef(m_source, AL_SEC_OFFSET, &offset);
    alGetError();
    // Nothing queued, or nothing playing: only the bell brings work.
    if (queued <= 0 || state != AL_PLAYING)
        return bell_limit;
    // Back when the queued sound has played, to take its buffers back; with
    // the pool full, when the buffer playing now has (the offset counts from
    // it, as the buffers before it were taken back by the pass just made).
    double left = -static_cast<double>(offset);
    for (const buffer_record& record : m_pool)
        if (record.queued && (!full || record.buffer == static_cast<ALuint>(current)))
            left += record.end - record.start;
    const auto until_played = std::chrono::milliseconds(static_cast<long long>(std::max(0.0, left) * 1000.0) + 1);
    return std::clamp<std::chrono::milliseconds>(until_played, poll_period, bell_limit);
}

void OpenALSource::update_pass()
{
    kav::lock_it guard(m_lock);
    ALint processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    take_back(processed);
    while (m_stream && m_free.load() > 0 && m_kill.load() == 0) {
        void* block = nullptr;
        long length = -1;
        m_stream->read_ex(&block, length);
        // Nothing now: the next pass, 10 ms on, asks again, without the lock held meanwhile.
        if (length <= 0) {
            if (block)
                std::free(block);
            return;
        }
        queue_data(block, length, 0);
    }
}

void OpenALSource::take_back(int count)
{
    kav::lock_it guard(m_lock);
    for (int i = 0; i < count; ++i) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(m_source, 1, &buffer);
        if (alGetError() != AL_NO_ERROR)
            break;
        release_buffer(buffer);
        ++m_free;
    }
}

void OpenALSource::release_buffer(unsigned buffer)
{
    kav::lock_it guard(m_lock);
    auto record = std::find_if(m_pool.begin(), m_pool.end(), [&](const buffer_record& r) { return r.buffer == buffer; });
    if (record != m_pool.end())
        record->queued = false;
    auto entry = std::find_if(m_pending.begin(), m_pending.end(), [&](const pending_block& p) { return p.buffer == buffer; });
    if (entry != m_pending.end()) {
        std::free(entry->block);
        m_pending.erase(entry);
    }
}

bool OpenALSource::queue_data(void* block, long length, double start)
{
    kav::lock_it guard(m_lock);
    ALint was = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &was);
    if (was == AL_STOPPED) {
        // A source that ran dry has played every buffer it holds, though the
        // updater may not have taken them back yet. They go now, and the
        // source is rewound: OpenAL would count a block queued after them on
        // the stopped source as played too, and a restart would play them
        // all again.
        ALint queued = 0;
        alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
        take_back(queued);
        alSourceRewind(m_source);
        alGetError();
    }
    auto record = std::find_if(m_pool.begin(), m_pool.end(), [](const buffer_record& r) { return !r.queued; });
    if (m_kill.load() != 0 || record == m_pool.end() || length <= 0) {
        std::free(block);
        return false;
    }
    int format = format_of(m_bits_per_sample, m_channels);
    const double bytes_per_second = static_cast<double>(m_channels) * m_samples_per_sec * m_bits_per_sample / 8;
    --m_free;
    m_pending.push_back({ record->buffer, block });
    const void* data = block;
    ALsizei bytes = static_cast<ALsizei>(length);
    if (m_channels == 1) {
        const std::size_t sample = static_cast<std::size_t>(m_bits_per_sample / 8);
        const std::size_t whole = static_cast<std::size_t>(length) / sample * sample;
        m_both_sides.resize(2 * whole);
        for (std::size_t at = 0; at < whole; at += sample) {
            std::memcpy(m_both_sides.data() + 2 * at, static_cast<const unsigned char*>(block) + at, sample);
            std::memcpy(m_both_sides.data() + 2 * at + sample, static_cast<const unsigned char*>(block) + at, sample);
        }
        data = m_both_sides.data();
        bytes = static_cast<ALsizei>(2 * whole);
        format = format_of(m_bits_per_sample, 2);
    }
    alGetError();
    alBufferData(record->buffer, format, data, bytes, static_cast<ALsizei>(m_samples_per_sec));
    bool failed = alGetError() != AL_NO_ERROR;
    if (!failed) {
        record->start = start;
        record->end = start + length / bytes_per_second;
        alSourceQueueBuffers(m_source, 1, &record->buffer);
        failed = alGetError() != AL_NO_ERROR;
    }
    if (failed) {
        // Not queued: the buffer goes back to the pool and its block is freed now.
        release_buffer(record->buffer);
        ++m_free;
        return false;
    }
    record->queued = true;
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING && m_play_wanted) {
        // Run dry since it was looked at above: every buffer before this one
        // has played.
        if (state == AL_STOPPED) {
            ALint queued = 0;
            alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
            take_back(queued - 1);
        }
        alSourcePlay(m_source);
        ALint current = 0;
        alGetSourcei(m_source, AL_BUFFER, &current);
        auto playing = std::find_if(m_pool.begin(), m_pool.end(),
            [&](const buffer_record& r) { return r.buffer == static_cast<ALuint>(current); });
        m_played_time = playing != m_pool.end() ? static_cast<float>(playing->start) : -1.0f;
        alGetError();
    }
    return true;
}

bool OpenALSource::play()
{
    kav::lock_it guard(m_lock);
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    ALint queued = 0;
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    // A source that ran dry has played all it holds (a block queued since
    // was queued on it rewound): that goes, rather than playing again; the
    // next block restarts it.
    if (state == AL_STOPPED) {
        take_back(queued);
        queued = 0;
    }
    if (queued > 0) {
        alSourcePlay(m_source);
        ALint current = 0;
        ALint offset = 0;
        alGetSourcei(m_source, AL_BUFFER, &current);
        alGetSourcei(m_source, AL_SAMPLE_OFFSET, &offset);
        auto playing = std::find_if(m_pool.begin(), m_pool.end(),
            [&](const buffer_record& r) { return r.buffer == static_cast<ALuint>(current); });
        const double start = playing != m_pool.end() ? playing->start : -1;
        if (m_samples_per_sec > 0)
            m_played_time = static_cast<float>(static_cast<double>(offset) / m_samples_per_sec + start);
    }
    alGetError();
    // Unless connect started it, the updater starts with the first play: a
    // movie's voice that is made and never played (a movie opened for its
    // first picture, or left before it plays) costs no thread.
    if (!m_started) {
        try {
            start_updater();
        } catch (const std::exception& error) {
            kav::tracef(__FILE__, __LINE__, "OpenALSource::play: no updater thread: %s\n", error.what());
            return false;
        }
    }
    m_play_wanted = true;
    // Whatever the stream holds is queued at once.
    m_bell->ring();
    return true;
}

bool OpenALSource::pause()
{
    kav::lock_it guard(m_lock);
    alSourcePause(m_source);
    alGetError();
    m_play_wanted = false;
    return true;
}

bool OpenALSource::stop()
{
    kav::lock_it guard(m_lock);
    notify_waiters();
    alSourceStop(m_source);
    // The stopped queue is dropped here, and the source rewound: OpenAL counts
    // every buffer queued on a stopped source as played, so the updater's
    // refill would otherwise be taken back unplayed on its next pass.
    ALint processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    take_back(processed);
    alSourceRewind(m_source);
    alGetError();
    m_play_wanted = false;
    // The updater refills the pool from the stream's current place now.
    m_bell->ring();
    return true;
}

void OpenALSource::connect(AudioStream* stream)
{
    kav::lock_it guard(m_lock);
    if (m_stream)
        m_stream->set_bell(nullptr);
    AudioSource::connect(stream);
    if (m_stream) {
        m_stream->set_bell(m_bell);
        m_bell->ring();
        // A stream that is polled, or that already holds sound, is queued
        // before play, so that play starts it at once. One that rings as its
        // sound comes and holds none yet (a movie's) waits for play.
        if (!m_stream->rings_on_data() || m_stream->queued() > 0)
            start_updater();
    }
}

void OpenALSource::set_volume(short volume)
{
    kav::lock_it guard(m_lock);
    if (!m_source)
        return;
    m_volume = std::min<short>(volume, 100);
    alSourcef(m_source, AL_GAIN, m_volume / 100.0f);
    alGetError();
}

void OpenALSource::clear()
{
    kav::lock_it guard(m_lock);
    notify_waiters();
    alSourceStop(m_source);
    ALint queued = 0;
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    for (ALint i = 0; i < queued; ++i) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(m_source, 1, &buffer);
    }
    alGetError();
    alDeleteSources(1, &m_source);
    alGetError();
    make_source();
    create_buffers();
    m_play_wanted = false;
    m_last_offset = 0;
    m_played_time = 0;
    for (const pending_block& entry : m_pending)
        std::free(entry.block);
    m_pending.clear();
    m_bell->ring();
}

std::uint64_t OpenALSource::update_position()
{
    kav::lock_it guard(m_lock);
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING && m_samples_per_sec > 0) {
        ALint offset = 0;
        alGetSourcei(m_source, AL_SAMPLE_OFFSET, &offset);
        const float t = static_cast<float>(offset) / static_cast<float>(m_samples_per_sec);
        if (m_last_offset < t)
            m_played_time += t - m_last_offset;
        m_last_offset = t;
    }
    alGetError();
    return m_played_time > 0 ? static_cast<std::uint64_t>(m_played_time * 10000000.0) : 0;
}

bool OpenALSource::playing_out()
{
    kav::lock_it guard(m_lock);
    if (!m_play_wanted)
        return false;
    ALint queued = 0, processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    alGetError();
    return queued > processed || (m_stream && (m_stream->queued() > 0 || m_stream->awaits_more()));
}

void OpenALSource::wait_drained()
{
    std::unique_lock lock(m_queue_lock);
    while (m_free.load() != pool_size) {
        if (m_drained.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::no_timeout)
            return;
    }
}

void OpenALSource::mute(bool)
{
    kav::lock_it guard(m_lock);
}

void OpenALSource::set_position(std::uint64_t)
{
    kav::lock_it guard(m_lock);
}

void OpenALSource::suspend()
{
    kav::lock_it guard(m_lock);
}

}
