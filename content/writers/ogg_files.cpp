/*
 * Makes Ogg files in memory, and decodes Vorbis ones back to 16-bit samples. The two tone
 * generators pass a function of channel and frame to encode, which runs libvorbis and gathers
 * libogg's pages. Other files are put together by hand: a stream that is not Vorbis, a Vorbis
 * stream whose setup header is small but costly to unpack, and a plain WAV. Decoding goes through
 * vorbisfile with callbacks that read from a byte vector.
 */
#include "content/writers/ogg_files.h"

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace ogg_test {

namespace {

// The page points into memory of the libogg stream that the next call on it may reuse, so both
// parts are copied at once.
void append(bytes& out, const ogg_page& page)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

// Borrows the bytes, which must outlive the vorbisfile handle. The read and seek callbacks keep
// position between 0 and the size, so the subtraction in memory_read cannot wrap.
struct memory_source {
    const bytes* data;
    std::size_t position = 0;
};

std::size_t memory_read(void* buffer, std::size_t size, std::size_t count, void* source)
{
    auto* memory = static_cast<memory_source*>(source);
    const std::size_t n = std::min(size * count, memory->data->size() - memory->position);
    std::memcpy(buffer, memory->data->data() + memory->position, n);
    memory->position += n;
    // This is a count of bytes, which equals fread's count of items because vorbisfile reads with
    // an item size of 1. At the end it is 0, which means end of file.
    return n;
}

int memory_seek(void* source, ogg_int64_t offset, int whence)
{
    auto* memory = static_cast<memory_source*>(source);
    const ogg_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? memory->position : memory->data->size();
    // A target outside the data is moved to the nearest end instead of failing. Seeking to
    // SEEK_END with offset 0 and then asking for the position gives the file's length.
    memory->position = static_cast<std::size_t>(std::clamp<ogg_int64_t>(base + offset, 0, memory->data->size()));
    return 0;
}

long memory_tell(void* source)
{
    return static_cast<long>(static_cast<memory_source*>(source)->position);
}

}

namespace {

/// An Ogg Vorbis file of the samples sample(channel, frame) gives, in the
/// file's own channel order.
bytes encode(int channels, long rate, double seconds, int serial, const std::function<float(int, long)>& sample)
{
    vorbis_info info;
    vorbis_info_init(&info);
    // The quality is 0.4 on libvorbis's scale from -0.1 to 1.
    if (vorbis_encode_init_vbr(&info, channels, rate, 0.4f) != 0)
        throw std::runtime_error("vorbisenc refuses the format");
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, serial);

    bytes out;
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&dsp, &comment, &header, &comments, &codebooks);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &comments);
    ogg_stream_packetin(&stream, &codebooks);
    ogg_page page;
    // Flushing forces the headers out even if their page is not full, so that the audio begins on
    // a fresh page, as Ogg Vorbis requires.
    while (ogg_stream_flush(&stream, &page) != 0)
        append(out, page);

    const long frames = static_cast<long>(seconds * rate);
    bool ended = false;
    // The loop ends when the page marked as the last comes out, not when the samples run out,
    // since the encoder still holds blocks then. With 2500 frames the passes submit 1024, 1024,
    // 452 and then 0.
    for (long done = 0; !ended;) {
        const long n = std::min<long>(1024, frames - done);
        if (n > 0) {
            // One array for each channel, not interleaved, with room for n frames;
            // vorbis_analysis_wrote then says how many were filled.
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
            for (long i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    buffer[c][i] = sample(c, done + i);
            vorbis_analysis_wrote(&dsp, static_cast<int>(n));
            done += n;
        } else {
            // A count of 0 tells libvorbis that the input is over, which makes it mark the last
            // packet.
            vorbis_analysis_wrote(&dsp, 0);
        }
        // A pass may yield no block or several, as the encoder looks ahead before it settles a
        // block's size.
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            // No packet is taken here, because the bitrate manager hands the finished ones out
            // below.
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                // Pages are closed at about 1024 bytes of body rather than libogg's larger
                // default, so even a short clip spreads over more pages.
                while (ogg_stream_pageout_fill(&stream, &page, 1024) != 0) {
                    append(out, page);
                    if (ogg_page_eos(&page))
                        ended = true;
                }
            }
        }
    }
    // The block refers to the dsp state and that to the info, so they are cleared in this order.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

}

// The same wave at half of full scale in each channel; 441 Hz at a rate of 44100 repeats every 100
// frames.
bytes sine_file(int channels, long rate, double seconds, double frequency, int serial)
{
    const double pi = std::acos(-1.0);
    return encode(channels, rate, seconds, serial, [&](int, long i) {
        return static_cast<float>(0.5 * std::sin(2 * pi * frequency * i / rate));
    });
}

// Pitch and loudness both depend on the channel, so a swapped channel shows: channel 0 is 220 Hz
// at 0.4, channel 1 is 390 Hz at 0.36, channel 5 is 1070 Hz at 0.2.
bytes tones_file(int channels, long rate, double seconds)
{
    const double pi = std::acos(-1.0);
    return encode(channels, rate, seconds, 1, [&](int c, long i) {
        return static_cast<float>((0.4 - 0.04 * c) * std::sin(2 * pi * (220.0 + 170.0 * c) * i / rate));
    });
}

bytes not_vorbis_file()
{
    ogg_stream_state stream;
    ogg_stream_init(&stream, 7);
    // The start of a Theora identification header, with zeros after it: the Ogg layer is well
    // formed, but no Vorbis header is found.
    unsigned char body[42] = { 0x80, 't', 'h', 'e', 'o', 'r', 'a', 3, 2, 1 };
    ogg_packet packet {};
    packet.packet = body;
    packet.bytes = sizeof(body);
    packet.b_o_s = 1;
    ogg_stream_packetin(&stream, &packet);
    bytes out;
    ogg_page page;
    while (ogg_stream_flush(&stream, &page) != 0)
        append(out, page);
    ogg_stream_clear(&stream);
    return out;
}

// books must be from 1 to 256, as one less is stored in 8 bits, and entry_bits from 1 to 23, as
// the entry count has 24 bits.
bytes costly_setup_file(int books, int entry_bits)
{
    vorbis_info info;
    vorbis_info_init(&info);
    vorbis_encode_init_vbr(&info, 1, 8000, 0.4f);
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    ogg_packet header, comments, codebooks;
    // The encoder is set up only for its identification and comment headers; the setup packet it
    // gives is replaced below.
    vorbis_analysis_headerout(&dsp, &comment, &header, &comments, &codebooks);

    // Ordered codebooks whose entries are all entry_bits long: 13 bytes a
    // book, and 2^entry_bits lengths each for libvorbis.
    oggpack_buffer setup;
    oggpack_writeinit(&setup);
    // Packet type 5 and the word vorbis open a setup header.
    oggpack_write(&setup, 5, 8);
    for (char c : std::string("vorbis"))
        oggpack_write(&setup, static_cast<unsigned char>(c), 8);
    oggpack_write(&setup, static_cast<unsigned long>(books - 1), 8);
    for (int book = 0; book < books; ++book) {
        oggpack_write(&setup, 0x564342, 24);
        oggpack_write(&setup, 1, 16);
        oggpack_write(&setup, 1ul << entry_bits, 24);
        oggpack_write(&setup, 1, 1);
        oggpack_write(&setup, static_cast<unsigned long>(entry_bits - 1), 5);
        // The number of entries of the first length, in just enough bits to hold the entries left:
        // for entry_bits 3 that is 8 in 4 bits. Eight codes of 3 bits fill the code tree exactly,
        // so the book is valid, and no further length follows.
        oggpack_write(&setup, 1ul << entry_bits, entry_bits + 1);
        // Lookup type 0: the book has no value table.
        oggpack_write(&setup, 0, 4);
    }
    // The rest of a setup libvorbis takes: a placeholder time, one floor of
    // type 1 without partitions, one residue of type 0 whose phrase book is
    // book 0, one mapping and one mode; then the framing bit.
    const std::pair<unsigned long, int> rest[] = {
        { 0, 6 }, { 0, 16 },                                         // time
        { 0, 6 }, { 1, 16 }, { 0, 5 }, { 0, 2 }, { 8, 4 },           // floor
        { 0, 6 }, { 0, 16 }, { 0, 24 }, { 0, 24 }, { 0, 24 }, { 0, 6 }, // residue: range, grouping,
        { 0, 8 }, { 0, 3 }, { 0, 1 },                                //   partitions, phrase book, cascade
        { 0, 6 }, { 0, 16 }, { 0, 1 }, { 0, 1 }, { 0, 2 },           // mapping: one submap, no coupling
        { 0, 8 }, { 0, 8 }, { 0, 8 },                                //   its time, floor and residue
        { 0, 6 }, { 0, 1 }, { 0, 16 }, { 0, 16 }, { 0, 8 },          // mode: short blocks, mapping 0
        { 1, 1 },
    };
    // The fields are packed with no gaps, so a wrong width would shift each one after it.
    for (const auto& [value, bits] : rest)
        oggpack_write(&setup, value, bits);
    // The copy keeps the packet number and flags of the setup header it stands in for. Its new
    // payload belongs to the bit packer, which is therefore cleared only at the end.
    ogg_packet costly = codebooks;
    costly.packet = oggpack_get_buffer(&setup);
    costly.bytes = oggpack_bytes(&setup);

    ogg_stream_state stream;
    ogg_stream_init(&stream, 3);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &comments);
    ogg_stream_packetin(&stream, &costly);
    bytes out;
    ogg_page page;
    // libogg puts the identification header on a page of its own, and the other two follow.
    while (ogg_stream_flush(&stream, &page) != 0)
        append(out, page);
    // One short audio packet on a page of its own, so that a player decodes.
    unsigned char silence = 0;
    // The zero byte reads as an audio packet whose floor is unused, which means silence. With a
    // single mode, no bits are spent on choosing one.
    ogg_packet audio {};
    audio.packet = &silence;
    audio.bytes = 1;
    audio.e_o_s = 1;
    audio.granulepos = 64;
    // The three headers are packets 0 to 2.
    audio.packetno = 3;
    ogg_stream_packetin(&stream, &audio);
    while (ogg_stream_flush(&stream, &page) != 0)
        append(out, page);
    ogg_stream_clear(&stream);
    oggpack_writeclear(&setup);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

bytes wav_file()
{
    // Mono 16-bit PCM at 8000 Hz (0x1F40), 16000 bytes a second (0x3E80). The RIFF size leaves out
    // its own first 8 bytes: 36 + 64 = 100 for a file of 108 bytes, holding 32 silent samples.
    const std::uint8_t header[44] = { 'R', 'I', 'F', 'F', 36 + 64, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0,
        0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 64, 0, 0, 0 };
    bytes out(header, header + sizeof(header));
    out.resize(out.size() + 64, 0);
    return out;
}

// Returns the samples interleaved in Vorbis's channel order, and throws if the file cannot be
// opened.
std::vector<std::int16_t> decode(const bytes& file)
{
    memory_source source { &file };
    OggVorbis_File vf;
    // There is no close callback, as the source is a local that owns nothing.
    const ov_callbacks callbacks { memory_read, memory_seek, nullptr, memory_tell };
    if (ov_open_callbacks(&source, &vf, nullptr, 0, callbacks) != 0)
        throw std::runtime_error("vorbisfile refuses the reference file");
    std::vector<std::int16_t> samples;
    char buffer[8192];
    int link = 0;
    // Asks for little-endian signed 16-bit words, which the cast below reads as they are on a
    // little-endian machine. The result counts bytes, hence the halving, and 0 is the end.
    for (long got; (got = ov_read(&vf, buffer, sizeof(buffer), 0, 2, 1, &link)) != 0;) {
        // A negative result reports a gap or damaged data; reading goes on with what follows.
        if (got < 0)
            continue;
        const auto* words = reinterpret_cast<const std::int16_t*>(buffer);
        samples.insert(samples.end(), words, words + got / 2);
    }
    ov_clear(&vf);
    return samples;
}

}
