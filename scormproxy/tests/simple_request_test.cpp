/*
 * Runs Web::SimpleRequest against small servers on the loopback interface and checks both ends of
 * the exchange: what the server recorded, and what get() returned or threw. base() makes the
 * address from the port that a server reports, and failureOf() turns a thrown runtime_error into
 * its text, so failures compare as strings. The tests set a server's answer before they send and
 * read its recorded requests afterwards.
 */
#include "scormproxy/simple_request.h"
#include "scormproxy/tests/learner_record_server.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using scormtest::ClosedPort;
using scormtest::HangUpServer;
using scormtest::LearnerRecordServer;
using scormtest::Reply;

std::string base(int port)
{
    return "http://127.0.0.1:" + std::to_string(port);
}

// The message of the runtime error that body throws, or a failure.
template <class Body>
std::string failureOf(Body body)
{
    // Only runtime_error and types derived from it are caught; another exception leaves the helper
    // and fails the test by itself.
    try {
        body();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // ADD_FAILURE marks the test as failed but lets it go on, so the caller still gets a string to
    // compare.
    ADD_FAILURE() << "no error";
    return {};
}

TEST(SimpleRequest, SendsAPlainGetOfThePathAndQuery)
{
    LearnerRecordServer server;
    server.answerWith([](const auto&) { return Reply { 200, "answer" }; });
    Web::SimpleRequest request(base(server.port()) + "/lms/request.php?act=GetValue&param=cmi.exit");
    EXPECT_EQ(request.get(), "answer");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& sent = requests[0];
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/lms/request.php?act=GetValue&param=cmi.exit");
    // A header that was not sent becomes "(none)", which lets the checks below state absence
    // without touching the end iterator.
    auto header = [&](const char* name) {
        const auto found = sent.headers.find(name);
        return found == sent.headers.end() ? std::string("(none)") : found->second;
    };
    EXPECT_EQ(header("User-Agent"), "Lernwick Library/1.0");
    EXPECT_EQ(header("Pragma"), "no-cache");
    EXPECT_EQ(header("Cache-Control"), "no-cache");
    EXPECT_EQ(header("Accept"), "(none)");
    EXPECT_EQ(header("Authorization"), "(none)");
}

TEST(SimpleRequest, EscapesWhatCannotStandInARequestLineButNoEscapeTwice)
{
    struct Case {
        const char* object;
        const char* target;
    };
    // A percent sign is kept only before two hex digits: "50%&" becomes "50%25&", while "%41"
    // passes unchanged. Bytes above 0x7F are escaped one by one, dot segments stay as they are,
    // and an empty path becomes "/".
    const Case cases[] = {
        { "/p?v=50%&w=%41", "/p?v=50%25&w=%41" },
        { "/a b/c.php?x=1 2", "/a%20b/c.php?x=1%202" },
        { "/p?v=%2G%", "/p?v=%252G%25" },
        { "/p?v=\xc3\xbc", "/p?v=%C3%BC" },
        { "/a/../b", "/a/../b" },
        { "", "/" },
    };
    LearnerRecordServer server;
    server.answerWith([](const auto&) { return Reply { 200, "x" }; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        // One server takes all cases, so the requests of earlier ones are dropped to keep the
        // count at one.
        server.clearRequests();
        Web::SimpleRequest(base(server.port()) + c.object).get();
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].target, c.target);
    }
}

TEST(SimpleRequest, ReturnsTheRawBodyWhateverTheStatus)
{
    // The length is given because a plain char pointer would end at the NUL: 8 + 1 + 16 = 25
    // bytes.
    const std::string withNul("<result>\0<error>0</error>", 25);
    std::string large;
    for (int i = 0; i < 20000; ++i)
        large += static_cast<char>(i % 251);
    struct Case {
        const char* name;
        Reply reply;
        std::string body;
    };
    const Case cases[] = {
        { "not found", { 404, "<html>Not Found</html>" }, "<html>Not Found</html>" },
        { "server error", { 500, "boom" }, "boom" },
        { "NUL bytes", { 200, withNul }, withNul },
        { "chunked", { 200, large, 333 }, large },
        { "empty", { 200, "" }, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LearnerRecordServer server;
        // The answer refers to c, which outlives the server made in this iteration.
        server.answerWith([&](const auto&) { return c.reply; });
        EXPECT_EQ(Web::SimpleRequest(base(server.port()) + "/x").get(), c.body);
    }
}

TEST(SimpleRequest, ARequestAndItsCopiesReuseOneConnection)
{
    LearnerRecordServer server;
    server.answerWith([](const auto&) { return Reply { 200, "again" }; });
    Web::SimpleRequest request(base(server.port()) + "/x?n=1");
    EXPECT_EQ(request.get(), "again");
    Web::SimpleRequest copy = request;
    EXPECT_EQ(copy.get(), "again");
    EXPECT_EQ(request.get(), "again");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& sent : requests) {
        EXPECT_EQ(sent.target, "/x?n=1");
        // A second connection would show up here as a different client port.
        EXPECT_EQ(sent.remotePort, requests[0].remotePort);
    }
}

TEST(SimpleRequest, ReportsEachFailureWithItsStep)
{
    LearnerRecordServer dropping;
    dropping.answerWith([](const auto&) {
        // The body has 4000 bytes but is cut off after 1000, so sending succeeds and only reading
        // can fail.
        Reply reply { 200, std::string(4000, 'x') };
        reply.dropAfter = 1000;
        return reply;
    });
    ClosedPort closed;
    HangUpServer hangingUp;

    struct Case {
        std::string url;
        const char* message;
    };
    const Case cases[] = {
        { base(closed.port()) + "/x", "Send request failed" },
        { base(hangingUp.port()) + "/x", "Send request failed" },
        { base(dropping.port()) + "/x", "Error in WinHttpReadData" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(failureOf([&] { Web::SimpleRequest(c.url).get(); }), c.message);
    }
}

TEST(SimpleRequest, AUrlThatCannotBeSplitFailsWithTheSplitError)
{
    // Only the constructor runs, so the error comes before any traffic. Port 99999 is above the
    // limit of 65535.
    for (const char* url : { "not a url", "ftp://127.0.0.1/x", "http://127.0.0.1:99999/x", "http://" }) {
        SCOPED_TRACE(url);
        const std::string message = failureOf([&] { Web::SimpleRequest request(url); });
        // The error number is left open; the text only has to hold some digit.
        EXPECT_TRUE(message.rfind("Error ", 0) == 0) << message;
        EXPECT_NE(message.find(" in WinHttpCrackUrl."), std::string::npos) << message;
        EXPECT_NE(message.find_first_of("0123456789"), std::string::npos) << message;
    }
}

}
