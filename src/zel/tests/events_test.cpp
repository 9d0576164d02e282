/*
 * Checks how a communication event splits its text into command and argument, and that the event
 * types carry fixed ids. One constructor takes a single text ended by two NULs and cuts it at the
 * first space or NUL. The other takes both texts ready-made. Copies must keep the id and the
 * payload.
 */
#include "src/zel/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CommunicationEvent, ParsesCommandTexts)
{
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::wstring text; // must carry its two closing NULs
        std::wstring command;
        std::wstring argument;
    };
    // The s suffix keeps the NULs inside the literals; a plain literal turned into a string would
    // stop at the first one.
    const std::vector<Case> cases {
        { "command, space, argument", L"OPEN_MODULE catalog:entry\0\0"s, L"OPEN_MODULE", L"catalog:entry" },
        { "command alone; nothing after the two NULs is read", L"OPEN_LOGON\0\0junk\0\0"s, L"OPEN_LOGON", L"" },
        { "a NUL separates too", L"OPEN_MODULE\0file:/a/b\0\0"s, L"OPEN_MODULE", L"file:/a/b" },
        { "single NULs belong to the argument", L"CMD a\0b c\0\0"s, L"CMD", L"a\0b c"s },
        { "a leading space gives an empty command", L" rest of it\0\0"s, L"", L"rest of it" },
        { "a second space starts the argument", L"CMD  two\0\0"s, L"CMD", L" two" },
        { "a space and then the end", L"CMD \0\0"s, L"CMD", L"" },
        { "empty text", L"\0\0"s, L"", L"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only a pointer is passed, so the length is lost and the two closing NULs alone mark the
        // end.
        zel::communication_event event(c.text.c_str());
        EXPECT_EQ(event.id, 225);
        EXPECT_EQ(event.command, c.command);
        EXPECT_EQ(event.argument, c.argument);
    }

    // A null text gives an event with both parts empty.
    zel::communication_event none(static_cast<const wchar_t*>(nullptr));
    EXPECT_TRUE(none.command.empty());
    EXPECT_TRUE(none.argument.empty());
}

TEST(CommunicationEvent, TwoTextsAreTakenAsTheyAre)
{
    // The space in "a b" stays, since nothing is split here.
    zel::communication_event both(L"OPEN_MODULE", L"a b");
    EXPECT_EQ(both.command, L"OPEN_MODULE");
    EXPECT_EQ(both.argument, L"a b");
    zel::communication_event no_argument(L"OPEN_LOGON", nullptr);
    EXPECT_TRUE(no_argument.argument.empty());
    zel::communication_event empty(L"", L"");
    EXPECT_TRUE(empty.command.empty());
    EXPECT_EQ(empty.id, 225);

    zel::communication_event copy = both;
    EXPECT_EQ(copy.argument, L"a b");
    EXPECT_EQ(copy.id, 225);
}

TEST(Events, IdsAndCodes)
{
    EXPECT_EQ(zel::mouse_event().id, 222);
    EXPECT_EQ(zel::key_event().id, 223);
    zel::notification_event restored(zel::notify_device_restored);
    EXPECT_EQ(restored.id, 224);
    EXPECT_EQ(restored.param, 1);
    // The copy must take the values array along with the key.
    zel::key_event key;
    key.key = 13;
    key.values[2] = 9;
    zel::key_event copy = key;
    EXPECT_EQ(copy.key, 13);
    EXPECT_EQ(copy.values[2], 9);
}

}
