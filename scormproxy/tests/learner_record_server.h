#pragma once

// A small learner-record server on loopback for the server store's tests.
// It records every request as it came (method, path, raw target and the
// query's parameters in order, percent-decoded) and answers as the store's
// peer does: userLogin gives the user's id, Initialize a new record id,
// GetValue the stored value or the error text "403", SetValue and Terminate
// nothing; any other failure is an error text. A test can replace the answer.

#include "src/tests/wait_until.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace scormtest {

using Parameters = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string path;
    /// The request line's target, exactly as sent.
    std::string target;
    Parameters parameters;
    httplib::Headers headers;
    int remotePort = 0;

    std::string parameter(const std::string& name) const
    {
        for (const auto& [key, value] : parameters) {
            if (key == name)
                return value;
        }
        return {};
    }
};

struct Reply {
    Reply(int status_ = 200, std::string body_ = {}, std::size_t chunkSize_ = 0)
        : status(status_)
        , body(std::move(body_))
        , chunkSize(chunkSize_)
    {
    }

    int status = 200;
    std::string body;
    /// Sent in chunks of this size with chunked transfer coding; 0 sends the body whole.
    std::size_t chunkSize = 0;
    /// Closes the connection after this many bytes of the announced body.
    std::optional<std::size_t> dropAfter;
};

inline std::string resultText(const std::string& error, const std::optional<std::string>& value = std::nullopt)
{
    std::string body = "<?xml version=\"1.0\"?><result><error>" + error + "</error>";
    if (value)
        body += "<value><![CDATA[" + *value + "]]></value>";
    return body + "</result>";
}

inline std::string percentDecoded(const std::string& text)
{
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

/// The query of a target split at '&' and '=', in order, each side decoded.
inline Parameters queryParameters(const std::string& target)
{
    Parameters parameters;
    const std::size_t question = target.find('?');
    if (question == std::string::npos)
        return parameters;
    std::size_t at = question + 1;
    while (at <= target.size()) {
        std::size_t end = target.find('&', at);
        if (end == std::string::npos)
            end = target.size();
        const std::string pair = target.substr(at, end - at);
        const std::size_t equals = pair.find('=');
        if (equals == std::string::npos)
            parameters.emplace_back(percentDecoded(pair), "");
        else
            parameters.emplace_back(percentDecoded(pair.substr(0, equals)), percentDecoded(pair.substr(equals + 1)));
        at = end + 1;
    }
    return parameters;
}

class LearnerRecordServer {
public:
    using Answer = std::function<std::optional<Reply>(const RecordedRequest&)>;

    LearnerRecordServer()
    {
        m_server.set_keep_alive_timeout(1);
        m_server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            handle(request, response);
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        EXPECT_GT(m_port, 0) << "cannot bind the test server";
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Stopping works only once the server runs.
        kav::testing::wait_until([this] { return m_port <= 0 || m_server.is_running(); });
        EXPECT_TRUE(m_port <= 0 || m_server.is_running()) << "the test server did not start";
    }

    ~LearnerRecordServer()
    {
        m_server.stop();
        m_thread.join();
    }

    LearnerRecordServer(const LearnerRecordServer&) = delete;
    LearnerRecordServer& operator=(const LearnerRecordServer&) = delete;

    int port() const { return m_port; }

    void addUser(const std::string& login, const std::string& pass, int id)
    {
        std::lock_guard lock(m_mutex);
        m_users[login] = { pass, id };
    }

    /// A value the server holds for a record before the session starts.
    void storeValue(int recordId, const std::string& element, const std::string& value)
    {
        std::lock_guard lock(m_mutex);
        m_records[recordId][element] = value;
    }

    std::optional<std::string> storedValue(int recordId, const std::string& element)
    {
        std::lock_guard lock(m_mutex);
        const auto record = m_records.find(recordId);
        if (record == m_records.end())
            return std::nullopt;
        const auto value = record->second.find(element);
        if (value == record->second.end())
            return std::nullopt;
        return value->second;
    }

    /// The record id the next Initialize gives.
    void setNextRecordId(int id)
    {
        std::lock_guard lock(m_mutex);
        m_nextRecordId = id;
    }

    /// Answers with answer's reply where it gives one, as the server otherwise.
    void answerWith(Answer answer)
    {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
    }

    std::vector<RecordedRequest> requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    void clearRequests()
    {
        std::lock_guard lock(m_mutex);
        m_requests.clear();
    }

private:
    void handle(const httplib::Request& request, httplib::Response& response)
    {
        RecordedRequest recorded { request.method, request.path, request.target, queryParameters(request.target),
                                   request.headers, request.remote_port };
        std::lock_guard lock(m_mutex);
        m_requests.push_back(recorded);
        std::optional<Reply> reply;
        if (m_answer)
            reply = m_answer(recorded);
        if (!reply)
            reply = answer(recorded);
        response.status = reply->status;
        if (reply->dropAfter) {
            const std::string sent = reply->body.substr(0, *reply->dropAfter);
            response.set_content_provider(reply->body.size(), "text/xml",
                                          [sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              if (offset < sent.size())
                                                  sink.write(sent.data() + offset, sent.size() - offset);
                                              return offset < sent.size();
                                          });
            return;
        }
        if (reply->chunkSize > 0) {
            const std::string body = reply->body;
            const std::size_t chunk = reply->chunkSize;
            auto provide = [body, chunk](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= body.size()) {
                    sink.done();
                    return true;
                }
                sink.write(body.data() + offset, std::min(chunk, body.size() - offset));
                return true;
            };
            response.set_chunked_content_provider("text/xml", provide);
            return;
        }
        response.set_content(reply->body, "text/xml");
    }

    // The server's own behaviour; called with the mutex held.
    Reply answer(const RecordedRequest& request)
    {
        const std::size_t slash = request.path.rfind('/');
        if (request.path.substr(slash + 1) != "request.php")
            return { 404, "<html>Not Found</html>" };
        const std::string act = request.parameter("act");
        const auto user = m_users.find(request.parameter("login"));
        const bool known = user != m_users.end() && user->second.first == request.parameter("pass");
        if (act == "userLogin") {
            if (!known)
                return { 200, resultText("Wrong login or password") };
            return { 200, resultText("0", std::to_string(user->second.second)) };
        }
        if (!known)
            return { 200, resultText("Not logged in") };
        if (act == "Initialize") {
            const int id = m_nextRecordId++;
            m_records[id];
            return { 200, resultText("0", std::to_string(id)) };
        }
        const auto record = m_records.find(std::atoi(request.parameter("recordId").c_str()));
        if (record == m_records.end())
            return { 200, resultText("No such record") };
        if (act == "GetValue") {
            const auto value = record->second.find(request.parameter("param"));
            if (value == record->second.end())
                return { 200, resultText("403") };
            return { 200, resultText("0", value->second) };
        }
        if (act == "SetValue") {
            record->second[request.parameter("param")] = request.parameter("value");
            return { 200, resultText("0") };
        }
        if (act == "Terminate")
            return { 200, resultText("0") };
        return { 200, resultText("Unknown request") };
    }

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::map<std::string, std::pair<std::string, int>> m_users;
    std::map<int, std::map<std::string, std::string>> m_records;
    int m_nextRecordId = 100;
    Answer m_answer;
    std::vector<RecordedRequest> m_requests;
};

/// A loopback TCP port with nobody listening: connecting is refused.
class ClosedPort {
public:
    ClosedPort()
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
        m_port = ntohs(address.sin_port);
    }
    ~ClosedPort() { ::close(m_fd); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int port() const { return m_port; }

private:
    int m_fd;
    int m_port = 0;
};

/// A loopback TCP server that reads a request and hangs up without an answer.
class HangUpServer {
public:
    HangUpServer()
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(m_fd, 4), 0);
        EXPECT_EQ(::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~HangUpServer()
    {
        m_thread.join();
        ::close(m_fd);
    }
    HangUpServer(const HangUpServer&) = delete;
    HangUpServer& operator=(const HangUpServer&) = delete;

    int port() const { return m_port; }

private:
    // Serves one connection; gives up after ten seconds without one.
    void serve()
    {
        pollfd waiting { m_fd, POLLIN, 0 };
        if (::poll(&waiting, 1, 10000) != 1)
            return;
        const int connection = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        std::string request;
        char buffer[1024];
        pollfd reading { connection, POLLIN, 0 };
        while (request.find("\r\n\r\n") == std::string::npos && ::poll(&reading, 1, 10000) == 1) {
            const ssize_t got = ::read(connection, buffer, sizeof buffer);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(connection);
    }

    int m_fd;
    int m_port = 0;
    std::thread m_thread;
};

}
