#include "scormproxy/duration.h"

#include "scormproxy/value_reader.h"

#include <limits>

namespace Scorm {

using detail::isDigit;

namespace {

// Designators in the order they may appear; the first three come before "T".
enum Field { yearField, monthField, dayField, hourField, minuteField, secondField };

template <class Source>
bool readNumber(Source& in, uint32_t& value)
{
    detail::skipSpace(in);
    if (!isDigit(in.peek()))
        return false;
    uint64_t number = 0;
    for (; isDigit(in.peek()); in.next()) {
        number = number * 10 + static_cast<uint64_t>(in.peek() - '0');
        if (number > std::numeric_limits<uint32_t>::max())
            return false;
    }
    value = static_cast<uint32_t>(number);
    return true;
}

}

void Duration::clear()
{
    *this = Duration {};
}

bool Duration::isSet() const
{
    return years || months || days || hours || minutes || seconds || hundredths;
}

void Duration::add(const Duration& other)
{
    years += other.years;
    months += other.months;
    days += other.days;
    hours += other.hours;
    minutes += other.minutes;
    seconds += other.seconds;
    hundredths += other.hundredths;
}

template <class Source>
bool Duration::readFrom(Source& in)
{
    detail::skipSpace(in);
    if (in.peek() != 'P')
        return false;
    in.next();

    bool time = false;
    bool designator = false;
    int next = yearField;
    for (;;) {
        const long c = in.peek();
        if (c == -1)
            return designator;
        if (c == 'T') {
            if (time)
                return false;
            time = true;
            next = hourField;
            in.next();
            continue;
        }

        uint32_t number = 0;
        if (!readNumber(in, number))
            return false;
        if (in.peek() == '.') {
            if (!time || next > secondField)
                return false;
            in.next();
            uint32_t digits = 0;
            uint32_t fraction = 0;
            for (; isDigit(in.peek()); in.next()) {
                if (++digits > 2)
                    return false;
                fraction = fraction * 10 + static_cast<uint32_t>(in.peek() - '0');
            }
            if (digits == 0 || in.peek() != 'S')
                return false;
            in.next();
            seconds = number;
            hundredths = digits == 1 ? fraction * 10 : fraction;
            return true;
        }

        int field = -1;
        switch (in.peek()) {
        case 'Y': field = time ? -1 : yearField; break;
        case 'M': field = time ? minuteField : monthField; break;
        case 'D': field = time ? -1 : dayField; break;
        case 'H': field = time ? hourField : -1; break;
        case 'S': field = time ? secondField : -1; break;
        default: break;
        }
        if (field < next)
            return false;
        in.next();
        designator = true;
        next = field + 1;
        switch (field) {
        case yearField: years = number; break;
        case monthField: months = number; break;
        case dayField: days = number; break;
        case hourField: hours = number; break;
        case minuteField: minutes = number; break;
        case secondField: seconds = number; return true;
        }
    }
}

bool Duration::read(std::wstring_view text)
{
    Duration value;
    if (!detail::readWhole(text, [&](auto& source) { return value.readFrom(source); }))
        return false;
    *this = value;
    return true;
}

bool Duration::read(std::string_view text)
{
    Duration value;
    if (!detail::readWhole(text, [&](auto& source) { return value.readFrom(source); }))
        return false;
    *this = value;
    return true;
}

std::wstring Duration::text() const
{
    if (!isSet())
        return L"P0Y0M0DT0H0M0S";
    std::wstring out = L"P";
    auto part = [&out](uint32_t value, wchar_t designator) {
        if (value)
            out += std::to_wstring(value) + designator;
    };
    part(years, L'Y');
    part(months, L'M');
    part(days, L'D');
    if (hours || minutes || seconds || hundredths) {
        out += L'T';
        part(hours, L'H');
        part(minutes, L'M');
        if (seconds || hundredths) {
            out += std::to_wstring(seconds);
            if (hundredths) {
                out += L'.';
                if (hundredths < 10)
                    out += L'0';
                out += std::to_wstring(hundredths);
            }
            out += L'S';
        }
    }
    return out;
}

std::wistream& operator>>(std::wistream& stream, Duration& value)
{
    return detail::readFromStream(stream, [&](auto& source) { return value.readFrom(source); });
}

}
