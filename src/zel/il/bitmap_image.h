#pragma once

#include "src/zel/il/image.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zel {

/// Frees a frame buffer made by BitmapImage::create, header and all.
struct image_allocator_and_deleter {
    void operator()(void* block) const;
};

/// An image whose frames are pixel buffers in memory. Rows run from the top of
/// the picture, pitch bytes apart. Frames are shared between images, never
/// copied: copies, frame and add_frame hand out the same buffers.
class Facet;

class KAV_EXPORT BitmapImage : public Image {
public:
    /// One frame buffer.
    struct bitmap_image {
        long width;
        long height;
        long type;
        long pitch;
        long reserved1;
        long reserved2;
        std::uint8_t* pixels;  ///< row 0
        std::uint8_t* palette; ///< 3 bytes per entry, or null
        std::uint8_t* trans;   ///< transparency table, or null
    };

    /// An image without frames.
    BitmapImage() = default;
    BitmapImage(const BitmapImage&) = default;
    BitmapImage& operator=(const BitmapImage&) = default;
    ~BitmapImage() override;

    /// Replaces the frames with one new zero-filled buffer of that size and
    /// type. False, changing nothing, for a negative size or when the memory
    /// cannot be had.
    bool create(long width, long height, long type);
    /// As create; with zero_rows false the rows are left as the allocator
    /// gives them, for a writer (a decoder, a video stream) that writes or
    /// clears every row.
    bool create(long width, long height, long type, bool zero_rows);
    /// Makes caller memory the single frame; it is neither copied nor freed and
    /// must outlive the frame. A pitch of 0 means the computed one. Nothing
    /// changes for a negative size or when the header cannot be had.
    void attach(long width, long height, bimage_type type, void* memory, long pitch);
    /// Shows the image's pixels on the facet's texture from now on (replacing any
    /// facet attached before). The image does not keep the facet alive.
    void attach(std::shared_ptr<Facet> facet);
    /// Tells the attached facet that the pixels changed.
    void content_updated();

    /// The first byte of a row of the frame on show, the row clamped to the
    /// frame; null without a frame. While a decoder is bound to an image of one
    /// buffer, the decoder decodes every frame into it; with more buffers the
    /// one of the current frame is on show.
    std::uint8_t* pixmap(long row);
    const std::uint8_t* pixmap(long row) const;
    std::uint8_t* palette();
    const std::uint8_t* palette() const;
    std::uint8_t* trans();
    const std::uint8_t* trans() const;
    /// The pitch of the frame on show; 0 without a frame.
    long line_size() const;

    bool seek(std::int64_t position, seek_whence origin) override;
    bool seek_frame(long frame) override;
    bool seek_next_frame() override;
    void destroy() override;
    std::shared_ptr<Image> frame(std::uint64_t index) override;
    bool add_frame(std::shared_ptr<Image> other) override;
    /// False, changing nothing, when the image has no frames.
    bool set_current_frame(unsigned long n) override;

protected:
    /// Loads the frame on show into the attached facet's texture; a facet
    /// showing the image through its fragment texture refills it at its next draw.
    void update_texture() override;

private:
    // Decoders write every frame into the first buffer.
    friend class BitmapImageDecoder;

    const bitmap_image* shown() const;
    /// Shows the decoder's current frame after a seek.
    bool after_seek();

    std::vector<std::shared_ptr<bitmap_image>> m_frames;
    std::weak_ptr<Facet> m_facet;
};

}
