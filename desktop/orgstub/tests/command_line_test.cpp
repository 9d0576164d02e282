#include "desktop/orgstub/command_line.h"

#include <gtest/gtest.h>

namespace {

using namespace kav::desktop;

TEST(CommandLine, SwitchIsTakenOnlyAtTheStart)
{
    struct Case {
        const char* text;
        char letter;
        bool taken;
        const char* rest;
    };
    const Case cases[] = {
        { "-s \"/a b/x.kav\"", 's', true, "\"/a b/x.kav\"" },
        { "/s x.kav", 's', true, "x.kav" },
        { "-n -s x.kav", 's', false, "-n -s x.kav" },
        { "-n -s x.kav", 'n', true, "-s x.kav" },
        { "/s a-s", 's', true, "a-s" },
        { "-s", 's', true, "" },
        { "-s\tx.kav", 's', true, "x.kav" },
        { "x.kav", 's', false, "x.kav" },
        // Paths that begin with a switch's characters are no switch.
        { "/srv/x.kav", 's', false, "/srv/x.kav" },
        { "/snap/x.kav", 's', false, "/snap/x.kav" },
        { "/nfs/x.kav", 'n', false, "/nfs/x.kav" },
        { "/usr/share/x.kav", 'u', false, "/usr/share/x.kav" },
        { "-sx.kav", 's', false, "-sx.kav" },
        { "\"/srv/a b.kav\"", 's', false, "\"/srv/a b.kav\"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        EXPECT_EQ(TakeSwitch(text, c.letter), c.taken);
        EXPECT_EQ(text, c.rest);
    }
}

TEST(CommandLine, TrimRemovesBlanksAndOneQuoteEachSide)
{
    std::string text = "  \"\"/a b/x.kav\"\"  ";
    TrimArgument(text);
    EXPECT_EQ(text, "\"/a b/x.kav\"");
    text = "   ";
    TrimArgument(text);
    EXPECT_EQ(text, "");
}

TEST(CommandLine, VerbsStartAnArgumentAndIgnoreCase)
{
    struct Case {
        const char* text;
        Verb::Kind kind;
        const char* rest;
    };
    const Case cases[] = {
        { "/Play /home/u/x.kav", Verb::Play, "/home/u/x.kav" },
        { "-push   /home/u/x.kav", Verb::Push, "/home/u/x.kav" },
        { "-PUSH x.kav", Verb::Push, "x.kav" },
        { "-what /Register", Verb::Register, "" },
        { "/Unregister", Verb::Unregister, "" },
        { "-pop", Verb::Pop, "" },
        // Slashes inside a path start no verb.
        { "/home/u/x.kav", Verb::None, "" },
        { "a/Play", Verb::None, "" },
        { "-Playing x", Verb::None, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Verb verb = FindVerb(c.text);
        EXPECT_EQ(verb.kind, c.kind);
        EXPECT_EQ(verb.rest, c.rest);
    }
}

TEST(CommandLine, ArgumentsJoinAndQuote)
{
    EXPECT_EQ(JoinArguments({ "-s", "/a b/x.kav" }), "-s \"/a b/x.kav\"");
    EXPECT_EQ(DialogModulePath("  \"/a b/x.kav\""), "/a b/x.kav");
    EXPECT_EQ(QuoteArgument("-open=a \"b\" c\\"), "\"-open=a \\\"b\\\" c\\\\\"");
}

}
