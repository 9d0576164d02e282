/*
 * Screens an Ogg byte stream for video and opens it with vorbisfile through four callbacks.
 * Opening first weighs the headers, then records the size and start position, and only then lets
 * vorbisfile parse. From there the callbacks share that position: a seek only changes the number,
 * and the next read moves the source to match. The video probe needs no handle and works on the
 * stream directly.
 */
#include "plugins/oggvorbis/vorbis_file.h"

#include "plugins/oggvorbis/vorbis_limits.h"
#include "src/rtl/stream.h"
#include "src/rtl/trace.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string_view>

std::string vorbis_error_text(int code)
{
    switch (code) {
    case OV_EVERSION:
        return "Vorbis version mismatch";
    case OV_EBADHEADER:
        return "Invalid Vorbis bitstream header";
    case OV_ENOTVORBIS:
        return "Bitstream is not Vorbis data";
    case OV_EREAD:
        return "A read from media returned an error";
    default:
        return "Internal logic fault; indicates a bug or heap/stack corruption";
    }
}

namespace {

/// The pages that begin a file's logical streams come before any other and
/// hold only each stream's first header: no real file needs more bytes read.
constexpr std::uint64_t max_first_pages_bytes = 256 << 10;

}

bool ogg_holds_video(kav::Stream& source)
{
    using namespace std::string_view_literals;
    // The sv suffix keeps the trailing \0 as part of the match. "\x80" stands apart from "daala"
    // because the hex escape would otherwise swallow the letters d, a, a.
    static constexpr std::string_view video_headers[] = { "\x80theora"sv, "BBCD\0"sv, "OVP80"sv, "\x80" "daala"sv, "\x01video\0"sv };
    const std::int64_t start = source.rtell();
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    bool video = false, past_first_pages = false;
    std::uint64_t read = 0;
    while (!video && !past_first_pages && read < max_first_pages_bytes) {
        constexpr long chunk = 4096;
        char* buffer = ogg_sync_buffer(&sync, chunk);
        const std::uint64_t got = buffer ? source.read(buffer, chunk) : 0;
        if (got == 0)
            break;
        ogg_sync_wrote(&sync, static_cast<long>(got));
        read += got;
        ogg_page page;
        // A negative result means bytes were skipped to regain sync, so the loop asks again; 0
        // means the next page needs another chunk.
        for (int found; !video && (found = ogg_sync_pageout(&sync, &page)) != 0;) {
            if (found < 0)
                continue;
            if (!ogg_page_bos(&page)) {
                past_first_pages = true;
                break;
            }
            const std::string_view body(reinterpret_cast<const char*>(page.body), static_cast<std::size_t>(page.body_len));
            // substr shortens to what the page holds, so a body smaller than the header compares
            // unequal instead of reading past its end.
            for (std::string_view header : video_headers)
                video = video || body.substr(0, header.size()) == header;
        }
    }
    if (!past_first_pages && !video && read >= max_first_pages_bytes)
        kav::tracef("OggVorbis: no data page within the first %llu bytes\n", static_cast<unsigned long long>(max_first_pages_bytes));
    ogg_sync_clear(&sync);
    source.rseek(start, kav::seek_begin);
    return video;
}

VorbisFile::VorbisFile(std::shared_ptr<kav::Stream> source)
    : m_source(std::move(source))
{
    // This must precede ov_open_callbacks, which decodes the headers and allocates their tables.
    // The check restores the read position, so m_position below still gets the caller's start.
    if (vorbis_header_cost(*m_source) > max_vorbis_header_cost)
        KAV_THROW(std::length_error("Vorbis headers that need too much memory"));
    m_size = static_cast<std::int64_t>(m_source->size());
    m_position = m_source->rtell();
    const ov_callbacks callbacks { &VorbisFile::read, &VorbisFile::seek, &VorbisFile::close, &VorbisFile::tell };
    // On failure vorbisfile has already released what it made.
    if (const int result = ov_open_callbacks(this, &m_file, nullptr, 0, callbacks); result < 0)
        KAV_THROW(std::logic_error(vorbis_error_text(result)));
}

VorbisFile::~VorbisFile()
{
    // Runs while m_source is still alive, since members are destroyed after this body.
    ov_clear(&m_file);
}

std::size_t VorbisFile::read(void* buffer, std::size_t size, std::size_t count, void* source)
{
    auto* self = static_cast<VorbisFile*>(source);
    if (self->m_position >= self->m_size || size == 0)
        return 0;
    // The source's own position can lag behind m_position after a seek callback.
    if (self->m_source->rtell() != self->m_position)
        self->m_source->rseek(self->m_position, kav::seek_begin);
    const std::uint64_t got = self->m_source->read(buffer, static_cast<std::uint64_t>(size) * count);
    self->m_position += static_cast<std::int64_t>(got);
    return static_cast<std::size_t>(got);
}

int VorbisFile::seek(void* source, ogg_int64_t offset, int whence)
{
    auto* self = static_cast<VorbisFile*>(source);
    std::int64_t target = 0;
    if (whence == SEEK_SET)
        target = offset;
    else if (whence == SEEK_CUR)
        target = self->m_position + offset;
    else if (whence == SEEK_END)
        target = self->m_size + offset;
    else
        return 0;
    // With a size of 1000, SEEK_END and offset 0 give 1000, where read returns 0; a target of -20
    // becomes 0.
    self->m_position = std::clamp<std::int64_t>(target, 0, self->m_size);
    return 0;
}

int VorbisFile::close(void*)
{
    // The shared_ptr releases the source, so there is nothing to close here.
    return 0;
}

long VorbisFile::tell(void* source)
{
    return static_cast<long>(static_cast<VorbisFile*>(source)->m_position);
}
