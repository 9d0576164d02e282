#pragma once

// The video sprite: a video or audio file played with DirectShow over the
// 3D picture, read only through the engine's resource library. The graph
// shows the video in its own window, adopted as a child of the sprite's
// window (windowed mode), or a sample grabber keeps the latest frame, which
// is copied into the sprite's texture when the position moves (texture mode).

#include "platform/dshow/asyncrdr.h"
#include "platform/dshow/dshow.h"
#include "yarro3d/core/playable_sprite.h"
#include "yarro3d/core/window_sprite.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace yarro3d {

class ifile;
class ireslibrary;

/// Graph events reach the sprite's window as this message.
inline constexpr UINT WM_GRAPH_NOTIFY = WM_USER + 13;
/// lParam is a cursor handle that the video window shows.
inline constexpr UINT WM_VIDEO_CURSOR = WM_USER + 101;

class KAV_EXPORT ivideo : public ibase {
public:
    /// True once after the stream ended.
    virtual bool clear_flag() = 0;
    /// Windowed (true) or texture mode.
    virtual void set_windowed(bool windowed) = 0;
    /// False without a video.
    virtual bool get_video_size(int32_t* width, int32_t* height) = 0;

protected:
    ~ivideo() = default;
};

/// The bytes of a file of the resource library, as the source filter's
/// reader reads them: positions within the file only.
class KAV_EXPORT stream_reader_stream final : public CAsyncStream {
public:
    stream_reader_stream(ireslibrary* library, const char* name);
    /// Closes the file through the resource library.
    ~stream_reader_stream() override;
    stream_reader_stream(const stream_reader_stream&) = delete;
    stream_reader_stream& operator=(const stream_reader_stream&) = delete;

    /// Opens the file once; false when the library has none of the name.
    bool open();

    /// S_FALSE without a file, for a position outside it or when the file refuses.
    HRESULT SetPointer(LONGLONG position) override;
    /// S_OK when all count bytes were read (the position moves on), else S_FALSE.
    HRESULT Read(BYTE* buffer, DWORD count, BOOL aligned, LPDWORD read) override;
    LONGLONG Size(LONGLONG* available) override;
    DWORD Alignment() override { return 1; }
    void Lock() override { m_lock.lock(); }
    void Unlock() override { m_lock.unlock(); }

private:
    std::recursive_mutex m_lock;
    ireslibrary* m_library;
    std::string m_name;
    ifile* m_file = nullptr;
    LONGLONG m_length = 0;
    LONGLONG m_position = 0;
    LONGLONG m_pointer = 0;
};

/// The source filter: an asynchronous reader over a stream with the media type.
class KAV_EXPORT stream_reader_filter final : public CAsyncReader {
public:
    /// A new filter with its first reference; null on failure. The stream
    /// must outlive the filter.
    static IBaseFilter* create(stream_reader_stream* stream, const AM_MEDIA_TYPE& type);

private:
    stream_reader_filter(stream_reader_stream* stream, const AM_MEDIA_TYPE& type, HRESULT* result);
    ~stream_reader_filter() override = default;
};

class KAV_EXPORT video_sprite : public window_sprite, public iplayable, public ivideo {
public:
    explicit video_sprite(HWND parent);
    /// Hides the video window, clears, releases the graph.
    ~video_sprite() override;

    void release() override;
    /// ibase, isprite, ibutton, iloadable, iplayable, ivideo, iwindow, ipluginsupport, ivisibleobject.
    bool query_interface(const _Y3DGUID* iid, void** out) override;

    /// Loads the file and leaves it paused on its first frame; false on any failure.
    bool load(const char* name) override;
    /// In texture mode, copies the frame when the position moved.
    void advance(float elapsed) override;
    /// Windowed: the window sprite's; texture mode: the sprite's flag and the shown state only.
    void set_visible(int visible) override;

    // iwindow: placement works once a file gave the sprite a video window.
    void move(int32_t x, int32_t y) override;
    void set_rect(const RECT* rect, bool repaint) override;
    void resize(int32_t width, int32_t height) override;
    bool set_snapshot(bool on) override;

    bool play() override;
    bool stop() override;
    void rewind() override;
    bool restart() override;
    void set_loop(bool loop) override;
    bool show_frame(int32_t index) override;
    void seek(int32_t frame) override;
    int32_t current_frame() override;
    int64_t position() override;
    int32_t frame_rate() override;
    int32_t frame_count() override;
    int64_t length_ms() override;

    bool clear_flag() override;
    void set_windowed(bool windowed) override;
    bool get_video_size(int32_t* width, int32_t* height) override;

    /// Stops, waits for completion, and lets go of the file and of every
    /// filter of the graph; the graph stays.
    void clear();
    /// Copies the grabber's latest frame into the texture when the position moved.
    void grab_frame();

    iplayable* as_iplayable() { return this; }
    ivideo* as_ivideo() { return this; }
    int32_t state() const { return m_state; }
    bool windowed() const { return m_windowed; }
    bool audio_only() const { return m_audio_only; }
    IGraphBuilder* graph() const { return m_graph.get(); }

protected:
    LRESULT process_message(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) override;

private:
    HRESULT load_file(const char* name);
    void check_video_window();
    void scale_window(int numerator, int denominator);
    /// Fits the video window to the window's client area.
    HRESULT fit_video_window();
    /// The position or duration in frames when the graph can give frames, else in its own format.
    int64_t in_frames(LONGLONG value);

    bool m_ended = false;
    bool m_audio_only = false;
    int32_t m_state = 0;
    bool m_windowed = true;
    int64_t m_last_position = -1;
    bool m_repainting = false;
    HCURSOR m_cursor = nullptr;
    com::ComPtr<IGraphBuilder> m_graph;
    com::ComPtr<IMediaControl> m_control;
    com::ComPtr<IMediaEventEx> m_events;
    com::ComPtr<IVideoWindow> m_video_window;
    com::ComPtr<IBasicAudio> m_audio;
    com::ComPtr<IBasicVideo> m_video;
    com::ComPtr<IMediaSeeking> m_seeking;
    com::ComPtr<ISampleGrabber> m_grabber;
    std::unique_ptr<stream_reader_stream> m_stream;
    com::ComPtr<IBaseFilter> m_source;
};

} // namespace yarro3d
