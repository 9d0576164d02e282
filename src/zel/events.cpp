/*
 * Builds the engine's events, splitting a command text into command and argument.
 */
#include "src/zel/events.h"

namespace zel {

zel_event::~zel_event() = default;
mouse_event::~mouse_event() = default;
key_event::~key_event() = default;
notification_event::~notification_event() = default;

communication_event::communication_event(const wchar_t* text)
    : kav::kav_message(communication_event_id)
{
    if (!text || !*text)
        return;
    const wchar_t* p = text;
    while (*p && *p != L' ')
        ++p;
    command.assign(text, p);
    if (*p == L'\0' && p[1] == L'\0')
        return;
    // Steps over one separator only, then runs to the double NUL: "open a b" gives command "open"
    // and argument "a b". Without that closing pair the loop would read past the text.
    const wchar_t* start = ++p;
    while (!(p[0] == L'\0' && p[1] == L'\0'))
        ++p;
    argument.assign(start, p);
}

communication_event::communication_event(const wchar_t* command, const wchar_t* argument)
    : kav::kav_message(communication_event_id)
{
    if (command && *command)
        this->command = command;
    if (argument && *argument)
        this->argument = argument;
}

communication_event::~communication_event() = default;

}
