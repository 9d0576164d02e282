// The Flash and QuickTime render objects, and the accessors of every control
// kind. Neither run time exists on Linux: the objects are driven with
// recording players behind zel's interfaces, and through zel's own factories
// they take their failure paths.

#include "src/rm/tests/control_objects_fixture.h"
#include "src/rm/browser.h"
#include "src/rm/edit_control.h"
#include "src/rm/flash.h"
#include "src/rm/quicktime.h"
#include "src/zel/controls/flash_player.h"
#include "src/zel/controls/quicktime_player.h"

#include <cwchar>

namespace {

using namespace rm_test;
using plix_test::TestPlacement;
using plix_test::TestPlayback;
using plix_test::TestSource;

// Reads in pieces of up to 256 bytes until a read answers 0, so the stream is left at its end.
std::string read_all(kav::Stream& stream)
{
    std::string bytes;
    char buffer[256];
    for (std::size_t got; (got = stream.read(buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, got);
    return bytes;
}

/// A Flash player that records what it is asked and answers what the test sets.
class FakeFlash final : public zel::FlashPlayer {
public:
    /// Places the facet as zel's controls do.
    bool create(long x, long y, long w, long h) override
    {
        // This is the first entry of a player's log, so the tests find the load call at index 1.
        log.push_back(L"create");
        set_topleft(x, y);
        set_size(w, h);
        return creates;
    }
    void destroy() override { log.push_back(L"destroy"); }
    long get_duration() override { return duration; }
    long get_position() override { return position; }
    void set_position(long milliseconds) override { log.push_back(L"set_position " + std::to_wstring(milliseconds)); }
    // Answers 0 on purpose of no use to the caller: the 30 frames a second that the tests expect
    // cannot be this value passed through.
    long get_fps() override { return 0; }
    std::pair<long, long> get_native_size() override { return native; }
    long get_ready_state() override { return 4; }
    long get_total_frames() override { return frames; }
    bool get_playing() override { return false; }
    void put_playing(bool) override { }
    int get_quality() override { return 0; }
    void put_quality(int) override { }
    int get_scale_mode() override { return scale; }
    void put_scale_mode(int mode) override { scale = mode; }
    int get_align_mode() override { return 0; }
    void put_align_mode(int) override { }
    long get_background_color() override { return 0; }
    void put_background_color(long) override { }
    bool get_loop() override { return false; }
    void put_loop(bool loop) override { log.push_back(loop ? L"loop on" : L"loop off"); }
    std::wstring get_movie() override { return {}; }
    void put_movie(const std::wstring&) override { }
    long get_frame_num() override { return frame; }
    void put_frame_num(long) override { }
    int get_window_mode() override { return -1; }
    void put_window_mode(int) override { }
    void set_zoom_rect(long, long, long, long) override { }
    void zoom(int) override { }
    void pan(long, long, int) override { }
    void play() override { log.push_back(L"play"); }
    void stop() override { log.push_back(L"stop"); }
    void back() override { }
    void forward() override { }
    void rewind() override { }
    void stop_play() override { }
    void goto_frame(long to) override { log.push_back(L"goto_frame " + std::to_wstring(to)); }
    long current_frame() override { return frame; }
    bool is_playing() override { return false; }
    long flash_version() override { return 0; }
    std::wstring get_scale() override { return {}; }
    void put_scale(const std::wstring&) override { }
    // Logs the word "stream" where the other overload logs the path, so a test can see which way
    // was taken. The bytes are kept to prove that the right module entry was opened.
    void load_movie(int layer, std::shared_ptr<kav::Stream> stream) override
    {
        log.push_back(L"load_movie " + std::to_wstring(layer) + L" stream");
        movie_bytes = read_all(*stream);
        // Takes on the movie's own size, as a difference from the media's size is what the render
        // object has to report back.
        set_size(native.first, native.second);
    }
    void load_movie(int layer, const std::wstring& path) override
    {
        log.push_back(L"load_movie " + std::to_wstring(layer) + L" " + path);
        set_size(native.first, native.second);
    }
    void set_variable(const std::wstring& name, const std::wstring& value) override
    {
        variables[name] = value;
    }
    std::wstring get_variable(const std::wstring& name) override
    {
        // One reserved name makes the player throw, which lets a test see how the render object
        // handles a failing call.
        if (name == L"broken")
            throw std::runtime_error("the player failed");
        // A name that was not set answers an empty string, and the map gains an entry for it.
        return variables[name];
    }
    // Echoes the request inside a longer text, so that the answer can exceed the caller's buffer:
    // "f" gives the 13 characters of "<answer to f>".
    std::wstring call_function(const wchar_t* request) override { return L"<answer to " + std::wstring(request) + L">"; }
    void set_focus() override { log.push_back(L"set_focus"); }

    /// Calls the FS command listener as the player's window would.
    void fs_command(const wchar_t* command, const wchar_t* arguments)
    {
        // Goes through the listeners registered on the player, so it reaches the render object
        // only if that one subscribed.
        m_listeners.fire(command_event, command, arguments);
    }

    bool creates = true;
    // 120 frames over 4000 milliseconds make 30 frames a second, the rate the load test expects to
    // be reported.
    long frames = 120;
    long duration = 4000;
    long position = 0;
    long frame = 0;
    int scale = 0;
    std::pair<long, long> native { 550, 400 };
    std::vector<std::wstring> log;
    std::string movie_bytes;
    std::map<std::wstring, std::wstring> variables;
};

class FlashSink final : public plix::plixIFlashSink {
public:
    void fs_command(const wchar_t* command, const wchar_t* arguments) override
    {
        // A null pointer cannot be stored in a wstring; the marker text also keeps it distinct
        // from an empty argument.
        commands.emplace_back(command ? command : L"(null)", arguments ? arguments : L"(null)");
    }
    std::vector<std::pair<std::wstring, std::wstring>> commands;
};

class FlashObject : public ControlObjects {
protected:
    FlashObject()
    {
        // The hex escape takes in as many hex digits as follow, so the space after it is needed to
        // end it.
        m_extra_entries.push_back({ "movie.swf", "FWS\x06 movie bytes" });
    }

    // Everything one media needs, kept together. The media holds plain pointers to the members
    // beside it, so a Shown must stay at its address once prepare has wired it.
    struct Shown {
        TestSource source;
        TestPlacement placement;
        TestPlayback playback;
        FlashSink sink;
        RecordingMediaObject media { rm::media_flash };
        rm::rmFlash* object = nullptr;
        // Shared with the render object, so a player that was replaced by a later load can still
        // be inspected.
        std::vector<std::shared_ptr<FakeFlash>> players;

        // The newest player. It may be called only after a load has made one, since back() on an
        // empty vector is undefined.
        FakeFlash& player() { return *players.back(); }
    };

    /// A Flash media of that source whose render object makes recording players; setup runs before it is
    /// made. The fixture keeps it until the render objects are destroyed.
    Shown* prepare(const std::wstring& source, const std::function<void(Shown&)>& setup = {}, bool fake = true)
    {
        // The vector holds pointers, so the address answered here stays valid when later calls
        // make it grow.
        Shown* shown = m_shown.emplace_back(std::make_unique<Shown>()).get();
        shown->source.text = source;
        shown->media.source_object = &shown->source;
        shown->media.placement_object = &shown->placement;
        shown->media.playback_object = &shown->playback;
        // The cast stores the address of the interface part, which is what a reader of this key
        // expects, rather than that of the whole FlashSink.
        shown->media.keyed_objects[rm::flash_extension_key] = static_cast<plix::plixIFlashSink*>(&shown->sink);
        if (setup)
            setup(*shown);
        shown->object = make<rm::rmFlash>(shown->media);
        // The maker is swapped in once the object exists. That is early enough, because no player
        // is made before load; with fake false, zel's own factory stays in place.
        if (shown->object && fake)
            shown->object->set_player_maker([shown] {
                shown->players.push_back(std::make_shared<FakeFlash>());
                return shown->players.back();
            });
        return shown;
    }

    std::vector<std::unique_ptr<Shown>> m_shown;
};

TEST_F(FlashObject, ALocalFileIsLoadedByPathAndAnythingElseAsAStreamFromTheModule)
{
    auto by_path = prepare(L":file:///media/disc/intro.swf");
    ASSERT_TRUE(by_path->object);
    ASSERT_TRUE(by_path->object->load());
    ASSERT_EQ(by_path->players.size(), 1u);
    EXPECT_EQ(by_path->player().log[1], L"load_movie 0 file:///media/disc/intro.swf");

    auto by_stream = prepare(L"movie.swf", [](Shown& s) {
        s.placement.x = 5;
        s.placement.y = 6;
        s.placement.layer_depth = 2;
        s.placement.alpha = 0.5;
    });
    ASSERT_TRUE(by_stream->object);
    ASSERT_TRUE(by_stream->object->load());
    FakeFlash& player = by_stream->player();
    EXPECT_EQ(player.log[1], L"load_movie 0 stream");
    EXPECT_EQ(player.movie_bytes, "FWS\x06 movie bytes");
    EXPECT_EQ(player.get_name(), L"movie.swf");
    EXPECT_EQ(player.get_depth(), 2);
    EXPECT_EQ(player.get_left(), 5);
    EXPECT_EQ(player.get_top(), 6);
    // 0.5 * 255 is 127.5, and the fraction is cut off rather than rounded.
    EXPECT_EQ(player.get_color().a, 127);
    // The movie's size differs from the media's (0, 0): it is reported back.
    EXPECT_EQ(by_stream->placement.reported, (std::vector<std::pair<long, long>> { { 550, 400 } }));

    // A second load makes a new player; the first one's windows are closed.
    ASSERT_TRUE(by_stream->object->load());
    ASSERT_EQ(by_stream->players.size(), 2u);
    // The old player must be told to destroy itself, since this test still holds a reference and
    // its destructor cannot have run.
    EXPECT_EQ(by_stream->players[0]->log.back(), L"destroy");

    auto missing = prepare(L"none.swf");
    ASSERT_TRUE(missing->object);
    EXPECT_FALSE(missing->object->load());
    auto empty = prepare(L"");
    ASSERT_TRUE(empty->object);
    EXPECT_FALSE(empty->object->load());
    // With an empty source load gives up before it asks for a player.
    EXPECT_TRUE(empty->players.empty());
    // A movie that cannot be found is not a missing decoder: load answers false, but no event is
    // reported to the scene.
    for (const auto& call : m_scene.calls())
        EXPECT_NE(call.operation, "report_event");
}

TEST_F(FlashObject, TheRequestedFrameAndTimeAreClampedAndTheRateReported)
{
    auto shown = prepare(L"movie.swf", [](Shown& s) {
        s.playback.requested = 500;
        // Despite the name, this value is compared directly with the player's duration: 9000
        // exceeds 4000 and is cut to it, with no conversion.
        s.playback.requested_microseconds = 9000;
        s.playback.is_playing = true;
    });
    ASSERT_TRUE(shown->object);
    ASSERT_TRUE(shown->object->load());
    EXPECT_EQ(shown->playback.frame_counts, std::vector<long> { 120 });
    EXPECT_EQ(shown->playback.durations, std::vector<long> { 4000 });
    EXPECT_EQ(shown->playback.frame_rates, std::vector<long> { 30 });
    const std::vector<std::wstring>& log = shown->player().log;
    // Frame 500 was asked for and the movie has 120, so the request ends at 120. Only presence in
    // the log is checked, not the order of the two seeks.
    EXPECT_NE(std::find(log.begin(), log.end(), L"goto_frame 120"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), L"set_position 4000"), log.end());
    // The media is playing, so load must not stop the movie.
    EXPECT_EQ(std::find(log.begin(), log.end(), L"stop"), log.end());

    // Nothing asked: frame and time are set to 0; a media that does not play stops the movie.
    auto still = prepare(L"movie.swf");
    ASSERT_TRUE(still->object);
    ASSERT_TRUE(still->object->load());
    EXPECT_EQ(still->playback.frames_set, std::vector<long> { 0 });
    EXPECT_EQ(still->playback.times, std::vector<long> { 0 });
    EXPECT_EQ(still->player().log.back(), L"stop");
}

// The end is reported when the frame equals the frame count less one, except at frame 0. So 119 of
// 120 ends, 118 and 120 do not, and a movie of one frame, whose frame 0 is also its last, does not
// end either.
TEST_F(FlashObject, TheEndComesAtTheFrameBeforeTheLastNeverAtFrameZero)
{
    struct Row {
        long frames;
        long frame;
        int ends;
    };
    for (const Row row : { Row { 120, 119, 1 }, Row { 120, 118, 0 }, Row { 120, 120, 0 }, Row { 1, 0, 0 } }) {
        SCOPED_TRACE(std::to_string(row.frame) + " of " + std::to_string(row.frames));
        // -1 matches none of the rows' frames, so that update sees a change in the row at frame 0
        // as well.
        auto shown = prepare(L"movie.swf", [](Shown& s) { s.playback.requested = -1; });
        ASSERT_TRUE(shown->object);
        ASSERT_TRUE(shown->object->load());
        // Drops what load recorded, so that the lists below hold the reports of update alone.
        shown->playback.frames_set.clear();
        shown->playback.times.clear();
        // Set after load, which therefore ran with the player's default 120 frames in each row.
        shown->player().frames = row.frames;
        shown->player().frame = row.frame;
        shown->player().position = 1234;
        shown->object->update(0);
        EXPECT_EQ(shown->playback.frames_set, std::vector<long> { row.frame });
        EXPECT_EQ(shown->playback.changed.load(), 1);
        EXPECT_EQ(shown->playback.last_reached, row.ends);
        EXPECT_EQ(shown->playback.times, std::vector<long> { 1234 });

        // The media now at that frame and time: nothing more is reported.
        shown->playback.requested = row.frame;
        shown->playback.requested_microseconds = 1234;
        shown->object->update(0);
        // The counters are not cleared in between, so an unchanged 1 means that the second update
        // added nothing.
        EXPECT_EQ(shown->playback.changed.load(), 1);
        EXPECT_EQ(shown->playback.last_reached, row.ends);
        EXPECT_EQ(shown->playback.times.size(), 1u);
    }
}

TEST_F(FlashObject, VariablesAndFunctionsCopyWhatFitsAndAnswerTheFullLength)
{
    auto shown = prepare(L"movie.swf");
    ASSERT_TRUE(shown->object);
    // The extension comes back untyped; the key decides which interface it may be cast to.
    auto* flash = static_cast<rm::rmIFlash*>(shown->object->get_extension(rm::flash_extension_key));
    ASSERT_NE(flash, nullptr);
    EXPECT_EQ(shown->object->get_extension(26), nullptr);

    // Six filler characters and a terminator. The filler shows exactly how far a copy went, and
    // the tests never hand out the last element, so the buffer stays a valid string.
    wchar_t buffer[7] = L"ZZZZZZ";
    // Without a player nothing is copied.
    EXPECT_EQ(flash->get_variable(L"name", buffer, 4), 0);
    EXPECT_EQ(std::wstring(buffer), L"ZZZZZZ");
    // Without a player these two answer -1, whereas get_variable answers 0.
    EXPECT_EQ(shown->object->get_focusable()->focus(), -1);
    EXPECT_EQ(shown->object->get_scriptable()->call(L"Play", 0, nullptr, nullptr), -1);

    ASSERT_TRUE(shown->object->load());
    flash->set_variable(L"name", L"0123456789");
    // Four of the ten characters are copied and no terminator is written, as the two remaining Z
    // show. The full length of 10 tells the caller that the text was cut.
    EXPECT_EQ(flash->get_variable(L"name", buffer, 4), 10);
    EXPECT_EQ(std::wstring(buffer), L"0123ZZ");
    // The whole answer is 13 characters long; the six that fit are "<answe".
    EXPECT_EQ(flash->call_function(L"f", buffer, 6), 13);
    EXPECT_EQ(std::wstring(buffer), L"<answe");
    // A failing player answers 0 and copies nothing.
    std::wmemcpy(buffer, L"ZZZZZZ", 6);
    EXPECT_EQ(flash->get_variable(L"broken", buffer, 6), 0);
    EXPECT_EQ(std::wstring(buffer), L"ZZZZZZ");

    flash->set_scale_mode(2);
    EXPECT_EQ(flash->scale_mode(), 2);
    EXPECT_EQ(shown->object->get_focusable()->focus(), 0);
    EXPECT_EQ(shown->player().log.back(), L"set_focus");
}

TEST_F(FlashObject, FsCommandsReachTheFlashSink)
{
    auto shown = prepare(L"movie.swf");
    ASSERT_TRUE(shown->object);
    ASSERT_TRUE(shown->object->load());
    shown->player().fs_command(L"quit", L"now");
    // The missing argument must arrive at the sink as a null pointer, which it records as
    // "(null)", not as an empty string.
    shown->player().fs_command(L"bare", nullptr);
    EXPECT_EQ(shown->sink.commands,
        (std::vector<std::pair<std::wstring, std::wstring>> { { L"quit", L"now" }, { L"bare", L"(null)" } }));

    // Without a sink the command goes nowhere.
    shown->media.keyed_objects.clear();
    shown->player().fs_command(L"lost", L"");
    EXPECT_EQ(shown->sink.commands.size(), 2u);
}

TEST_F(FlashObject, WithoutAFlashControlLoadReportsNoFlashDecoder)
{
    Shown* shown = prepare(L"movie.swf", {}, false);
    rm::rmFlash* object = shown->object;
    ASSERT_NE(object, nullptr);
    // Starts as true so that the check below also fails if the call never ran.
    bool loaded = true;
    on_render_thread([&] { loaded = object->load(); });
    EXPECT_FALSE(loaded);
    // A player that could not be created must not be kept.
    EXPECT_FALSE(object->player());
    int reports = 0;
    for (const auto& call : m_scene.calls()) {
        if (call.operation == "report_event") {
            ++reports;
            EXPECT_EQ(call.arguments, std::vector<std::wstring> { L"no_flash_decoder" });
        }
    }
    // Exactly one report is expected; a repeated message would fail here.
    EXPECT_EQ(reports, 1);
}

// --- QuickTime ---------------------------------------------------------------

/// A QuickTime player that records what it is asked.
class FakeQuickTime final : public zel::QuickTimePlayer {
public:
    bool create(long x, long y, long w, long h) override
    {
        // Counted rather than logged, so that the log holds just the calls the tests compare as a
        // whole.
        ++creates;
        set_topleft(x, y);
        set_size(w, h);
        return true;
    }
    void destroy() override { }
    void play() override { log.push_back(L"play"); }
    void stop() override { log.push_back(L"stop"); }
    void pause() override { }
    float duration() override { return 0.0f; }
    void position(float) override { }
    float position() override { return 0.0f; }
    // Keeps the bytes of each movie in order, which shows both what was opened and how often. The
    // size set here is what the render object reports to the placement.
    bool open_movie(std::shared_ptr<kav::Stream> stream) override
    {
        movies.push_back(read_all(*stream));
        set_size(320, 240);
        return true;
    }
    // The path form fails, so a movie can be opened in these tests only through a stream.
    bool open_movie(const unsigned short*) override { return false; }
    void close_movie() override { log.push_back(L"close_movie"); }
    long set_node_id(long node) override { return current_node = node; }
    long get_node_id() override { return current_node; }
    long hot_spot() override { return 0; }
    double pan_angle() override { return pan; }
    // The pan is stored and read back, so a test can change the view and see the new value in the
    // next update.
    double pan_angle(double angle) override { return pan = angle; }
    double tilt_angle() override { return 5.0; }
    // Unlike the pan, tilt and field of view are answered but not stored, so they go on reading 5
    // and 60.
    double tilt_angle(double angle) override { return angle; }
    double field_of_view() override { return 60.0; }
    double field_of_view(double angle) override { return angle; }
    void advise(zel::QuickTimeNotify* listener) override
    {
        // A null listener takes the registration back and is not counted. The call is passed on to
        // the base class, whose notice methods the tests use to reach the listener.
        if (listener)
            ++advised;
        QuickTimePlayer::advise(listener);
    }
    std::pair<long, long> get_native_size() override { return { 320, 240 }; }
    void release_mouse(bool leave) override { log.push_back(leave ? L"release leave" : L"release"); }
    void set_focus() override { }

    int creates = 0;
    int advised = 0;
    // Node 7 and pan 90 are the start values that a load is expected to report to the sink.
    long current_node = 7;
    double pan = 90.0;
    std::vector<std::string> movies;
    std::vector<std::wstring> log;
};

/// Records what the QuickTime render object tells the media, one line a call.
class QuickTimeSink final : public plix::plixIQuickTimeSink {
public:
    void node(long id) override { add(L"node", id); }
    void reserved1() override { }
    void pan(double degrees) override { add(L"pan", degrees); }
    void tilt(double degrees) override { add(L"tilt", degrees); }
    void field_of_view(double degrees) override { add(L"fov", degrees); }
    void hot_spot_entered(long hot_spot) override { add(L"entered", hot_spot); }
    void hot_spot_left(long hot_spot) override { add(L"left", hot_spot); }
    void hot_spot_triggered(long hot_spot) override { add(L"triggered", hot_spot); }
    void node_entered(long id) override { add(L"node_entered", id); }
    void leaving_node(long id) override { add(L"leaving_node", id); }

    std::vector<std::wstring> calls;

private:
    // Ids and angles share one form: the value is cut to a whole number, so 90.0 is recorded as
    // "pan 90". Angles that differ only in their fraction look alike.
    void add(const wchar_t* what, double value) { calls.push_back(what + (L" " + std::to_wstring(static_cast<long>(value)))); }
};

class LinkSink final : public rm::rmILinkSink {
public:
    // Records a call only when link_at hands over a target, so the number of links also shows
    // which queries found none.
    void link(const wchar_t* target) override { links.emplace_back(target); }
    std::vector<std::wstring> links;
};

class QuickTimeObject : public ControlObjects {
protected:
    QuickTimeObject()
    {
        // The two contents differ, so the recorded bytes tell which entry was opened.
        m_extra_entries.push_back({ "first.mov", "first movie" });
        m_extra_entries.push_back({ "second.mov", "second movie" });
    }

    // Arranged like the Flash fixture's Shown, with the same need to stay in place because the
    // media points at its neighbours.
    struct Shown {
        TestSource source;
        TestPlacement placement;
        TestPlayback playback;
        QuickTimeSink sink;
        RecordingMediaObject media { rm::media_quicktime };
        rm::rmQuickTime* object = nullptr;
        std::vector<std::shared_ptr<FakeQuickTime>> players;

        FakeQuickTime& player() { return *players.back(); }
    };

    /// A QuickTime media of that source whose render object makes recording players (unless fake is false).
    /// The fixture keeps it until the render objects are destroyed.
    Shown* prepare(const std::wstring& source, bool fake = true)
    {
        Shown* shown = m_shown.emplace_back(std::make_unique<Shown>()).get();
        shown->source.text = source;
        shown->media.source_object = &shown->source;
        shown->media.placement_object = &shown->placement;
        shown->media.playback_object = &shown->playback;
        shown->media.keyed_objects[rm::quicktime_extension_key] =
            static_cast<plix::plixIQuickTimeSink*>(&shown->sink);
        // The sink is registered under its key before this, so the render object can find it from
        // the start.
        shown->object = make<rm::rmQuickTime>(shown->media);
        if (shown->object && fake)
            shown->object->set_player_maker([shown] {
                shown->players.push_back(std::make_shared<FakeQuickTime>());
                return shown->players.back();
            });
        return shown;
    }

    std::vector<std::unique_ptr<Shown>> m_shown;
};

TEST_F(QuickTimeObject, ASecondMovieReusesThePlayerWithoutAdvisingTheListenerAgain)
{
    auto shown = prepare(L"first.mov");
    ASSERT_TRUE(shown->object);
    ASSERT_TRUE(shown->object->load());
    // A load reports the node once and then the view, in this fixed order.
    EXPECT_EQ(shown->sink.calls, (std::vector<std::wstring> { L"node 7", L"pan 90", L"tilt 5", L"fov 60" }));
    EXPECT_EQ(shown->placement.reported, (std::vector<std::pair<long, long>> { { 320, 240 } }));

    // The media points at this source object, so changing its text is enough for the next load to
    // see another movie.
    shown->source.text = L"second.mov";
    ASSERT_TRUE(shown->object->load());
    // A Flash object makes a new player for each load; this one keeps its player and opens the
    // next movie in it. Advising again would register the same listener twice.
    ASSERT_EQ(shown->players.size(), 1u);
    FakeQuickTime& player = shown->player();
    EXPECT_EQ(player.creates, 1);
    EXPECT_EQ(player.advised, 1);
    EXPECT_EQ(player.movies, (std::vector<std::string> { "first movie", "second movie" }));

    // An empty source closes the movie; a missing one loads nothing.
    shown->source.text.clear();
    // Load answers false although it did something: the player is kept and its movie closed.
    EXPECT_FALSE(shown->object->load());
    EXPECT_EQ(player.log.back(), L"close_movie");
    shown->source.text = L"none.mov";
    EXPECT_FALSE(shown->object->load());
    // Still the two movies from before, so neither the empty nor the missing source reached
    // open_movie.
    EXPECT_EQ(player.movies.size(), 2u);
}

TEST_F(QuickTimeObject, TheHotSpotUnderThePointerIsTheLinkAndNoticesReachTheSink)
{
    auto shown = prepare(L"first.mov");
    ASSERT_TRUE(shown->object);
    ASSERT_TRUE(shown->object->load());
    // Removes the four lines of the load, so that the comparison below covers the notices alone.
    shown->sink.calls.clear();
    FakeQuickTime& player = shown->player();
    rm::rmIElement& element = *shown->object->get_element();
    LinkSink links;

    // The point passed is 0, 0 in each query while the answer changes, so the link follows the
    // last hot spot notice and not the coordinates.
    EXPECT_FALSE(element.link_at(0, 0, &links));
    player.on_over_hotspot(12, 0);
    EXPECT_TRUE(element.link_at(0, 0, &links));
    EXPECT_EQ(links.links, std::vector<std::wstring> { L"qt://hotSpot=12" });
    // Moving within another hot spot's notice changes nothing.
    player.on_over_hotspot(13, 1);
    EXPECT_TRUE(element.link_at(0, 0, &links));
    EXPECT_EQ(links.links.back(), L"qt://hotSpot=12");
    player.on_over_hotspot(12, 2);
    EXPECT_FALSE(element.link_at(0, 0, &links));
    // Of the four queries two found a link; the ones that answered false did not call the sink.
    EXPECT_EQ(links.links.size(), 2u);

    EXPECT_TRUE(player.on_trigger_hotspot(12));
    EXPECT_TRUE(player.on_entering_node(3));
    EXPECT_TRUE(player.on_leaving_node(7));
    // There is no line for 13, because its notice was a movement without an entry before it.
    EXPECT_EQ(shown->sink.calls, (std::vector<std::wstring> { L"entered 12", L"left 12", L"triggered 12",
                                     L"node_entered 3", L"leaving_node 7" }));

    // The first of these releases the mouse with leave false, the second with leave true.
    element.element_reserved4();
    element.element_reserved5();
    EXPECT_EQ(player.log, (std::vector<std::wstring> { L"release", L"release leave" }));
}

TEST_F(QuickTimeObject, TheViewIsReportedEachFrameAndAnsweredWithAndWithoutAPlayer)
{
    auto shown = prepare(L"first.mov");
    ASSERT_TRUE(shown->object);
    auto* quicktime = static_cast<rm::rmIQuickTime*>(shown->object->get_extension(rm::quicktime_extension_key));
    ASSERT_NE(quicktime, nullptr);
    EXPECT_EQ(shown->object->get_extension(rm::flash_extension_key), nullptr);
    // Before a load there is no player: the node is -1, the angles are 0 and the field of view is
    // 1 rather than 0.
    EXPECT_EQ(quicktime->node(), -1);
    EXPECT_EQ(quicktime->set_node(2), -1);
    EXPECT_EQ(quicktime->pan(), 0.0);
    EXPECT_EQ(quicktime->tilt(), 0.0);
    EXPECT_EQ(quicktime->field_of_view(), 1.0);
    // Without a player an update has no view to report and must leave the sink alone.
    shown->object->update(0);
    EXPECT_TRUE(shown->sink.calls.empty());

    ASSERT_TRUE(shown->object->load());
    shown->sink.calls.clear();
    EXPECT_EQ(quicktime->set_node(4), 4);
    EXPECT_EQ(quicktime->set_pan(45.0), 45.0);
    shown->object->update(0);
    // The pan of 45 comes from the stored value. The node was changed to 4 as well but is not part
    // of the report made each frame.
    EXPECT_EQ(shown->sink.calls, (std::vector<std::wstring> { L"pan 45", L"tilt 5", L"fov 60" }));

    shown->playback.is_playing = true;
    // The call carries no state; the object reads is_playing from the playback, so the flag has to
    // be set first.
    shown->object->get_playable()->on_play_state_change();
    shown->playback.is_playing = false;
    shown->object->get_playable()->on_play_state_change();
    // The whole log is compared, so this also shows that the load itself logged neither play nor
    // stop.
    EXPECT_EQ(shown->player().log, (std::vector<std::wstring> { L"play", L"stop" }));
}

TEST_F(QuickTimeObject, WithoutAPlayerLoadReportsNoQuickTimeDecoder)
{
    Shown* shown = prepare(L"first.mov", false);
    rm::rmQuickTime* object = shown->object;
    ASSERT_NE(object, nullptr);
    // A maker that answers null stands for a system without QuickTime, so the result does not
    // depend on zel's own factory.
    object->set_player_maker([] { return std::shared_ptr<zel::QuickTimePlayer>(); });
    bool loaded = true;
    on_render_thread([&] { loaded = object->load(); });
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(object->player());
    std::vector<std::wstring> reported;
    // Collects the arguments of all reports into one list, so a second report or an extra argument
    // would fail the comparison.
    for (const auto& call : m_scene.calls())
        if (call.operation == "report_event")
            reported.insert(reported.end(), call.arguments.begin(), call.arguments.end());
    EXPECT_EQ(reported, std::vector<std::wstring> { L"no_quicktime_decoder" });
}

}

namespace {

using namespace rm_test;

/// Which accessors each control kind answers, made through the manager's factory.
TEST_F(ControlObjects, EachControlKindAnswersItsOwnAccessorsAndExtension)
{
    struct Row {
        std::uint16_t type;
        const char* kind;
        // Slot numbers of the accessors expected to be non-null, in rising order to match the
        // order in which they are collected.
        std::vector<int> accessors;
        /// The get_extension key answered; -1 for none.
        int extension;
    };
    const Row rows[] = {
        { rm::media_browser, "browser", { 1, 2, 5, 14, 15 }, -1 },
        { rm::media_edit_control, "edit", { 1, 2, 5, 11 }, -1 },
        { rm::media_flash, "flash", { 1, 2, 4, 6, 14 }, rm::flash_extension_key },
        { rm::media_quicktime, "quicktime", { 1, 2, 4, 5 }, rm::quicktime_extension_key },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        RecordingMediaObject media { row.type };
        // The manager chooses the class by the media's type and leaves the new object in
        // media.render_object.
        ASSERT_EQ(manager->create_render_object(&media), S_OK);
        rm::rmIRenderObject& object = *media.render_object;
        // The map is sorted by slot, so present comes out in rising order whatever the order of
        // this list. An accessor left out here is not checked for any kind.
        const std::map<int, void*> answered {
            { 1, object.get_loadable() }, { 2, object.get_visual() }, { 4, object.get_playable() },
            { 5, object.get_element() }, { 6, object.get_focusable() }, { 7, object.get_object3d() },
            { 10, object.get_text() }, { 11, object.get_edit() }, { 14, object.get_scriptable() },
            { 15, object.get_browser() }, { 16, object.get_plugin() }, { 19, object.get_image() },
        };
        std::vector<int> present;
        for (const auto& [slot, pointer] : answered)
            if (pointer)
                present.push_back(slot);
        EXPECT_EQ(present, row.accessors);
        // For rows with -1 no key can match, so each of these must answer null; the other rows
        // must answer their own key and no other of the three.
        for (const int key : { 26, 27, 0 })
            EXPECT_EQ(object.get_extension(key) != nullptr, key == row.extension) << key;
        // The media lives for one pass of the loop, so its render object has to go before it does.
        EXPECT_EQ(manager->destroy_render_object(&media), S_OK);
    }
}

}
