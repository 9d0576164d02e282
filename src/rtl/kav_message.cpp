/*
 * Builds queue messages, whose shorter constructors delegate to the full one, and the exceptions
 * that message handlers throw.
 */
#include "src/rtl/kav_message.h"

namespace kav {

kav_message::kav_message()
    : kav_message(0, 0)
{
}

kav_message::kav_message(long id)
    : kav_message(id, 0)
{
}

kav_message::kav_message(long id, long param)
    : id(id)
    , param(param)
    , user_data(0)
    , priority(0)
{
}

kav_message::~kav_message() = default;

kav_signal::kav_signal(const std::string& text)
    : std::logic_error(text)
{
}

kav_signal::~kav_signal() = default;

// The default text is chosen before the base is built, because std::logic_error fixes what() at
// construction.
kav_exit_signal::kav_exit_signal(long exit_code, const std::string& text)
    : kav_signal(text.empty() ? std::string("exit_signal") : text)
    , m_exit_code(exit_code)
{
}

kav_exit_signal::~kav_exit_signal() = default;

}
