#pragma once

#include "src/rtl/self_allocate.h"

#include <stdexcept>
#include <string>

namespace kav {

/// A message for an active object's queue. Messages travel as
/// std::shared_ptr<kav_message>; derived messages fix the id and add fields.
class KAV_EXPORT kav_message : public self_allocate {
public:
    /// All fields 0; the creator sets what it needs.
    kav_message();
    explicit kav_message(long id);
    kav_message(long id, long param);
    kav_message(const kav_message&) = default;
    kav_message& operator=(const kav_message&) = default;
    ~kav_message() override;

    /// Orders by priority alone: the greater priority is handed out first.
    bool operator<(const kav_message& other) const { return priority < other.priority; }

    long id;
    long param;
    long user_data;
    long priority;
};

/// A signal thrown through a message handler; what() is its text.
class KAV_EXPORT kav_signal : public std::logic_error {
public:
    explicit kav_signal(const std::string& text);
    ~kav_signal() override;
};

/// Thrown by a handler to end the message loop that runs it; carries the exit code.
class KAV_EXPORT kav_exit_signal : public kav_signal {
public:
    /// An empty text becomes "exit_signal".
    kav_exit_signal(long exit_code, const std::string& text);
    ~kav_exit_signal() override;

    long exit_code() const { return m_exit_code; }

private:
    long m_exit_code;
};

}
