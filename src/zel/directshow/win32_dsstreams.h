#pragma once

// The sub-streams behind the sample grabbers of zel's DirectShow stream:
// decoded PCM is queued for the audio driver's voice; decoded RGB frames are
// written into a texture at once and handed to the video sink.

#include "platform/com/com_ptr.h"
#include "platform/dshow/dshow.h"
#include "platform/dshow/filters.h"
#include "src/zel/audio_stream.h"
#include "src/zel/video_stream.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace zel {
class Facet;
}

namespace DirectShow {

/// A grabber callback that lives inside its sub-stream and counts no references.
template <class Owner>
class GrabberCallback final : public ISampleGrabberCB {
public:
    explicit GrabberCallback(Owner* owner)
        : m_owner(owner)
    {
    }
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid != IID_IUnknown && riid != IID_ISampleGrabberCB) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<ISampleGrabberCB*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT SampleCB(double time, IMediaSample* sample) override { return m_owner->sample_cb(time, sample); }
    HRESULT BufferCB(double time, BYTE* buffer, LONG length) override { return m_owner->buffer_cb(time, buffer, length); }

private:
    Owner* m_owner;
};

/// Queues every PCM delivery of the audio grabber; the first is heard as
/// silence of its length. The queue takes its own lock, on the streaming
/// thread, the voice's feeder thread and the owner's thread alike.
class KAV_EXPORT DSAudioStream final : public zel::AudioStream {
public:
    /// Registers the callback on the grabber and takes the format from its input's connection.
    /// `cued`: the graph is cued at load, and the block that cue delivers is
    /// silence; without a cue the first delivery is the sound's own start.
    DSAudioStream(std::weak_ptr<zel::MultiMediaStream> owner, IBaseFilter* grabber, bool cued = true);
    /// Pauses the voice, drops the queue and detaches the voice.
    ~DSAudioStream() override;

    /// -1: the graph seeks, not the sub-stream.
    std::int64_t seek(std::int64_t position, int origin) override;
    int read(void* buffer, std::uint64_t bytes, std::uint64_t& bytes_read) override;
    /// The rest of the front chunk (all of it unless a read took part of it).
    void read_ex(void** buffer, long& bytes) override;
    void clear_data() override;
    bool is_eos() override { return false; }
    /// Each delivery rings the voice's bell.
    bool rings_on_data() const override { return true; }

    HRESULT sample_cb(double time, IMediaSample* sample);
    HRESULT buffer_cb(double, BYTE*, LONG) { return S_OK; }
    ISampleGrabberCB* callback() { return &m_callback; }
    /// Bytes queued and not yet read.
    std::uint64_t queued() const override;
    /// The renderer behind the grabber has not seen the end of the stream.
    bool awaits_more() const override;

private:
    struct Chunk {
        std::uint32_t length;
        std::uint8_t* buffer;
    };

    GrabberCallback<DSAudioStream> m_callback { this };
    /// The grabber's control, to take the callback back when the stream goes first.
    com::ComPtr<ISampleGrabber> m_grabber;
    /// The renderer the grabber hands the sound on to, which knows when it ended.
    com::ComPtr<IRenderedPosition> m_renderer;
    mutable std::mutex m_lock;
    std::deque<Chunk> m_queue;
    std::uint32_t m_offset = 0;
    bool m_first_seen = false;
};

/// Writes every frame of the video grabber into a texture: through the
/// fragment textures of the sink's facet when the frame is larger than one
/// texture of the view allows, else into the stream's own frame texture.
class KAV_EXPORT DSVideoStream final : public zel::VideoStream {
public:
    DSVideoStream(std::weak_ptr<zel::MultiMediaStream> owner, IBaseFilter* grabber);
    ~DSVideoStream() override;

    HRESULT sample_cb(double, IMediaSample*) { return S_OK; }
    /// Takes one frame of bottom-up rows padded to 4 bytes (top-down for a
    /// negative height); a shorter buffer is dropped.
    HRESULT buffer_cb(double time, BYTE* buffer, LONG length);
    ISampleGrabberCB* callback() { return &m_callback; }
    /// Frames dropped for a short buffer or a busy fragment texture.
    int dropped() const { return m_dropped.load(); }

private:
    /// A picture of width x height into the facet's fragment texture.
    void to_fragments(const BYTE* buffer, long pitch, long width, long height);
    void to_frame_texture(const BYTE* buffer, long pitch);
    /// Asks the decoder for pictures of the size the facet shows them at, or
    /// of their own size without a facet or for one as large as they are.
    void ask_shown_size(const zel::Facet* facet);
    /// The size of the picture the grabber hands on: the stream's, or the
    /// one the decoder scaled it to.
    std::pair<long, long> picture_size();

    GrabberCallback<DSVideoStream> m_callback { this };
    com::ComPtr<ISampleGrabber> m_grabber;
    /// The decoder's scaling to the size shown; null when it has none.
    com::ComPtr<IShownSize> m_shown;
    /// The size asked of the decoder; 0, 0 for the pictures' own.
    std::pair<long, long> m_asked { 0, 0 };
    /// Set from the first size asked until a picture of the stream's own size comes after 0, 0 was asked.
    bool m_scaling = false;
    bool m_top_down = false;
    std::atomic<int> m_dropped { 0 };
    bool m_short_traced = false;
};

}
