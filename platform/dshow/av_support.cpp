#include "platform/dshow/av_support.h"

#include "platform/dshow/av_filters.h"
#include "platform/dshow/matroska_tracks.h"
#include "platform/win32/debugapi.h"

extern "C" {
#include <libavutil/display.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace dshow::av {

namespace {

/// Codec identifiers without a four-character code or tag travel as
/// subtypes of this form, with the codec in the first field.
constexpr GUID private_codec = { 0, 0x4156, 0x4B41, { 0x9A, 0x3D, 0x43, 0x4F, 0x44, 0x45, 0x43, 0x49 } };
/// Extra data larger than this is outside input nobody needs.
constexpr size_t max_extradata = 1 << 20;

/// The wave format tag of a record that also says where each channel goes.
constexpr WORD wave_format_extensible = 0xFFFE;

#pragma pack(push, 1)
/// Such a record: bit n of the mask set for the n-th speaker position (front
/// left, front right, front centre, low frequency, back left, back right,
/// ...), the channels in that order; the sample format is the sub-format.
struct WaveFormatExtensible {
    WAVEFORMATEX format;
    WORD valid_bits_per_sample;
    DWORD channel_mask;
    GUID sub_format;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormatExtensible) == 40);

bool is_fourcc_type(const GUID& guid)
{
    const GUID pattern = fourcc_subtype(guid.Data1);
    return guid == pattern;
}

bool is_private_codec(const GUID& guid)
{
    GUID pattern = private_codec;
    pattern.Data1 = guid.Data1;
    return guid == pattern;
}

const AVCodecTag* const* video_tags()
{
    static const AVCodecTag* const tags[] = { avformat_get_riff_video_tags(), nullptr };
    return tags;
}

const AVCodecTag* const* audio_tags()
{
    static const AVCodecTag* const tags[] = { avformat_get_riff_audio_tags(), nullptr };
    return tags;
}

GUID codec_subtype(AVCodecID codec)
{
    GUID guid = private_codec;
    guid.Data1 = static_cast<DWORD>(codec);
    return guid;
}

/// FFmpeg opens no file or URL a container names: only the reader's bytes.
int refuse_open(AVFormatContext*, AVIOContext**, const char* url, int, AVDictionary**)
{
    trace("dshow: refused to open \"%s\" named inside the media\n", url ? url : "");
    return AVERROR(EPERM);
}

void log_line(void* object, int level, const char* format, va_list arguments)
{
    if (level > AV_LOG_ERROR)
        return;
    char line[1024];
    int prefix = 1;
    av_log_format_line2(object, level, format, arguments, line, sizeof(line), &prefix);
    OutputDebugStringA(line);
}

const struct LogSetup {
    LogSetup() { av_log_set_callback(log_line); }
} g_log_setup;

}

void trace(const char* format, ...)
{
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    OutputDebugStringA(line);
}

std::string error_text(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof(text));
    return text;
}

namespace {

/// The most bytes a reader's format note holds: probing reads a buffer or
/// two of a file in a common container; past this, looking again costs less
/// than keeping the bytes.
constexpr LONGLONG max_note_bytes = 256 << 10;

/// The container noted with the reader, when the note holds for its bytes:
/// the same length and the same first bytes, which are all the probe read.
bool recall_format(IAsyncReader* reader, IFormatMemo* memo, LONGLONG length, const AVInputFormat*& format, int& score)
{
    const std::shared_ptr<const FormatNote> note = memo ? memo->RecallFormat() : nullptr;
    if (!note || note->length != length || note->head.empty() || static_cast<LONGLONG>(note->head.size()) > max_note_bytes)
        return false;
    std::vector<BYTE> head(note->head.size());
    if (reader->SyncRead(0, static_cast<LONG>(head.size()), head.data()) != S_OK || head != note->head)
        return false;
    format = static_cast<const AVInputFormat*>(note->format);
    score = note->score;
    return true;
}

/// Leaves what the probe found in the first read bytes with the reader.
void keep_format(IAsyncReader* reader, IFormatMemo* memo, LONGLONG length, LONGLONG read, const AVInputFormat* format, int score)
{
    if (!memo || read <= 0 || read > max_note_bytes)
        return;
    auto note = std::make_shared<FormatNote>();
    note->head.resize(static_cast<size_t>(read));
    if (reader->SyncRead(0, static_cast<LONG>(read), note->head.data()) != S_OK)
        return;
    note->length = length;
    note->format = format;
    note->score = score;
    memo->KeepFormat(std::move(note));
}

/// Samples stored one by one, each on its own (PCM of any width, µ-law, A-law).
bool is_raw_pcm(AVCodecID codec)
{
    return codec >= AV_CODEC_ID_FIRST_AUDIO && codec < AV_CODEC_ID_ADPCM_IMA_QT;
}

bool pcm_only(const AVFormatContext* context)
{
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (!is_raw_pcm(context->streams[i]->codecpar->codec_id))
            return false;
    return context->nb_streams > 0;
}

/// Whether every stream's header gives its rate, channels, block size and length.
bool described_pcm(const AVFormatContext* context)
{
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        const AVCodecParameters* parameters = stream->codecpar;
        if (parameters->sample_rate <= 0 || parameters->ch_layout.nb_channels <= 0 || parameters->block_align <= 0
            || stream->duration <= 0 || stream->time_base.num <= 0 || stream->time_base.den <= 0)
            return false;
    }
    return context->nb_streams > 0;
}

}

std::unique_ptr<Input> Input::open(IAsyncReader* reader, std::initializer_list<const char*> demuxers, const char* recognised)
{
    if (!reader)
        return nullptr;
    std::unique_ptr<Input> input(new Input);
    input->m_reader = com::ComPtr<IAsyncReader>(reader);
    LONGLONG available = 0;
    if (FAILED(reader->Length(&input->m_length, &available)) || input->m_length <= 0)
        return nullptr;
    constexpr int buffer_size = 32768;
    auto* buffer = static_cast<unsigned char*>(av_malloc(buffer_size));
    if (!buffer)
        return nullptr;
    input->m_io = avio_alloc_context(buffer, buffer_size, 0, input.get(), read, nullptr, seek);
    if (!input->m_io) {
        av_free(buffer);
        return nullptr;
    }
    // The splitters tried on a reader in turn each need its container: the
    // first one looks, and leaves a note with the reader for the others.
    com::ComPtr<IFormatMemo> memo;
    if (FAILED(reader->QueryInterface(IID_IFormatMemo, memo.put_void())))
        memo.reset();
    const AVInputFormat* format = recognised ? av_find_input_format(recognised) : nullptr;
    int score = format ? AVPROBE_SCORE_MAX : 0;
    if (!format && !recall_format(reader, memo.get(), input->m_length, format, score)) {
        score = av_probe_input_buffer2(input->m_io, &format, "", nullptr, 0, probe_bytes);
        keep_format(reader, memo.get(), input->m_length, input->m_furthest, format, score);
    }
    if (score <= AVPROBE_SCORE_RETRY || !format)
        return nullptr;
    std::string allowed;
    bool listed = false;
    for (const char* name : demuxers) {
        listed = listed || std::strcmp(name, format->name) == 0;
        allowed += (allowed.empty() ? "" : ",") + std::string(name);
    }
    if (!listed)
        return nullptr;
    // FFmpeg reads every track entry of a Matroska file before the stream
    // limit applies: a million of them take gigabytes and seconds.
    if (std::strcmp(format->name, "matroska,webm") == 0
        && matroska_track_entries(reader, input->m_length, max_streams) > max_streams) {
        trace("dshow: a Matroska file with more than %d track entries; refused\n", max_streams);
        return nullptr;
    }

    AVFormatContext* context = avformat_alloc_context();
    if (!context)
        return nullptr;
    context->pb = input->m_io;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    context->probesize = probe_bytes;
    context->max_analyze_duration = probe_duration;
    context->max_streams = max_streams;
    context->io_open = refuse_open;
    context->format_whitelist = av_strdup(allowed.c_str());
    context->protocol_whitelist = av_strdup("none");
    if (avformat_open_input(&context, "", format, nullptr) < 0)
        return nullptr; // the context is freed on failure
    input->m_context = context;
    // A WAVE file's header describes its PCM completely. FFmpeg looks into
    // the first packets for another codec behind a PCM header with a pass of
    // every demuxer's probe, again each time the data read doubles, up to 32
    // packets: a probe size this small makes the first packet's pass the last.
    const bool wave_pcm = std::strcmp(format->name, "wav") == 0 && pcm_only(context);
    if (wave_pcm)
        context->probesize = 32;
    // A WAVE file the source recognised as one, whose header gives each PCM
    // stream's rate, channels and block size, needs no look into its packets.
    if (!(recognised && wave_pcm && described_pcm(context)) && avformat_find_stream_info(context, nullptr) < 0)
        return nullptr;
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (input->usable(static_cast<int>(i)))
            return input;
    return nullptr;
}

Input::~Input()
{
    if (m_context)
        avformat_close_input(&m_context);
    if (m_io) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
}

bool Input::usable(int index) const
{
    const AVStream* stream = m_context->streams[index];
    const AVCodecParameters* parameters = stream->codecpar;
    if (parameters->codec_id == AV_CODEC_ID_NONE || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
        return false;
    if (parameters->codec_type == AVMEDIA_TYPE_VIDEO)
        return parameters->width > 0 && parameters->height > 0 && parameters->width <= max_side
            && parameters->height <= max_side && int64_t(parameters->width) * parameters->height <= max_pixels;
    if (parameters->codec_type == AVMEDIA_TYPE_AUDIO)
        return parameters->ch_layout.nb_channels > 0 && parameters->ch_layout.nb_channels <= max_channels
            && parameters->sample_rate > 0 && parameters->sample_rate <= max_sample_rate;
    return false;
}

int Input::read(void* opaque, uint8_t* buffer, int size)
{
    auto* input = static_cast<Input*>(opaque);
    const LONGLONG left = input->m_length - input->m_position;
    if (left <= 0)
        return AVERROR_EOF;
    const LONG count = static_cast<LONG>(std::min<LONGLONG>(size, left));
    if (input->m_reader->SyncRead(input->m_position, count, buffer) != S_OK)
        return AVERROR(EIO);
    input->m_position += count;
    input->m_furthest = std::max(input->m_furthest, input->m_position);
    return count;
}

int64_t Input::seek(void* opaque, int64_t offset, int whence)
{
    auto* input = static_cast<Input*>(opaque);
    LONGLONG target = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return input->m_length;
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = input->m_position + offset;
        break;
    case SEEK_END:
        target = input->m_length + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (target < 0 || target > input->m_length)
        return AVERROR(EINVAL);
    input->m_position = target;
    return target;
}

bool stream_type(const AVStream* stream, CMediaType& type)
{
    const AVCodecParameters* parameters = stream->codecpar;
    const size_t extra = parameters->extradata && parameters->extradata_size > 0
        ? std::min<size_t>(parameters->extradata_size, max_extradata) : 0;
    type = CMediaType();
    if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
        GUID subtype;
        DWORD tag = parameters->codec_tag;
        if (parameters->codec_id == AV_CODEC_ID_MPEG1VIDEO)
            subtype = MEDIASUBTYPE_MPEG1Payload;
        else if (tag || (tag = av_codec_get_tag(video_tags(), parameters->codec_id)))
            subtype = fourcc_subtype(tag);
        else
            subtype = codec_subtype(parameters->codec_id);
        std::vector<BYTE> block(sizeof(VIDEOINFOHEADER) + extra);
        auto* info = reinterpret_cast<VIDEOINFOHEADER*>(block.data());
        info->rcSource = { 0, 0, parameters->width, parameters->height };
        info->rcTarget = info->rcSource;
        info->dwBitRate = static_cast<DWORD>(std::clamp<int64_t>(parameters->bit_rate, 0, UINT32_MAX));
        const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
        info->AvgTimePerFrame = rate.num > 0 && rate.den > 0 ? av_rescale(UNITS, rate.den, rate.num) : 0;
        info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info->bmiHeader.biWidth = parameters->width;
        info->bmiHeader.biHeight = parameters->height;
        info->bmiHeader.biPlanes = 1;
        info->bmiHeader.biBitCount = static_cast<WORD>(parameters->bits_per_coded_sample ? parameters->bits_per_coded_sample : 24);
        info->bmiHeader.biCompression = tag;
        if (extra)
            std::memcpy(block.data() + sizeof(VIDEOINFOHEADER), parameters->extradata, extra);
        type.SetType(&MEDIATYPE_Video);
        type.SetSubtype(&subtype);
        type.SetFormatType(&FORMAT_VideoInfo);
        type.bTemporalCompression = TRUE;
        return type.SetFormat(block.data(), static_cast<ULONG>(block.size()));
    }
    if (parameters->codec_type != AVMEDIA_TYPE_AUDIO)
        return false;
    const int channels = parameters->ch_layout.nb_channels;
    WAVEFORMATEX wave {};
    GUID subtype;
    // Sound of more than two channels goes through a decoder, which mixes it
    // down for the renderers, whatever its samples.
    const bool pcm = channels <= 2 && (parameters->codec_id == AV_CODEC_ID_PCM_U8 || parameters->codec_id == AV_CODEC_ID_PCM_S16LE);
    if (pcm) {
        subtype = MEDIASUBTYPE_PCM;
        wave.wFormatTag = WAVE_FORMAT_PCM;
        wave.wBitsPerSample = parameters->codec_id == AV_CODEC_ID_PCM_U8 ? 8 : 16;
        wave.nBlockAlign = static_cast<WORD>(channels * wave.wBitsPerSample / 8);
    } else {
        DWORD tag = parameters->codec_tag;
        if (!tag)
            tag = av_codec_get_tag(audio_tags(), parameters->codec_id);
        if (parameters->codec_id == AV_CODEC_ID_MP1 || parameters->codec_id == AV_CODEC_ID_MP2)
            tag = WAVE_FORMAT_MPEG;
        else if (parameters->codec_id == AV_CODEC_ID_MP3)
            tag = WAVE_FORMAT_MPEGLAYER3;
        subtype = tag && tag <= 0xFFFF ? fourcc_subtype(tag) : codec_subtype(parameters->codec_id);
        // PCM of other depths (24- and 32-bit integers) is no PCM the
        // renderers take: it goes through a decoder, which makes it 16-bit.
        if (subtype == MEDIASUBTYPE_PCM)
            subtype = codec_subtype(parameters->codec_id);
        wave.wFormatTag = static_cast<WORD>(tag <= 0xFFFF ? tag : 0xFFFE);
        wave.wBitsPerSample = static_cast<WORD>(parameters->bits_per_coded_sample);
        wave.nBlockAlign = static_cast<WORD>(std::clamp(parameters->block_align, 0, 0xFFFF));
    }
    wave.nChannels = static_cast<WORD>(channels);
    wave.nSamplesPerSec = static_cast<DWORD>(parameters->sample_rate);
    wave.nAvgBytesPerSec = pcm ? wave.nSamplesPerSec * wave.nBlockAlign
                               : static_cast<DWORD>(std::clamp<int64_t>(parameters->bit_rate / 8, 0, UINT32_MAX));
    const size_t audio_extra = pcm ? 0 : std::min<size_t>(extra, 0xFFFF);
    std::vector<BYTE> block;
    if (channels > 2 && is_raw_pcm(parameters->codec_id) && !audio_extra && parameters->ch_layout.order == AV_CHANNEL_ORDER_NATIVE
        && parameters->ch_layout.u.mask <= UINT32_MAX) {
        // Samples of many channels carry the speaker of each channel, as the
        // file says, for the decoder's mixdown.
        WaveFormatExtensible extensible {};
        extensible.format = wave;
        extensible.format.wFormatTag = wave_format_extensible;
        extensible.format.cbSize = sizeof(WaveFormatExtensible) - sizeof(WAVEFORMATEX);
        extensible.valid_bits_per_sample = wave.wBitsPerSample;
        extensible.channel_mask = static_cast<DWORD>(parameters->ch_layout.u.mask);
        extensible.sub_format = fourcc_subtype(wave.wFormatTag);
        block.resize(sizeof(extensible));
        std::memcpy(block.data(), &extensible, sizeof(extensible));
    } else {
        wave.cbSize = static_cast<WORD>(audio_extra);
        block.resize(sizeof(WAVEFORMATEX) + audio_extra);
        std::memcpy(block.data(), &wave, sizeof(wave));
        if (audio_extra)
            std::memcpy(block.data() + sizeof(WAVEFORMATEX), parameters->extradata, audio_extra);
    }
    type.SetType(&MEDIATYPE_Audio);
    type.SetSubtype(&subtype);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    type.bFixedSizeSamples = pcm;
    type.lSampleSize = pcm ? wave.nBlockAlign : 0;
    return type.SetFormat(block.data(), static_cast<ULONG>(block.size()));
}

REFERENCE_TIME time_unit(const AVStream* stream)
{
    if (stream->time_base.num <= 0 || stream->time_base.den <= 0)
        return 1;
    return std::max<REFERENCE_TIME>(1, av_rescale_q(1, stream->time_base, reference_time_base));
}

int clockwise_turn(const AVStream* stream)
{
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(int32_t))
        return 0;
    int32_t values[9];
    std::memcpy(values, matrix, sizeof(values));
    // A matrix that mirrors the picture is no turn.
    if (int64_t(values[0]) * values[4] - int64_t(values[1]) * values[3] <= 0)
        return 0;
    // The matrix turns the picture counter-clockwise by this many degrees.
    const double counter = av_display_rotation_get(values);
    if (!std::isfinite(counter))
        return 0;
    const double clockwise = std::fmod(std::fmod(-counter, 360.0) + 360.0, 360.0);
    const double quarters = std::round(clockwise / 90.0);
    if (std::abs(clockwise - quarters * 90.0) >= 1.0)
        return 0;
    return static_cast<int>(quarters) % 4 * 90;
}

AVCodecID codec_of(const CMediaType& type)
{
    const GUID& subtype = type.subtype;
    if (is_private_codec(subtype))
        return avcodec_descriptor_get(static_cast<AVCodecID>(subtype.Data1)) ? static_cast<AVCodecID>(subtype.Data1) : AV_CODEC_ID_NONE;
    if (type.majortype == MEDIATYPE_Video) {
        if (subtype == MEDIASUBTYPE_MPEG1Payload || subtype == MEDIASUBTYPE_MPEG1Packet)
            return AV_CODEC_ID_MPEG1VIDEO;
        if (!is_fourcc_type(subtype) || subtype.Data1 < 0x10000)
            return AV_CODEC_ID_NONE;
        return av_codec_get_id(video_tags(), subtype.Data1);
    }
    if (type.majortype == MEDIATYPE_Audio) {
        if (subtype == MEDIASUBTYPE_MPEG1Payload || subtype == fourcc_subtype(WAVE_FORMAT_MPEG))
            return AV_CODEC_ID_MP2;
        if (subtype == fourcc_subtype(WAVE_FORMAT_MPEGLAYER3))
            return AV_CODEC_ID_MP3;
        if (!is_fourcc_type(subtype) || subtype.Data1 > 0xFFFF)
            return AV_CODEC_ID_NONE;
        if (subtype == MEDIASUBTYPE_PCM) {
            if (type.formattype != FORMAT_WaveFormatEx || type.cbFormat < sizeof(WAVEFORMATEX))
                return AV_CODEC_ID_NONE;
            WAVEFORMATEX wave;
            std::memcpy(&wave, type.pbFormat, sizeof(wave));
            return wave.wBitsPerSample == 8 ? AV_CODEC_ID_PCM_U8 : wave.wBitsPerSample == 16 ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_NONE;
        }
        const AVCodecID codec = av_codec_get_id(audio_tags(), subtype.Data1);
        // One tag names floating-point samples of both widths: the bits per
        // sample tell which.
        if (codec == AV_CODEC_ID_PCM_F32LE && type.formattype == FORMAT_WaveFormatEx && type.cbFormat >= sizeof(WAVEFORMATEX)) {
            WAVEFORMATEX wave;
            std::memcpy(&wave, type.pbFormat, sizeof(wave));
            if (wave.wBitsPerSample == 64)
                return AV_CODEC_ID_PCM_F64LE;
        }
        return codec;
    }
    return AV_CODEC_ID_NONE;
}

const AVCodec* find_decoder(AVCodecID codec)
{
    if (codec == AV_CODEC_ID_NONE)
        return nullptr;
    // FFmpeg walks its whole list of codecs for each question, and intelligent
    // connection asks for the same few codecs at every filter it tries. The
    // answers stay as long as the process: one per codec FFmpeg names, a
    // few hundred at most.
    static std::mutex lock;
    static std::unordered_map<int, const AVCodec*> found;
    std::lock_guard guard(lock);
    const auto [at, added] = found.try_emplace(static_cast<int>(codec), nullptr);
    if (added)
        at->second = avcodec_find_decoder(codec);
    return at->second;
}

AVCodecContext* open_decoder(const CMediaType& type)
{
    const AVCodec* codec = find_decoder(codec_of(type));
    if (!codec || !type.pbFormat)
        return nullptr;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context)
        return nullptr;
    auto fail = [&] {
        avcodec_free_context(&context);
        return nullptr;
    };
    const BYTE* extra = nullptr;
    size_t extra_size = 0;
    if (type.majortype == MEDIATYPE_Video) {
        if (type.formattype != FORMAT_VideoInfo || type.cbFormat < sizeof(VIDEOINFOHEADER))
            return fail();
        VIDEOINFOHEADER info;
        std::memcpy(&info, type.pbFormat, sizeof(info));
        const int64_t width = info.bmiHeader.biWidth, height = std::abs(int64_t(info.bmiHeader.biHeight));
        if (width <= 0 || height <= 0 || width > max_side || height > max_side || width * height > max_pixels)
            return fail();
        context->width = static_cast<int>(width);
        context->height = static_cast<int>(height);
        context->codec_tag = info.bmiHeader.biCompression;
        context->bits_per_coded_sample = info.bmiHeader.biBitCount;
        extra = type.pbFormat + sizeof(VIDEOINFOHEADER);
        extra_size = type.cbFormat - sizeof(VIDEOINFOHEADER);
    } else {
        if (type.formattype != FORMAT_WaveFormatEx || type.cbFormat < sizeof(WAVEFORMATEX))
            return fail();
        WAVEFORMATEX wave;
        std::memcpy(&wave, type.pbFormat, sizeof(wave));
        if (wave.nChannels == 0 || wave.nChannels > max_channels || wave.nSamplesPerSec == 0 || wave.nSamplesPerSec > max_sample_rate)
            return fail();
        context->sample_rate = static_cast<int>(wave.nSamplesPerSec);
        av_channel_layout_default(&context->ch_layout, wave.nChannels);
        context->block_align = wave.nBlockAlign;
        context->bit_rate = int64_t(wave.nAvgBytesPerSec) * 8;
        context->bits_per_coded_sample = wave.wBitsPerSample;
        extra = type.pbFormat + sizeof(WAVEFORMATEX);
        extra_size = std::min<size_t>(wave.cbSize, type.cbFormat - sizeof(WAVEFORMATEX));
        if (wave.wFormatTag == wave_format_extensible && is_raw_pcm(codec->id) && type.cbFormat >= sizeof(WaveFormatExtensible)
            && wave.cbSize >= sizeof(WaveFormatExtensible) - sizeof(WAVEFORMATEX)) {
            // The speakers of the channels, where they are as many as the channels.
            WaveFormatExtensible extensible;
            std::memcpy(&extensible, type.pbFormat, sizeof(extensible));
            AVChannelLayout layout {};
            if (av_channel_layout_from_mask(&layout, extensible.channel_mask) == 0 && layout.nb_channels == wave.nChannels) {
                av_channel_layout_uninit(&context->ch_layout);
                context->ch_layout = layout;
            }
            extra_size = 0;
        }
    }
    extra_size = std::min(extra_size, max_extradata);
    if (extra_size) {
        context->extradata = static_cast<uint8_t*>(av_mallocz(extra_size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context->extradata)
            return fail();
        std::memcpy(context->extradata, extra, extra_size);
        context->extradata_size = static_cast<int>(extra_size);
    }
    context->max_pixels = max_pixels;
    context->pkt_timebase = reference_time_base;
    if (avcodec_open2(context, codec, nullptr) < 0)
        return fail();
    return context;
}

}
