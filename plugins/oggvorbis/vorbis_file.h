#pragma once

#include <vorbis/vorbisfile.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kav {
class Stream;
}

/// The text of a vorbisfile open error.
std::string vorbis_error_text(int code);

/// Whether a logical stream the Ogg file begins with is video (Theora,
/// Dirac, VP8, Daala or an OGM video stream): this plug-in plays only the
/// sound of a file, so such a file is left to a player that shows its picture.
/// Reads the pages that begin the streams from the read position, and puts
/// the position back.
bool ogg_holds_video(kav::Stream& source);

/// An open vorbisfile handle and the byte stream it reads through the
/// callbacks. The callbacks keep their own 64-bit position, because a
/// kav::Stream's read seeks stop at its last byte while vorbisfile expects to
/// stand at the end of the data.
class VorbisFile {
public:
    /// Opens the handle over the source; throws std::logic_error with the
    /// error's text (traced) when vorbisfile refuses the data.
    explicit VorbisFile(std::shared_ptr<kav::Stream> source);
    VorbisFile(const VorbisFile&) = delete;
    VorbisFile& operator=(const VorbisFile&) = delete;
    ~VorbisFile();

    OggVorbis_File* get() { return &m_file; }

private:
    static std::size_t read(void* buffer, std::size_t size, std::size_t count, void* source);
    static int seek(void* source, ogg_int64_t offset, int whence);
    static int close(void* source);
    static long tell(void* source);

    OggVorbis_File m_file {};
    std::shared_ptr<kav::Stream> m_source;
    std::int64_t m_position = 0;
    std::int64_t m_size = 0;
};

/// The vorbisfile handle of one multimedia stream, shared with its audio
/// stream. Feeder threads decode while other threads seek, so every ov_ call
/// is made under the lock. The handle is null once its stream closed it or
/// gave it to another stream.
struct VorbisHandle {
    std::mutex lock;
    std::unique_ptr<VorbisFile> file;
};
