#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace Scorm {

struct Duration;

/// Reads a Duration; marks the stream failed when it does not read. Fields are
/// written as they are read, so read into a cleared value and drop it on failure.
KAV_EXPORT std::wistream& operator>>(std::wistream& stream, Duration& value);

/// A time interval in the ISO 8601 form "P1Y2M3DT4H5M6.7S".
struct KAV_EXPORT Duration {
    uint32_t years = 0;
    uint32_t months = 0;
    uint32_t days = 0;
    uint32_t hours = 0;
    uint32_t minutes = 0;
    uint32_t seconds = 0;
    uint32_t hundredths = 0;

    void clear();
    bool isSet() const;
    /// Adds field by field, without carrying (50 minutes and 30 give 80 minutes).
    void add(const Duration& other);

    /// Reads text as a duration: the whole text, white space around it aside,
    /// must be the duration. On failure the value keeps what it held.
    bool read(std::wstring_view text);
    bool read(std::string_view text);

    /// "P0Y0M0DT0H0M0S" for nothing, otherwise only the fields that are set,
    /// with the hundredths as two digits after the seconds' point.
    std::wstring text() const;

    bool operator==(const Duration&) const = default;

private:
    friend std::wistream& operator>>(std::wistream& stream, Duration& value);

    template <class Source>
    bool readFrom(Source& in);
};

}
