#pragma once

#include "src/rtl/kav_message.h"

#include <cstdint>
#include <string>

namespace zel {

/// Message ids of the engine's events.
enum event_id : long {
    mouse_event_id = 222,
    key_event_id = 223,
    notification_event_id = 224,
    communication_event_id = 225,
};

/// Codes of notification events: the render device was lost (release device
/// resources) or restored (device resources may be made again).
enum notification_code : long {
    notify_device_lost = 0,
    notify_device_restored = 1,
};

/// Base of the input events. Their values carry nothing the engine reads.
class KAV_EXPORT zel_event : public kav::kav_message {
public:
    zel_event() = default;
    zel_event(const zel_event&) = default;
    zel_event& operator=(const zel_event&) = default;
    ~zel_event() override;

    std::int32_t values[4] {};
    std::int64_t wide_value = 0;
};

class KAV_EXPORT mouse_event : public zel_event {
public:
    mouse_event() { id = mouse_event_id; }
    mouse_event(const mouse_event&) = default;
    mouse_event& operator=(const mouse_event&) = default;
    ~mouse_event() override;
};

class KAV_EXPORT key_event : public zel_event {
public:
    key_event() { id = key_event_id; }
    key_event(const key_event&) = default;
    key_event& operator=(const key_event&) = default;
    ~key_event() override;

    std::int32_t key = 0;
};

/// Tells every layer and facet that the render device was lost or restored;
/// the code is the message's parameter.
class KAV_EXPORT notification_event : public kav::kav_message {
public:
    explicit notification_event(int code) : kav::kav_message(notification_event_id, code) { }
    notification_event(const notification_event&) = default;
    notification_event& operator=(const notification_event&) = default;
    ~notification_event() override;
};

/// A text command from outside the process, for the render manager. Other
/// libraries read the command and the argument in place: command first.
class KAV_EXPORT communication_event : public kav::kav_message {
public:
    /// Parses a command text: the command, one separator (a space or a NUL),
    /// the argument, and two NULs that end the whole text. Single NULs inside
    /// the argument belong to it; so do spaces after the first. The text must
    /// end with two NULs. Null or empty gives an empty command and argument.
    explicit communication_event(const wchar_t* text);
    /// Takes each text only when it is non-null and non-empty.
    communication_event(const wchar_t* command, const wchar_t* argument);
    communication_event(const communication_event&) = default;
    communication_event& operator=(const communication_event&) = default;
    ~communication_event() override;

    std::wstring command;
    std::wstring argument;
};

}
