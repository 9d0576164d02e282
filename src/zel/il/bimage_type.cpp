/*
 * Answers size questions about an image type from its layout entry; types outside the three
 * indexed ones have no palette.
 */
#include "src/zel/il/bimage_type.h"

namespace zel {

long bimage_bits_per_pixel(long type)
{
    return static_cast<long>(layout_of(type).bits_per_pixel);
}

long bimage_palette_bytes(long type)
{
    switch (type) {
    case bimage_p1:
    case bimage_p4:
    case bimage_p8:
        return static_cast<long>(layout_of(type).palette_entries) * 3;
    default:
        return 0;
    }
}

}
