/*
 * Stores an image as a list of reference-counted pixel buffers and passes the frame on show to a
 * texture. A call to create or to the memory form of attach replaces the list with a single frame,
 * and shown picks the buffer that pixmap, palette, trans and line_size read. Seeking hands that
 * buffer to the decoder, reads back the frame number and refreshes the texture. Direct writes to
 * pixels, and set_current_frame, do not refresh it, so content_updated has to follow them.
 */
#include "src/zel/il/bitmap_image.h"

#include "src/zel/facet.h"
#include "src/zel/frag_texture.h"
#include "src/zel/texture.h"

#include "src/zel/il/image_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace zel {

namespace {

/// The largest side an image may have, the largest a 32-bit long holds.
constexpr long max_side = 0x7FFFFFFF;

/// Bytes per row: bits rounded up to whole 32-bit words; the width is at most max_side.
std::uint64_t computed_pitch(long width, long type)
{
    std::uint64_t bits = static_cast<std::uint64_t>(bimage_bits_per_pixel(type)) * static_cast<std::uint64_t>(width);
    // Adding 31 and clearing the low five bits rounds up to a multiple of 32. Three pixels of 24
    // bits are 72 bits, which become 96, or 12 bytes.
    return ((bits + 31) & ~std::uint64_t { 31 }) / 8;
}

/// A block of header, palette and extra bytes, all zeroed, or with the extra
/// bytes left unset; null when it cannot be had.
BitmapImage::bitmap_image* new_buffer(std::uint64_t palette_bytes, std::uint64_t extra_bytes, bool zero_extra = true)
{
    constexpr std::uint64_t header = sizeof(BitmapImage::bitmap_image);
    // The fixed parts are subtracted from the limit instead of being added to extra_bytes, so the
    // test itself cannot wrap around.
    if (extra_bytes > std::numeric_limits<std::size_t>::max() - header - palette_bytes - 4)
        return nullptr;
    // Four spare bytes after the rows, as every buffer has.
    const auto size = static_cast<std::size_t>(header + palette_bytes + extra_bytes + 4);
    if (zero_extra)
        return static_cast<BitmapImage::bitmap_image*>(std::calloc(1, size));
    auto* block = static_cast<std::uint8_t*>(std::malloc(size));
    if (!block)
        return nullptr;
    std::memset(block, 0, static_cast<std::size_t>(header + palette_bytes));
    // The rows stay unset on this path, but the spare bytes are cleared just as calloc would leave
    // them.
    std::memset(block + size - 4, 0, 4);
    return reinterpret_cast<BitmapImage::bitmap_image*>(block);
}

}

// Must match new_buffer, which takes its blocks from calloc or malloc. The header has only plain
// fields, so no destructor has to run.
void image_allocator_and_deleter::operator()(void* block) const
{
    std::free(block);
}

BitmapImage::~BitmapImage() = default;

bool BitmapImage::create(long width, long height, long type)
{
    return create(width, height, type, true);
}

bool BitmapImage::create(long width, long height, long type, bool zero_rows)
{
    if (width < 0 || height < 0 || width > max_side || height > max_side)
        return false;
    std::uint64_t pitch = computed_pitch(width, type);
    std::uint64_t palette_bytes = static_cast<std::uint64_t>(bimage_palette_bytes(type));
    // Dividing the limit by the height detects an overflow of pitch times height before it
    // happens; the zero test keeps the division valid.
    if (height != 0 && pitch > std::numeric_limits<std::uint64_t>::max() / static_cast<std::uint64_t>(height))
        return false;
    bitmap_image* buffer = new_buffer(palette_bytes, pitch * static_cast<std::uint64_t>(height), zero_rows);
    if (!buffer)
        return false;
    // Palette and rows follow the header in the same block, so one free releases everything. With
    // 256 palette entries the rows start 768 bytes after the header.
    std::uint8_t* after_header = reinterpret_cast<std::uint8_t*>(buffer + 1);
    *buffer = { width, height, type, static_cast<long>(pitch), 0, 0, after_header + palette_bytes,
        palette_bytes ? after_header : nullptr, nullptr };

    // The old frames go only after the new buffer exists, so a failed allocation leaves the image
    // as it was.
    destroy();
    m_total_frames = 1;
    m_current_frame = 0;
    m_type = static_cast<bimage_type>(type);
    m_width = width;
    m_height = height;
    m_loop = false;
    m_frames.emplace_back(buffer, image_allocator_and_deleter {});
    return true;
}

void BitmapImage::attach(long width, long height, bimage_type type, void* memory, long pitch)
{
    if (width < 0 || height < 0 || width > max_side || height > max_side)
        return;
    std::uint64_t palette_bytes = static_cast<std::uint64_t>(bimage_palette_bytes(type));
    bitmap_image* buffer = new_buffer(palette_bytes, 0);
    if (!buffer)
        return;
    // Only the header and a zeroed palette belong to this block. The pixel pointer refers to the
    // caller's memory, which is why freeing the frame leaves that memory alone.
    std::uint8_t* after_header = reinterpret_cast<std::uint8_t*>(buffer + 1);
    *buffer = { width, height, type, pitch ? pitch : static_cast<long>(computed_pitch(width, type)), 0, 0,
        static_cast<std::uint8_t*>(memory), palette_bytes ? after_header : nullptr, nullptr };

    destroy();
    m_total_frames = 1;
    m_current_frame = 0;
    m_type = type;
    m_width = width;
    m_height = height;
    m_loop = false;
    m_frames.emplace_back(buffer, image_allocator_and_deleter {});
}

// Picks the one buffer that all the accessors use, so that pointer, pitch and palette agree with
// each other.
const BitmapImage::bitmap_image* BitmapImage::shown() const
{
    // A bound decoder either decodes every frame into the first buffer or
    // holds each frame in a buffer of its own, which is then the one on show.
    std::size_t index = m_decoder && m_frames.size() == 1 ? 0 : static_cast<std::size_t>(m_current_frame);
    // A frame count taken from a decoder may exceed the buffers held.
    if (m_current_frame < 0 || index >= m_frames.size())
        return nullptr;
    return m_frames[index].get();
}

const std::uint8_t* BitmapImage::pixmap(long row) const
{
    const bitmap_image* buffer = shown();
    if (!buffer)
        return nullptr;
    // The inner max keeps the upper bound at 0 or more for an image of no height, as clamp needs
    // ordered bounds. With 10 rows, row 12 gives row 9.
    row = std::clamp(row, 0L, std::max(buffer->height - 1, 0L));
    return buffer->pixels + static_cast<std::ptrdiff_t>(buffer->pitch) * row;
}

std::uint8_t* BitmapImage::pixmap(long row)
{
    // Without as_const this overload would call itself for ever.
    return const_cast<std::uint8_t*>(std::as_const(*this).pixmap(row));
}

const std::uint8_t* BitmapImage::palette() const
{
    const bitmap_image* buffer = shown();
    return buffer ? buffer->palette : nullptr;
}

std::uint8_t* BitmapImage::palette()
{
    return const_cast<std::uint8_t*>(std::as_const(*this).palette());
}

const std::uint8_t* BitmapImage::trans() const
{
    const bitmap_image* buffer = shown();
    return buffer ? buffer->trans : nullptr;
}

std::uint8_t* BitmapImage::trans()
{
    return const_cast<std::uint8_t*>(std::as_const(*this).trans());
}

long BitmapImage::line_size() const
{
    const bitmap_image* buffer = shown();
    return buffer ? buffer->pitch : 0;
}

bool BitmapImage::after_seek()
{
    // The number is read back from the decoder and not taken from the request, and it must be set
    // before the update, which loads the frame it selects.
    m_current_frame = m_decoder->get_current_frame();
    update_texture();
    return true;
}

bool BitmapImage::seek(std::int64_t position, seek_whence origin)
{
    if (!m_decoder)
        return false;
    std::int64_t time = get_abs_time(position, origin);
    m_decoder->seek_time(static_cast<std::uint64_t>(time), pixmap(0), line_size(), m_type);
    return after_seek();
}

bool BitmapImage::seek_frame(long frame)
{
    if (!m_decoder)
        return false;
    m_decoder->seek_frame(static_cast<int>(frame), pixmap(0), line_size(), m_type);
    return after_seek();
}

bool BitmapImage::seek_next_frame()
{
    if (!m_decoder)
        return false;
    // If there is no next frame, the decoder is sent back to the current one, whose number is
    // unchanged until after_seek.
    if (!m_decoder->seek_next_frame(pixmap(0), line_size(), m_type))
        m_decoder->seek_frame(static_cast<int>(m_current_frame), pixmap(0), line_size(), m_type);
    return after_seek();
}

void BitmapImage::destroy()
{
    Image::destroy();
    // Drops only this image's references; a buffer shared with another image lives on there.
    m_frames.clear();
}

std::shared_ptr<Image> BitmapImage::frame(std::uint64_t index)
{
    // An index with all bits set stands for the current frame.
    if (index == ~std::uint64_t { 0 })
        index = static_cast<std::uint64_t>(m_current_frame);
    if (index >= m_frames.size())
        return nullptr;
    std::shared_ptr<BitmapImage> single(new BitmapImage);
    single->m_frames.push_back(m_frames[index]);
    return single;
}

bool BitmapImage::add_frame(std::shared_ptr<Image> other)
{
    // Another kind of image, or null, fails the cast and adds nothing.
    if (auto bitmap = std::dynamic_pointer_cast<BitmapImage>(other)) {
        // Copied first, so that an image may add its own frames.
        auto added = bitmap->m_frames;
        m_frames.insert(m_frames.end(), added.begin(), added.end());
        m_total_frames = static_cast<long>(m_frames.size());
    }
    return true;
}

bool BitmapImage::set_current_frame(unsigned long n)
{
    if (m_total_frames <= 0)
        return false;
    // Numbers past the end wrap around: with 5 frames, 7 selects frame 2. The check above keeps
    // the divisor from being zero.
    m_current_frame = static_cast<long>(n % static_cast<unsigned long>(m_total_frames));
    return true;
}

void BitmapImage::attach(std::shared_ptr<Facet> facet)
{
    // A null facet detaches the image, because locking the empty weak pointer then yields nothing.
    m_facet = facet;
}

void BitmapImage::content_updated()
{
    update_texture();
}

void BitmapImage::update_texture()
{
    std::shared_ptr<Facet> facet = m_facet.lock();
    if (!facet)
        return;
    std::shared_ptr<FragTexture> frag = facet->get_frag();
    // Equal row addresses mean the fragment texture draws from this very buffer, so marking it out
    // of date is enough and no pixels are loaded here.
    if (frag && frag->used() && frag->image() && frag->image()->pixmap(0) == pixmap(0)) {
        frag->set_updated(false);
        return;
    }
    std::shared_ptr<Texture> texture = facet->get_texture();
    if (!texture || !pixmap(0))
        return;
    texture->load_pixels(pixmap(0), static_cast<long>(m_type), m_width, m_height, line_size(), 0, 0, -1, -1);
}

}
