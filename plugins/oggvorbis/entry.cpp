// The exports of OggVorbis.plg: its plug-in record (a media stream), its
// display name and its stream factory.
#include "plugins/oggvorbis/ogg_vorbis_mm_stream.h"
#include "plugins/oggvorbis/vorbis_file.h"
#include "src/plugin_info.h"
#include "src/rtl/boundary.h"
#include "src/rtl/stream.h"
#include "src/rtl/trace.h"

#include <exception>
#include <new>
#include <string>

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

/// A stream over source when it holds Ogg Vorbis without video; empty otherwise, with the
/// read position where it was, for the next plug-in to look at. Only running
/// out of memory escapes.
extern "C" KAV_EXPORT std::shared_ptr<zel::MultiMediaStream> CreateMMStream(std::shared_ptr<kav::Stream> source)
{
    if (!source)
        return nullptr;
    const std::int64_t start = source->rtell();
    try {
        char magic[8] = {};
        const std::uint64_t got = source->read(magic, sizeof(magic));
        source->rseek(-static_cast<std::int64_t>(got), kav::seek_current);
        if (got < sizeof(magic) || magic[0] != 'O' || magic[1] != 'g' || magic[2] != 'g')
            return nullptr;
        if (ogg_holds_video(*source)) {
            kav::tracef("OggVorbis: the Ogg file holds video; left to another player\n");
            return nullptr;
        }
        auto stream = std::shared_ptr<OggVorbisMMStream>(new OggVorbisMMStream);
        stream->initialize(stream, source);
        return stream;
    } catch (const std::bad_alloc&) {
        KAV_RETHROW();
    } catch (...) {
        kav::contained([] { throw; });
    }
    source->rseek(start, kav::seek_begin);
    return nullptr;
}
