#pragma once

#include "src/zel/audio_stream.h"

#include <cstdint>
#include <memory>
#include <vector>

struct SwrContext;
struct VorbisHandle;

/// The PCM of an Ogg Vorbis file: 16-bit signed little-endian samples in the
/// format of the file's first logical bitstream. The links of a chained file
/// play one after the other; a link of another channel count or rate is
/// converted to that format.
///
/// read and read_ex run on a voice's feeder thread, seek on others; both go
/// through the handle's lock.
class KAV_EXPORT OggVorbisAudioStream : public zel::AudioStream {
public:
    /// Takes the format, the totals and the duration from the handle, which
    /// must be open.
    OggVorbisAudioStream(std::weak_ptr<zel::MultiMediaStream> owner, std::shared_ptr<VorbisHandle> handle, long link);
    ~OggVorbisAudioStream() override;

    /// Seeks to position (100-ns units) when origin is 0; -1 for any other
    /// origin or without a handle.
    std::int64_t seek(std::int64_t position, int origin) override;
    int read(void* buffer, std::uint64_t bytes, std::uint64_t& bytes_read) override;
    /// A malloc'ed block of up to 256,000 bytes; bytes is -2, and no block
    /// handed out, when nothing was left.
    void read_ex(void** buffer, long& bytes) override;
    void clear_data() override { }
    bool is_eos() override { return m_eos.load(); }

    /// Called with the handle's lock held after the handle moved elsewhere:
    /// drops converted samples still waiting, clears the end of stream and
    /// puts the clock at the handle's time.
    void repositioned();

private:
    /// Decodes the next piece of a chained file, or of one with more than two
    /// channels, into m_pending; returns what ov_read answered.
    long decode_chained();
    /// The converter for a link, or none when the link has the stream's format.
    void select_link(long link);
    /// Converts frames of the current link's PCM (null flushes) onto m_pending.
    void convert(const std::uint8_t* input, int frames);
    void drop_pending();
    /// Rewinds on a looping owner; false when the stream ends here.
    bool rewind_for_loop(bool decoded_since_rewind);

    std::shared_ptr<VorbisHandle> m_handle;
    bool m_end_reached = false;
    long m_link = 0;
    bool m_chained = false;
    /// Decoded PCM goes through the converter: the file is chained, or has
    /// more channels than the voice takes.
    bool m_converting = false;
    /// Where each of the current link's channels goes, in the order of its
    /// speakers' layout; empty when they are in that order already.
    std::vector<int> m_reorder;
    /// The link m_converter was made for; -1 before the first piece.
    long m_current_link = -1;
    SwrContext* m_converter = nullptr;
    std::vector<std::uint8_t> m_pending;
    std::size_t m_pending_read = 0;
    std::vector<std::uint8_t> m_scratch;
};
