// The browser and edit-control render objects on the real zel controls: the
// windows stand-in's Edit class and the web browser control over Qt WebEngine,
// headless. The test thread owns the main window and so is the GUI thread;
// loads run on the render thread, as the scene manager makes them.

#include "src/rm/tests/control_objects_fixture.h"
#include "platform/webbrowser/module_frames.h"
#include "src/rm/browser.h"
#include "src/rm/edit_control.h"
#include "src/zel/controls/browser.h"
#include "src/zel/controls/edit_control.h"
#include "src/zel/host_window.h"

#include <fstream>
#include <sstream>

namespace {

using namespace rm_test;
using plix_test::TestPlacement;
using plix_test::TestSource;
using plix_test::TestText;

/// Records the navigation events; can cancel navigations.
class BrowserSink final : public plix::plixIBrowserEventSink {
public:
    long query(long* out) override
    {
        *out = 5;
        return 31;
    }
    void reserved1() override { }
    void reserved2() override { }
    void reserved3() override { }
    void before_navigate(const wchar_t* url, long, const wchar_t*, const wchar_t*, std::uint8_t* cancel) override
    {
        std::lock_guard lock(m_lock);
        before.emplace_back(url);
        cancel_bytes_seen.push_back(*cancel);
        if (cancel_from && before.size() >= cancel_from)
            *cancel = 1;
    }
    void navigate_complete(const wchar_t* url) override
    {
        std::lock_guard lock(m_lock);
        completed.emplace_back(url);
    }
    void document_complete(const wchar_t* url) override
    {
        std::lock_guard lock(m_lock);
        documents.emplace_back(url);
    }
    void progress(long, long) override { }

    std::size_t document_count()
    {
        std::lock_guard lock(m_lock);
        return documents.size();
    }

    /// The navigation of that number (1 the first) and every later one are cancelled; 0 cancels none.
    std::size_t cancel_from = 0;
    std::vector<std::wstring> before;
    std::vector<std::uint8_t> cancel_bytes_seen;
    std::vector<std::wstring> completed;
    std::vector<std::wstring> documents;

private:
    std::mutex m_lock;
};

/// Records the calls to the page's external object: name, count, first argument.
class ScriptSink final : public plix::plixIScriptSink {
public:
    void external_call(const wchar_t* name, std::uint32_t count, plix::ML_VARIANT* arguments, plix::ML_VARIANT*,
        void*) override
    {
        calls.emplace_back(name);
        calls.push_back(std::to_wstring(count));
        if (count > 0 && arguments[0].vt == 8 && arguments[0].bstrVal)
            calls.emplace_back(arguments[0].bstrVal);
    }
    std::vector<std::wstring> calls;
};

// --- browser -----------------------------------------------------------------

class BrowserObject : public ControlObjects {
protected:
    BrowserObject()
    {
        m_extra_entries.push_back({ "page.html",
            "<html><head><title>module page</title></head><body>"
            "<script>function call() { return window.external.foo(1, 'x'); }</script></body></html>" });
        m_extra_entries.push_back({ "opener.html",
            "<html><body style='margin:0'><button style='position:absolute;left:0;top:0;width:320px;"
            "height:240px' onclick=\"window.open('page.html')\">open</button></body></html>" });
    }

    struct Shown {
        TestSource source;
        TestPlacement placement;
        BrowserSink events;
        ScriptSink scripts;
        RecordingMediaObject media { rm::media_browser };
        rm::rmBrowser* object = nullptr;
    };

    /// A browser media of that source; the fixture keeps it until the render objects are destroyed.
    Shown* prepare(const std::wstring& source)
    {
        Shown* shown = m_shown.emplace_back(std::make_unique<Shown>()).get();
        shown->source.text = source;
        shown->placement.width = 320;
        shown->placement.height = 240;
        shown->placement.layer_depth = 4;
        shown->media.source_object = &shown->source;
        shown->media.placement_object = &shown->placement;
        shown->media.browser_sink_object = &shown->events;
        shown->media.script_sink_object = &shown->scripts;
        shown->object = make<rm::rmBrowser>(shown->media);
        return shown;
    }

    std::vector<std::unique_ptr<Shown>> m_shown;

    /// Waits for that many documents in all.
    bool documents(Shown& shown, std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return pump_until([&] { return shown.events.document_count() >= count; }, timeout);
    }
};

TEST_F(BrowserObject, AModulePageIsShownThroughItsResolvedUrlAndItsEventsAndCallsReachTheMedia)
{
    auto shown = prepare(L"page.html");
    ASSERT_TRUE(shown->object);
    ASSERT_TRUE(load(*shown->object));
    ASSERT_TRUE(documents(*shown, 1));
    const std::wstring url = resolved(L"page.html");
    ASSERT_EQ(url, L"kav-module://cat:entry/page.html");
    EXPECT_EQ(shown->events.before, std::vector<std::wstring> { url });
    EXPECT_EQ(shown->events.cancel_bytes_seen, std::vector<std::uint8_t> { 0 });
    EXPECT_EQ(shown->events.completed, std::vector<std::wstring> { url });
    EXPECT_EQ(shown->events.documents, std::vector<std::wstring> { url });

    rm::rmIBrowser& browser = *shown->object->get_browser();
    EXPECT_EQ(std::wstring(browser.location_name()), L"module page");
    EXPECT_EQ(std::wstring(browser.location_url()), url);
    EXPECT_EQ(browser.query_sink(), 31);

    // The control's facet is placed as the media says.
    zel::Facet* facet = shown->object->get_visual()->get_facet();
    ASSERT_NE(facet, nullptr);
    EXPECT_EQ(facet->get_depth(), 4);
    EXPECT_EQ(facet->get_size(), std::make_pair(320L, 240L));

    // The control's own properties are read by name.
    plix::ML_VARIANT value {};
    EXPECT_EQ(shown->object->get_scriptable()->get(L"LocationName", &value), 0);
    ASSERT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(value.bstrVal), L"module page");
    VariantClear(reinterpret_cast<VARIANT*>(&value));

    // A call of the page's external object reaches the script sink, the string first (after the module page's
    // question for the script its host gives module frames).
    long result = -1;
    on_render_thread([&] { result = browser.exec_script(L"call()", L"JavaScript"); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(shown->scripts.calls,
        (std::vector<std::wstring> { webbrowser::module_frame_script, L"0", L"foo", L"2", L"x" }));
}

namespace {

/// The top-level windows the pages of this thread's browsers opened.
std::vector<HWND> page_windows()
{
    std::vector<HWND> found;
    EnumThreadWindows(GetCurrentThreadId(), [](HWND window, LPARAM list) {
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (std::wstring(name) == L"zelPageWindow")
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        return TRUE;
    }, reinterpret_cast<LPARAM>(&found));
    return found;
}

}

// A window that the page opens on a click is a browser of its own in a top-level window, counted in the page's
// budget as a browser; one closed gives its part back, and the rest close with the browser whose page opened them.
TEST_F(BrowserObject, WindowsThePageOpensOnAClickCountInTheBudgetAndCloseWithIt)
{
    auto shown = prepare(L"opener.html");
    ASSERT_TRUE(shown->object);
    ASSERT_TRUE(load(*shown->object));
    ASSERT_TRUE(documents(*shown, 1));
    auto* control = dynamic_cast<zel::ax::axBrowser*>(shown->object->control().get());
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(pump_until([&] { return control->hwnd() != nullptr; }, std::chrono::seconds(30)));
    const auto click = [&] {
        PostMessageW(control->hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(100, 100));
        PostMessageW(control->hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 100));
        PostMessageW(control->hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(100, 100));
    };
    EXPECT_EQ(manager->media_held().browsers, 1);
    for (int opened = 1; opened <= 2; ++opened) {
        click();
        ASSERT_TRUE(pump_until([&] { return page_windows().size() == static_cast<std::size_t>(opened); },
            std::chrono::seconds(30)));
        EXPECT_EQ(control->open_windows(), opened);
        EXPECT_EQ(manager->media_held().browsers, 1 + opened);
    }
    DestroyWindow(page_windows().front());
    EXPECT_EQ(control->open_windows(), 1);
    EXPECT_EQ(manager->media_held().browsers, 2);
    destroy_all();
    EXPECT_TRUE(page_windows().empty());
    EXPECT_EQ(manager->media_held().browsers, 0);
}

TEST_F(BrowserObject, WithoutASourceTheBrowserShowsABlankPage)
{
    auto shown = prepare(L"");
    ASSERT_TRUE(shown->object);
    ASSERT_TRUE(load(*shown->object));
    ASSERT_TRUE(documents(*shown, 1));
    EXPECT_EQ(shown->events.completed, std::vector<std::wstring> { L"about:blank" });
}

TEST_F(BrowserObject, ASinkThatSetsTheCancelByteStopsTheNavigation)
{
    auto shown = prepare(L"page.html");
    ASSERT_TRUE(shown->object);
    ASSERT_TRUE(load(*shown->object));
    ASSERT_TRUE(documents(*shown, 1));

    shown->events.cancel_from = 2;
    long result = -1;
    on_render_thread([&] { result = shown->object->get_browser()->navigate(L"page.txt", 0, 0, 0); });
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(pump_until([&] { return shown->events.before.size() >= 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(shown->events.before.back(), resolved(L"page.txt"));
    EXPECT_FALSE(documents(*shown, 2, std::chrono::seconds(2)));
    EXPECT_EQ(shown->events.completed.size(), 1u);
    EXPECT_EQ(std::wstring(shown->object->get_browser()->location_url()), resolved(L"page.html"));
}

TEST_F(BrowserObject, BeforeTheFirstLoadThereIsNoBrowser)
{
    auto shown = prepare(L"page.html");
    ASSERT_TRUE(shown->object);
    rm::rmIBrowser& browser = *shown->object->get_browser();
    EXPECT_EQ(browser.navigate(L"page.html", 0, 0, 0), static_cast<long>(0xC1F40001));
    EXPECT_EQ(browser.exec_script(L"1", L"JavaScript"), static_cast<long>(0xC1F40001));
    EXPECT_EQ(std::wstring(browser.empty_text()), L"");
    EXPECT_EQ(std::wstring(browser.location_url()), L"");
    EXPECT_EQ(browser.busy(), 0);
    EXPECT_EQ(shown->object->get_element()->focus(), -1);
    EXPECT_EQ(shown->object->get_scriptable()->get(L"Busy", nullptr), -1);
    EXPECT_EQ(shown->object->get_visual()->get_facet(), nullptr);
    EXPECT_TRUE(shown->events.before.empty());
}

// --- edit control ----------------------------------------------------------

/// The edit field of a media: its style record, one-line flag and the keys it heard.
class TestEdit final : public plix::plixIEdit {
public:
    void reserved0() override { }
    void reserved1() override { }
    const plix::plixTextStyle* style(int) override { return has_style ? &record : nullptr; }
    void reserved3() override { }
    bool one_line() override { return follows_one_line; }
    void reserved5() override { }
    void key_pressed(int key) override { keys.push_back(key); }

    bool has_style = false;
    plix::plixTextStyle record {};
    bool follows_one_line = false;
    std::vector<int> keys;
};

/// The field's value; reading it may call back into the render object, as a
/// media notification would.
class TestValue final : public plix::plixIEditValue {
public:
    void reserved0() override { }
    void reserved1() override { }
    const wchar_t* text() override
    {
        ++reads;
        // Bounded, so that a missing guard shows as a count rather than a crash.
        if (reenter && reads < 4)
            reenter();
        return words.c_str();
    }
    std::wstring words;
    std::function<void()> reenter;
    int reads = 0;
};

class TestFocus final : public plix::plixIFocusSink {
public:
    void focus_gained() override { events.push_back("gained"); }
    void focus_lost() override { events.push_back("lost"); }
    std::vector<std::string> events;
};

class EditObject : public ControlObjects {
protected:
    struct Shown {
        TestSource source { L"field" };
        TestPlacement placement;
        TestEdit edit;
        TestValue value;
        TestFocus focus;
        TestText text;
        RecordingMediaObject media { rm::media_edit_control };
        rm::rmEditControl* object = nullptr;

        zel::EditControl& control() { return *object->control(); }
        HWND window() { return static_cast<HWND>(control().get_window()); }
    };

    /// An edit media of that size with its render object made by the manager
    /// and loaded; prepare sets the media up first. The fixture keeps it until
    /// the render objects are destroyed.
    Shown* show(long width, long height, const std::function<void(Shown&)>& prepare = {}, bool loads = true)
    {
        Shown* shown = m_shown.emplace_back(std::make_unique<Shown>()).get();
        shown->placement.width = width;
        shown->placement.height = height;
        shown->media.source_object = &shown->source;
        shown->media.placement_object = &shown->placement;
        shown->media.edit_object = &shown->edit;
        shown->media.focus_sink_object = &shown->focus;
        shown->media.text_object = &shown->text;
        shown->media.keyed_objects[1] = static_cast<plix::plixIEditValue*>(&shown->value);
        if (prepare)
            prepare(*shown);
        shown->object = make<rm::rmEditControl>(shown->media);
        EXPECT_NE(shown->object, nullptr);
        if (shown->object) {
            EXPECT_EQ(load(*shown->object), loads);
        }
        return shown;
    }

    std::vector<std::unique_ptr<Shown>> m_shown;
};

TEST_F(EditObject, TheStyleRecordGivesTheFieldsAlignmentFontAndColour)
{
    struct Row {
        const char* what;
        long alignment;
        long size_mode;
        short size_value;
        long weight_mode;
        long italic_mode;
        unsigned long style;
        LONG height;
        LONG weight;
        BYTE italic;
    };
    const Row rows[] = {
        { "left, 20 px", 1, 2, 20, 0, 0, 1, -20, 400, 0 },
        { "right, bold", 2, 2, 9, 2, 0, 2, -9, 700, 0 },
        { "centre, italic", 3, 2, 10, 0, 2, 4, -10, 400, 1 },
        { "justify stays left, weight 12 pt, upright", 4, 2, 12, 1, 1, 1, -12, 12, 0 },
        { "other alignment keeps the style", 7, 2, 11, 0, 0, 0x41, -11, 400, 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto shown = show(150, 30, [&](Shown& s) {
            s.edit.has_style = true;
            s.edit.record.alignment = row.alignment;
            s.edit.record.size_mode = row.size_mode;
            s.edit.record.size_value = row.size_value;
            s.edit.record.weight_mode = row.weight_mode;
            s.edit.record.italic_mode = row.italic_mode;
            s.edit.record.colour_set = 1;
            s.edit.record.red = 0x12;
            s.edit.record.green = 0x34;
            s.edit.record.blue = 0x56;
        });
        ASSERT_TRUE(shown->object && shown->object->control());
        EXPECT_EQ(shown->control().get_style(), row.style);
        auto font = reinterpret_cast<HFONT>(SendMessageW(shown->window(), WM_GETFONT, 0, 0));
        ASSERT_NE(font, nullptr);
        LOGFONTA description {};
        ASSERT_EQ(GetObjectA(font, sizeof description, &description), static_cast<int>(sizeof description));
        EXPECT_EQ(description.lfHeight, row.height);
        EXPECT_EQ(description.lfWeight, row.weight);
        EXPECT_EQ(description.lfItalic, row.italic);
    }
}

TEST_F(EditObject, AFieldWithoutHeightIsOneLineHighAndTellsTheMedia)
{
    auto shown = show(120, 0);
    ASSERT_TRUE(shown->object && shown->object->control());
    const long line = shown->control().get_line_height();
    EXPECT_GT(line, 0);
    EXPECT_EQ(shown->placement.reported, (std::vector<std::pair<long, long>> { { 120, line } }));

    // The media keeps the height it was told; a size change then sizes the field.
    on_render_thread([&] { shown->object->get_visual()->on_size_change(); });
    EXPECT_EQ(shown->control().get_size(), std::make_pair(120L, line));

    // A field that follows one line reports it whatever height the media gives.
    auto following = show(90, 50, [](Shown& s) { s.edit.follows_one_line = true; });
    ASSERT_TRUE(following->object && following->object->control());
    ASSERT_FALSE(following->placement.reported.empty());
    EXPECT_EQ(following->placement.reported.back(), std::make_pair(90L, line));

    // The line is one of the field's own font, whatever the capture's is.
    auto large = show(200, 0, [](Shown& s) {
        s.edit.has_style = true;
        s.edit.record.size_mode = 2;
        s.edit.record.size_value = 36;
    });
    ASSERT_TRUE(large->object && large->object->control());
    const long large_line = large->control().get_line_height();
    EXPECT_GE(large_line, 36);
    EXPECT_GT(large_line, line);
    ASSERT_FALSE(large->placement.reported.empty());
    EXPECT_EQ(large->placement.reported.back(), std::make_pair(200L, large_line));
}

TEST_F(EditObject, TheTextsBackgroundIsTheFieldsPaper)
{
    struct Row {
        const char* what;
        std::uint8_t colour[4];
        COLORREF paper;
    };
    const Row rows[] = {
        { "opaque", { 0xF0, 0xF0, 0xA0, 0xFF }, RGB(0xF0, 0xF0, 0xA0) },
        { "translucent: drawn opaque", { 0x20, 0x40, 0x60, 0x80 }, RGB(0x20, 0x40, 0x60) },
        { "alpha 0: none, the paper stays white", { 0x20, 0x40, 0x60, 0x00 }, RGB(0xFF, 0xFF, 0xFF) },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto shown = show(150, 30, [&](Shown& s) { std::copy_n(row.colour, 4, s.text.colour); });
        ASSERT_TRUE(shown->object && shown->object->control());
        auto* field = dynamic_cast<zel::EditControlWin32*>(&shown->control());
        ASSERT_NE(field, nullptr);
        EXPECT_TRUE(pump_until([&] { return GetPixel(field->capture_dc(), 140, 25) == row.paper; }))
            << std::hex << GetPixel(field->capture_dc(), 140, 25);
    }
}

TEST_F(EditObject, TheValueTextIsShownAndAReentrantUpdateIsIgnored)
{
    auto shown = show(150, 30, [](Shown& s) { s.value.words = L"first"; });
    ASSERT_TRUE(shown->object && shown->object->control());
    EXPECT_EQ(std::wstring(shown->object->get_edit()->text()), L"first");
    EXPECT_EQ(shown->value.reads, 1);

    shown->value.words = L"second \u0416";
    shown->value.reads = 0;
    rm::rmIEdit* edit = shown->object->get_edit();
    shown->value.reenter = [edit] { edit->update_text(); };
    on_render_thread([&] { edit->update_text(); });
    EXPECT_EQ(shown->value.reads, 1);
    EXPECT_EQ(std::wstring(edit->text()), L"second \u0416");

    // Once it is over, the next update reads the value again.
    on_render_thread([&] { edit->update_text(); });
    EXPECT_EQ(shown->value.reads, 2);
}

TEST_F(EditObject, KeysAndFocusChangesReachTheMedia)
{
    auto shown = show(150, 30);
    ASSERT_TRUE(shown->object && shown->object->control());
    HWND field = shown->window();
    ASSERT_NE(field, nullptr);

    SendMessageW(field, WM_KEYDOWN, 'A', 0);
    SendMessageW(field, WM_KEYDOWN, VK_LEFT, 0);
    EXPECT_EQ(shown->edit.keys, (std::vector<int> { 'A', VK_LEFT }));

    long answer = -2;
    on_render_thread([&] { answer = shown->object->get_element()->focus(); });
    EXPECT_EQ(answer, 0);
    ASSERT_TRUE(pump_until([&] { return !shown->focus.events.empty(); }));
    EXPECT_EQ(GetFocus(), field);
    SetFocus(main);
    EXPECT_EQ(shown->focus.events, (std::vector<std::string> { "gained", "lost" }));
}

TEST_F(EditObject, ASourceWithoutNameOrNoFieldLoadsNothing)
{
    Shown* nameless = show(150, 30, [](Shown& s) { s.source.text.clear(); }, false);
    rm::rmEditControl* object = nameless->object;
    ASSERT_NE(object, nullptr);
    EXPECT_FALSE(object->control());
    EXPECT_EQ(object->get_element()->focus(), -1);
    EXPECT_EQ(std::wstring(object->get_edit()->text()), L"");
}

/// Save As answered by the test chooser, which writes where the test says.
class EditSave : public EditObject {
protected:
    void SetUp() override
    {
        EditObject::SetUp();
        fs::create_directories(folder() / "documents");
        setenv("XDG_DOCUMENTS_DIR", (folder() / "documents").c_str(), 1);
        setenv("KAV_CHOOSER", KAV_RM_TEST_CHOOSER, 1);
        setenv("RM_TEST_CHOOSER_LOG", (folder() / "chooser.log").c_str(), 1);
        setenv("RM_TEST_CHOOSER_ANSWER", (folder() / "saved.bin").c_str(), 1);
    }
    void TearDown() override
    {
        for (const char* name : { "KAV_CHOOSER", "RM_TEST_CHOOSER_LOG", "RM_TEST_CHOOSER_ANSWER", "XDG_DOCUMENTS_DIR" })
            unsetenv(name);
        EditObject::TearDown();
    }
};

TEST_F(EditSave, TheTextIsSavedAsUtf16WithItsMark)
{
    auto shown = show(150, 30, [](Shown& s) { s.text.words = L"A\u0416"; });
    ASSERT_TRUE(shown->object);
    EXPECT_TRUE(shown->object->get_loadable()->save(nullptr));
    std::ifstream in(folder() / "saved.bin", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), std::string("\xFF\xFE" "A\0\x16\x04", 6));

    fs::remove(folder() / "saved.bin");
    shown->text.words = L"";
    EXPECT_FALSE(shown->object->get_loadable()->save(nullptr));
    EXPECT_FALSE(fs::exists(folder() / "saved.bin"));
}

}
