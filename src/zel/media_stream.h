#pragma once

#include "src/rtl/self_allocate.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace zel {

class MultiMediaStream;

/// A seekable, timed stream. Time counts units of 100 ns; the _ms functions
/// convert milliseconds (x 10000).
///
/// The paused and end-of-stream flags are written by one thread (a voice's
/// feeder, the decoder) and read by others, so they are atomics.
class KAV_EXPORT MediaStream : public kav::self_allocate {
public:
    MediaStream() = default;
    MediaStream(const MediaStream&) = delete;
    MediaStream& operator=(const MediaStream&) = delete;
    ~MediaStream() override;

    /// False while disabled, otherwise whether the stream is not paused.
    virtual bool is_play() const;
    /// Length in 100-ns units; -1 until the implementation knows it.
    virtual std::int64_t size() const;
    virtual std::int64_t tell() const;
    virtual std::int64_t seek(std::int64_t position, int origin);
    /// Length in video frames; -1 until the implementation knows it.
    virtual std::int64_t size_frames() const;
    virtual std::int64_t tell_frames() const;
    virtual std::int64_t seek_frames(std::int64_t frame, int origin);

    bool is_eos() const { return m_eos.load(); }
    void disable(bool disabled) { m_mode = disabled ? mode_disabled : mode_enabled; }
    bool is_disable() const { return m_mode == mode_disabled; }
    /// size() / 10000; a size of 0 or less is returned as it is.
    std::int64_t size_ms() const;
    std::int64_t tell_ms() const { return tell() / 10000; }
    std::int64_t seek_ms(std::int64_t ms, int origin) { return seek(ms * 10000, origin); }

protected:
    enum : long { mode_new = 0, mode_disabled = 1, mode_enabled = 2 };

    long m_mode = mode_new;
    std::int64_t m_size = -1;
    std::int64_t m_size_frames = -1;
    std::atomic<bool> m_paused { true };
    std::atomic<bool> m_eos { false };
};

/// One elementary stream of a container. It refers to its container weakly,
/// so it never keeps it alive, unless make_shared_pointer pinned it.
class KAV_EXPORT MediaSubStream : public MediaStream {
public:
    explicit MediaSubStream(std::weak_ptr<MultiMediaStream> owner = {});
    ~MediaSubStream() override;

    /// 1 audio, 2 video, 0 while unknown.
    virtual int get_type() const;

    std::shared_ptr<MultiMediaStream> owner() const { return m_owner.lock(); }

    /// The deleter of make_shared_pointer's pointers: deletes nothing.
    static void null_checked_deleter(MediaSubStream*) { }

protected:
    /// A shared pointer to this sub-stream that never deletes it, for a
    /// sub-stream that its container holds by value; it pins the container
    /// for as long as this sub-stream lives.
    std::shared_ptr<MediaSubStream> make_shared_pointer();

    std::weak_ptr<MultiMediaStream> m_owner;
    std::shared_ptr<MultiMediaStream> m_owner_pin;
};

}
