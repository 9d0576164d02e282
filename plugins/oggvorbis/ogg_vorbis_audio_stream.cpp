#include "plugins/oggvorbis/ogg_vorbis_audio_stream.h"

#include "plugins/oggvorbis/vorbis_file.h"
#include "src/zel/multimedia_stream.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

/// The largest request handed to one ov_read; vorbisfile takes an int.
constexpr std::uint64_t max_ov_read = 1 << 30;
/// One decoded packet of a chained file fits: 4,096 frames of 2 channels.
constexpr std::size_t scratch_size = 16384;
constexpr double units_per_second = 10000000.0;

std::uint64_t time_units(double seconds)
{
    return seconds > 0 ? static_cast<std::uint64_t>(seconds * units_per_second) : 0;
}

/// The voices play one or two channels: more are mixed down to two.
constexpr int max_voice_channels = 2;

/// The speakers of Vorbis's channels, which come in an order of their own:
/// the layout, and for each channel its place in the layout's order. Vorbis
/// fixes the order up to eight channels; beyond, the default layout of the
/// count in its own order, or none (an unspecified order) where there is none.
struct VorbisLayout {
    AVChannelLayout layout {};
    std::vector<int> places;
};

VorbisLayout vorbis_layout(int channels)
{
    VorbisLayout result;
    switch (channels) {
    case 3: // left, centre, right
        result.layout = AV_CHANNEL_LAYOUT_SURROUND;
        result.places = { 0, 2, 1 };
        break;
    case 4: // front left, front right, rear left, rear right
        result.layout = AV_CHANNEL_LAYOUT_QUAD;
        break;
    case 5: // front left, centre, front right, rear left, rear right
        result.layout = AV_CHANNEL_LAYOUT_5POINT0_BACK;
        result.places = { 0, 2, 1, 3, 4 };
        break;
    case 6: // front left, centre, front right, rear left, rear right, LFE
        result.layout = AV_CHANNEL_LAYOUT_5POINT1_BACK;
        result.places = { 0, 2, 1, 4, 5, 3 };
        break;
    case 7: // front left, centre, front right, side left, side right, rear centre, LFE
        result.layout = AV_CHANNEL_LAYOUT_6POINT1;
        result.places = { 0, 2, 1, 5, 6, 4, 3 };
        break;
    case 8: // front left, centre, front right, side left, side right, rear left, rear right, LFE
        result.layout = AV_CHANNEL_LAYOUT_7POINT1;
        result.places = { 0, 2, 1, 6, 7, 4, 5, 3 };
        break;
    default:
        av_channel_layout_default(&result.layout, channels);
        break;
    }
    return result;
}

}

OggVorbisAudioStream::OggVorbisAudioStream(
    std::weak_ptr<zel::MultiMediaStream> owner, std::shared_ptr<VorbisHandle> handle, long link)
    : AudioStream(std::move(owner))
    , m_handle(std::move(handle))
    , m_link(link)
{
    m_mode = mode_enabled;
    std::lock_guard guard(m_handle->lock);
    if (!m_handle->file)
        return;
    OggVorbis_File* file = m_handle->file->get();
    const vorbis_info* info = ov_info(file, static_cast<int>(link));
    if (!info)
        return;
    m_format.kind = 1;
    m_format.format_tag = 1;
    m_format.channels = static_cast<std::uint32_t>(std::min(info->channels, max_voice_channels));
    m_format.samples_per_sec = static_cast<std::uint32_t>(info->rate);
    m_format.bits_per_sample = 16;
    m_chained = ov_streams(file) > 1;
    m_converting = m_chained || info->channels > max_voice_channels;
    if (!m_chained) {
        m_total_samples = ov_pcm_total(file, static_cast<int>(link));
        m_size = static_cast<std::int64_t>(ov_time_total(file, static_cast<int>(link)) * units_per_second);
    } else {
        // The whole chain, counted in samples of the first link's rate.
        std::int64_t total = 0;
        for (long i = 0; i < ov_streams(file); ++i) {
            const vorbis_info* link_info = ov_info(file, static_cast<int>(i));
            const ogg_int64_t samples = ov_pcm_total(file, static_cast<int>(i));
            if (link_info && link_info->rate > 0 && samples > 0)
                total += samples * info->rate / link_info->rate;
        }
        m_total_samples = total;
        m_size = static_cast<std::int64_t>(ov_time_total(file, -1) * units_per_second);
    }
}

OggVorbisAudioStream::~OggVorbisAudioStream()
{
    // The voice's thread must not call into a stream half destroyed; unlinking
    // waits for a read in progress.
    connect(nullptr);
    swr_free(&m_converter);
}

int OggVorbisAudioStream::read(void* buffer, std::uint64_t bytes, std::uint64_t& bytes_read)
{
    bytes_read = 0;
    auto* out = static_cast<char*>(buffer);
    std::lock_guard guard(m_handle->lock);
    if (!m_handle->file) {
        m_eos.store(true);
        return read_end;
    }
    OggVorbis_File* file = m_handle->file->get();
    bool decoded = true;
    while (bytes_read < bytes) {
        if (m_pending_read < m_pending.size()) {
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(bytes - bytes_read, m_pending.size() - m_pending_read));
            std::memcpy(out + bytes_read, m_pending.data() + m_pending_read, n);
            m_pending_read += n;
            bytes_read += n;
            continue;
        }
        long got = 0;
        if (m_converting) {
            got = decode_chained();
        } else {
            int link = static_cast<int>(m_link);
            got = ov_read(file, out + bytes_read, static_cast<int>(std::min(bytes - bytes_read, max_ov_read)), 0, 2, 1,
                &link);
            m_link = link;
            if (got > 0)
                bytes_read += static_cast<std::uint64_t>(got);
        }
        if (got == OV_HOLE)
            continue;
        if (got < 0)
            break;
        if (got > 0) {
            decoded = true;
            continue;
        }
        m_end_reached = true;
        if (!rewind_for_loop(decoded)) {
            m_eos.store(true);
            break;
        }
        decoded = false;
    }
    if (m_eos.load())
        return read_end;
    return bytes_read < bytes ? read_short : read_ok;
}

bool OggVorbisAudioStream::rewind_for_loop(bool decoded_since_rewind)
{
    const std::shared_ptr<zel::MultiMediaStream> owner = m_owner.lock();
    // A file without samples would rewind for ever.
    if (!owner || !owner->is_loop() || !decoded_since_rewind)
        return false;
    if (ov_pcm_seek(m_handle->file->get(), 0) != 0)
        return false;
    drop_pending();
    m_end_reached = false;
    return true;
}

long OggVorbisAudioStream::decode_chained()
{
    OggVorbis_File* file = m_handle->file->get();
    m_scratch.resize(scratch_size);
    int link = static_cast<int>(m_link);
    const long got = ov_read(file, reinterpret_cast<char*>(m_scratch.data()), static_cast<int>(m_scratch.size()), 0, 2,
        1, &link);
    if (got == 0) {
        // The converter's last samples play before the end.
        const std::size_t before = m_pending.size();
        select_link(-1);
        return m_pending.size() > before ? 1 : 0;
    }
    if (got < 0)
        return got;
    m_link = link;
    if (link != m_current_link)
        select_link(link);
    if (m_current_link < 0)
        return got;
    if (!m_converter) {
        m_pending.insert(m_pending.end(), m_scratch.begin(), m_scratch.begin() + got);
        return got;
    }
    const vorbis_info* info = ov_info(file, link);
    const int frames = static_cast<int>(got / (2 * info->channels));
    if (!m_reorder.empty() && static_cast<int>(m_reorder.size()) == info->channels) {
        // Each frame's channels into the layout's order.
        std::int16_t frame[255];
        auto* samples = reinterpret_cast<std::int16_t*>(m_scratch.data());
        for (int i = 0; i < frames; ++i, samples += info->channels) {
            for (int c = 0; c < info->channels; ++c)
                frame[m_reorder[static_cast<std::size_t>(c)]] = samples[c];
            std::memcpy(samples, frame, static_cast<std::size_t>(info->channels) * sizeof(std::int16_t));
        }
    }
    convert(m_scratch.data(), frames);
    return got;
}

void OggVorbisAudioStream::convert(const std::uint8_t* input, int frames)
{
    const int room = swr_get_out_samples(m_converter, frames);
    if (room <= 0)
        return;
    const std::size_t frame_bytes = 2 * m_format.channels;
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_pending_read));
    m_pending_read = 0;
    const std::size_t used = m_pending.size();
    m_pending.resize(used + static_cast<std::size_t>(room) * frame_bytes);
    std::uint8_t* output = m_pending.data() + used;
    const int made = swr_convert(m_converter, &output, room, input ? &input : nullptr, frames);
    m_pending.resize(used + static_cast<std::size_t>(std::max(made, 0)) * frame_bytes);
}

void OggVorbisAudioStream::select_link(long link)
{
    if (m_converter) {
        convert(nullptr, 0);
        swr_free(&m_converter);
    }
    m_current_link = -1;
    m_reorder.clear();
    if (link < 0)
        return;
    const vorbis_info* info = ov_info(m_handle->file->get(), static_cast<int>(link));
    if (!info)
        return;
    m_current_link = link;
    if (static_cast<std::uint32_t>(info->channels) == m_format.channels &&
        static_cast<std::uint32_t>(info->rate) == m_format.samples_per_sec)
        return;
    VorbisLayout in = vorbis_layout(info->channels);
    AVChannelLayout& in_layout = in.layout;
    m_reorder = std::move(in.places);
    AVChannelLayout out_layout {};
    av_channel_layout_default(&out_layout, static_cast<int>(m_format.channels));
    const int made = swr_alloc_set_opts2(&m_converter, &out_layout, AV_SAMPLE_FMT_S16,
        static_cast<int>(m_format.samples_per_sec), &in_layout, AV_SAMPLE_FMT_S16, static_cast<int>(info->rate), 0,
        nullptr);
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_uninit(&out_layout);
    // A link that cannot be converted is left out.
    if (made < 0 || swr_init(m_converter) < 0) {
        swr_free(&m_converter);
        m_current_link = -1;
        m_reorder.clear();
    }
}

void OggVorbisAudioStream::drop_pending()
{
    m_pending.clear();
    m_pending_read = 0;
    swr_free(&m_converter);
    m_current_link = -1;
    m_reorder.clear();
}

void OggVorbisAudioStream::read_ex(void** buffer, long& bytes)
{
    if (!buffer)
        return;
    *buffer = nullptr;
    bytes = -1;
    void* block = std::malloc(512000);
    if (!block)
        return;
    std::uint64_t got = 0;
    read(block, 256000, got);
    if (got == 0) {
        std::free(block);
        bytes = -2;
        return;
    }
    *buffer = block;
    bytes = static_cast<long>(got);
}

std::int64_t OggVorbisAudioStream::seek(std::int64_t position, int origin)
{
    if (origin != 0)
        return -1;
    std::lock_guard guard(m_handle->lock);
    if (!m_handle->file)
        return -1;
    ov_time_seek(m_handle->file->get(), static_cast<double>(position) / units_per_second);
    repositioned();
    return 0;
}

void OggVorbisAudioStream::repositioned()
{
    drop_pending();
    // There is data to read again from the new place.
    m_end_reached = false;
    m_eos.store(false);
    const double seconds = ov_time_tell(m_handle->file->get());
    m_position.store(time_units(seconds));
    // The clock counts on from the new place.
    m_samples_played.store(static_cast<std::uint64_t>(std::max(seconds, 0.0) * m_format.samples_per_sec));
    // A voice that found the end waits for this.
    ring_bell();
}
