#pragma once

// Filters of the graph tests: a push source of numbered video frames and
// PCM at 25 frames a second, a decoder from numbered frames to RGB24 that
// the filter table offers, and a filter that takes pictures and gives sound.

#include "platform/dshow/filters.h"
#include "platform/dshow/pins.h"

#include <condition_variable>
#include <mutex>

inline constexpr GUID MEDIASUBTYPE_NumberedFrames = { 0x4E554D31, 0x0000, 0x0010, { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 } };
inline constexpr CLSID CLSID_TestDecoder = { 0x2D0C5E70, 0x1F44, 0x4E9A, { 0xB1, 0x7A, 0x61, 0x3E, 0x0C, 0x55, 0x10, 0x01 } };
inline constexpr CLSID CLSID_PictureSound = { 0x2D0C5E70, 0x1F44, 0x4E9A, { 0xB1, 0x7A, 0x61, 0x3E, 0x0C, 0x55, 0x10, 0x02 } };

inline constexpr REFERENCE_TIME frame_time = UNITS / 25;
/// Frame width and height of the decoder's RGB24 output.
inline constexpr LONG frame_width = 4;
inline constexpr LONG frame_height = 2;

/// The source: pins "Video" and "Audio", frames 0 .. count-1, seekable.
/// A gate can hold the video pin before it fills a sample. Its routes say it
/// takes nothing.
class TestSource final : public CBaseFilter, public IMediaSeeking, public IMediaRoutes {
public:
    explicit TestSource(int frames);

    HRESULT QueryInterface(REFIID riid, void** object) override { return NonDelegatingQueryInterface(riid, object); }
    ULONG AddRef() override { return NonDelegatingAddRef(); }
    ULONG Release() override { return NonDelegatingRelease(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;

    HRESULT GetCapabilities(DWORD* capabilities) override;
    HRESULT IsFormatSupported(const GUID* format) override;
    HRESULT GetTimeFormat(GUID* format) override;
    HRESULT SetTimeFormat(const GUID* format) override;
    HRESULT GetDuration(LONGLONG* duration) override;
    HRESULT GetStopPosition(LONGLONG* stop) override;
    HRESULT GetCurrentPosition(LONGLONG* current) override;
    HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* target_format, LONGLONG source, const GUID* source_format) override;
    HRESULT SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) override;
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT Route(REFGUID, std::vector<GUID>*) override { return S_FALSE; }

    void set_gate(bool open);
    int first_frame() const { return m_first; }
    static int live();

private:
    class Stream;
    friend class Stream;

    ~TestSource() override;
    bool wait_gate();

    std::recursive_mutex m_lock;
    Stream* m_video;
    Stream* m_audio;
    const int m_frames;
    std::atomic<int> m_first { 0 };
    GUID m_format = TIME_FORMAT_MEDIA_TIME;
    std::mutex m_gate_lock;
    std::condition_variable m_gate_changed;
    bool m_open = true;
};
class TestDecoderRegistration {
public:
    TestDecoderRegistration();
    ~TestDecoderRegistration();
    /// Decoders made since the program started.
    static int made();

private:
    DWORD m_class;
    DWORD m_filter;
};

/// Takes pictures of any kind and gives 16-bit PCM (it passes nothing on):
/// the one way from pictures to sound. Its routes say so when it answers.
com::ComPtr<IBaseFilter> make_picture_sound(bool answers_routes);

/// Offers the picture-to-sound filter in the class and filter tables while it
/// lives; gives is what the class says it gives.
class PictureSoundRegistration {
public:
    PictureSoundRegistration(bool answers_routes, dshow::MajorTypes gives);
    ~PictureSoundRegistration();

private:
    DWORD m_class;
    DWORD m_filter;
};
