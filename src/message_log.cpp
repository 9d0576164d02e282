#include "src/message_log.h"

#include "src/rtl/trace.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <iterator>

namespace kav {

MessageLog::MessageLog()
    : m_max_lines(1000)
    , m_mark(0)
{
}

MessageLog::~MessageLog() = default;

void MessageLog::format_message(const char* format, ...)
{
    char line[max_line + 1];
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length < 0)
        line[0] = '\0';

    std::lock_guard guard(m_lock);
    trace(line);
    if (!line[0])
        return;
    m_lines.emplace_back(line);
    long count = static_cast<long>(m_lines.size());
    if (m_max_lines > 0 && count > m_max_lines) {
        long erased = static_cast<long>(std::ceil(count * 0.8));
        m_lines.erase(m_lines.begin(), std::next(m_lines.begin(), erased));
        m_mark = std::max(0L, m_mark - erased);
    }
}

std::string MessageLog::get_text(bool all_lines)
{
    std::lock_guard guard(m_lock);
    auto first = m_lines.begin();
    if (!all_lines)
        std::advance(first, std::min<long>(m_mark, static_cast<long>(m_lines.size())));
    std::string text;
    for (auto line = first; line != m_lines.end(); ++line)
        text += *line;
    m_mark = static_cast<long>(m_lines.size());
    return text;
}

}
