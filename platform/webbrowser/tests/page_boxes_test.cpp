// A page's alert and confirm are the program's own message boxes: on an X
// server they show (through the chooser's box) and wait for the user's answer;
// without a display their texts go to standard error and the debugger
// output, and a confirm is answered as its box's Cancel.

#include "platform/webbrowser/tests/browser_fixture.h"
#include "src/tests/desktop_window.h"
#include "src/tests/test_folder.h"

#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

namespace {

/// Shows an alert, then asks twice, each box under a title of its own, and writes the answers into its title.
const char* const kBoxes = R"(<html><head><title>Boxes</title></head><body><script>
var step = function (title, next) { document.title = title; setTimeout(next, 50); };
addEventListener('load', function () {
    step('A page says', function () {
        alert('The lesson is saved.');
        step('First question', function () {
            var first = confirm('Go on to the quiz?');
            step('Second question', function () {
                var second = confirm('Leave the lesson?');
                document.title = 'answered ' + first + ' ' + second;
            });
        });
    });
});
</script></body></html>)";

TEST(BrowserPageBoxes, WithoutADisplayTheTextsAreWrittenAndAConfirmIsCancelled)
{
    if (kav::testing::on_x_server())
        GTEST_SKIP() << "runs without a display";
    const std::filesystem::path trace = kav::testing::test_folder() / "boxes.trace";
    ::setenv("KAV_TRACE", trace.c_str(), 1);
    test::ModuleFiles files;
    files.add(L"kav-module://cat:entry/boxes.html", kBoxes);
    test::BrowserHost host;
    ASSERT_TRUE(host.ok());
    ASSERT_EQ(host.navigate(L"kav-module://cat:entry/boxes.html"), S_OK);
    EXPECT_TRUE(test::pump_until([&] { return test::title(host).starts_with(L"answered"); }));
    ::unsetenv("KAV_TRACE");
    EXPECT_EQ(test::title(host), L"answered false false");
    std::ifstream in(trace);
    const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(lines.find("A page says: The lesson is saved.\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("First question: Go on to the quiz?\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Second question: Leave the lesson?\n"), std::string::npos) << lines;
}

TEST(BrowserPageBoxes, OnAnXServerEachBoxShowsAndTakesTheUsersAnswer)
{
    if (!kav::testing::on_x_server())
        GTEST_SKIP() << "runs on an X server (browser_tests_x11_boxes)";
    test::ModuleFiles files;
    files.add(L"kav-module://cat:entry/boxes.html", kBoxes);
    test::BrowserHost host;
    ASSERT_TRUE(host.ok());
    // The user answers from the desktop while the page waits on its box: OK to the alert and the first question,
    // Escape to the second.
    auto user = std::async(std::launch::async, [] {
        return kav::testing::press_key_in_window_titled("A page says", "Return", 60)
               && kav::testing::press_key_in_window_titled("First question", "Return", 60)
               && kav::testing::press_key_in_window_titled("Second question", "Escape", 60);
    });
    ASSERT_EQ(host.navigate(L"kav-module://cat:entry/boxes.html"), S_OK);
    EXPECT_TRUE(test::pump_until([&] { return test::title(host).starts_with(L"answered"); }, std::chrono::seconds(120)));
    EXPECT_TRUE(user.get()) << "a box did not show, or did not close";
    EXPECT_EQ(test::title(host), L"answered true false");
}

}
