// The exports of OggVorbis.plg: its plug-in record (a media stream), its
// display name and its stream factory.
#include "plugins/oggvorbis/ogg_vorbis_mm_stream.h"
#include "src/plugin_info.h"
#include "src/rtl/stream.h"

#include <string>
#include <utility>

namespace {

constexpr kav_plugin_info g_info = kav::make_plugin_info(u"OggVorbis Decoder", kav_plugin_kind_media_stream);

}

extern "C" KAV_EXPORT const kav_plugin_info* get_kav_plugin_info()
{
    return &g_info;
}

extern "C" KAV_EXPORT void GetHumanName(std::string& name)
{
    name = "OggVorbis MultiMedia Stream";
}

/// A stream over source when it holds Ogg Vorbis without video; empty otherwise (OggVorbisMMStream::open).
extern "C" KAV_EXPORT std::shared_ptr<zel::MultiMediaStream> CreateMMStream(std::shared_ptr<kav::Stream> source)
{
    return OggVorbisMMStream::open(std::move(source));
}
