/*
 * Plays a video or sound file through a DirectShow graph, shown either in a window or as frames
 * copied into the sprite's texture. load_file empties the graph, feeds it from the resource
 * library through a source filter of its own, puts a sample grabber in the chain and leaves the
 * graph paused. From then on play and stop switch between running and paused, and advance uploads
 * the grabber's current frame when the position has moved. Graph events reach process_message
 * through the window and set m_ended, which clear_flag takes. The graph object outlives clear and
 * serves the next load.
 */
#include "yarro3d/core/video_sprite.h"

#include "platform/dshow/mtype.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/guid.h"
#include "yarro3d/core/resource_library.h"
#include "yarro3d/render/effect.h"
#include "yarro3d/render/file.h"
#include "yarro3d/render/texture_library.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <vector>

namespace yarro3d {

namespace {

    /// The style of the adopted video window: WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN.
    constexpr LONG video_window_style = 0x46000000;

    /// The source subtype for a file name's extension; false for any other.
    bool subtype_of(const char* name, GUID& subtype)
    {
        // The last dot counts, so "intro.part1.AVI" is looked up as "avi". On false the subtype is
        // left untouched.
        const char* dot = std::strrchr(name, '.');
        if (!dot)
            return false;
        std::string extension(dot + 1);
        // tolower is undefined for negative values, so a char above 127 has to go through unsigned
        // char.
        for (char& c : extension)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        static const struct {
            const char* extension;
            GUID subtype;
        } table[] = {
            { "mpg", MEDIASUBTYPE_MPEG1System },
            { "mpa", MEDIASUBTYPE_MPEG1Audio },
            { "mpv", MEDIASUBTYPE_MPEG1Video },
            { "dat", MEDIASUBTYPE_MPEG1VideoCD },
            { "avi", MEDIASUBTYPE_Avi },
            { "mov", MEDIASUBTYPE_QTMovie },
            { "wav", MEDIASUBTYPE_WAVE },
        };
        for (const auto& row : table)
            if (extension == row.extension) {
                subtype = row.subtype;
                return true;
            }
        return false;
    }

    // Answers the first output pin in the filter's order, or null when it has none.
    com::ComPtr<IPin> output_pin(IBaseFilter* filter)
    {
        com::ComPtr<IEnumPins> pins;
        if (FAILED(filter->EnumPins(pins.put())) || !pins)
            return {};
        IPin* pin = nullptr;
        while (pins->Next(1, &pin, nullptr) == S_OK) {
            // Next hands over a reference that is already counted, so it is adopted; a pin that is
            // passed over is released at the end of its turn.
            auto held = com::ComPtr<IPin>::adopt(pin);
            PIN_DIRECTION direction;
            if (SUCCEEDED(held->QueryDirection(&direction)) && direction == PINDIR_OUTPUT)
                return held;
        }
        return {};
    }

} // namespace

// --- stream_reader_stream -------------------------------------------------------------

stream_reader_stream::stream_reader_stream(ireslibrary* library, const char* name)
    : m_library(library)
    , m_name(name ? name : "")
{
}

stream_reader_stream::~stream_reader_stream()
{
    // m_file is set only by open, which needs a library, so m_library needs no test below.
    if (!m_file)
        return;
    // An exception leaving a destructor would end the program. It is swallowed, and the library
    // gets the file back either way.
    try {
        m_file->close();
    } catch (const ifileexception&) {
    }
    m_library->close(m_file);
}

bool stream_reader_stream::open()
{
    std::lock_guard lock(m_lock);
    // A second open answers true and keeps the current position.
    if (m_file)
        return true;
    if (!m_library)
        return false;
    m_file = m_library->open(m_name.c_str());
    if (!m_file)
        return false;
    // A negative length from the file counts as empty.
    m_length = std::max(0, m_file->get_length());
    m_position = 0;
    m_pointer = 0;
    return true;
}

HRESULT stream_reader_stream::SetPointer(LONGLONG position)
{
    std::lock_guard lock(m_lock);
    if (!m_file)
        return S_FALSE;
    // The file seeks by 32 bits; a position outside it is refused rather than wrapped.
    if (position < 0 || position > m_length)
        return S_FALSE;
    // The position itself may equal the length: with 1,000 bytes, 1,000 is accepted and 1,001
    // refused. The fields below change only once the file has really moved.
    try {
        m_file->seek(static_cast<uint32_t>(position), 0);
    } catch (const ifileexception&) {
        return S_FALSE;
    }
    m_position = position;
    m_pointer = position;
    return S_OK;
}

HRESULT stream_reader_stream::Read(BYTE* buffer, DWORD count, BOOL, LPDWORD read)
{
    // Cleared before the first return, so a failed read reports 0 bytes.
    if (read)
        *read = 0;
    std::lock_guard lock(m_lock);
    if (!m_file || !buffer)
        return S_FALSE;
    // The file takes its count as an int, so a larger request is cut to INT_MAX and then ends as a
    // short read.
    const DWORD asked = std::min<DWORD>(count, INT_MAX);
    int got = 0;
    try {
        got = m_file->read(buffer, static_cast<int>(asked));
    } catch (const ifileexception&) {
        return S_FALSE;
    }
    if (got < 0)
        got = 0;
    if (read)
        *read = static_cast<DWORD>(got);
    // A short read still reports its bytes but answers S_FALSE and leaves m_position alone: with
    // 4,096 asked and 1,000 left, *read is 1,000.
    if (static_cast<DWORD>(got) != count)
        return S_FALSE;
    m_position += count;
    return S_OK;
}

LONGLONG stream_reader_stream::Size(LONGLONG* available)
{
    std::lock_guard lock(m_lock);
    if (available) {
        // Length less position, so 1,000 and 400 give 600. If the position lay past the length the
        // unsigned difference would wrap to a huge number, and the full length is answered
        // instead.
        const uint64_t left = static_cast<uint64_t>(m_length) - static_cast<uint64_t>(m_position);
        *available = left > static_cast<uint64_t>(m_length) ? m_length : static_cast<LONGLONG>(left);
    }
    return m_length;
}

// --- stream_reader_filter -------------------------------------------------------------

stream_reader_filter::stream_reader_filter(stream_reader_stream* stream, const AM_MEDIA_TYPE& type, HRESULT* result)
    : CAsyncReader(L"Stream Reader", nullptr, stream, result)
{
    // The type was chosen from the file name's extension; the bytes themselves are not looked at
    // here.
    m_mt = CMediaType(type);
}

IBaseFilter* stream_reader_filter::create(stream_reader_stream* stream, const AM_MEDIA_TYPE& type)
{
    if (!stream)
        return nullptr;
    HRESULT result = S_OK;
    auto* made = new (std::nothrow) stream_reader_filter(stream, type, &result);
    if (!made)
        return nullptr;
    IBaseFilter* filter = nullptr;
    // A new filter starts with a count of 0. This temporary reference keeps it alive through the
    // query, and dropping it deletes the filter if the constructor or the query failed. On success
    // the reference from the query belongs to the caller.
    made->NonDelegatingAddRef();
    if (SUCCEEDED(result))
        made->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    made->NonDelegatingRelease();
    return filter;
}

// --- video_sprite ---------------------------------------------------------------------

video_sprite::video_sprite(HWND parent)
{
    m_parent = parent;
    // process_message passes mouse messages to the parent only while this is not 0.
    m_control_id = 1;
    // Without an effect library m_effect stays as the base classes left it.
    if (effect_library* effects = current_effect_library()) {
        effect definition;
        definition.color_word[0] = 0x44;
        definition.alpha_word[0] = 0x20;
        definition.stage_enabled[0] = 1;
        m_effect = effects->find_or_add(definition);
    }
}

video_sprite::~video_sprite()
{
    // The window is hidden while its interface is still held, since clear releases it.
    if (m_video_window && !m_audio_only)
        m_video_window->put_Visible(OAFALSE);
    clear();
    // Last, because clear still needs the graph to take its filters out.
    m_graph.reset();
}

void video_sprite::release() { delete this; }

bool video_sprite::query_interface(const _Y3DGUID* iid, void** out)
{
    if (!iid)
        return false;
    if (*iid == iid_iplayable)
        return answer_interface(as_iplayable(), out);
    if (*iid == iid_ivideo)
        return answer_interface(as_ivideo(), out);
    return window_sprite::query_interface(iid, out);
}

bool video_sprite::load(const char* name)
{
    return SUCCEEDED(load_file(name));
}

HRESULT video_sprite::load_file(const char* name)
{
    // After this, a failure on the way answers with loaded false and m_state 0. Whatever was made
    // by then stays in the members until the next clear.
    clear();
    set_loaded(false);
    if (!m_graph) {
        if (HRESULT made = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                m_graph.put_void());
            FAILED(made))
            return made;
    }
    // All six are views of the one graph, and a load fails if one of them is refused.
    const struct {
        REFIID iid;
        void** out;
    } wanted[] = {
        { IID_IMediaControl, m_control.put_void() },
        { IID_IMediaEventEx, m_events.put_void() },
        { IID_IMediaSeeking, m_seeking.put_void() },
        { IID_IVideoWindow, m_video_window.put_void() },
        { IID_IBasicVideo, m_video.put_void() },
        { IID_IBasicAudio, m_audio.put_void() },
    };
    for (const auto& want : wanted)
        if (HRESULT asked = m_graph->QueryInterface(want.iid, want.out); FAILED(asked))
            return asked;

    AM_MEDIA_TYPE type {};
    type.majortype = MEDIATYPE_Stream;
    // Decided before a file is opened: "clip.wmv" answers E_INVALIDARG, because its extension is
    // not in the table.
    if (!name || !subtype_of(name, type.subtype))
        return E_INVALIDARG;
    type.formattype = FORMAT_None;

    // The filter is given a plain pointer to the stream, so this member has to keep the stream
    // alive as long as m_source.
    m_stream = std::make_unique<stream_reader_stream>(get_resource_library(), name);
    if (!m_stream->open()) {
        m_stream.reset();
        return E_FAIL;
    }
    m_source = com::ComPtr<IBaseFilter>::adopt(stream_reader_filter::create(m_stream.get(), type));
    if (!m_source) {
        m_stream.reset();
        return E_FAIL;
    }

    com::ComPtr<IBaseFilter> grabber_filter;
    if (HRESULT made = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
            grabber_filter.put_void());
        FAILED(made))
        return made;
    if (HRESULT asked = grabber_filter->QueryInterface(IID_ISampleGrabber, m_grabber.put_void()); FAILED(asked))
        return asked;
    // The grabber has to be in the graph before Render, which tries the filters already there when
    // it builds the chain.
    if (HRESULT added = m_graph->AddFilter(grabber_filter.get(), L"Grabber"); FAILED(added))
        return added;
    // Limits the grabber to 32-bit RGB frames described by a VIDEOINFOHEADER, the one form
    // grab_frame reads.
    CMediaType frames;
    frames.SetType(&MEDIATYPE_Video);
    frames.SetSubtype(&MEDIASUBTYPE_RGB32);
    frames.SetFormatType(&FORMAT_VideoInfo);
    m_grabber->SetMediaType(&frames);
    // GetCurrentBuffer works only with buffering on. One-shot mode would stop the graph after the
    // first sample.
    m_grabber->SetBufferSamples(TRUE);
    m_grabber->SetOneShot(FALSE);

    if (HRESULT added = m_graph->AddFilter(m_source.get(), L"Stream Reader"); FAILED(added))
        return added;
    const com::ComPtr<IPin> output = output_pin(m_source.get());
    if (!output)
        return E_FAIL;
    if (HRESULT rendered = m_graph->Render(output.get()); FAILED(rendered))
        return rendered;

    // Only after Render can the graph tell whether it has a video window.
    check_video_window();
    if (!m_audio_only) {
        // The video window becomes a child of m_window, and its mouse and keyboard messages are
        // drained there, where process_message handles them.
        if (HRESULT owned = m_video_window->put_Owner(reinterpret_cast<OAHWND>(m_window)); FAILED(owned))
            return owned;
        if (HRESULT styled = m_video_window->put_WindowStyle(video_window_style); FAILED(styled))
            return styled;
        if (HRESULT drained = m_video_window->put_MessageDrain(reinterpret_cast<OAHWND>(m_window)); FAILED(drained))
            return drained;
    }
    // Sound files need this too: the end of playing is reported through this message.
    m_events->SetNotifyWindow(reinterpret_cast<OAHWND>(m_window), static_cast<LONG>(WM_GRAPH_NOTIFY), 0);
    if (!m_audio_only)
        scale_window(1, 1);
    // Paused straight away, showing the first frame: a graph run first and
    // paused after plays on for as many frames as its threads get to.
    if (HRESULT paused = m_control->Pause(); FAILED(paused))
        return paused;
    // m_state is 0 for stopped, 1 for paused and 2 for running.
    m_state = 1;
    set_loaded(true);
    return S_OK;
}

void video_sprite::check_video_window()
{
    LONG visible = OAFALSE;
    // A graph without a video renderer answers E_NOINTERFACE. Any other answer, even a failure,
    // counts as having video.
    m_audio_only = m_video_window->get_Visible(&visible) == E_NOINTERFACE;
}

void video_sprite::scale_window(int numerator, int denominator)
{
    LONG width = 0, height = 0;
    if (!m_video || FAILED(m_video->GetVideoSize(&width, &height)) || !m_window || denominator == 0)
        return;
    // Multiplied before dividing, so the fraction survives: 320 at 3/4 gives 240, where 3 / 4
    // taken first would give 0.
    const int scaled_width = width * numerator / denominator;
    const int scaled_height = height * numerator / denominator;
    // Twice: the first change may be answered by a parent that moves scroll bars in or out.
    for (int i = 0; i < 2; ++i)
        SetWindowPos(m_window, nullptr, 0, 0, scaled_width, scaled_height, SWP_NOMOVE | SWP_NOZORDER);
    fit_video_window();
}

// Stretches the video over the client area of m_window, from (0, 0) because it is a child there.
// Needs m_video_window, so callers must know that a file has been loaded; without m_window the
// size becomes 0 by 0.
HRESULT video_sprite::fit_video_window()
{
    RECT client {};
    if (m_window)
        GetClientRect(m_window, &client);
    return m_video_window->SetWindowPosition(0, 0, client.right - client.left, client.bottom - client.top);
}

void video_sprite::clear()
{
    // Stopping comes first: the wait below has no time limit, and only a graph that is not running
    // answers it at once.
    if (m_control && (m_state == 1 || m_state == 2))
        m_control->Stop();
    m_state = 0;
    OAEVENT handle = 0;
    if (m_events && SUCCEEDED(m_events->GetEventHandle(&handle))) {
        LONG code = 0;
        m_events->WaitForCompletion(-1, &code);
    }
    // Ends the notifications before the interfaces go, so the window gets no new ones for a graph
    // being emptied.
    if (m_events)
        m_events->SetNotifyWindow(0, 0, 0);
    m_grabber.reset();
    m_audio.reset();
    m_video.reset();
    m_video_window.reset();
    m_seeking.reset();
    m_events.reset();
    m_control.reset();
    // Every filter leaves the graph, not only the source: renderers left
    // behind would keep their windows and answer for the next file.
    if (m_graph) {
        // Collected first and removed afterwards, because removing a filter changes the graph and
        // puts its enumerator out of step.
        std::vector<com::ComPtr<IBaseFilter>> filters;
        com::ComPtr<IEnumFilters> all;
        if (SUCCEEDED(m_graph->EnumFilters(all.put())) && all) {
            IBaseFilter* filter = nullptr;
            while (all->Next(1, &filter, nullptr) == S_OK)
                filters.push_back(com::ComPtr<IBaseFilter>::adopt(filter));
        }
        for (const auto& filter : filters)
            m_graph->RemoveFilter(filter.get());
    }
    // The filter's reader works on the stream: the filter goes first.
    m_source.reset();
    m_stream.reset();
    // No frame counts as shown, so the next file's first frame is fetched even if it has the same
    // position as the last one here.
    m_last_position = -1;
    m_ended = false;
}

// The elapsed time is not used; the graph keeps its own clock.
void video_sprite::advance(float) { grab_frame(); }

void video_sprite::grab_frame()
{
    // In windowed mode the graph draws into the window itself and the texture is not needed.
    if (m_windowed || !is_loaded() || !m_grabber)
        return;
    const int64_t now = position();
    // The frame at this position is already in the texture. Setting m_last_position to -1 forces a
    // new upload.
    if (now == m_last_position)
        return;
    // A paused graph still cueing after a seek holds the old frame.
    OAFilterState graph_state = State_Stopped;
    if (m_control && m_control->GetState(0, &graph_state) == VFW_S_STATE_INTERMEDIATE)
        return;

    AM_MEDIA_TYPE type {};
    if (FAILED(m_grabber->GetConnectedMediaType(&type)))
        return;
    BITMAPINFO info {};
    const bool video_info = type.formattype == FORMAT_VideoInfo && type.pbFormat && type.cbFormat >= sizeof(VIDEOINFOHEADER);
    if (video_info)
        info.bmiHeader = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
    // info holds its own copy of the header, so the format block can go before the tests below
    // return.
    FreeMediaType(type);
    const BITMAPINFOHEADER& header = info.bmiHeader;
    // A negative height is allowed and means rows stored from the top down. At 32 bits a row needs
    // no padding, which the size computed below relies on.
    if (!video_info || header.biWidth <= 0 || header.biHeight == 0 || header.biBitCount != 32)
        return;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dib || !bits) {
        if (dib)
            DeleteObject(dib);
        return;
    }
    // What the DIB really holds, whatever the header's image size says.
    const LONG rows = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    // For 320 by -240 this is 320 * 4 * 240 = 307,200 bytes.
    const LONG dib_bytes = header.biWidth * 4 * rows;
    LONG size = 0;
    bool read = false;
    // With a null buffer the grabber only tells the size it needs.
    if (SUCCEEDED(m_grabber->GetCurrentBuffer(&size, nullptr)) && size > 0) {
        // Straight into the DIB only when grabber, DIB and header agree on the size. Otherwise the
        // frame goes through a buffer of the grabber's size, and no more than the DIB holds is
        // copied.
        if (size == dib_bytes && static_cast<DWORD>(size) == header.biSizeImage) {
            read = SUCCEEDED(m_grabber->GetCurrentBuffer(&size, static_cast<LONG*>(bits)));
        } else {
            std::vector<BYTE> buffer(static_cast<size_t>(size), 0);
            if (SUCCEEDED(m_grabber->GetCurrentBuffer(&size, reinterpret_cast<LONG*>(buffer.data())))) {
                std::memcpy(bits, buffer.data(), static_cast<size_t>(std::min(size, dib_bytes)));
                read = true;
            }
        }
    }
    if (read) {
        // set_windowed(false) makes the texture through create_blank; until there is one, the
        // frame is dropped and asked for again.
        texture_library* textures = get_texture_library();
        auto* texture = textures && m_main_texture != -1
            ? static_cast<IDirect3DTexture8*>(textures->get_d3d_texture(m_main_texture))
            : nullptr;
        if (texture && textures->upload_pixels(&header, bits, texture, nullptr, 0, 0, 1))
            // A frame that could not be had is tried again at the next advance:
            // a paused video would otherwise stay blank until it moves.
            m_last_position = now;
    }
    DeleteObject(dib);
}

void video_sprite::set_visible(int visible)
{
    if (m_windowed) {
        window_sprite::set_visible(visible);
        return;
    }
    // The sprite is drawn from its texture in this mode, so only the flags change and the window
    // is left as it is.
    m_visible = visible;
    m_shown = visible;
}

// Like set_rect and resize below, does nothing before a load, because fit_video_window needs the
// video window's interface.
void video_sprite::move(int32_t x, int32_t y)
{
    if (!m_video_window)
        return;
    window_sprite::move(x, y);
    fit_video_window();
}

void video_sprite::set_rect(const RECT* rect, bool repaint)
{
    if (!m_video_window)
        return;
    window_sprite::set_rect(rect, repaint);
    fit_video_window();
}

void video_sprite::resize(int32_t width, int32_t height)
{
    if (!m_video_window)
        return;
    window_sprite::resize(width, height);
    fit_video_window();
}

bool video_sprite::set_snapshot(bool on)
{
    // The graph is stopped before the base class switches the snapshot on. Switching it off does
    // not start it again; play does, from state 0.
    if (on && m_control && (m_state == 1 || m_state == 2)) {
        m_control->Stop();
        m_state = 0;
    }
    return window_sprite::set_snapshot(on);
}

bool video_sprite::play()
{
    if (!m_control)
        return false;
    // A graph already running is left alone. The answer tells whether a graph is there, not
    // whether Run succeeded.
    if (m_state == 0 || m_state == 1) {
        m_control->Run();
        m_state = 2;
    }
    return true;
}

bool video_sprite::stop()
{
    if (!m_control)
        return false;
    // Pauses rather than stops, so the current frame stays and play goes on from it.
    if (m_state == 2) {
        m_control->Pause();
        m_state = 1;
    }
    return true;
}

void video_sprite::rewind() { seek(0); }

bool video_sprite::restart()
{
    // Seeks whatever the state is, so a running video starts over as well.
    rewind();
    return play();
}

void video_sprite::set_loop(bool) { }

bool video_sprite::show_frame(int32_t) { return false; }

void video_sprite::seek(int32_t frame)
{
    if (!m_seeking)
        return;
    DWORD capabilities = 0;
    m_seeking->GetCapabilities(&capabilities);
    // The graph may refuse the change, so the format really in force is read back below.
    if (m_seeking->IsFormatSupported(&TIME_FORMAT_FRAME) == S_OK)
        m_seeking->SetTimeFormat(&TIME_FORMAT_FRAME);
    GUID format = TIME_FORMAT_MEDIA_TIME;
    m_seeking->GetTimeFormat(&format);
    LONGLONG current = 0;
    m_seeking->GetCurrentPosition(&current);
    // The frame number is converted when the graph counts otherwise. In media time, units of 100
    // ns, frame 50 at 25 frames a second becomes 20,000,000. If the conversion fails there is no
    // seek.
    LONGLONG target = frame;
    if (!(format == TIME_FORMAT_FRAME) && FAILED(m_seeking->ConvertTimeFormat(&target, &format, frame, &TIME_FORMAT_FRAME)))
        return;
    LONGLONG stop = 0;
    // A target beyond the stop position is pulled back to it.
    if (SUCCEEDED(m_seeking->GetStopPosition(&stop)) && target > stop)
        target = stop;
    // Forward and backward seeking are separate abilities of the source. A target equal to the
    // current position needs neither.
    const bool allowed = target > current ? (capabilities & AM_SEEKING_CanSeekForwards) != 0
        : target < current                ? (capabilities & AM_SEEKING_CanSeekBackwards) != 0
                                          : true;
    if (allowed)
        m_seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

int32_t video_sprite::current_frame() { return 0; }

// Turns a value in the graph's current time format into frames. It comes back unchanged when it is
// in frames already, when frames are not supported or when the conversion fails, so callers can't
// rely on the unit. Needs m_seeking, which both callers test.
int64_t video_sprite::in_frames(LONGLONG value)
{
    GUID format = TIME_FORMAT_MEDIA_TIME;
    m_seeking->GetTimeFormat(&format);
    if (format == TIME_FORMAT_FRAME || m_seeking->IsFormatSupported(&TIME_FORMAT_FRAME) != S_OK)
        return value;
    // The graph changes its format only while stopped; otherwise the value is converted.
    LONGLONG frames = value;
    if (SUCCEEDED(m_seeking->ConvertTimeFormat(&frames, &TIME_FORMAT_FRAME, value, &format)))
        return frames;
    return value;
}

// Answers 0 when there is no position to be had. grab_frame only compares two answers, so the unit
// doesn't matter to it.
int64_t video_sprite::position()
{
    if (!m_seeking)
        return 0;
    if (m_seeking->IsFormatSupported(&TIME_FORMAT_FRAME) == S_OK)
        m_seeking->SetTimeFormat(&TIME_FORMAT_FRAME);
    LONGLONG current = 0;
    if (FAILED(m_seeking->GetCurrentPosition(&current)))
        return 0;
    return in_frames(current);
}

int32_t video_sprite::frame_rate() { return 25; }

int32_t video_sprite::frame_count() { return 0; }

// Answers the duration in frames where in_frames can convert it, otherwise in the graph's own time
// format.
int64_t video_sprite::length_ms()
{
    if (!m_seeking)
        return 0;
    LONGLONG duration = 0;
    if (FAILED(m_seeking->GetDuration(&duration)))
        return 0;
    return in_frames(duration);
}

bool video_sprite::clear_flag()
{
    // Taking the mark clears it, so one end of playing answers true once.
    if (!m_ended)
        return false;
    m_ended = false;
    return true;
}

void video_sprite::set_windowed(bool windowed)
{
    if (windowed == m_windowed)
        return;
    if (windowed) {
        m_windowed = true;
        window_sprite::set_visible(1);
        // The window now shows the video, so the sprite is not drawn as well.
        m_visible = 0;
        return;
    }
    LONG width = 0, height = 0;
    m_windowed = false;
    if (!m_video || FAILED(m_video->GetVideoSize(&width, &height)))
        return;
    // The texture has the video's own size, while the items take the window's place in the parent:
    // a 320 by 240 video in a 640 by 480 window is stretched to twice its size.
    create_blank(width, height, D3DFMT_A8R8G8B8, 0);
    m_visible = 1;
    RECT place {};
    get_rect_in_parent(&place);
    set_item_position(-1, place.left, place.top);
    set_item_size(-1, place.right - place.left, place.bottom - place.top);
    window_sprite::set_visible(0);
    // Makes the next advance fill the blank texture even when the video is paused and its position
    // does not change.
    m_last_position = -1;
}

// Either pointer may be null; on false neither value is written.
bool video_sprite::get_video_size(int32_t* width, int32_t* height)
{
    LONG w = 0, h = 0;
    if (!m_video || FAILED(m_video->GetVideoSize(&w, &h)))
        return false;
    if (width)
        *width = w;
    if (height)
        *height = h;
    return true;
}

LRESULT video_sprite::process_message(UINT message, WPARAM wparam, LPARAM lparam, bool& handled)
{
    switch (message) {
    case WM_SETFOCUS:
        // The focus goes on to the parent, so that keys keep arriving there.
        if (m_parent)
            SendMessageW(m_parent, WM_SETFOCUS, 0, 0);
        handled = true;
        return 0;
    case WM_PAINT:
    case WM_SHOWWINDOW:
        // The repaint sends WM_PAINT itself: it is not repeated from inside.
        if (m_window && !m_repainting) {
            m_repainting = true;
            RedrawWindow(m_window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
            m_repainting = false;
        }
        return 0;
    case WM_ERASEBKGND:
        // Claimed without painting, so the background is not drawn over the video.
        handled = true;
        return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        if (!m_parent || m_control_id == 0)
            return 0;
        {
            RECT mine {}, theirs {};
            GetWindowRect(m_window, &mine);
            GetWindowRect(m_parent, &theirs);
            // Shifts the point by the distance between the two windows' corners: with this window
            // at (110, 80) and the parent at (100, 50), point (5, 5) becomes (15, 35). The int16_t
            // casts keep coordinates left of or above the window negative.
            const int x = static_cast<int16_t>(LOWORD(lparam)) + mine.left - theirs.left;
            const int y = static_cast<int16_t>(HIWORD(lparam)) + mine.top - theirs.top;
            SendMessageW(m_parent, message, wparam, MAKELPARAM(x, y));
            // Set after the parent has handled the message, so this cursor wins over one the
            // parent chose.
            if (m_cursor)
                SetCursor(m_cursor);
        }
        handled = true;
        return 0;
    case WM_GRAPH_NOTIFY:
        // A notification still queued when clear ran finds no interface here.
        if (m_events) {
            LONG code = 0;
            LONG_PTR first = 0, second = 0;
            // One message may stand for several events, so the queue is emptied; with a wait of 0,
            // GetEvent fails as soon as nothing is left. Each event's parameters have to be freed.
            while (SUCCEEDED(m_events->GetEvent(&code, &first, &second, 0))) {
                m_events->FreeEventParams(code, first, second);
                if (code == EC_COMPLETE)
                    m_ended = true;
            }
        }
        handled = true;
        return 0;
    case WM_VIDEO_CURSOR:
        // Kept for the mouse messages above. A null cursor ends that and leaves the one on screen.
        m_cursor = reinterpret_cast<HCURSOR>(lparam);
        if (m_cursor)
            SetCursor(m_cursor);
        handled = true;
        return 0;
    default:
        return 0;
    }
}

} // namespace yarro3d
