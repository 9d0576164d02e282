#pragma once

#include <list>
#include <mutex>
#include <string>

namespace kav {

/// The application's log of recent lines. Any thread may write and read it;
/// one mutex per log keeps lines whole and in the order the lock is taken.
/// Reached by other libraries through the context's message-log slot, so the
/// two virtual operations keep their order.
class KAV_EXPORT MessageLog {
public:
    /// The longest line, in bytes; longer output is cut.
    static constexpr int max_line = 3071;

    /// Keeps at most 1000 lines.
    MessageLog();

    /// Formats one line (printf rules, cut to max_line bytes), traces it and,
    /// unless it is empty, appends it. Past the maximum the oldest 80% go.
    virtual void format_message(const char* format, ...) __attribute__((format(printf, 2, 3)));
    /// The stored lines, oldest first, joined without separators: all of them,
    /// or only those not handed out before. Either way the mark moves to the end.
    virtual std::string get_text(bool all_lines);

    void get_text(std::string& text, bool all_lines) { text = get_text(all_lines); }

    // Not virtual: the log is held by value and never deleted through a pointer.
    ~MessageLog();

private:
    std::mutex m_lock;
    std::list<std::string> m_lines;
    long m_max_lines;
    /// How many of the oldest lines get_text has already handed out.
    long m_mark;
};

}
