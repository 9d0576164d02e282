// Module pages served by the real resource manager (kav_res) from a package
// the test makes.

#include "platform/webbrowser/tests/browser_fixture.h"
#include "resmgr/tests/res_fixture.h"

namespace {

using namespace std::chrono_literals;

class BrowserModule : public res_test::ResTest {
protected:
    BrowserModule()
    {
        std::vector<res_test::ZipEntry> entries = package_entries(res_test::simple_lom("web", "mod"));
        entries.push_back({ "page.html",
            "<html><head><meta charset='utf-8'></head><body style='margin:0;background:#00ff00'>"
            "<img src='img/pic.svg' style='display:block'>"
            "<a id='go' href='\xD0\xA3\xD1\x80\xD0\xBE\xD0\xBA 1.html'>go</a></body></html>" });
        entries.push_back({ "img/pic.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40">)"
                                           R"(<rect width="40" height="40" fill="#0000ff"/></svg>)" });
        // Entry names are stored in code page 866.
        entries.push_back({ "\x93\xE0\xAE\xAA 1.html",
            "<html><head><title>lesson</title></head><body></body></html>" });
        EXPECT_EQ(import(make_package("web.kav", entries)), 0);
    }
};

TEST_F(BrowserModule, APageOfAPackageShowsWithItsImageAndLinksToAFileWithCyrillicLettersAndASpace)
{
    test::BrowserHost host;
    ASSERT_TRUE(host.ok());
    ASSERT_EQ(host.navigate(L"kav-module://web:mod/page.html"), S_OK);
    ASSERT_TRUE(host.wait_document(0));
    EXPECT_EQ(host.event_ids(),
        (std::vector<DISPID> { DISPID_BEFORENAVIGATE2, DISPID_NAVIGATECOMPLETE2, DISPID_DOCUMENTCOMPLETE }));
    EXPECT_TRUE(test::pump_until([&] {
        return host.pixels({ { 20, 20 }, { 200, 150 } }) == std::vector<unsigned> { 0x0000FF, 0x00FF00 };
    }));

    const size_t before = host.events().size();
    ASSERT_EQ(host.exec(L"document.getElementById('go').click()"), S_OK);
    ASSERT_TRUE(host.wait_document(before));
    const std::wstring lesson = L"kav-module://web:mod/\x0423\x0440\x043E\x043A 1.html";
    for (size_t i = before; i < host.events().size(); ++i)
        EXPECT_EQ(host.events()[i].url, lesson);
    BSTR name = nullptr;
    host.browser->get_LocationName(&name);
    EXPECT_EQ(test::text(name), L"lesson");
    SysFreeString(name);
}

}
