#pragma once

#include "src/zel/il/bitmap_image_decoder.h"

struct png_struct_def;
struct png_info_def;

namespace zel::intenal {

/// Decodes one PNG picture with libpng. Library errors end the call that met
/// them with std::logic_error carrying libpng's message; the decoder is then
/// spent, and a later decode_frame returns empty.
class PNGDecoder final : public BitmapImageDecoder {
public:
    PNGDecoder() = default;
    ~PNGDecoder() override;

    /// Reads the header and chooses the layout: 8-bit grey is bimage_p8 (or
    /// bimage_a8 when the request asks for it), colour bimage_r8g8b8, colour
    /// with alpha or transparency bimage_a8r8g8b8, anything else type 0.
    decoder_param init(std::shared_ptr<kav::Stream> stream, const decoder_param* request) override;
    std::shared_ptr<Image> decode_frame() override;

    /// Keeps libpng's message for the exception; called by its error callback.
    void note_error(const char* message);

private:
    void release();
    [[noreturn]] void throw_failure();

    png_struct_def* m_png = nullptr;
    png_info_def* m_info = nullptr;
    std::shared_ptr<kav::Stream> m_stream;
    int m_passes = 1;
    char m_error[200] = {};
};

}
