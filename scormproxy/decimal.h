#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace Scorm {

class Decimal;

/// Reads a Decimal; marks the stream failed (value unchanged) when it does not read.
KAV_EXPORT std::wistream& operator>>(std::wistream& stream, Decimal& value);

/// A decimal number read from text within two limits: most digits in all and
/// most digits after the point (the data model uses 10 and 7).
class KAV_EXPORT Decimal {
public:
    explicit Decimal(uint32_t maxDigits = 10, uint32_t maxFractionDigits = 7);

    /// Reads text as a number: the whole text, white space around it aside,
    /// must be the number. On failure the value keeps what it held. (Reading
    /// from a stream takes the number at its start and leaves what follows.)
    bool read(std::wstring_view text);
    bool read(std::string_view text);

    int64_t integerPart() const { return m_integerPart; }
    /// The digits after the point as written; empty when there is no point.
    const std::wstring& fraction() const { return m_fraction; }
    /// Written with a leading minus sign, also before a zero integer part.
    bool negative() const { return m_negative; }
    uint32_t maxDigits() const { return m_maxDigits; }
    uint32_t maxFractionDigits() const { return m_maxFractionDigits; }

    /// -1, 0 or 1 as the whole signed amount is below, equal to or above bound.
    int compare(int64_t bound) const;

private:
    friend std::wistream& operator>>(std::wistream& stream, Decimal& value);

    template <class Source>
    bool readFrom(Source& in);

    int64_t m_integerPart = 0;
    std::wstring m_fraction;
    bool m_negative = false;
    uint32_t m_maxDigits;
    uint32_t m_maxFractionDigits;
};

}
