#include "src/zel/il/image_decoder.h"

#include "src/zel/il/bitmap_image.h"

namespace zel {

ImageDecoder::~ImageDecoder() = default;

}
