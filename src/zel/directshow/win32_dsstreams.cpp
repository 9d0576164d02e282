/*
 * Feeds zel's audio and video sub-streams from the sample grabbers of a DirectShow graph. Both
 * constructors register a callback and read the format from the grabber's input pin, so the graph
 * must be connected before they run, and both destructors take the callback back. Audio samples
 * are copied into a queue under m_lock, which read and read_ex empty from the front. Video has no
 * queue: a frame is checked, sized and loaded during its callback, either into the facet's
 * fragment texture when the stream is larger than the view, or into one frame texture kept in
 * m_frame.
 */
#include "src/zel/directshow/win32_dsstreams.h"

#include "platform/com/com_ptr.h"
#include "src/rtl/trace.h"
#include "src/zel/audio_source.h"
#include "src/zel/facet.h"
#include "src/zel/frag_texture.h"
#include "src/zel/il/bimage_type.h"
#include "src/zel/il/bitmap_image.h"
#include "src/zel/texture.h"
#include "src/zel/video_source.h"
#include "src/zel/zel_context.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace DirectShow {

namespace {

/// The connection type of the grabber's input; false when it has none.
bool input_type(IBaseFilter* grabber, AM_MEDIA_TYPE& type)
{
    type = AM_MEDIA_TYPE {};
    com::ComPtr<IPin> input;
    if (!grabber || FAILED(grabber->FindPin(L"In", input.put())) || !input)
        return false;
    // An unconnected pin fails here. On success the format block belongs to the caller, who must
    // release it with FreeMediaType.
    return SUCCEEDED(input->ConnectionMediaType(&type));
}

/// The scaling to the size shown of the decoder whose output the grabber takes; null when it has none.
com::ComPtr<IShownSize> shown_size_of(IBaseFilter* grabber)
{
    // Goes one step upstream, from the grabber's input pin to the output pin that feeds it. The
    // interface is asked of that pin, not of its filter.
    com::ComPtr<IPin> input, output;
    com::ComPtr<IShownSize> shown;
    if (!grabber || FAILED(grabber->FindPin(L"In", input.put())) || !input || FAILED(input->ConnectedTo(output.put()))
        || !output || FAILED(output->QueryInterface(IID_IShownSize, shown.put_void())))
        return {};
    return shown;
}

/// The renderer connected to the grabber's output, where it tells its position; null when there is none.
com::ComPtr<IRenderedPosition> renderer_after(IBaseFilter* grabber)
{
    com::ComPtr<IPin> output, next;
    if (!grabber || FAILED(grabber->FindPin(L"Out", output.put())) || !output || FAILED(output->ConnectedTo(next.put())) || !next)
        return {};
    // QueryPinInfo hands out pFilter with a reference of its own, so it is released below whether
    // or not the filter has the interface.
    PIN_INFO info {};
    if (FAILED(next->QueryPinInfo(&info)) || !info.pFilter)
        return {};
    com::ComPtr<IRenderedPosition> renderer;
    if (FAILED(info.pFilter->QueryInterface(IID_IRenderedPosition, renderer.put_void())))
        renderer.reset();
    info.pFilter->Release();
    return renderer;
}

/// Registers the callback; the grabber's control, kept to take it back.
com::ComPtr<ISampleGrabber> set_callback(IBaseFilter* grabber, ISampleGrabberCB* callback, LONG method)
{
    // Method 0 makes the grabber pass the media sample itself, method 1 a plain buffer with its
    // length. Audio registers with 0, video with 1.
    com::ComPtr<ISampleGrabber> control;
    if (grabber && SUCCEEDED(grabber->QueryInterface(IID_ISampleGrabber, control.put_void())) && control)
        control->SetCallback(callback, method);
    return control;
}

}

// With cued set, the first sample is queued as silence. Cueing the graph delivers the first block
// and the following run delivers it again, so it would otherwise be heard twice.
DSAudioStream::DSAudioStream(std::weak_ptr<zel::MultiMediaStream> owner, IBaseFilter* grabber, bool cued)
    : zel::AudioStream(std::move(owner))
    , m_first_seen(!cued)
{
    // The callback is registered before the format is known. That works because DSMultiMediaStream
    // builds its tracks before it cues or runs the graph.
    m_grabber = set_callback(grabber, &m_callback, 0);
    m_renderer = renderer_after(grabber);
    m_format = zel::audio_format {};
    m_format.size = 24;
    AM_MEDIA_TYPE type;
    if (input_type(grabber, type)) {
        // A block shorter than the structure is not read. The format then keeps its defaults, and
        // the stream is not enabled here.
        if (type.formattype == FORMAT_WaveFormatEx && type.pbFormat && type.cbFormat >= sizeof(WAVEFORMATEX)) {
            WAVEFORMATEX wave;
            std::memcpy(&wave, type.pbFormat, sizeof(wave));
            m_format.kind = 1;
            m_format.format_tag = 1;
            m_format.channels = wave.nChannels;
            m_format.samples_per_sec = wave.nSamplesPerSec;
            m_format.bits_per_sample = wave.wBitsPerSample;
            m_mode = mode_enabled;
        }
        FreeMediaType(type);
    }
}

DSAudioStream::~DSAudioStream()
{
    pause();
    // A grabber that outlives the stream must not call (or release) the callback inside it.
    if (m_grabber)
        m_grabber->SetCallback(nullptr, 0);
    // Follows the removal of the callback, since a sample arriving after the queue was emptied
    // would leave a chunk that nobody frees.
    clear_data();
    connect(nullptr);
}

// The track has no position of its own to move: DSMultiMediaStream::seek moves the whole graph and
// clears the queue.
std::int64_t DSAudioStream::seek(std::int64_t, int)
{
    return -1;
}

// Runs on a streaming thread of the graph. It answers S_OK even when a sample is empty or cannot
// be copied, so the graph keeps running and just that sample is lost.
HRESULT DSAudioStream::sample_cb(double, IMediaSample* sample)
{
    if (!sample)
        return S_OK;
    const LONG length = sample->GetActualDataLength();
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    bool queued = false;
    {
        std::lock_guard lock(m_lock);
        if (data && length > 0) {
            // The copy comes from malloc because read, read_ex and clear_data release chunks with
            // free.
            auto* copy = static_cast<std::uint8_t*>(std::malloc(static_cast<size_t>(length)));
            if (copy) {
                if (m_first_seen)
                    std::memcpy(copy, data, static_cast<size_t>(length));
                else // silence: the middle value of unsigned 8-bit samples, zero of 16-bit ones
                    std::memset(copy, m_format.bits_per_sample == 8 ? 0x80 : 0, static_cast<size_t>(length));
                m_queue.push_back({ static_cast<std::uint32_t>(length), copy });
                queued = true;
            }
        }
        // Set even if nothing was queued, so an empty first sample uses up the silencing and the
        // next one is heard.
        m_first_seen = true;
    }
    // Rung after the lock is released, so a reader woken by it does not run into m_lock still held
    // here.
    if (queued)
        ring_bell();
    return S_OK;
}

// Fills the buffer across chunk borders and does not wait for more. With chunks of 100 and 50
// bytes, a read of 120 takes 100 and 20 and leaves m_offset at 20; a following read of 50 gets the
// remaining 30 and, before the end of the stream, answers read_short.
int DSAudioStream::read(void* buffer, std::uint64_t bytes, std::uint64_t& bytes_read)
{
    bytes_read = 0;
    auto* target = static_cast<std::uint8_t*>(buffer);
    {
        std::lock_guard lock(m_lock);
        while (bytes > 0 && !m_queue.empty()) {
            Chunk& front = m_queue.front();
            const std::uint64_t n = std::min<std::uint64_t>(front.length - m_offset, bytes);
            std::memcpy(target, front.buffer + m_offset, n);
            m_offset += static_cast<std::uint32_t>(n);
            if (m_offset >= front.length) {
                std::free(front.buffer);
                m_queue.pop_front();
                m_offset = 0;
            }
            target += n;
            bytes -= n;
            bytes_read += n;
        }
    }
    // The end takes precedence over the count: read_end can come with bytes delivered, so
    // bytes_read has to be looked at too.
    if (is_eos())
        return read_end;
    return bytes == 0 ? read_ok : read_short;
}

// Hands over the unread rest of the front chunk as one malloc block, which the caller then owns.
// The count is -2 for an empty queue and -1 for a null buffer or a failed allocation; in the
// latter case the chunk stays queued.
void DSAudioStream::read_ex(void** buffer, long& bytes)
{
    bytes = -1;
    if (!buffer)
        return;
    std::lock_guard lock(m_lock);
    if (m_queue.empty()) {
        bytes = -2;
        return;
    }
    const Chunk front = m_queue.front();
    const std::uint32_t left = front.length - m_offset;
    // At least one byte is requested, because malloc(0) may return null and would look like a
    // failure.
    auto* block = static_cast<std::uint8_t*>(std::malloc(std::max<std::uint32_t>(1, left)));
    if (!block)
        return;
    std::memcpy(block, front.buffer + m_offset, left);
    std::free(front.buffer);
    m_queue.pop_front();
    m_offset = 0;
    *buffer = block;
    bytes = static_cast<long>(left);
}

void DSAudioStream::clear_data()
{
    std::lock_guard lock(m_lock);
    for (const Chunk& chunk : m_queue)
        std::free(chunk.buffer);
    m_queue.clear();
    // The offset counts into the front chunk. Left standing, it would skip the start of the next
    // chunk queued.
    m_offset = 0;
}

bool DSAudioStream::awaits_more() const
{
    REFERENCE_TIME position = 0;
    // Starts as TRUE, and a missing renderer or a failed query also answers false, so a caller is
    // not told to wait for data without evidence.
    BOOL ended = TRUE;
    return m_renderer && SUCCEEDED(m_renderer->GetRendered(&position, &ended)) && !ended;
}

std::uint64_t DSAudioStream::queued() const
{
    std::lock_guard lock(m_lock);
    std::uint64_t total = 0;
    for (const Chunk& chunk : m_queue)
        total += chunk.length;
    // Chunks of 100 and 50 bytes with 40 already read give 110. The offset is 0 whenever the queue
    // is empty, so the subtraction does not wrap.
    return total - m_offset;
}

DSVideoStream::DSVideoStream(std::weak_ptr<zel::MultiMediaStream> owner, IBaseFilter* grabber)
    : zel::VideoStream(std::move(owner))
{
    m_grabber = set_callback(grabber, &m_callback, 1);
    m_format = zel::video_format {};
    m_format.size = 28;
    m_format.kind = 2;
    AM_MEDIA_TYPE type;
    if (input_type(grabber, type)) {
        if (type.formattype == FORMAT_VideoInfo && type.pbFormat && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
            VIDEOINFOHEADER info;
            std::memcpy(&info, type.pbFormat, sizeof(info));
            const LONG width = info.bmiHeader.biWidth, height = info.bmiHeader.biHeight;
            // The limits keep later size sums within a 32-bit long: 16384 x 16384 pixels of 4
            // bytes are 2^30 bytes. A negative height marks rows stored top first, hence the
            // absolute value.
            if (width > 0 && height != 0 && width <= 16384 && std::abs(height) <= 16384) {
                m_format.width = static_cast<std::uint32_t>(width);
                m_format.height = static_cast<std::uint32_t>(std::abs(height));
                m_top_down = height < 0;
            }
            if (info.bmiHeader.biBitCount == 32)
                m_format.pixel_type = zel::bimage_x8r8g8b8;
            else if (info.bmiHeader.biBitCount == 24)
                m_format.pixel_type = zel::bimage_r8g8b8;
            m_mode = mode_enabled;
        }
        FreeMediaType(type);
    }
    m_shown = shown_size_of(grabber);
}

DSVideoStream::~DSVideoStream()
{
    if (m_grabber)
        m_grabber->SetCallback(nullptr, 1);
}

// Picks the target for one frame. The order matters: the wanted size is asked for first, then the
// size the picture really has is read, and the buffer is checked against that before any row is
// touched.
HRESULT DSVideoStream::buffer_cb(double, BYTE* buffer, LONG length)
{
    const long own_width = static_cast<long>(m_format.width), own_height = static_cast<long>(m_format.height);
    const long type = static_cast<long>(m_format.pixel_type);
    if (!buffer || own_width <= 0 || own_height <= 0 || type == 0)
        return S_OK;
    zel::VideoSource* sink = m_sink;
    std::shared_ptr<zel::Facet> facet = sink ? sink->facet() : nullptr;
    std::shared_ptr<zel::FragTexture> fragments = facet ? facet->get_frag() : nullptr;
    // A stream larger than the view is drawn from the facet's fragment
    // texture, scaled to the facet: the decoder scales it as it converts it.
    const bool large = fragments && zel::FragTexture::need_to_use(static_cast<int>(own_width), static_cast<int>(own_height));
    ask_shown_size(large ? facet.get() : nullptr);
    const auto [width, height] = picture_size();
    // Rows are padded to 4 bytes. At 24 bits, a width of 101 gives 2424 bits, rounded up to 2432,
    // so 304 bytes.
    const long pitch = ((zel::bimage_bits_per_pixel(type) * width + 31) & ~31L) / 8;
    if (length < 0 || static_cast<std::int64_t>(length) < static_cast<std::int64_t>(pitch) * height) {
        ++m_dropped;
        if (!m_short_traced)
            kav::tracef("DSVideoStream: a frame of %ld bytes is shorter than %ld x %ld rows; dropped\n",
                static_cast<long>(length), height, pitch);
        m_short_traced = true;
        return S_OK;
    }
    if (large)
        to_fragments(buffer, pitch, width, height);
    else if (width == own_width && height == own_height)
        to_frame_texture(buffer, pitch);
    else
        ++m_dropped; // scaled for a facet that no longer takes the stream's pictures so
    return S_OK;
}

// Asks the decoder for a smaller picture when the facet is smaller in either direction, each side
// capped at the stream's own. A 1920 x 1080 stream on an 800 x 1200 facet asks for 800 x 1080. A
// null facet gives 0 x 0, which withdraws the request.
void DSVideoStream::ask_shown_size(const zel::Facet* facet)
{
    if (!m_shown)
        return;
    const long own_width = static_cast<long>(m_format.width), own_height = static_cast<long>(m_format.height);
    std::pair<long, long> wanted { 0, 0 };
    if (facet && facet->get_width() > 0 && facet->get_height() > 0
        && (facet->get_width() < own_width || facet->get_height() < own_height))
        wanted = { std::min(facet->get_width(), own_width), std::min(facet->get_height(), own_height) };
    if (wanted == m_asked)
        return;
    if (SUCCEEDED(m_shown->SetShownSize(static_cast<LONG>(wanted.first), static_cast<LONG>(wanted.second)))) {
        // Recorded on success alone, so a refused size is asked for again with the next frame.
        m_asked = wanted;
        m_scaling = true;
    }
}

std::pair<long, long> DSVideoStream::picture_size()
{
    const std::pair<long, long> own { static_cast<long>(m_format.width), static_cast<long>(m_format.height) };
    // While no scaling has been asked for, the stream's own size holds and the media type need not
    // be fetched for every frame.
    if (!m_scaling || !m_grabber)
        return own;
    AM_MEDIA_TYPE type;
    std::pair<long, long> size = own;
    if (SUCCEEDED(m_grabber->GetConnectedMediaType(&type))) {
        if (type.formattype == FORMAT_VideoInfo && type.pbFormat && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
            VIDEOINFOHEADER info;
            std::memcpy(&info, type.pbFormat, sizeof(info));
            if (info.bmiHeader.biWidth > 0 && info.bmiHeader.biWidth <= own.first
                && std::abs(info.bmiHeader.biHeight) > 0 && std::abs(info.bmiHeader.biHeight) <= own.second)
                size = { info.bmiHeader.biWidth, std::abs(info.bmiHeader.biHeight) };
        }
        FreeMediaType(type);
    }
    // Withdrawing the request is not enough to stop looking: pictures of the former size may still
    // arrive, so the check goes on until one has the full size.
    if (size == own && m_asked == std::pair<long, long> { 0, 0 })
        m_scaling = false;
    return size;
}

void DSVideoStream::to_fragments(const BYTE* buffer, long pitch, long width, long height)
{
    const long type = static_cast<long>(m_format.pixel_type);
    zel::VideoSource* sink = m_sink;
    std::shared_ptr<zel::Facet> facet = sink ? sink->facet() : nullptr;
    std::shared_ptr<zel::FragTexture> fragments = facet ? facet->get_frag() : nullptr;
    // The facet is looked up anew and may have changed since buffer_cb chose this path.
    if (!fragments)
        return;
    fragments->set_stream();
    // The render thread holds the lock while it draws this facet: drop the frame then.
    if (!fragments->try_lock()) {
        ++m_dropped;
        return;
    }
    auto image = std::make_shared<zel::BitmapImage>();
    // Every row is written below: the picture is not cleared first.
    if (image->create(width, height, type, false)) {
        const size_t line = static_cast<size_t>(image->line_size());
        const size_t row = static_cast<size_t>(std::min(image->line_size(), pitch));
        for (long y = 0; y < height; ++y) {
            // Bottom-up pictures are turned over: of 4 rows, image row 0 comes from buffer row 3.
            const long from = m_top_down ? y : height - 1 - y;
            std::memcpy(image->pixmap(y), buffer + static_cast<std::ptrdiff_t>(from) * pitch, row);
            if (row < line)
                std::memset(image->pixmap(y) + row, 0, line - row);
        }
        fragments->set_image(image, m_frame);
        fragments->Update(m_frame);
        m_new_frame.store(true);
    }
    // Pairs with try_lock above and is reached even if the image could not be created.
    fragments->lock(false);
    sink->get_texture();
}

// Expects a buffer of the stream's own size, which buffer_cb has checked. The texture is chosen at
// the first frame and reused for later ones.
void DSVideoStream::to_frame_texture(const BYTE* buffer, long pitch)
{
    const long width = static_cast<long>(m_format.width), height = static_cast<long>(m_format.height);
    const long type = static_cast<long>(m_format.pixel_type);
    if (!m_frame) {
        // A sink's texture of the frame's size takes the frames itself: the
        // sink then has nothing to copy with each frame. It may be the texture
        // of the last video of this size: the frame is loaded into it below.
        zel::VideoSource* sink = m_sink;
        std::shared_ptr<zel::Texture> made = sink ? sink->get_texture_for_frame() : nullptr;
        if (made && (made->real_width() != width || made->real_height() != height))
            made.reset();
        std::shared_ptr<zel::TextureManager> manager = zel::zelContext::instance().texture_manager;
        if (!made && manager) {
            // If a 24-bit texture cannot be made, a 32-bit one is tried. The type passed to
            // load_pixels stays that of the buffer.
            made = manager->create(L"", width, height, type, zel::texture_2d, 0, 0, 1.0f, 1);
            if (!made && type == zel::bimage_r8g8b8)
                made = manager->create(L"", width, height, zel::bimage_x8r8g8b8, zel::texture_2d, 0, 0, 1.0f, 1);
        }
        // May still be empty; the next frame then tries again.
        m_frame = made;
    }
    if (!m_frame)
        return;
    // The texture gets the picture top row first.
    const BYTE* first = m_top_down ? buffer : buffer + static_cast<std::ptrdiff_t>(height - 1) * pitch;
    {
        // The texture may be the sink's, read back while it is shown.
        kav::lock_it guard(m_frame->mutex);
        // A negative pitch walks a bottom-up buffer backwards. With 4 rows of 304 bytes, reading
        // starts at byte 912 and goes on at 608, 304 and 0.
        m_frame->load_pixels(first, type, width, height, m_top_down ? pitch : -pitch, 0, 0, width, -1);
    }
    m_new_frame.store(true);
    if (zel::VideoSource* sink = m_sink)
        sink->get_texture();
}

}
