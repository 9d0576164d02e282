#include "platform/webbrowser/urls.h"

#include <gtest/gtest.h>

namespace {

using webbrowser::external_call_allowed;
using webbrowser::from_engine_url;
using webbrowser::origin_of;
using webbrowser::to_engine_url;

// "cat:entry" as the engine's host: each UTF-8 byte as two letters 'a' + half a byte.
constexpr const wchar_t* cat_entry = L"gdgbhedkgfgohehchj";

TEST(BrowserUrls, ModuleUrlsGoToTheEngineWithTheirModuleAsTheHost)
{
    struct Case {
        const wchar_t* host;
        std::wstring engine;
    };
    const Case cases[] = {
        { L"kav-module://cat:entry/page.html", std::wstring(L"kav-module://") + cat_entry + L"/page.html" },
        { L"KAV-Module://cat:entry/a/b.html", std::wstring(L"kav-module://") + cat_entry + L"/a/b.html" },
        { L"kav-module:///cat:entry/page.html", std::wstring(L"kav-module://") + cat_entry + L"/page.html" },
        { L"kav-module://cat:entry", std::wstring(L"kav-module://") + cat_entry },
        // Letter case, '|' and non-ASCII letters of the identifier are kept.
        { L"kav-module://file:|Tmp|Ю.kav/x", L"kav-module://gggjgmgfdkhmfegnhahmnakocoglgbhg/x" },
        { L"/home/user/page.html", L"file:///home/user/page.html" },
        { L"http://example.test:8080/x", L"http://example.test:8080/x" },
        { L"about:blank", L"about:blank" },
        { L"relative/page.html", L"relative/page.html" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.host)));
        EXPECT_EQ(to_engine_url(c.host), c.engine);
    }
    // A long identifier goes in labels of at most 62 letters, as hosts take them.
    const std::wstring long_module = L"file:|" + std::wstring(100, L'x') + L".kav";
    const std::wstring engine = to_engine_url(L"kav-module://" + long_module + L"/p.html");
    const std::wstring host = engine.substr(13, engine.find(L'/', 13) - 13);
    EXPECT_EQ(host.size(), (long_module.size() * 2) + (long_module.size() * 2 - 1) / 62);
    for (std::size_t at = 62; at < host.size(); at += 63)
        EXPECT_EQ(host[at], L'.') << at;
    EXPECT_EQ(from_engine_url(engine), L"kav-module://" + long_module + L"/p.html");
}

TEST(BrowserUrls, MappingBackDecodesWhatTheEngineEscapesInAPath)
{
    const std::wstring engine = std::wstring(L"kav-module://") + cat_entry;
    struct Case {
        std::wstring engine;
        const wchar_t* host;
    };
    const Case cases[] = {
        { engine + L"/page.html", L"kav-module://cat:entry/page.html" },
        // "Урок 1.html" as the engine escapes it.
        { engine + L"/%D0%A3%D1%80%D0%BE%D0%BA%201.html", L"kav-module://cat:entry/Урок 1.html" },
        { engine + L"/a%7Cb%22c%3Cd%3E%60%7B%7D.html", L"kav-module://cat:entry/a|b\"c<d>`{}.html" },
        { engine + L"/a%2Fb%25c%3F%23%5C.html", L"kav-module://cat:entry/a%2Fb%25c%3F%23%5C.html" },
        // A query and a fragment keep their escapes.
        { engine + L"/p.html?a=%26b%20c#x%20y", L"kav-module://cat:entry/p.html?a=%26b%20c#x%20y" },
        // Escapes that are no well-formed UTF-8 stay.
        { engine + L"/%D0x%C0%80%FF%E2%82", L"kav-module://cat:entry/%D0x%C0%80%FF%E2%82" },
        { engine + L"/%F0%9F%98%80%2", L"kav-module://cat:entry/\U0001F600%2" },
        { L"http://example.test/a%20b", L"http://example.test/a%20b" },
        // Hosts that spell no module as to_engine_url writes one stay as they are.
        { L"kav-module://cat/x", L"kav-module://cat/x" },
        { L"kav-module:///cat:entry/x", L"kav-module:///cat:entry/x" },
        { L"kav-module://gdgbhedkgfgohehch/x", L"kav-module://gdgbhedkgfgohehch/x" },
        { L"kav-module://pppp/x", L"kav-module://pppp/x" }, // bytes that are no UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.engine));
        EXPECT_EQ(from_engine_url(c.engine), c.host);
    }
    for (const std::wstring module :
        { L"kav-module://cat:entry/Урок 1.html", L"kav-module://file:|tmp|a b|page-web.kav/web/index.html" })
        EXPECT_EQ(from_engine_url(to_engine_url(module)), module);
}

TEST(BrowserUrls, EachModuleHasAnOriginOfItsOwn)
{
    using webbrowser::module_of_engine_url;
    using webbrowser::module_of_url;
    EXPECT_EQ(module_of_url(L"kav-module://cat:entry/a/page.html"), L"cat:entry");
    EXPECT_EQ(module_of_url(L"kav-module:///cat:entry/page.html"), L"cat:entry");
    EXPECT_EQ(module_of_url(L"KAV-MODULE://file:|tmp|x.kav"), L"file:|tmp|x.kav");
    EXPECT_EQ(module_of_url(L"kav-module://"), L"");
    EXPECT_EQ(module_of_url(L"http://cat:entry/x"), L"");
    EXPECT_EQ(module_of_engine_url(to_engine_url(L"kav-module://file:|tmp|x.kav/p.html")), L"file:|tmp|x.kav");
    EXPECT_EQ(module_of_engine_url(L"kav-module://cat/x"), L"");

    const std::wstring first = origin_of(L"kav-module://cat:entry/page.html");
    EXPECT_EQ(first, std::wstring(L"kav-module://") + cat_entry);
    EXPECT_EQ(origin_of(L"kav-module://cat:entry/other/frame.html"), first);
    EXPECT_EQ(origin_of(from_engine_url(first)), first);
    for (const wchar_t* other : { L"kav-module://cat:other/page.html", L"kav-module://Cat:entry/page.html",
             L"kav-module://cat:entry2/page.html", L"kav-module://file:|cat:entry/page.html" }) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(other)));
        EXPECT_NE(origin_of(other), first);
    }
}

TEST(BrowserUrls, Origins)
{
    EXPECT_EQ(origin_of(L"HTTP://Example.TEST/a/b?c"), L"http://example.test:80");
    EXPECT_EQ(origin_of(L"https://user@example.test:8443#x"), L"https://example.test:8443");
    EXPECT_EQ(origin_of(L"http://[::1]:9000/"), L"http://[::1]:9000");
    EXPECT_EQ(origin_of(L"kav-module://"), L"");
    EXPECT_EQ(origin_of(L"file:///tmp/page.html"), L"file://");
    EXPECT_EQ(origin_of(L"about:blank"), L"about:blank");
    EXPECT_EQ(origin_of(L"/tmp/page.html"), L"");
}

TEST(BrowserUrls, OnlyPagesTheHostHandedOverCallTheHost)
{
    const std::set<std::wstring> handed { origin_of(L"http://127.0.0.1:4001/start.html"), origin_of(L"about:blank") };
    struct Case {
        const wchar_t* frame;
        const wchar_t* top;
        bool allowed;
    };
    const Case cases[] = {
        { L"kav-module://cat:entry/page.html", L"kav-module://cat:entry/page.html", true },
        { L"kav-module://cat:entry/frame.html", L"kav-module://cat:entry/page.html", true },
        { L"kav-module://cat:entry", L"kav-module://cat:entry/page.html", true },
        // A frame of another module.
        { L"kav-module://cat:other/frame.html", L"kav-module://cat:entry/page.html", false },
        { L"http://127.0.0.1:4001/start.html", L"http://127.0.0.1:4001/start.html", true },
        { L"http://127.0.0.1:4001/linked.html", L"http://127.0.0.1:4001/linked.html", true },
        { L"about:blank", L"about:blank", true },
        // Another server reached by a link, a redirect or as a frame.
        { L"http://127.0.0.1:4002/other.html", L"http://127.0.0.1:4002/other.html", false },
        { L"http://127.0.0.1:4002/frame.html", L"kav-module://cat:entry/page.html", false },
        { L"http://127.0.0.1:4002/frame.html", L"http://127.0.0.1:4001/start.html", false },
        { L"kav-module://cat:entry/frame.html", L"http://127.0.0.1:4001/start.html", false },
        { L"", L"", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.frame) + L" in " + c.top));
        EXPECT_EQ(external_call_allowed(c.frame, c.top, handed), c.allowed);
    }
}

}
