#include "scormproxy/decimal.h"

#include "scormproxy/value_reader.h"

#include <limits>

namespace Scorm {

using detail::isDigit;

Decimal::Decimal(uint32_t maxDigits, uint32_t maxFractionDigits)
    : m_maxDigits(maxDigits)
    , m_maxFractionDigits(maxFractionDigits)
{
}

template <class Source>
bool Decimal::readFrom(Source& in)
{
    detail::skipSpace(in);
    bool negative = false;
    if (in.peek() == '-' || in.peek() == '+') {
        negative = in.peek() == '-';
        in.next();
    }
    if (!isDigit(in.peek()))
        return false;

    // The magnitude may reach 2^63 for a negative number.
    const uint64_t limit = negative ? uint64_t { 1 } << 63 : uint64_t(std::numeric_limits<int64_t>::max());
    uint64_t magnitude = 0;
    uint64_t integerDigits = 0;
    for (; isDigit(in.peek()); in.next()) {
        const unsigned digit = static_cast<unsigned>(in.peek() - '0');
        if (magnitude > (limit - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
        if (magnitude != 0)
            ++integerDigits;
    }

    std::wstring fraction;
    if (in.peek() == '.') {
        in.next();
        if (!isDigit(in.peek()))
            return false;
        for (; isDigit(in.peek()); in.next())
            fraction.push_back(static_cast<wchar_t>(in.peek()));
    }

    if (integerDigits + fraction.size() > m_maxDigits || fraction.size() > m_maxFractionDigits)
        return false;

    m_negative = negative;
    m_integerPart = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    m_fraction = std::move(fraction);
    return true;
}

bool Decimal::read(std::wstring_view text)
{
    Decimal value(m_maxDigits, m_maxFractionDigits);
    if (!detail::readWhole(text, [&](auto& source) { return value.readFrom(source); }))
        return false;
    *this = std::move(value);
    return true;
}

bool Decimal::read(std::string_view text)
{
    Decimal value(m_maxDigits, m_maxFractionDigits);
    if (!detail::readWhole(text, [&](auto& source) { return value.readFrom(source); }))
        return false;
    *this = std::move(value);
    return true;
}

int Decimal::compare(int64_t bound) const
{
    const uint64_t magnitude = m_integerPart < 0 ? 0 - static_cast<uint64_t>(m_integerPart)
                                                 : static_cast<uint64_t>(m_integerPart);
    const bool fractionNonZero = m_fraction.find_first_not_of(L'0') != std::wstring::npos;
    if (magnitude == 0 && !fractionNonZero)
        return bound > 0 ? -1 : bound < 0 ? 1 : 0;
    if (m_negative && bound >= 0)
        return -1;
    if (!m_negative && bound <= 0)
        return 1;

    const uint64_t boundMagnitude = bound < 0 ? 0 - static_cast<uint64_t>(bound) : static_cast<uint64_t>(bound);
    int byMagnitude = 0;
    if (magnitude != boundMagnitude)
        byMagnitude = magnitude > boundMagnitude ? 1 : -1;
    else if (fractionNonZero)
        byMagnitude = 1;
    return m_negative ? -byMagnitude : byMagnitude;
}

std::wistream& operator>>(std::wistream& stream, Decimal& value)
{
    return detail::readFromStream(stream, [&](auto& source) { return value.readFrom(source); });
}

}
