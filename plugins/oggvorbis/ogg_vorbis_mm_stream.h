#pragma once

#include "src/zel/multimedia_stream.h"

#include <cstdint>
#include <memory>

class OggVorbisAudioStream;
struct VorbisHandle;

/// An Ogg Vorbis file as a multimedia stream: one audio track that decodes the
/// whole file, links of a chained file one after the other, on a voice of the
/// engine's audio driver. Without a driver there is no track; a driver that
/// gives no voice leaves the track silent.
class KAV_EXPORT OggVorbisMMStream : public zel::MultiMediaStream {
public:
    /// A stream over source when it holds Ogg Vorbis without video (the
    /// plug-in's CreateMMStream); empty otherwise, with the read position
    /// where it was, for the next plug-in to look at. Only running out of
    /// memory escapes.
    static std::shared_ptr<OggVorbisMMStream> open(std::shared_ptr<kav::Stream> source);

    OggVorbisMMStream();
    /// Takes over the other stream's handle and source; the other keeps its
    /// tracks, which find no handle any more and end.
    OggVorbisMMStream(OggVorbisMMStream& other);
    OggVorbisMMStream& operator=(OggVorbisMMStream& other);
    /// Ends the tracks (and their voices' threads) before closing the handle.
    ~OggVorbisMMStream() override;

    /// Opens the handle over source and makes the track; throws
    /// std::logic_error with vorbisfile's error text when the data is not Ogg Vorbis.
    bool initialize(std::shared_ptr<zel::MultiMediaStream> self, std::shared_ptr<kav::Stream> source) override;
    /// False while disabled; otherwise plays every track.
    bool play() override;
    void pause() override;
    /// Seeks to position (100-ns units) when origin is 0 and answers
    /// vorbisfile's result (0 on success); -1 for any other origin.
    std::int64_t seek(std::int64_t position, int origin) override;
    /// The decoding position, 100-ns units.
    std::int64_t tell() const override;

    /// The stream the track decodes; empty without a track.
    std::shared_ptr<OggVorbisAudioStream> audio_stream() const { return m_audio_stream; }

private:
    void take_handle(OggVorbisMMStream& other);

    std::shared_ptr<VorbisHandle> m_handle;
    std::shared_ptr<OggVorbisAudioStream> m_audio_stream;
};
