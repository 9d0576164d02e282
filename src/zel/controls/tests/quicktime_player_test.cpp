// The QuickTime player over a table of QuickTime entry points that the test
// plays itself: no QuickTime runtime exists on Linux.

#include "src/zel/controls/media_quicktime_player.h"
#include "src/zel/controls/quicktime_player.h"
#include "src/zel/controls/tests/controls_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace qt = zel::ax::qt;

/// One movie as the fake runtime knows it, and what the player asked of it.
struct FakeRuntime {
    // Read when the player asks for a panorama instance, so a test sets it before opening a movie.
    bool panorama = false;
    // With the scale below, 600 units at 600 per second make a movie of one second.
    qt::TimeValue duration = 600;
    qt::TimeScale scale = 600;
    // The order is top, left, bottom, right, so this movie is 320 wide and 240 high.
    qt::Rect box { 0, 0, 240, 320 };
    float pan = 0.0f;
    // Lowest and highest pan in degrees. When empty, the pan wraps around the full circle instead.
    std::optional<std::pair<float, float>> pan_limits;
    std::uint32_t node = 1;
    /// The hot spot the mouse is over, and the node it leads to.
    std::uint32_t hot_spot = 0;
    std::uint32_t hot_spot_target = 9;
    std::string opened_name;
    // Only entry points that call note appear here. The rest stay silent, so tests can compare the
    // whole list without listing every query the player makes.
    std::vector<std::string> calls;
    // Filled by enter, within and button-down calls; the still-down, release and leave calls add
    // nothing.
    std::vector<qt::Point> points;
    // Each callback is stored with the refcon it was installed with, which has to be passed back
    // unchanged when the fake calls it.
    qt::QTVRInterceptProc trigger = nullptr;
    std::intptr_t trigger_refcon = 0;
    qt::QTVRMouseOverHotSpotProc over = nullptr;
    std::intptr_t over_refcon = 0;
    qt::QTVREnteringNodeProc entering = nullptr;
    std::intptr_t entering_refcon = 0;
    // The values of the tags are never used. Their addresses serve as distinct non-null handles,
    // and they stay valid when g_fake is reset because the assignment happens in place.
    int movie_tag = 0;
    int vr_tag = 0;
    int controller_tag = 0;
    int world_tag = 0;
};

// Global because the table holds plain function pointers, which only lambdas without captures
// convert to. The entries read it at call time, so a test can change it after the player has
// opened a movie.
FakeRuntime g_fake;

qt::Movie fake_movie() { return reinterpret_cast<qt::Movie>(&g_fake.movie_tag); }
qt::QTVRInstance fake_vr() { return reinterpret_cast<qt::QTVRInstance>(&g_fake.vr_tag); }

void note(const char* call) { g_fake.calls.push_back(call); }

/// The mouse over a point: the hot spot lies left of x = 50.
void hover(qt::Point point)
{
    g_fake.points.push_back(point);
    const std::uint32_t now = point.h < 50 ? 7 : 0;
    if (now == g_fake.hot_spot)
        return;
    // The leave goes out while hot_spot still holds the old id, so that the callback gets the spot
    // being left.
    if (g_fake.hot_spot && g_fake.over)
        g_fake.over(fake_vr(), g_fake.hot_spot, 2, g_fake.over_refcon);
    g_fake.hot_spot = now;
    if (now && g_fake.over)
        g_fake.over(fake_vr(), now, 0, g_fake.over_refcon);
}

qt::api fake_api()
{
    qt::api t;
    t.InitializeQTML = [](std::int32_t) -> qt::OSErr { return 0; };
    t.EnterMovies = []() -> qt::OSErr { return 0; };
    t.OpenMovieFile = [](const qt::FSSpec* spec, std::int16_t* reference, std::int8_t) -> qt::OSErr {
        // The name is a Pascal string: its length in the first byte, then the characters with no
        // terminator to rely on. "/movies/tour.mov" arrives as 16 followed by its 16 characters.
        g_fake.opened_name.assign(reinterpret_cast<const char*>(spec->name + 1), spec->name[0]);
        *reference = 3;
        note("OpenMovieFile");
        return 0;
    };
    t.NewMovieFromFile = [](qt::Movie* movie, std::int16_t, std::int16_t*, unsigned char*, std::int16_t,
                             qt::Boolean*) -> qt::OSErr {
        *movie = fake_movie();
        return 0;
    };
    t.CloseMovieFile = [](std::int16_t) -> qt::OSErr { return 0; };
    t.DisposeMovieController = [](qt::MovieController) { note("DisposeMovieController"); };
    t.DisposeMovie = [](qt::Movie) { note("DisposeMovie"); };
    t.DisposeGWorld = [](qt::GWorldPtr) { note("DisposeGWorld"); };
    t.StartMovie = [](qt::Movie) { note("StartMovie"); };
    t.StopMovie = [](qt::Movie) { note("StopMovie"); };
    t.GoToBeginningOfMovie = [](qt::Movie) { note("GoToBeginningOfMovie"); };
    // The movie never ends by itself, so a pause seen by a test comes from the player.
    t.IsMovieDone = [](qt::Movie) -> qt::Boolean { return false; };
    t.GetMovieDuration = [](qt::Movie) { return g_fake.duration; };
    t.GetMovieTimeScale = [](qt::Movie) { return g_fake.scale; };
    t.GetMovieTime = [](qt::Movie, qt::TimeRecord*) -> qt::TimeValue { return 0; };
    t.SetMovieTime = [](qt::Movie, const qt::TimeRecord*) { };
    t.GetMovieVolume = [](qt::Movie) -> std::int16_t { return 256; };
    t.SetMovieVolume = [](qt::Movie, std::int16_t) { };
    t.MoviesTask = [](qt::Movie, std::int32_t) { };
    t.GetMovieBox = [](qt::Movie, qt::Rect* box) { *box = g_fake.box; };
    t.SetMovieBox = [](qt::Movie, const qt::Rect*) { };
    t.NewGWorldFromHBITMAP = [](qt::GWorldPtr* world, void*, void*, std::uint32_t, void*, void*) -> qt::OSErr {
        *world = reinterpret_cast<qt::GWorldPtr>(&g_fake.world_tag);
        return 0;
    };
    t.SetMovieGWorld = [](qt::Movie, qt::GWorldPtr, void*) { };
    t.SetMovieDrawingCompleteProc = [](qt::Movie, std::int32_t, qt::MovieDrawingCompleteProc, std::intptr_t) { };
    t.NewMovieController = [](qt::Movie, const qt::Rect*, std::int32_t) {
        return reinterpret_cast<qt::MovieController>(&g_fake.controller_tag);
    };
    t.MCSetVisible = [](qt::MovieController, qt::Boolean) -> std::int32_t { return 0; };
    t.MCDoAction = [](qt::MovieController, std::int16_t, void*) -> std::int32_t { return 0; };
    // The track is null for panoramas as well; the instance lookup that follows is what tells the
    // two kinds of movie apart.
    t.QTVRGetQTVRTrack = [](qt::Movie, std::int32_t) -> qt::Track { return nullptr; };
    t.QTVRGetQTVRInstance = [](qt::QTVRInstance* instance, qt::Track, qt::MovieController) -> qt::OSErr {
        *instance = g_fake.panorama ? fake_vr() : nullptr;
        // A plain movie gets both a null instance and an error code.
        return g_fake.panorama ? 0 : -2000;
    };
    t.QTVRSetImagingProperty = [](qt::QTVRInstance, std::int32_t, std::uint32_t, std::int32_t) -> qt::OSErr { return 0; };
    t.QTVRSetMouseOverTracking = [](qt::QTVRInstance, qt::Boolean) -> qt::OSErr { return 0; };
    t.QTVRSetMouseDownTracking = [](qt::QTVRInstance, qt::Boolean) -> qt::OSErr { return 0; };
    t.QTVRInstallInterceptProc = [](qt::QTVRInstance, std::int32_t selector, qt::QTVRInterceptProc proc,
                                     std::intptr_t refcon, std::uint32_t) -> qt::OSErr {
        // Other selectors are accepted but not kept, so the trigger is the only intercept the fake
        // ever calls.
        if (selector == qt::kQTVRTriggerHotSpotSelector) {
            g_fake.trigger = proc;
            g_fake.trigger_refcon = refcon;
        }
        return 0;
    };
    t.QTVRSetMouseOverHotSpotProc = [](qt::QTVRInstance, qt::QTVRMouseOverHotSpotProc proc, std::intptr_t refcon,
                                        std::uint32_t) -> qt::OSErr {
        g_fake.over = proc;
        g_fake.over_refcon = refcon;
        return 0;
    };
    t.QTVRSetEnteringNodeProc = [](qt::QTVRInstance, qt::QTVREnteringNodeProc proc, std::intptr_t refcon,
                                    std::uint32_t) -> qt::OSErr {
        g_fake.entering = proc;
        g_fake.entering_refcon = refcon;
        return 0;
    };
    t.QTVRSetLeavingNodeProc = [](qt::QTVRInstance, qt::QTVRLeavingNodeProc, std::intptr_t, std::uint32_t) -> qt::OSErr {
        return 0;
    };
    t.QTVRGetPanAngle = [](qt::QTVRInstance) { return g_fake.pan; };
    // Takes an angle the way the movie would hold it. With limits of 0 and 10 a request for 10.5
    // is held at 10. Without limits 360 becomes 0, and -0.5 becomes 359.5: fmod keeps the sign, so
    // 360 is added before the second fmod.
    t.QTVRSetPanAngle = [](qt::QTVRInstance, float angle) -> qt::OSErr {
        if (g_fake.pan_limits)
            angle = std::fmin(std::fmax(angle, g_fake.pan_limits->first), g_fake.pan_limits->second);
        else
            angle = std::fmod(std::fmod(angle, 360.0f) + 360.0f, 360.0f);
        g_fake.pan = angle;
        return 0;
    };
    t.QTVRGetTiltAngle = [](qt::QTVRInstance) { return 0.0f; };
    t.QTVRSetTiltAngle = [](qt::QTVRInstance, float) -> qt::OSErr { return 0; };
    t.QTVRGetFieldOfView = [](qt::QTVRInstance) { return 60.0f; };
    t.QTVRSetFieldOfView = [](qt::QTVRInstance, float) -> qt::OSErr { return 0; };
    // Moves without calling the entering callback; in this fake only an accepted hot spot trigger
    // does that.
    t.QTVRGoToNodeID = [](qt::QTVRInstance, std::uint32_t node) -> qt::OSErr {
        g_fake.node = node;
        return 0;
    };
    t.QTVRGetCurrentNodeID = [](qt::QTVRInstance) { return g_fake.node; };
    t.QTVRUpdate = [](qt::QTVRInstance, std::int32_t) -> qt::OSErr { return 0; };
    t.QTVRMouseEnter = [](qt::QTVRInstance, qt::Point point, std::uint32_t*, qt::GWorldPtr) -> qt::Boolean {
        note("QTVRMouseEnter");
        hover(point);
        return true;
    };
    t.QTVRMouseWithin = [](qt::QTVRInstance, qt::Point point, std::uint32_t* spot, qt::GWorldPtr) -> qt::Boolean {
        note("QTVRMouseWithin");
        // Runs before the spot is written, so the player gets the hot spot under the new point and
        // not the previous one.
        hover(point);
        *spot = g_fake.hot_spot;
        return true;
    };
    // Leaves hot_spot as it is and reports no change through the over callback.
    t.QTVRMouseLeave = [](qt::QTVRInstance, qt::Point, qt::GWorldPtr) -> qt::Boolean {
        note("QTVRMouseLeave");
        return true;
    };
    // Answers with the spot found by the last enter or within call and does not look at its own
    // point. A test therefore has to move the mouse before it presses the button.
    t.QTVRMouseDown = [](qt::QTVRInstance, qt::Point point, std::uint32_t, std::uint16_t, std::uint32_t* spot,
                          qt::GWorldPtr) -> qt::Boolean {
        note("QTVRMouseDown");
        g_fake.points.push_back(point);
        *spot = g_fake.hot_spot;
        return true;
    };
    t.QTVRMouseStillDown = [](qt::QTVRInstance, qt::Point, std::uint32_t*, qt::GWorldPtr) -> qt::Boolean {
        note("QTVRMouseStillDown");
        return true;
    };
    t.QTVRMouseStillDownExtended = [](qt::QTVRInstance, qt::Point, std::uint32_t*, qt::GWorldPtr, std::uint32_t,
                                       std::uint32_t) -> qt::Boolean {
        note("QTVRMouseStillDownExtended");
        return true;
    };
    // A release over a hot spot triggers it; unless cancelled, the panorama goes to its target node.
    t.QTVRMouseUpExtended = [](qt::QTVRInstance, qt::Point, std::uint32_t*, qt::GWorldPtr, std::uint32_t,
                                std::uint32_t) -> qt::Boolean {
        note("QTVRMouseUpExtended");
        if (!g_fake.hot_spot || !g_fake.trigger)
            return true;
        // The intercept gets the hot spot id by pointer as its one parameter and answers through
        // cancel, which starts as false so that the move is the default.
        qt::QTVRInterceptRecord message {};
        message.selector = qt::kQTVRTriggerHotSpotSelector;
        message.paramCount = 1;
        message.parameter[0] = &g_fake.hot_spot;
        qt::Boolean cancel = false;
        g_fake.trigger(fake_vr(), &message, g_fake.trigger_refcon, &cancel);
        // With spot 7 under the mouse, an accepted trigger takes the node from 1 to 9 and then
        // announces 9. A cancelled one changes nothing.
        if (!cancel) {
            g_fake.node = g_fake.hot_spot_target;
            if (g_fake.entering)
                g_fake.entering(fake_vr(), g_fake.node, g_fake.entering_refcon);
        }
        return true;
    };
    t.QTVRGetHotSpotType = [](qt::QTVRInstance, std::uint32_t, qt::OSType* type) -> qt::OSErr {
        *type = 0x6C696E6B;
        return 0;
    };
    return t;
}

/// A listener that records what it is told and answers triggers as set.
class Listener : public zel::QuickTimeNotify {
public:
    bool on_leaving_node(long) override { return true; }
    bool on_entering_node(long node) override
    {
        entered.push_back(node);
        return true;
    }
    bool on_trigger_hotspot(long hot_spot) override
    {
        // Recorded before the answer is given, so refused triggers show up as well.
        triggered.push_back(hot_spot);
        return allow;
    }
    void on_over_hotspot(long hot_spot, long flags) override { over.emplace_back(hot_spot, flags); }

    // Decides the answer to the next trigger; false refuses it and keeps the panorama at its node.
    bool allow = true;
    std::vector<long> entered;
    std::vector<long> triggered;
    std::vector<std::pair<long, long>> over;
};

class QuickTimePlayerTest : public controls_test::ControlsTest {
protected:
    void SetUp() override
    {
        ControlsTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before going on.
        ASSERT_FALSE(HasFatalFailure());
        // The fake outlives each test, so without this reset its calls, limits and callbacks would
        // leak into the next one.
        g_fake = FakeRuntime();
        table = fake_api();
    }

    /// A player whose window exists, at the size given.
    std::shared_ptr<zel::ax::axQuickTimePlayer> make_player(long w = 0, long h = 0)
    {
        // The default size of 0 by 0 gives the empty facet that a movie resizes when it opens.
        auto player = std::make_shared<zel::ax::axQuickTimePlayer>(table);
        EXPECT_TRUE(player->create(10, 20, w, h));
        return player;
    }

    static bool open(zel::ax::axQuickTimePlayer& player, const std::u16string& path = u"/movies/tour.mov")
    {
        // Both types are 16 bits wide here, so the cast only changes how the UTF-16 units are
        // named.
        return player.open_movie(reinterpret_cast<const unsigned short*>(path.c_str()));
    }

    /// Updates until the panorama pauses; the number of updates, or -1 after the bound.
    static int updates_until_paused(zel::ax::axQuickTimePlayer& player, int bound = 2000)
    {
        // The update that causes the pause is counted too. The bound keeps a player that never
        // pauses from hanging the test, and -1 cannot be mistaken for a count.
        for (int i = 1; i <= bound; ++i) {
            player.update(0);
            if (player.paused())
                return i;
        }
        return -1;
    }

    qt::api table;
};

TEST_F(QuickTimePlayerTest, APanoramaWithoutLoopStopsAfterOneFullTurn)
{
    g_fake.panorama = true;
    auto player = make_player(100, 80);
    ASSERT_TRUE(open(*player));
    ASSERT_TRUE(player->has_panorama());
    EXPECT_FLOAT_EQ(player->rate(), 0.5f);
    player->play();
    // At half a degree per update a full turn takes 360 / 0.5 = 720 updates. The 719th reaches
    // 359.5, and the last asks for 360, which the fake wraps to 0.
    EXPECT_EQ(updates_until_paused(*player), 720);
    EXPECT_FLOAT_EQ(g_fake.pan, 0.0f);
}

TEST_F(QuickTimePlayerTest, APanLimitReversesWithLoopAndStopsWithout)
{
    g_fake.panorama = true;
    g_fake.pan_limits = std::make_pair(0.0f, 10.0f);
    auto player = make_player(100, 80);
    ASSERT_TRUE(open(*player));

    // Written straight into the fake, so the player has to start from the angle the movie reports.
    g_fake.pan = 9.0f;
    player->play();
    EXPECT_EQ(updates_until_paused(*player), 3); // 9.5, 10, then the limit

    g_fake.pan = 9.0f;
    player->set_loop(true);
    player->play();
    std::vector<float> seen;
    // The third update runs into the limit and already steps back to 9.5, so 10 appears only once.
    // Multiples of a half are exact in binary, which is why the floats can be compared for
    // equality.
    for (int i = 0; i < 6; ++i) {
        player->update(0);
        seen.push_back(g_fake.pan);
    }
    EXPECT_FALSE(player->paused());
    EXPECT_EQ(seen, (std::vector<float> { 9.5f, 10.0f, 9.5f, 9.0f, 8.5f, 8.0f }));
}

TEST_F(QuickTimePlayerTest, APlainMovieAnswersWithoutAPanorama)
{
    auto player = make_player(100, 80);
    ASSERT_TRUE(open(*player));
    EXPECT_FALSE(player->has_panorama());
    // Without a panorama the node is -1, and setting one answers -1 as well.
    EXPECT_EQ(player->get_node_id(), -1);
    EXPECT_EQ(player->set_node_id(5), -1);
    // The plain fallback: a panorama in this fake would report 60.
    EXPECT_DOUBLE_EQ(player->field_of_view(), 1.0);
    EXPECT_DOUBLE_EQ(player->pan_angle(30.0), 0.0);
    struct Case {
        qt::TimeValue duration;
        float seconds;
    };
    // The duration comes in whole seconds, rounded down: 54000 / 600 is 90, 54300 / 600 is 90.5
    // and gives 90, and 599 / 600 gives 0.
    for (const Case& c : { Case { 54000, 90.0f }, Case { 54300, 90.0f }, Case { 599, 0.0f } }) {
        SCOPED_TRACE(c.duration);
        // Changed while the movie is open, so the player has to ask for the duration each time and
        // not keep the first answer.
        g_fake.duration = c.duration;
        EXPECT_FLOAT_EQ(player->duration(), c.seconds);
    }
    player->play();
    EXPECT_FALSE(player->paused());
    player->pause();
    EXPECT_TRUE(player->paused());
    // The complete log from opening to pausing. No dispose call is in it because the player is
    // still alive.
    EXPECT_EQ(g_fake.calls, (std::vector<std::string> { "OpenMovieFile", "GoToBeginningOfMovie", "StartMovie",
                                "StopMovie" }));
}

TEST_F(QuickTimePlayerTest, OpeningIntoAnEmptyFacetSizesItToTheMovie)
{
    auto player = make_player();
    ASSERT_EQ(player->get_width(), 0);
    ASSERT_TRUE(open(*player));
    // The width is right minus left and the height is bottom minus top of the fake's box, so this
    // would fail if the two axes were swapped.
    EXPECT_EQ(player->get_width(), 320);
    EXPECT_EQ(player->get_height(), 240);
    EXPECT_EQ(player->get_native_size(), std::make_pair(320L, 240L));
    EXPECT_EQ(g_fake.opened_name, "/movies/tour.mov");
    EXPECT_EQ(player->path(), L"/movies/tour.mov");
    ASSERT_NE(player->capture_bitmap(), nullptr);

    // A second open closes the first movie; a path too long for a file record opens nothing.
    g_fake.calls.clear();
    // The path has 1 + 300 + 4 = 305 characters, more than a single length byte can count.
    EXPECT_FALSE(open(*player, u"/" + std::u16string(300, u'm') + u".mov"));
    // The controller goes before the movie it controls. OpenMovieFile is absent, so the long path
    // is refused before the runtime is asked, but after the first movie has been closed.
    EXPECT_EQ(g_fake.calls, (std::vector<std::string> { "DisposeMovieController", "DisposeMovie", "DisposeGWorld" }));
    EXPECT_EQ(player->get_native_size(), std::make_pair(0L, 0L));
}

TEST_F(QuickTimePlayerTest, AHotSpotTriggerTheListenerRefusesDoesNotMove)
{
    g_fake.panorama = true;
    auto player = make_player(100, 80);
    ASSERT_TRUE(open(*player));
    Listener listener;
    player->advise(&listener);
    HWND window = player->hwnd();

    // The refusal comes first, while the node is still 1; the other way round the panorama would
    // already be at 9.
    for (bool allow : { false, true }) {
        SCOPED_TRACE(allow);
        listener.allow = allow;
        SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(20, 30));
        EXPECT_EQ(player->hot_spot(), 7);
        SendMessageW(window, WM_LBUTTONDOWN, 0, MAKELPARAM(20, 30));
        SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(20, 30));
        EXPECT_EQ(listener.triggered.back(), 7);
        // Refused, the panorama stays at node 1; allowed, it goes to the fake's target, 9.
        EXPECT_EQ(player->get_node_id(), allow ? 9 : 1);
    }
    // A single entry, from the allowed pass; the refused one never reaches the entering callback.
    EXPECT_EQ(listener.entered, std::vector<long> { 9 });
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(80, 30));
    EXPECT_EQ(player->hot_spot(), 0);
    // The second pass moves to the same point, so it adds no second enter. The leave comes from
    // the move to x = 80.
    EXPECT_EQ(listener.over, (std::vector<std::pair<long, long>> { { 7, 0 }, { 7, 2 } }));
    // The listener is declared after the player and so is destroyed first; the player must not be
    // left with a pointer to it.
    player->advise(nullptr);
}

TEST_F(QuickTimePlayerTest, MouseMessagesReachTheirQuickTimeVrCalls)
{
    g_fake.panorama = true;
    auto player = make_player(100, 80);
    ASSERT_TRUE(open(*player));
    HWND window = player->hwnd();
    player->play();
    // Drops what opening and playing noted, so that the list below holds mouse calls only.
    g_fake.calls.clear();

    // The first move over the window produces both an enter and a within call, the next one only a
    // within. With x at 60 or more no hot spot is under the mouse, so the release triggers
    // nothing.
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(60, 30));
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(61, 31));
    SendMessageW(window, WM_LBUTTONDOWN, 0, MAKELPARAM(61, 31));
    // Pressing the button stops the automatic turn. The list below has no StopMovie, so for a
    // panorama this pause does not go through the movie.
    EXPECT_TRUE(player->paused());
    // With the button held, a move becomes a still-down call and not a within call.
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(62, 32));
    SendMessageW(window, WM_MOUSELEAVE, 0, MAKELPARAM(62, 32)); // ignored while the button is down
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(62, 32));
    SendMessageW(window, WM_MOUSELEAVE, 0, MAKELPARAM(62, 32));
    EXPECT_EQ(g_fake.calls,
        (std::vector<std::string> { "QTVRMouseEnter", "QTVRMouseWithin", "QTVRMouseWithin", "QTVRMouseDown",
            "QTVRMouseStillDownExtended", "QTVRMouseUpExtended", "QTVRMouseLeave" }));
    // Fatal on purpose, since front() on an empty vector is undefined.
    ASSERT_GE(g_fake.points.size(), 1u);
    EXPECT_EQ(g_fake.points.front().h, 60);
    EXPECT_EQ(g_fake.points.front().v, 30);

    // A plain movie takes no mouse.
    g_fake = FakeRuntime();
    auto plain = make_player(100, 80);
    ASSERT_TRUE(open(*plain));
    // Opening the plain movie noted calls of its own; after this any entry would come from the
    // mouse.
    g_fake.calls.clear();
    SendMessageW(plain->hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(60, 30));
    SendMessageW(plain->hwnd(), WM_LBUTTONDOWN, 0, MAKELPARAM(60, 30));
    SendMessageW(plain->hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(60, 30));
    EXPECT_TRUE(g_fake.calls.empty());
}

TEST_F(QuickTimePlayerTest, WithoutAQuickTimeRuntimeMoviesPlayThroughTheMediaStack)
{
    for (int i = 0; i < 2; ++i) { // tried again, failing again
        const std::shared_ptr<zel::QuickTimePlayer> player = zel::create_quicktime_player();
        ASSERT_NE(player, nullptr);
        // The factory returns the common interface, so the cast is what shows which implementation
        // was chosen.
        auto* media = dynamic_cast<zel::MediaQuickTimePlayer*>(player.get());
        ASSERT_NE(media, nullptr);
        EXPECT_FALSE(media->is_open());
        // With nothing open, these answers match those the other player gives for a movie without
        // a panorama.
        EXPECT_EQ(media->get_node_id(), -1);
        EXPECT_EQ(media->set_node_id(5), -1);
        EXPECT_EQ(media->pan_angle(30.0), 0.0);
        EXPECT_EQ(media->tilt_angle(), 0.0);
        EXPECT_EQ(media->field_of_view(), 1.0);
        EXPECT_EQ(media->hot_spot(), 0);
        EXPECT_EQ(media->duration(), 0.0f);
        EXPECT_EQ(media->get_native_size(), std::make_pair(0L, 0L));
        // The same starting rate as the player over the QuickTime table, so callers see no
        // difference in speed.
        EXPECT_EQ(media->rate(), 0.5f);
        EXPECT_FALSE(media->loop());
    }
    qt::api filled;
    // With no runtime to load, initialise has to report failure and leave the entry points null.
    EXPECT_FALSE(qt::initialise(filled, qt::open_runtime()));
    EXPECT_EQ(filled.InitializeQTML, nullptr);
}

}
