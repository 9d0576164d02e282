/*
 * Checks how kav::url splits text into parts, writes it back and combines a base with a reference.
 * Parsed feeds raw text straight to parse, so the first table shows the splitting rules without
 * the changes that combining makes. The second table tests combine on its own, and the last test
 * follows its result through the constructors and navigate into the parsed parts. Comparisons use
 * wide strings; UTF-8 conversion serves only the failure messages.
 */
#include "src/rtl/unicode.h"
#include "src/rtl/url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Reaches the parse itself, which the constructors feed with combined text.
struct Parsed : kav::url {
    // Two null arguments combine to empty text, so the base starts out empty and parse then
    // receives the input untouched, backslashes included.
    explicit Parsed(const wchar_t* text)
        : kav::url(nullptr, nullptr)
    {
        parse(text);
    }
    using kav::url::parse;
};

std::string narrow(const std::wstring& text)
{
    return kav::to_utf8(text);
}

TEST(Url, ParsesAndWritesBack)
{
    struct Case {
        const wchar_t* input;
        const wchar_t* scheme;
        const wchar_t* authority;
        const wchar_t* path;
        const wchar_t* params;
        const wchar_t* text; // null: the input itself
    };
    const Case cases[] = {
        { L"kav-module://catalog:entry/path/x.xml?a=1", L"kav-module", L"catalog:entry", L"/path/x.xml", L"a=1",
          nullptr },
        { L"kav-module://catalog:entry", L"kav-module", L"", L"catalog:entry", L"", nullptr },
        { L"ui:ui.xml", L"ui", L"", L"ui.xml", L"", L"ui://ui.xml" },
        { L"C:\\dir\\x.xml", L"C", L"", L"\\dir\\x.xml", L"", L"C://\\dir\\x.xml" },
        { L"C:/dir/x.xml", L"C", L"", L"/dir/x.xml", L"", nullptr },
        { L"file:C:/dir/x.xml", L"file:C", L"", L"/dir/x.xml", L"", nullptr },
        { L"/imsmanifest.xml", L"", L"", L"/imsmanifest.xml", L"", nullptr },
        { L"http://host\\dir\\a.html", L"http", L"host", L"\\dir\\a.html", L"", nullptr },
        { L"dir/page.html?x=1?y", L"", L"", L"dir/page.html", L"x=1?y", nullptr },
        { L"kav-module://file:|home|u|m|/a.xml", L"kav-module", L"file:|home|u|m|", L"/a.xml", L"", nullptr },
        { L"//host/x", L"", L"", L"//host/x", L"", nullptr },
        { L"", L"", L"", L"", L"", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.input));
        Parsed u(c.input);
        EXPECT_EQ(u.scheme(), c.scheme);
        EXPECT_EQ(u.authority(), c.authority);
        EXPECT_EQ(u.path(), c.path);
        EXPECT_EQ(u.params(), c.params);
        EXPECT_EQ(u.fragment(), L"");
        EXPECT_EQ(u.host(), L"");
        EXPECT_EQ(u.port(), 0);
        EXPECT_EQ(u.to_string(), c.text ? c.text : c.input);
    }
}

TEST(Url, ParsingAgainForgetsTheOldQuery)
{
    Parsed u(L"kav-module://c:e/dir/a.xml?page=2");
    EXPECT_EQ(u.params(), L"page=2");
    // The second text has no query, so parse has to reset the old one; otherwise "page=2" would be
    // written back with b.xml.
    u.parse(L"kav-module://c:e/dir/b.xml");
    EXPECT_EQ(u.params(), L"");
    EXPECT_EQ(u.to_string(), L"kav-module://c:e/dir/b.xml");

    kav::url navigated(L"kav-module://c:e/dir/a.xml?page=2", nullptr);
    // The reference is resolved against the current URL: b.xml replaces a.xml in /dir/, and the
    // old query goes with it.
    navigated.navigate(L"b.xml");
    EXPECT_EQ(navigated.to_string(), L"kav-module://c:e/dir/b.xml");
    navigated.navigate(L"c.xml?x=1");
    EXPECT_EQ(navigated.params(), L"x=1");
    navigated.clear();
    EXPECT_EQ(navigated.to_string(), L"");
}

TEST(Url, Combines)
{
    struct Case {
        const wchar_t* base;
        const wchar_t* relative;
        const wchar_t* result;
    };
    // Under the string rules the last segment of the base is cut and the reference appended, so
    // the base keeps its own backslashes. Under resolution, backslashes become slashes and surplus
    // ".." segments are dropped: from /a/b/c.xml, "../../../../x.xml" climbs past /b and /a and
    // stops at the root, giving /x.xml. A reference such as "c:d" has a scheme and replaces the
    // base, whereas "1 c:d" cannot be a scheme and is taken as a relative path.
    const Case cases[] = {
        // File bases without "file:///" and root-relative references: string rules.
        { L"file://C:\\dir\\page.html", L"/img.png", L"file://C:\\dir/img.png" },
        { L"file://server/share/a.html", L"/b.html", L"file://server/b.html" },
        { L"file://C:\\dir\\", L"/img.png", L"file://C:\\dir/img.png" },
        { L"file://page.html", L"/img.png", L"file://page.html/img.png" },
        { L"see file://C:\\x.html", L"\\y.html", L"file://C:/y.html" },
        // An empty reference: the base with slashes.
        { L"C:\\dir\\x.xml", nullptr, L"C:/dir/x.xml" },
        { L"C:\\dir\\x.xml", L"", L"C:/dir/x.xml" },
        { nullptr, nullptr, L"" },
        { nullptr, L"a\\b.xml", L"a/b.xml" },
        // Everything else: resolution, with dot segments removed and nothing encoded.
        { L"kav-module://catalog:entry/path/x.xml", L"y.xml", L"kav-module://catalog:entry/path/y.xml" },
        { L"kav-module://catalog:entry/path/x.xml", L"../img/a b.png",
          L"kav-module://catalog:entry/img/a b.png" },
        { L"kav-module://catalog:entry/path/x.xml", L"/root.xml", L"kav-module://catalog:entry/root.xml" },
        { L"kav-module://catalog:entry/path/x.xml", L"sub\\z.xml?q=%20", L"kav-module://catalog:entry/path/sub/z.xml?q=%20" },
        { L"kav-module://catalog:entry", L"ui.xml", L"kav-module://catalog:entry/ui.xml" },
        { L"kav-module://catalog:entry/", L"./a/./b/../c.xml", L"kav-module://catalog:entry/a/c.xml" },
        { L"kav-module://catalog:entry/a/b/c.xml", L"../../../../x.xml", L"kav-module://catalog:entry/x.xml" },
        { L"kav-module://catalog:entry/a.xml?x=1", L"#part", L"kav-module://catalog:entry/a.xml?x=1#part" },
        { L"kav-module://catalog:entry/a.xml", L"?y=2", L"kav-module://catalog:entry/a.xml?y=2" },
        { L"kav-module://catalog:entry/a.xml", L"//other:e/b.xml", L"kav-module://other:e/b.xml" },
        { L"kav-module://catalog:entry/a.xml", L"http://host/x.html", L"http://host/x.html" },
        { L"kav-module://catalog:entry/a.xml", L"ui:ui.xml", L"ui:ui.xml" },
        { L"/imsmanifest.xml", L"meta/lom.xml", L"/meta/lom.xml" },
        { L"dir/imsmanifest.xml", L"lom.xml", L"dir/lom.xml" },
        { L"file:///home/u/page.html", L"/b.html", L"file:///b.html" },
        { L"file:///home/u/page.html", L"img/Ёлка.png", L"file:///home/u/img/Ёлка.png" },
        { L"C:\\dir\\page.html", L"img.png", L"C:/dir/img.png" },
        { L"http://host/a/b", L"c:d", L"c:d" },
        { L"http://host/a/b", L"1 c:d", L"http://host/a/1 c:d" },
    };
    for (const Case& c : cases) {
        // Null is a valid input for combine but cannot become a std::wstring, so the message
        // substitutes a marker.
        SCOPED_TRACE(narrow(c.base ? c.base : L"(null)") + " + " + narrow(c.relative ? c.relative : L"(null)"));
        EXPECT_EQ(kav::url::combine(c.base, c.relative), c.result);
    }
}

TEST(Url, ConstructorsParseTheCombination)
{
    // The reference climbs from /path/ to the root, and its query is split off only after
    // combining, so the path is /y.xml and the params are a=1.
    kav::url page(L"kav-module://catalog:entry/path/x.xml", L"../y.xml?a=1");
    EXPECT_EQ(page.scheme(), L"kav-module");
    EXPECT_EQ(page.authority(), L"catalog:entry");
    EXPECT_EQ(page.path(), L"/y.xml");
    EXPECT_EQ(page.params(), L"a=1");

    // Resolving against another url object starts from its directory, here the root; the page's
    // own query a=1 is not carried over.
    kav::url image(page, L"img/z.png");
    EXPECT_EQ(image.to_string(), L"kav-module://catalog:entry/img/z.png");
    kav::url copy = image;
    // Navigating the copy must leave image as it was, which the last check on its path confirms.
    copy.navigate(L"/top.png");
    EXPECT_EQ(copy.to_string(), L"kav-module://catalog:entry/top.png");
    EXPECT_EQ(image.path(), L"/img/z.png");

    // With a null reference the base is still combined first, so its backslashes are slashes by
    // the time it is parsed. Parsed, which skips that step, keeps them in the path.
    kav::url command_line(L"C:\\modules\\m.kav", nullptr);
    EXPECT_EQ(command_line.scheme(), L"C");
    EXPECT_EQ(command_line.path(), L"/modules/m.kav");
}

}
