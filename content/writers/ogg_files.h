#pragma once

// Ogg files made with libvorbisenc, for the example content's tools and the
// tests, and the reference decode the tests compare with.

#include <cstdint>
#include <vector>

namespace ogg_test {

using bytes = std::vector<std::uint8_t>;

/// A sine tone of that frequency in every channel, as an Ogg Vorbis file
/// with one logical bitstream of that serial number.
bytes sine_file(int channels, long rate, double seconds, double frequency = 440.0, int serial = 1);
/// A tone of its own in each channel, in the file's channel order: channel c
/// at 220 + 170 c Hz, its level 0.4 - 0.04 c of full scale.
bytes tones_file(int channels, long rate, double seconds);
/// An Ogg stream whose only logical bitstream is not Vorbis.
bytes not_vorbis_file();
/// An Ogg Vorbis file whose setup header describes books codebooks of
/// 2^entry_bits entries each (by default, ones that would take gigabytes to
/// expand), and otherwise one floor, residue, mapping and mode that libvorbis
/// takes; one audio packet of a byte follows.
bytes costly_setup_file(int books = 255, int entry_bits = 22);
/// A RIFF WAVE file of a little silence.
bytes wav_file();

/// The whole file decoded by vorbisfile directly: 16-bit samples, interleaved.
std::vector<std::int16_t> decode(const bytes& file);

}
