// The exports of mngcodec.plg: its plug-in record (an image decoder) and its
// decoder factory.
#include "plugins/mngcodec/mng_decoder_factory.h"
#include "src/plugin_info.h"

namespace {

constexpr kav_plugin_info g_info = kav::make_plugin_info(u"MNG Decoder", kav_plugin_kind_image_decoder);
MngDecoderFactory g_factory;

}

extern "C" KAV_EXPORT const kav_plugin_info* get_kav_plugin_info()
{
    return &g_info;
}

extern "C" KAV_EXPORT zel::ImageDecoderFactory* get_imagedecoder()
{
    return &g_factory;
}
