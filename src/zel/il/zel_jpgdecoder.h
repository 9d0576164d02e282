#pragma once

#include "src/zel/il/bitmap_image_decoder.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace zel::intenal {

/// Decodes one JPEG picture with libjpeg. Colour and grey pictures come out
/// as bimage_r8g8b8; CMYK pictures are converted to it; YCCK pictures have
/// type 0 and are not decoded. Library errors end the call that met them with
/// std::logic_error carrying libjpeg's message, and the decoder is spent; its
/// warnings are silent. A picture whose data ends early ends as if an
/// end-of-image marker followed.
class JPEGDecoder final : public BitmapImageDecoder {
public:
    JPEGDecoder() = default;
    ~JPEGDecoder() override;

    decoder_param init(std::shared_ptr<kav::Stream> stream, const decoder_param* request) override;
    std::shared_ptr<Image> decode_frame() override;

private:
    static void on_error(j_common_ptr cinfo);
    static void on_message(j_common_ptr cinfo);
    static void on_init_source(j_decompress_ptr cinfo);
    static boolean on_fill_input_buffer(j_decompress_ptr cinfo);
    static void on_skip_input_data(j_decompress_ptr cinfo, long count);
    static void on_term_source(j_decompress_ptr cinfo);

    bool read_header();
    bool read_scanlines(std::uint8_t* rows, long pitch, long height);
    void release();
    [[noreturn]] void throw_failure();

    jpeg_source_mgr m_source {};
    jpeg_error_mgr m_errors {};
    jpeg_decompress_struct* m_jpeg = nullptr;
    JOCTET* m_buffer = nullptr;
    std::uint64_t m_bytes_read = 0;
    std::shared_ptr<kav::Stream> m_stream;
    bool m_cmyk = false;
    std::jmp_buf m_jump;
    char m_error[JMSG_LENGTH_MAX] = {};
};

}
