#include "platform/com/com_ptr.h"
#include "platform/com/objbase.h"
#include "platform/dsound/dsound.h"
#include "platform/dsound/loopback.h"
#include "platform/dsound/mmsystem.h"
#include "platform/dsound/tests/sound_window.h"
#include "platform/win32/handles.h"
#include "platform/win32/synch.h"
#include "platform/win32/winuser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr DWORD rate = 44100;
constexpr DWORD frame_bytes = 4; // 16-bit stereo
// Comes to 17640 bytes, which is ten pieces of 441 frames (1764 bytes). The cursor values expected
// below are all taken modulo this size.
constexpr DWORD ring_bytes = rate * frame_bytes / 10; // 100 ms

// Derives the block align and byte rate from the other fields, so the result agrees with itself
// whatever the arguments: 16-bit stereo at 44100 gives 4 and 176400. Tests that need a
// contradictory format overwrite a field afterwards.
WAVEFORMATEX pcm(WORD channels = 2, WORD bits = 16, DWORD samples = rate)
{
    WAVEFORMATEX format {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = samples;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.nAvgBytesPerSec = samples * format.nBlockAlign;
    // PCM has no extra bytes after the structure, so this nonzero size has to be ignored. The
    // tests rely on that: buffers are still made from it, and GetFormat is expected to answer 0
    // here.
    format.cbSize = 18;
    return format;
}

/// A device made through COM, on the loopback device unless told otherwise.
class Sound : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        // Has to come before Initialize, which is when a device picks between the loopback and the
        // default output. The rate matches the one pcm() uses by default, so one ring frame gives
        // one rendered frame.
        dsound::use_loopback_device(loopback(), rate);
        ASSERT_EQ(CoCreateInstance(CLSID_DirectSound8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound8, device.put_void()), S_OK);
        ASSERT_EQ(device->Initialize(nullptr), DS_OK);
        ASSERT_EQ(device->SetCooperativeLevel(sound_window(), DSSCL_PRIORITY), DS_OK);
    }

    // The test body's own buffers are gone by now, since its locals end before TearDown runs. The
    // device is released before COM is shut down, and the process-wide loopback switch is turned
    // off so that later devices don't inherit it.
    void TearDown() override
    {
        device.reset();
        dsound::use_loopback_device(false);
        CoUninitialize();
    }

    // Asked from SetUp and not from a constructor, so a derived fixture's override takes effect.
    virtual bool loopback() const { return true; }

    // Takes the format by value because the description needs a pointer to a format that can be
    // written to; the parameter lives until the call returns. The buffer is created through the
    // base interface and then queried for the newer one, so each call also exercises
    // QueryInterface. The default flags include position notification and volume control, without
    // which those calls are refused.
    com::ComPtr<IDirectSoundBuffer8> make_buffer(DWORD bytes = ring_bytes,
        DWORD flags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLVOLUME,
        WAVEFORMATEX format = pcm())
    {
        DSBUFFERDESC description {};
        description.dwSize = sizeof(description);
        description.dwFlags = flags;
        description.dwBufferBytes = bytes;
        description.lpwfxFormat = &format;
        com::ComPtr<IDirectSoundBuffer> buffer;
        // EXPECT and not ASSERT, because googletest's fatal assertions can only be used in
        // functions that return void.
        EXPECT_EQ(device->CreateSoundBuffer(&description, buffer.put(), nullptr), DS_OK);
        return buffer.query<IDirectSoundBuffer8>(IID_IDirectSoundBuffer8);
    }

    // The clock of the loopback tests: cursors move and events are set as a result of this call.
    // The answer holds interleaved left and right floats, so frame n is at 2n and 2n + 1.
    std::vector<float> render(DWORD frames)
    {
        std::vector<float> out(frames * 2);
        EXPECT_EQ(dsound::render(device.get(), out.data(), frames), DS_OK);
        return out;
    }

    static DWORD play_cursor(IDirectSoundBuffer* buffer)
    {
        DWORD play = 0, write = 0;
        EXPECT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
        return play;
    }

    /// Writes 16-bit samples through Lock and Unlock.
    static void write(IDirectSoundBuffer* buffer, DWORD offset, const std::vector<int16_t>& samples, DWORD flags = 0)
    {
        void *first = nullptr, *second = nullptr;
        DWORD first_bytes = 0, second_bytes = 0;
        const DWORD bytes = static_cast<DWORD>(samples.size() * 2);
        // With DSBLOCK_ENTIREBUFFER the regions cover the ring whatever the byte count says, so
        // samples must then be as long as the ring or the copy below would read past its end. A
        // failed ASSERT here leaves only this helper, and the calling test goes on.
        ASSERT_EQ(buffer->Lock(offset, bytes, &first, &first_bytes, &second, &second_bytes, flags), DS_OK);
        std::memcpy(first, samples.data(), first_bytes);
        // The second region exists only when the range wraps; it takes the samples that follow the
        // first region's bytes.
        if (second)
            std::memcpy(second, reinterpret_cast<const char*>(samples.data()) + first_bytes, second_bytes);
        ASSERT_EQ(buffer->Unlock(first, first_bytes, second, second_bytes), DS_OK);
    }

    com::ComPtr<IDirectSound8> device;
};

TEST_F(Sound, CursorsFollowTheRenderedFramesAroundTheRing)
{
    auto buffer = make_buffer();
    EXPECT_EQ(play_cursor(buffer.get()), 0u);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    DWORD status = 0;
    ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);

    struct Step {
        DWORD frames;
        DWORD cursor;
    };
    // At 4 bytes a frame: 441 frames reach 1764, and 1000 more reach 5764. The 4410 frames are
    // exactly one pass and end where they began. Then 12000 bytes reach 17764, which wraps to 124,
    // and one last frame gives 128.
    const Step steps[] = { { 441, 1764 }, { 1000, 5764 }, { 4410, 5764 }, { 3000, 17764 - ring_bytes }, { 1, 128 } };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.frames);
        render(step.frames);
        DWORD play = 0, write = 0;
        ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
        EXPECT_EQ(play, step.cursor);
        // Adding the ring size before the modulo keeps the unsigned difference right when the
        // write cursor has already wrapped and the play cursor has not. The upper bound below is
        // the two 10 ms pieces that are kept queued on the loopback device.
        const DWORD ahead = (write + ring_bytes - play) % ring_bytes;
        EXPECT_GT(ahead, 0u) << "the write cursor runs ahead";
        EXPECT_LE(ahead, 2 * 1764u);
    }
}

TEST_F(Sound, EachNotificationIsSetOncePerPass)
{
    auto buffer = make_buffer();
    com::ComPtr<IDirectSoundNotify> notify = buffer.query<IDirectSoundNotify>(IID_IDirectSoundNotify);
    ASSERT_TRUE(notify);
    const DWORD offsets[] = { 0, 4400, 8800, 13200 };
    std::vector<HANDLE> events;
    std::vector<DSBPOSITIONNOTIFY> positions;
    for (DWORD offset : offsets) {
        // Auto-reset and initially unset: a successful wait clears the event, so the zero-timeout
        // poll after each render sees only what that render set.
        events.push_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        positions.push_back({ offset, events.back() });
    }
    ASSERT_EQ(notify->SetNotificationPositions(4, positions.data()), DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);

    // 10 ms steps over two whole passes: every offset is passed twice.
    std::vector<int> counts(4, 0);
    DWORD rendered = 0;
    for (int step = 0; step < 20; ++step) {
        render(441);
        // The step covers the half-open range of bytes from before up to, but not including,
        // after. Both count on without wrapping, so a later pass of the ring is told apart from an
        // earlier one.
        const unsigned long long before = rendered * 4ull, after = (rendered + 441) * 4ull;
        rendered += 441;
        for (size_t i = 0; i < events.size(); ++i) {
            const bool set = WaitForSingleObject(events[i], 0) == WAIT_OBJECT_0;
            counts[i] += set;
            bool passed = false;
            // Walks the places where this offset comes round, one ring apart. Offset 4400 falls at
            // 4400 and at 22040, which are in step 2 (3528 to 5292) and step 12 (21168 to 22932).
            for (unsigned long long at = offsets[i]; at < after; at += ring_bytes)
                passed = passed || at >= before;
            EXPECT_EQ(set, passed) << "offset " << offsets[i] << " in step " << step;
        }
    }
    // Twenty steps of 1764 bytes are 35280, exactly two rings. Offset 0 is counted at the start
    // and at the first wrap, but not at the very end, which is reached and not yet passed.
    EXPECT_EQ(counts, (std::vector<int> { 2, 2, 2, 2 }));

    EXPECT_EQ(notify->SetNotificationPositions(4, positions.data()), DSERR_INVALIDCALL) << "refused while playing";
    ASSERT_EQ(buffer->Stop(), DS_OK);
    // The buffer is stopped by now, so the refusals that follow are about the positions
    // themselves. An offset equal to the ring's size is the first one outside it.
    const DSBPOSITIONNOTIFY outside = { ring_bytes, events[0] };
    EXPECT_EQ(notify->SetNotificationPositions(1, &outside), DSERR_INVALIDPARAM);
    const DSBPOSITIONNOTIFY no_event = { 0, nullptr };
    EXPECT_EQ(notify->SetNotificationPositions(1, &no_event), DSERR_INVALIDPARAM);
    EXPECT_EQ(notify->SetNotificationPositions(0, nullptr), DS_OK);
    for (HANDLE event : events)
        CloseHandle(event);

    auto without = make_buffer(ring_bytes, DSBCAPS_CTRLVOLUME);
    EXPECT_FALSE(without.query<IDirectSoundNotify>(IID_IDirectSoundNotify)) << "needs position-notify control";
}

// Offsets given in any order (two of them alike), a run that starts inside the
// ring and renders of every length, within one piece or over the ring's end:
// after each render exactly the events of the offsets it passed are set (one
// where the render ends is not passed yet).
TEST_F(Sound, NotificationsAreSetWhereverARenderStartsAndEnds)
{
    auto buffer = make_buffer();
    com::ComPtr<IDirectSoundNotify> notify = buffer.query<IDirectSoundNotify>(IID_IDirectSoundNotify);
    ASSERT_TRUE(notify);
    // The last entry is the ring's final frame, at 17636, one frame before offset 0 comes round.
    // The repeated 6000 gets two separate events, and both have to be set.
    const DWORD offsets[] = { 13200, 0, 6000, 6000, ring_bytes - 4 };
    std::vector<HANDLE> events;
    std::vector<DSBPOSITIONNOTIFY> positions;
    for (DWORD offset : offsets) {
        events.push_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        positions.push_back({ offset, events.back() });
    }
    ASSERT_EQ(notify->SetNotificationPositions(static_cast<DWORD>(positions.size()), positions.data()), DS_OK);
    // Places 6000 exactly 1000 bytes, or 250 frames, ahead. The first render below therefore ends
    // right on it and must leave its events unset, and the single frame after that must set them.
    constexpr DWORD start = 5000;
    ASSERT_EQ(buffer->SetCurrentPosition(start), DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);

    unsigned long long rendered = 0; // bytes from the start
    for (DWORD frames : { 250u, 1u, 100u, 1000u, 2205u, 441u, 3001u, 17u, 4410u, 5000u, 1u, 440u }) {
        render(frames);
        const unsigned long long before = rendered, after = rendered + frames * 4ull;
        rendered = after;
        EXPECT_EQ(play_cursor(buffer.get()), (start + after) % ring_bytes) << frames << " frames";
        for (size_t i = 0; i < events.size(); ++i) {
            bool passed = false;
            // Turns the offset into its distance from the start position, wrapping the ones behind
            // it: 6000 becomes 1000, while 0 becomes 12640. Adding the ring size first avoids an
            // unsigned underflow.
            for (unsigned long long at = (offsets[i] + ring_bytes - start) % ring_bytes; at < after; at += ring_bytes)
                passed = passed || at >= before;
            EXPECT_EQ(WaitForSingleObject(events[i], 0) == WAIT_OBJECT_0, passed)
                << "offset " << offsets[i] << " in the render of " << frames << " frames after " << before << " bytes";
        }
    }
    ASSERT_EQ(buffer->Stop(), DS_OK);
    for (HANDLE event : events)
        CloseHandle(event);
}

TEST_F(Sound, RendersWhatWasWrittenInBothRegionsAtTheSetVolume)
{
    auto buffer = make_buffer();
    const DWORD samples = ring_bytes / 2;
    std::vector<int16_t> ramp(samples);
    // The products wrap at 60000, which keeps the samples between -30000 and 29999, inside 16
    // bits. Neighbours differ by 37, so a shifted or swapped read shows up.
    for (DWORD i = 0; i < samples; ++i)
        ramp[i] = static_cast<int16_t>((i * 37) % 60000 - 30000);
    write(buffer.get(), 0, ramp, DSBLOCK_ENTIREBUFFER);
    // A second write wraps: its tail lands at the start of the ring.
    std::vector<int16_t> wrapped(1000);
    // Keeps ramp equal to what the ring will hold: the first 500 new samples replace its end and
    // the other 500 replace its start.
    for (size_t i = 0; i < wrapped.size(); ++i) {
        wrapped[i] = static_cast<int16_t>(20000 - static_cast<int>(i) * 40);
        ramp[(samples - 500 + i) % samples] = wrapped[i];
    }
    // Starts 1000 bytes before the end and writes 2000, so Lock has to hand out two regions of
    // 1000 bytes each.
    write(buffer.get(), ring_bytes - 1000, wrapped);

    ASSERT_EQ(buffer->SetVolume(-600), DS_OK);
    LONG volume = 0;
    ASSERT_EQ(buffer->GetVolume(&volume), DS_OK);
    EXPECT_EQ(volume, -600);
    // Volume is in hundredths of a decibel and gain is an amplitude, hence the 2000: -600 is -6
    // dB, about 0.501.
    const double gain = std::pow(10.0, -600 / 2000.0);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // One whole pass and 500 frames more, so the output also crosses the seam from the ring's end
    // back to its start.
    const std::vector<float> out = render(ring_bytes / frame_bytes + 500);
    for (size_t i = 0; i < out.size(); ++i) {
        const double expected = ramp[i % samples] / 32768.0 * gain;
        ASSERT_NEAR(out[i], expected, 2e-3) << "sample " << i;
    }
}

TEST_F(Sound, MonoPlaysAtItsLevelOnBothSides)
{
    // The two depths store silence differently: 16-bit samples are signed around 0, 8-bit ones are
    // unsigned around 128.
    for (WORD bits : { 16, 8 }) {
        SCOPED_TRACE(bits);
        const DWORD frames = rate / 10;
        auto buffer = make_buffer(frames * bits / 8, DSBCAPS_GETCURRENTPOSITION2, pcm(1, bits));
        ASSERT_TRUE(buffer);
        std::vector<double> levels(frames);
        void *first = nullptr, *second = nullptr;
        DWORD first_bytes = 0, second_bytes = 0;
        // The offset and length of 0 don't matter with this flag. The whole ring starts at its
        // beginning and never wraps, so the loop can write everything through the first region.
        ASSERT_EQ(buffer->Lock(0, 0, &first, &first_bytes, &second, &second_bytes, DSBLOCK_ENTIREBUFFER), DS_OK);
        for (DWORD i = 0; i < frames; ++i) {
            const int value = static_cast<int>((i * 997) % 50000) - 25000;
            if (bits == 16) {
                static_cast<int16_t*>(first)[i] = static_cast<int16_t>(value);
                levels[i] = value / 32768.0;
            } else {
                // Keeps the top byte and moves it to the unsigned range: -25000 shifts to -98 and
                // is stored as 30. The expected level is taken from the shifted value, so the
                // precision lost here is not counted as an error.
                static_cast<uint8_t*>(first)[i] = static_cast<uint8_t>((value >> 8) + 128);
                levels[i] = (value >> 8) / 128.0;
            }
        }
        ASSERT_EQ(buffer->Unlock(first, first_bytes, second, second_bytes), DS_OK);
        ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        const std::vector<float> out = render(frames);
        for (DWORD i = 0; i < frames; ++i) {
            ASSERT_NEAR(out[2 * i], levels[i], 2e-3) << "left, frame " << i;
            ASSERT_NEAR(out[2 * i + 1], levels[i], 2e-3) << "right, frame " << i;
        }
        EXPECT_EQ(play_cursor(buffer.get()), 0u) << "the cursor counts the buffer's own bytes, one pass round";
        buffer->Stop();
    }
}

TEST_F(Sound, StopKeepsTheCursorAndPlayGoesOnFromIt)
{
    auto buffer = make_buffer();
    // A constant level, so a resumed buffer must sound at once at that value wherever it goes on
    // from; the cursor checks are what prove the position.
    write(buffer.get(), 0, std::vector<int16_t>(ring_bytes / 2, 8000), DSBLOCK_ENTIREBUFFER);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    render(1000);
    ASSERT_EQ(buffer->Stop(), DS_OK);
    EXPECT_EQ(play_cursor(buffer.get()), 4000u);
    // Starts nonzero so that the 0 expected below must have been written by the call.
    DWORD status = 1;
    ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, 0u);
    // Time passes for the device but not for the stopped buffer: its output is exactly zero and
    // its cursor stays at 4000.
    const std::vector<float> silent = render(1000);
    for (float sample : silent)
        ASSERT_EQ(sample, 0.0f);
    EXPECT_EQ(play_cursor(buffer.get()), 4000u);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    const std::vector<float> played = render(1000);
    EXPECT_NEAR(played[0], 8000 / 32768.0, 1e-3);
    EXPECT_EQ(play_cursor(buffer.get()), 8000u);
}

TEST_F(Sound, SetCurrentPositionStoppedAndPlaying)
{
    auto buffer = make_buffer();
    ASSERT_EQ(buffer->SetCurrentPosition(8000), DS_OK);
    EXPECT_EQ(play_cursor(buffer.get()), 8000u);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    render(100);
    EXPECT_EQ(play_cursor(buffer.get()), 8400u);
    ASSERT_EQ(buffer->SetCurrentPosition(0), DS_OK);
    // Read before any further render: a move while playing shows at once, not after the next piece
    // has been mixed. The next 100 frames then count from the new place, giving 400.
    EXPECT_EQ(play_cursor(buffer.get()), 0u);
    render(100);
    EXPECT_EQ(play_cursor(buffer.get()), 400u);
    EXPECT_EQ(buffer->SetCurrentPosition(ring_bytes), DSERR_INVALIDPARAM);
}

TEST_F(Sound, BuffersThatCannotBeMadeAreRefused)
{
    struct Case {
        const char* name;
        DWORD size;
        DWORD flags;
        DWORD bytes;
        WAVEFORMATEX format;
        bool with_format;
        HRESULT expected;
    };
    WAVEFORMATEX odd_align = pcm();
    // 16-bit stereo needs 4 bytes a frame, so this format contradicts itself, as does the byte
    // rate below. Such formats are expected to answer DSERR_INVALIDPARAM, while well-formed ones
    // that are not supported answer DSERR_BADFORMAT.
    odd_align.nBlockAlign = 3;
    WAVEFORMATEX odd_rate = pcm();
    odd_rate.nAvgBytesPerSec = 1;
    WAVEFORMATEX float_tag = pcm();
    float_tag.wFormatTag = 3;
    // 150 ms at 176400 bytes a second is 26460 bytes. The table tries this size and one frame
    // less, to pin down both sides of the limit.
    const DWORD fx_minimum = rate * frame_bytes * 150 / 1000;
    const Case cases[] = {
        { "the size of the description", 36, 0, ring_bytes, pcm(), true, DSERR_INVALIDPARAM },
        { "no format", 40, 0, ring_bytes, pcm(), false, DSERR_INVALIDPARAM },
        { "too small", 40, 0, DSBSIZE_MIN - 1, pcm(), true, DSERR_INVALIDPARAM },
        { "too large", 40, 0, DSBSIZE_MAX + 1, pcm(), true, DSERR_INVALIDPARAM },
        { "not PCM", 40, 0, ring_bytes, float_tag, true, DSERR_BADFORMAT },
        { "24 bits", 40, 0, ring_bytes, pcm(2, 24), true, DSERR_BADFORMAT },
        { "six channels", 40, 0, ring_bytes, pcm(6, 16), true, DSERR_BADFORMAT },
        { "block align", 40, 0, ring_bytes, odd_align, true, DSERR_INVALIDPARAM },
        { "byte rate", 40, 0, ring_bytes, odd_rate, true, DSERR_INVALIDPARAM },
        { "effects under 150 ms", 40, DSBCAPS_CTRLFX, fx_minimum - 4, pcm(), true, DSERR_BUFFERTOOSMALL },
        { "effects at 150 ms", 40, DSBCAPS_CTRLFX, fx_minimum, pcm(), true, DS_OK },
        { "8-bit mono", 40, 0, 4, pcm(1, 8), true, DS_OK },
        { "a primary buffer with bytes", 40, DSBCAPS_PRIMARYBUFFER, ring_bytes, pcm(), false, DSERR_INVALIDPARAM },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is const and the description holds a pointer to a non-const format, so each
        // case works on its own copy.
        WAVEFORMATEX format = c.format;
        DSBUFFERDESC description {};
        description.dwSize = c.size;
        description.dwFlags = c.flags;
        description.dwBufferBytes = c.bytes;
        description.lpwfxFormat = c.with_format ? &format : nullptr;
        com::ComPtr<IDirectSoundBuffer> buffer;
        EXPECT_EQ(device->CreateSoundBuffer(&description, buffer.put(), nullptr), c.expected);
        // A refused call must also leave the pointer empty, not just return an error.
        EXPECT_EQ(bool(buffer), c.expected == DS_OK);
    }

    auto plain = make_buffer(ring_bytes, 0);
    LONG volume = 0;
    EXPECT_EQ(plain->SetVolume(-100), DSERR_CONTROLUNAVAIL) << "volume needs volume control";
    EXPECT_EQ(plain->GetVolume(&volume), DSERR_CONTROLUNAVAIL);
    auto controlled = make_buffer();
    EXPECT_EQ(controlled->SetVolume(DSBVOLUME_MIN - 1), DSERR_INVALIDPARAM);
    DSBCAPS caps {};
    // The size field is filled in by the caller before the call, as DirectSound's structures
    // require.
    caps.dwSize = sizeof(caps);
    ASSERT_EQ(controlled->GetCaps(&caps), DS_OK);
    EXPECT_EQ(caps.dwBufferBytes, ring_bytes);
    WAVEFORMATEX format {};
    DWORD written = 0;
    ASSERT_EQ(controlled->GetFormat(&format, sizeof(format), &written), DS_OK);
    EXPECT_EQ(written, 18u);
    EXPECT_EQ(format.nSamplesPerSec, rate);
    EXPECT_EQ(format.cbSize, 0);
}

TEST_F(Sound, TheDeviceChecksItsCalls)
{
    com::ComPtr<IDirectSound8> other;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectSound8, nullptr, CLSCTX_ALL, IID_IDirectSound8, other.put_void()), S_OK);
    DSBUFFERDESC description {};
    description.dwSize = sizeof(description);
    // A primary buffer is described with no bytes and no format, so this description is valid and
    // the errors expected below come from the state of the device or from the outer object.
    description.dwFlags = DSBCAPS_PRIMARYBUFFER;
    com::ComPtr<IDirectSoundBuffer> buffer;
    EXPECT_EQ(other->CreateSoundBuffer(&description, buffer.put(), nullptr), DSERR_UNINITIALIZED);
    const GUID some_device = { 1, 2, 3, { 4, 5, 6, 7, 8, 9, 10, 11 } };
    EXPECT_EQ(other->Initialize(&some_device), DSERR_NODRIVER) << "only the default device";
    EXPECT_EQ(device->Initialize(nullptr), DSERR_ALREADYINITIALIZED);
    // An arbitrary value that is no window; the level is one that is accepted elsewhere, so the
    // window alone is at fault.
    EXPECT_EQ(device->SetCooperativeLevel(reinterpret_cast<HWND>(0x4321), DSSCL_NORMAL), DSERR_INVALIDPARAM);
    EXPECT_EQ(device->SetCooperativeLevel(sound_window(), DSSCL_EXCLUSIVE), DSERR_INVALIDPARAM);
    // Any non-null outer object asks for aggregation; the device itself serves as a convenient
    // one.
    IUnknown* outer = device.get();
    EXPECT_EQ(device->CreateSoundBuffer(&description, buffer.put(), outer), DSERR_NOAGGREGATION);
}

TEST_F(Sound, ThePrimaryBufferIsOnePerDevice)
{
    DSBUFFERDESC description {};
    description.dwSize = sizeof(description);
    description.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME;
    com::ComPtr<IDirectSoundBuffer> primary, again;
    ASSERT_EQ(device->CreateSoundBuffer(&description, primary.put(), nullptr), DS_OK);
    ASSERT_EQ(device->CreateSoundBuffer(&description, again.put(), nullptr), DS_OK);
    EXPECT_EQ(primary.get(), again.get());

    WAVEFORMATEX format = pcm(1, 8, 22050);
    ASSERT_EQ(primary->SetFormat(&format), DS_OK) << "the extra size of 18 is ignored for PCM";
    WAVEFORMATEX read {};
    ASSERT_EQ(primary->GetFormat(&read, sizeof(read), nullptr), DS_OK);
    EXPECT_EQ(read.nChannels, 1);
    EXPECT_EQ(read.wBitsPerSample, 8);
    EXPECT_EQ(read.nSamplesPerSec, 22050u);
    WAVEFORMATEX bad = pcm(2, 32);
    EXPECT_EQ(primary->SetFormat(&bad), DSERR_BADFORMAT);
    // Lowers the level that SetUp had raised to priority. The same format that was accepted above
    // is now refused, which ties the refusal to the level.
    ASSERT_EQ(device->SetCooperativeLevel(sound_window(), DSSCL_NORMAL), DS_OK);
    EXPECT_EQ(primary->SetFormat(&format), DSERR_PRIOLEVELNEEDED);

    // The primary volume scales the whole mix.
    auto buffer = make_buffer();
    write(buffer.get(), 0, std::vector<int16_t>(ring_bytes / 2, 16000), DSBLOCK_ENTIREBUFFER);
    ASSERT_EQ(primary->SetVolume(-2000), DS_OK);
    LONG volume = 0;
    ASSERT_EQ(primary->GetVolume(&volume), DS_OK);
    EXPECT_EQ(volume, -2000);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // -2000 is -20 dB, a gain of 0.1, so the sample is near 0.049. Index 10 is the left side of
    // frame 5. The volume belongs to the primary buffer, yet it is heard on a secondary one that
    // was left at full volume.
    EXPECT_NEAR(render(100)[10], 16000 / 32768.0 * 0.1, 1e-3);
    void *first = nullptr;
    DWORD bytes = 0;
    EXPECT_EQ(primary->Lock(0, 4, &first, &bytes, nullptr, nullptr, 0), DSERR_INVALIDCALL);
}

TEST_F(Sound, ALostBufferIsRestoredAfterTheChosenFailures)
{
    auto buffer = make_buffer();
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    render(500);
    ASSERT_EQ(dsound::lose_buffer(buffer.get(), 2), DS_OK);
    DWORD status = 0;
    ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
    // Exact equality: losing the buffer also takes away the playing and looping bits.
    EXPECT_EQ(status, DSBSTATUS_BUFFERLOST);
    EXPECT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DSERR_BUFFERLOST);
    void *first = nullptr, *second = nullptr;
    DWORD first_bytes = 0, second_bytes = 0;
    EXPECT_EQ(buffer->Lock(0, 0, &first, &first_bytes, &second, &second_bytes, DSBLOCK_ENTIREBUFFER), DSERR_BUFFERLOST);
    EXPECT_EQ(buffer->Restore(), DSERR_BUFFERLOST);
    EXPECT_EQ(buffer->Restore(), DSERR_BUFFERLOST);
    // Succeeds on the third call, after the two failures asked for. The buffer comes back stopped,
    // with status 0, and has to be started again by the caller.
    EXPECT_EQ(buffer->Restore(), DS_OK);
    ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_EQ(buffer->Lock(0, 0, &first, &first_bytes, &second, &second_bytes, DSBLOCK_ENTIREBUFFER), DS_OK);
    EXPECT_EQ(first_bytes, ring_bytes);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(buffer->Unlock(first, first_bytes, second, second_bytes), DS_OK);
}

TEST_F(Sound, TheWaveOutVolumeIsKeptAndScalesTheMix)
{
    // Different values for the two channels show that the whole word is kept as given. The list
    // ends with full volume, which the level measured below depends on.
    for (DWORD volume : { 0x12345678u, 0x0000FFFFu, 0u, 0xFFFFFFFFu }) {
        ASSERT_EQ(waveOutSetVolume(nullptr, volume), MMSYSERR_NOERROR);
        DWORD read = 1;
        ASSERT_EQ(waveOutGetVolume(nullptr, &read), MMSYSERR_NOERROR);
        EXPECT_EQ(read, volume);
    }
    EXPECT_EQ(waveOutGetVolume(nullptr, nullptr), MMSYSERR_INVALPARAM);

    auto buffer = make_buffer();
    write(buffer.get(), 0, std::vector<int16_t>(ring_bytes / 2, 20000), DSBLOCK_ENTIREBUFFER);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // The last sample of 20 ms, taken far enough in for the level to have settled.
    const float full = render(882).back();
    ASSERT_EQ(waveOutSetVolume(nullptr, 0x7FFF7FFF), MMSYSERR_NOERROR);
    // The mixer fades a change of gain in over its first samples.
    const float half = render(882).back();
    // Put back before the comparisons, because the volume is the process's and would otherwise
    // scale the mixes of later tests.
    ASSERT_EQ(waveOutSetVolume(nullptr, 0xFFFFFFFF), MMSYSERR_NOERROR);
    EXPECT_NEAR(full, 20000 / 32768.0, 1e-3);
    // 0x7FFF out of 0xFFFF is just under one half. Comparing the ratio leaves the sample's own
    // level out of the check.
    EXPECT_NEAR(half / full, 0.5, 0.01);
}

/// The same device on OpenAL Soft's null device, in real time.
class RealTimeSound : public Sound {
protected:
    void SetUp() override
    {
        // The test environment asks for the null device; make sure of it
        // before OpenAL first reads its settings, so no real sound card is used.
        setenv("ALSOFT_DRIVERS", "null", 0);
        Sound::SetUp();
    }
    bool loopback() const override { return false; }
};

// Played twice: in between, with nothing playing, the device's pump sleeps
// until the next Play wakes it.
TEST_F(RealTimeSound, APlayingBufferSetsItsNotifications)
{
    auto buffer = make_buffer();
    com::ComPtr<IDirectSoundNotify> notify = buffer.query<IDirectSoundNotify>(IID_IDirectSoundNotify);
    HANDLE events[2] = { CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr) };
    const DSBPOSITIONNOTIFY positions[2] = { { 0, events[0] }, { ring_bytes / 2, events[1] } };
    ASSERT_EQ(notify->SetNotificationPositions(2, positions), DS_OK);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The cursor may have passed a position between the last wait and Stop of the previous
        // round; an event left set by that would count as a notification of this one.
        for (HANDLE event : events)
            ResetEvent(event);
        ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        // Six halves of a 100 ms ring take about 300 ms; each wait is bounded.
        std::vector<DWORD> seen;
        const auto start = std::chrono::steady_clock::now();
        while (seen.size() < 6) {
            const DWORD result = WaitForMultipleObjects(2, events, FALSE, 2000);
            // The result is the index of the event that was set. A timeout or a failed wait gives
            // a larger value and ends the test instead of looping on.
            ASSERT_LT(result, WAIT_OBJECT_0 + 2) << "no notification within 2 s";
            seen.push_back(result - WAIT_OBJECT_0);
        }
        // Only a lower bound, well under the nominal time, since a late pump may deliver some
        // notifications close together. It still catches events set in a burst with no regard to
        // the clock.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
        // Both halves come round again. Their strict turns are the manual
        // clock's to show: a pump late by half the ring on a loaded machine
        // passes both positions at once, and the wait then answers the lower
        // event first.
        EXPECT_GE(std::count(seen.begin(), seen.end(), 0u), 2) << "the ring's start";
        EXPECT_GE(std::count(seen.begin(), seen.end(), 1u), 2) << "the ring's middle";
        DWORD play = 0, write = 0;
        ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
        EXPECT_LT(play, ring_bytes);
        ASSERT_EQ(buffer->Stop(), DS_OK);
        // Gives the pump time to notice that nothing is playing and go to sleep, so that the
        // second round's Play really has to wake it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(dsound::render(device.get(), nullptr, 0), DSERR_INVALIDCALL) << "the clock is real";
    for (HANDLE event : events)
        CloseHandle(event);
}

}
