#pragma once

// Media files made with FFmpeg's encoders, and FFmpeg's own reading of them,
// for the example content's tools and the tests. Frame n of every clip shows
// the same picture: the top quarter red on the left half and green on the
// right, two grey bands that code n, and the bottom quarter blue.

#include <cstdint>
#include <string>
#include <vector>

namespace dshow::fixtures {

struct VideoSpec {
    /// An FFmpeg encoder name: "mpeg4", "mpeg1video", "mjpeg", "ffv1".
    const char* codec = "mpeg4";
    int width = 320;
    int height = 240;
    int frames = 25;
    /// fps frames in fps_base seconds: 30000 in 1001 is NTSC's 29.97 a second.
    int fps = 25;
    int fps_base = 1;
    int gop = 12;
    /// Pictures coded out of the order they are shown, at most this many in a row.
    int b_frames = 0;
    /// Frame n's time in units of fps_base / fps seconds, for a clip of a
    /// variable rate (a picture held until the next); empty: frame n at n.
    std::vector<int64_t> times;
    /// The most each colour byte of a picture is moved by a fixed pseudo-random
    /// grain, as a camera's pictures carry noise; 0 for clean pictures.
    int grain = 0;
};

struct AudioSpec {
    /// An FFmpeg encoder name: "libmp3lame", "mp2", "flac", "pcm_s16le", "pcm_u8".
    const char* codec = "libmp3lame";
    int rate = 44100;
    int channels = 2;
    double seconds = 1.0;
    double frequency = 440.0;
};

/// Writes a clip in the container (an FFmpeg muxer name); false on failure.
bool write_media(const std::string& path, const char* container, const VideoSpec* video, const AudioSpec* audio);

/// The picture of frame n, top row first, rows of pitch bytes in B, G, R order.
void frame_picture(int n, int width, int height, uint8_t* bgr, int pitch);
/// The frame number the grey bands of a picture code, from the grey levels
/// (0..255) read in the middle of each band; -1 when they code none.
int frame_number(int first_band_grey, int second_band_grey);
/// The PCM samples the audio description stands for before encoding, interleaved.
std::vector<int16_t> tone(const AudioSpec& audio);

/// FFmpeg's own decode of a file, converted the way the decoders deliver it:
/// pictures as bottom-up BGR24 rows padded to 4 bytes, sound as interleaved
/// 16-bit PCM at its own rate with at most two channels.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::vector<uint8_t>> pictures;
    /// Each picture's time in seconds from the start of the container's time
    /// stamps, as FFmpeg dates it.
    std::vector<double> picture_times;
    int channels = 0;
    int rate = 0;
    std::vector<int16_t> sound;
    /// The media time of the first sample, in seconds from the start of the
    /// container's time stamps, as FFmpeg dates the first sound it decodes.
    double sound_start = 0;
};
Decoded decode_file(const std::string& path);

std::vector<uint8_t> read_file(const std::string& path);
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);

}
