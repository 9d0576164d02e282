/*
 * Checks the state, rate, loop flag and rewind that IPlayable supplies itself, using a small clip
 * that logs its calls. Rewinding seeks to 0 and then calls play() unless the clip is already
 * playing. It learns this from the state, so an implementation has to keep m_state up to date in
 * play, pause and stop.
 */
#include "src/zel/playable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Logs just the two calls that rewind makes; the remaining overrides set the state or return fixed
// values.
class Clip : public zel::IPlayable {
public:
    void play() override
    {
        calls.push_back("play");
        m_state = playing;
    }
    void pause() override { m_state = paused; }
    void stop() override { m_state = not_started; }
    bool seek(std::int64_t position, seek_whence origin) override
    {
        calls.push_back("seek " + std::to_string(position) + " " + std::to_string(origin));
        return true;
    }
    bool seek_frame(long) override { return true; }
    std::int64_t position() override { return 0; }
    std::uint64_t duration() override { return 0; }
    long current_frame() override { return 0; }
    long total_frames() override { return 0; }

    std::vector<std::string> calls;
};

TEST(IPlayable, StartsStoppedAndRewindsToPlay)
{
    Clip clip;
    EXPECT_EQ(clip.state(), zel::IPlayable::not_started);
    EXPECT_EQ(clip.IPlayable::rate(), 1.0);
    EXPECT_FALSE(clip.IPlayable::loop());
    clip.loop(true);
    clip.rate(0.5);
    EXPECT_TRUE(clip.IPlayable::loop());
    EXPECT_EQ(clip.IPlayable::rate(), 0.5);

    clip.rewind();
    EXPECT_EQ(clip.calls, (std::vector<std::string> { "seek 0 0", "play" }));
    clip.calls.clear();
    clip.rewind();
    EXPECT_EQ(clip.calls, std::vector<std::string> { "seek 0 0" }) << "already playing";

    // A copy takes over the playing state and the loop flag instead of starting afresh.
    Clip copy = clip;
    EXPECT_EQ(copy.state(), zel::IPlayable::playing);
    EXPECT_TRUE(copy.IPlayable::loop());
}

}
