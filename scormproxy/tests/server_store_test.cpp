/*
 * Tests the store that keeps learner records on a web server, by calling the scorm_ functions and
 * comparing their results and last error with the requests that a LearnerRecordServer inside the
 * test recorded. A call passes through the shared backend to the connected store, which turns it
 * into GET requests and reads the answer's error and value. The usual order is connect, log in,
 * initialize, then get or set values, and terminate. Tests replace the server's answers through
 * answerWith to provoke failures, and clear the recorded requests before the step they check.
 */
#include "scormproxy/backend.h"
#include "scormproxy/scormproxy.h"
#include "scormproxy/text.h"
#include "scormproxy/tests/learner_record_server.h"
#include "scormproxy/tests/scorm_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using scormtest::ClosedPort;
using scormtest::HangUpServer;
using scormtest::LearnerRecordServer;
using scormtest::Parameters;
using scormtest::RecordedRequest;
using scormtest::Reply;
using scormtest::resultText;
using scormtest::WideErrorCapture;

class ServerStore : public ::testing::Test {
protected:
    // Each test starts connected but not logged in. The user must exist on the server before the
    // first log-in.
    ServerStore()
    {
        server.addUser("anna", "secret", 42);
        EXPECT_TRUE(scorm_serverConnect(L"127.0.0.1", server.port(), L"/lms/"));
    }
    // The backend is shared by the whole process, so the store is removed here. This body runs
    // before the members are destroyed, so the server is still up at that point.
    ~ServerStore() override { Scorm::backend().setImplementation(nullptr); }

    // Logs in first because the start request carries the login and password. Clearing at the end
    // leaves only the test's own requests for sent() to return.
    void startSession()
    {
        ASSERT_EQ(scorm_userLogin(L"anna", L"secret"), 42);
        ASSERT_TRUE(scorm_initialize(L"course-7"));
        server.clearRequests();
    }

    /// The parameters of every request since the last clear, checking that
    /// each is a GET of the store's path.
    std::vector<Parameters> sent()
    {
        std::vector<Parameters> out;
        for (const RecordedRequest& request : server.requests()) {
            EXPECT_EQ(request.method, "GET");
            EXPECT_EQ(request.path, "/lms/request.php");
            out.push_back(request.parameters);
        }
        return out;
    }

    // Login and password are repeated in every request of a session. 100 is the id the server is
    // expected to give the first record started.
    static Parameters getValue(const char* element, const char* recordId = "100")
    {
        return { { "act", "GetValue" }, { "login", "anna" }, { "pass", "secret" }, { "recordId", recordId },
                 { "param", element } };
    }
    // Takes the value as it should be sent, which can differ from what the test passed to
    // scorm_setValue.
    static Parameters setValue(const char* element, const char* value)
    {
        return { { "act", "SetValue" }, { "login", "anna" }, { "pass", "secret" }, { "recordId", "100" },
                 { "param", element }, { "value", value } };
    }

    LearnerRecordServer server;
    WideErrorCapture errors;
};

TEST_F(ServerStore, ConnectingSendsNothingAndTheLogInUrlIsBuiltFromItsParts)
{
    EXPECT_TRUE(server.requests().empty());
    for (const wchar_t* path : { L"/", L"/lms/" }) {
        SCOPED_TRACE(Scorm::utf8FromWide(path));
        ASSERT_TRUE(scorm_serverConnect(L"127.0.0.1", server.port(), path));
        server.clearRequests();
        EXPECT_EQ(scorm_userLogin(L"anna", L"secret"), 42);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        // For the path "/" the second character is the terminating zero, which selects the short
        // prefix.
        const std::string prefix = path[1] ? "/lms/" : "/";
        EXPECT_EQ(requests[0].target, prefix + "request.php?act=userLogin&login=anna&pass=secret");
    }
}

TEST_F(ServerStore, EveryParameterIsPercentEncodedOnce)
{
    server.addUser("a&b=c", "p%20 q+\xc3\xbc#", 7);
    EXPECT_EQ(scorm_userLogin(L"a&b=c", L"p%20 q+\u00fc#"), 7);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target,
              "/lms/request.php?act=userLogin&login=a%26b%3Dc&pass=p%2520%20q%2B%C3%BC%23");

    server.clearRequests();
    // The module name contains what looks like a second act parameter. Decoded by the server, it
    // must come back whole as one value and leave act at Initialize.
    ASSERT_TRUE(scorm_initialize(L"course&act=Terminate|Titel \u00e4"));
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].parameters, (Parameters { { "act", "Initialize" },
                                                    { "login", "a&b=c" },
                                                    { "pass", "p%20 q+\xc3\xbc#" },
                                                    { "value", "course&act=Terminate|Titel \xc3\xa4" } }));
}

TEST_F(ServerStore, ASessionLoadsThreeValuesAndSendsEachChangeAtOnce)
{
    // The values are stored before the start so that loading finds them. "bogus" is not a known
    // status and reads back as "unknown"; cmi.total_time is not among the three values loaded at
    // the start.
    server.storeValue(100, "cmi.completion_status", "completed");
    server.storeValue(100, "cmi.progress_measure", "0.5");
    server.storeValue(100, "cmi.success_status", "bogus");
    server.storeValue(100, "cmi.total_time", "PT2H");
    ASSERT_EQ(scorm_userLogin(L"anna", L"secret"), 42);
    server.clearRequests();

    ASSERT_TRUE(scorm_initialize(L"course-7"));
    const Parameters start { { "act", "Initialize" }, { "login", "anna" }, { "pass", "secret" },
                             { "value", "course-7" } };
    EXPECT_EQ(sent(), (std::vector<Parameters> { start, getValue("cmi.completion_status"),
                                                 getValue("cmi.progress_measure"), getValue("cmi.success_status") }));
    EXPECT_STREQ(scorm_getValue(L"cmi.completion_status"), L"completed");
    EXPECT_STREQ(scorm_getValue(L"cmi.progress_measure"), L"0.5");
    EXPECT_STREQ(scorm_getValue(L"cmi.success_status"), L"unknown");
    EXPECT_STREQ(scorm_getValue(L"cmi.learner_id"), L"42");

    struct Case {
        const wchar_t* element;
        const wchar_t* value;
        const char* sentValue;
    };
    // Accepted values are tidied but not recalculated: "007.50" keeps its zeros, the text after
    // "suspend" is cut off and the leading space is dropped. The same tidied text must appear in
    // the request and in the server's record.
    const Case cases[] = {
        { L"cmi.score.raw", L"007.50", "007.50" },
        { L"cmi.exit", L"suspend now", "suspend" },
        { L"cmi.completion_status", L" completed", "completed" },
        { L"cmi.session_time", L"PT1H30M", "PT1H30M" },
    };
    for (const Case& c : cases) {
        const std::string element = Scorm::utf8FromWide(c.element);
        SCOPED_TRACE(element);
        server.clearRequests();
        EXPECT_TRUE(scorm_setValue(c.element, c.value));
        EXPECT_EQ(sent(), std::vector<Parameters> { setValue(element.c_str(), c.sentValue) });
        EXPECT_EQ(server.storedValue(100, element), c.sentValue);
    }

    server.clearRequests();
    // A negative raw score is refused locally, before any request is made.
    EXPECT_FALSE(scorm_setValue(L"cmi.score.raw", L"-3"));
    EXPECT_TRUE(server.requests().empty());

    // This element was not loaded at the start, so reading it asks the server at that moment.
    EXPECT_STREQ(scorm_getValue(L"cmi.total_time"), L"PT2H");
    EXPECT_EQ(sent(), std::vector<Parameters> { getValue("cmi.total_time") });
}

TEST_F(ServerStore, ANewRecordStartsWithTheInitialValues)
{
    ASSERT_EQ(scorm_userLogin(L"anna", L"secret"), 42);
    server.clearRequests();
    ASSERT_TRUE(scorm_initialize(L"course-7"));
    // One request starts the record and three load its values. Values the server does not have yet
    // are no error.
    EXPECT_EQ(server.requests().size(), 4u);
    EXPECT_EQ(scorm_getLastError(), 0);
    EXPECT_STREQ(scorm_getValue(L"cmi.completion_status"), L"unknown");
    EXPECT_STREQ(scorm_getValue(L"cmi.progress_measure"), L"");
    EXPECT_STREQ(scorm_getValue(L"cmi.success_status"), L"unknown");
}

TEST_F(ServerStore, EndingTheSessionSendsItsRecordOnce)
{
    startSession();
    scorm_terminate(L"suspend");
    EXPECT_EQ(sent(), (std::vector<Parameters> { { { "act", "Terminate" }, { "login", "anna" }, { "pass", "secret" },
                                                   { "param", "suspend" }, { "recordId", "100" } } }));
    server.clearRequests();
    // Calls the backend directly to check the result: with the session already ended, a second end
    // fails and sends nothing.
    EXPECT_FALSE(Scorm::backend().terminate(L""));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_STREQ(scorm_getValue(L"cmi.learner_id"), L"");
    EXPECT_STREQ(scorm_getLastErrorString(), L"Not initialized");
}

TEST_F(ServerStore, LoggingOutSendsNothingAndKeepsTheSession)
{
    startSession();
    EXPECT_TRUE(scorm_userLogout());
    EXPECT_TRUE(server.requests().empty());
    // Reading the learner id sends nothing either, as the single request counted further down
    // belongs to scorm_setValue.
    EXPECT_STREQ(scorm_getValue(L"cmi.learner_id"), L"0");

    // The server refuses requests without a login.
    EXPECT_FALSE(scorm_setValue(L"cmi.score.raw", L"1"));
    EXPECT_EQ(scorm_getLastError(), 1);
    EXPECT_STREQ(scorm_getLastErrorString(), L"Not logged in");
    // The session outlives the login: the request still names record 100, but with empty
    // credentials, and the server's refusal becomes the last error.
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], (Parameters { { "act", "SetValue" }, { "login", "" }, { "pass", "" }, { "recordId", "100" },
                                         { "param", "cmi.score.raw" }, { "value", "1" } }));

    // Replacing the store drops the session without a request.
    server.clearRequests();
    Scorm::backend().setImplementation(nullptr);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ServerStore, AnswersGiveTheirResults)
{
    struct Case {
        const char* name;
        Reply reply;
        int result;
        int code;
        const wchar_t* text;
    };
    // An error text other than "0" gives code 1 and is kept as the message, so "403" is text and
    // not a code. An empty body gives code 500, while a missing or unusable number gives 0 without
    // an error; 4294967296 is one past the 32-bit range. The HTTP status is not looked at: 404
    // with a good body still yields 5. The last body needs its explicit length of 62, since its
    // NUL would otherwise end the string after "<result>".
    const Case cases[] = {
        { "user id", { 200, resultText("0", "42") }, 42, 0, L"" },
        { "error text", { 200, resultText("403") }, 0, 1, L"403" },
        { "UTF-8 error text", { 200, resultText("Zugriff verweigert \xc3\xbc") }, 0, 1, L"Zugriff verweigert \u00fc" },
        { "no result element", { 200, "<html>hello</html>" }, 0, 0, L"" },
        { "empty body", { 200, "" }, 0, 500, L"Empty result set" },
        { "value that is no number", { 200, resultText("0", "abc") }, 0, 0, L"" },
        { "number with white space and text", { 200, resultText("0", " 12abc") }, 12, 0, L"" },
        { "number beyond 32 bits", { 200, resultText("0", "4294967296") }, 0, 0, L"" },
        { "error status with a good body", { 404, resultText("0", "5") }, 5, 0, L"" },
        { "unclosed error", { 200, "<result><error>oops" }, 0, 1, L"oops" },
        { "unclosed value", { 200, "<result><error>0</error><value><![CDATA[77" }, 77, 0, L"" },
        { "NUL inside the body",
          { 200, std::string("<result>\0<error>0</error><value><![CDATA[9]]></value></result>", 62) }, 9, 0, L"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Connecting again forgets the user of the previous pass. Without this, a case whose
        // answer has no id would return the earlier id instead of 0.
        ASSERT_TRUE(scorm_serverConnect(L"127.0.0.1", server.port(), L"/lms/"));
        server.answerWith([&](const auto&) { return c.reply; });
        EXPECT_EQ(scorm_userLogin(L"anna", L"secret"), c.result);
        EXPECT_EQ(scorm_getLastError(), c.code);
        EXPECT_STREQ(scorm_getLastErrorString(), c.text);
    }

    // An answer without a user id keeps the user logged in before.
    ASSERT_TRUE(scorm_serverConnect(L"127.0.0.1", server.port(), L"/lms/"));
    server.answerWith(nullptr);
    ASSERT_EQ(scorm_userLogin(L"anna", L"secret"), 42);
    // Error "0" without a value means success but no id, so bob's log-in returns anna's 42 and
    // later requests still go out under her name.
    server.answerWith([](const auto&) { return Reply { 200, resultText("0") }; });
    EXPECT_EQ(scorm_userLogin(L"bob", L"other"), 42);
    server.answerWith(nullptr);
    server.clearRequests();
    ASSERT_TRUE(scorm_initialize(L"course-7"));
    EXPECT_EQ(server.requests()[0].parameter("login"), "anna");
}

TEST_F(ServerStore, AServerThatCannotBeReachedFailsWithCode500)
{
    ClosedPort closed;
    HangUpServer hangingUp;
    LearnerRecordServer dropping;
    // This server accepts the request and breaks off within the body, so the failure comes while
    // reading and not while sending, which gives it a different message from the other two.
    dropping.answerWith([](const auto&) {
        Reply reply { 200, resultText("0", "42") };
        reply.dropAfter = 20;
        return reply;
    });
    struct Case {
        const char* name;
        int port;
        const wchar_t* text;
    };
    const Case cases[] = {
        { "nobody listening", closed.port(), L"Send request failed" },
        { "hung up without an answer", hangingUp.port(), L"Send request failed" },
        { "dropped inside the body", dropping.port(), L"Error in WinHttpReadData" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(scorm_serverConnect(L"127.0.0.1", c.port, L"/"));
        // Drops the previous pass's line so that the comparison below sees only this one.
        errors.clear();
        EXPECT_EQ(scorm_userLogin(L"anna", L"secret"), 0);
        EXPECT_EQ(scorm_getLastError(), 500);
        EXPECT_STREQ(scorm_getLastErrorString(), c.text);
        EXPECT_EQ(errors.text(), L"Login: unexpected exception\n");
    }
}

TEST_F(ServerStore, AFailedStartOrEndLeavesTheSessionAsItWas)
{
    startSession();
    struct Case {
        const char* name;
        const char* act;
        Reply reply;
        int code;
        const wchar_t* text;
    };
    const Case cases[] = {
        { "start without a record id", "Initialize", { 200, resultText("0") }, 0, L"" },
        { "start refused", "Initialize", { 200, resultText("Module unknown") }, 1, L"Module unknown" },
        { "loading refused", "GetValue", { 200, resultText("Record locked") }, 1, L"Record locked" },
        { "loading cut off", "GetValue", { 200, "" }, 500, L"Empty result set" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the request named by the case gets the prepared answer; for others nullopt leaves
        // the server's usual one. In the two loading cases the start itself therefore succeeds and
        // a later request fails.
        server.answerWith([&](const RecordedRequest& request) -> std::optional<Reply> {
            if (request.parameter("act") == c.act)
                return c.reply;
            return std::nullopt;
        });
        EXPECT_FALSE(scorm_initialize(L"course-8"));
        EXPECT_EQ(scorm_getLastError(), c.code);
        EXPECT_STREQ(scorm_getLastErrorString(), c.text);
        server.answerWith(nullptr);
        server.clearRequests();
        // A change made afterwards must still go to record 100, which shows that the failed start
        // of course-8 did not replace the open session.
        EXPECT_TRUE(scorm_setValue(L"cmi.score.raw", L"3"));
        EXPECT_EQ(server.requests().at(0).parameter("recordId"), "100");
    }

    server.answerWith([](const RecordedRequest& request) -> std::optional<Reply> {
        if (request.parameter("act") == "Terminate")
            return Reply { 200, resultText("Busy") };
        return std::nullopt;
    });
    // The refused end keeps the session open, so the learner id still reads 42 and not the empty
    // text seen after a successful end.
    scorm_terminate(L"");
    EXPECT_EQ(scorm_getLastError(), 1);
    EXPECT_STREQ(scorm_getValue(L"cmi.learner_id"), L"42");
}

TEST_F(ServerStore, AFailedChangeIsReported)
{
    startSession();
    // Refuses whatever is asked. The value itself is valid, so the change reaches the server and
    // its text comes back as the last error.
    server.answerWith([](const auto&) { return Reply { 200, resultText("Read only record") }; });
    EXPECT_FALSE(scorm_setValue(L"cmi.score.min", L"1"));
    EXPECT_EQ(scorm_getLastError(), 1);
    EXPECT_STREQ(scorm_getLastErrorString(), L"Read only record");
}

// Counts calls in the int behind data and ignores the record it is given.
bool countUser(const Scorm::UserRecord*, void* data)
{
    ++*static_cast<int*>(data);
    return true;
}

bool countSession(int32_t, const Scorm::SessionRecord*, void* data)
{
    ++*static_cast<int*>(data);
    return true;
}

TEST_F(ServerStore, KeepsNoUsersOrSessionsOfItsOwn)
{
    EXPECT_EQ(scorm_userRegister(L"bob", L"pw", L"B", L"", L"C", L"g"), 0);
    EXPECT_FALSE(scorm_userUnregister(42));
    EXPECT_FALSE(scorm_userModify(42, L"pass", L"x"));
    EXPECT_FALSE(scorm_sessionRemove(1));
    int calls = 0;
    // Id 0 and the session list produce no call. Id 42 produces one even without a log-in, and as
    // calls is not reset, the final 1 is the total of all three.
    scorm_userInfo(0, &countUser, &calls);
    scorm_enumSessionInfo(42, &countSession, &calls);
    EXPECT_EQ(calls, 0);
    scorm_userInfo(42, &countUser, &calls);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(scorm_getLastError(), 0);
    // Needs no clearing beforehand, because the fixture's connect sends nothing and this test does
    // not log in.
    EXPECT_TRUE(server.requests().empty());
}

}
