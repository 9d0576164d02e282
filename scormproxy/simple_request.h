#pragma once

#include <memory>
#include <string>

namespace Web {

/// A minimal HTTP client for the learner-record server: built from one URL,
/// it fetches the URL's path and query with plain GET requests and returns
/// the body's bytes as they came, whatever the status. Copies share one
/// connection. Every failure is a std::runtime_error whose message never
/// holds the URL.
class KAV_EXPORT SimpleRequest {
public:
    /// url is UTF-8 text; throws when it cannot be split or no connection
    /// handle can be made. Nothing is sent yet.
    explicit SimpleRequest(const std::string& url);

    /// Sends a new request over this request's connection and returns the body.
    std::string get();

    class Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

}
