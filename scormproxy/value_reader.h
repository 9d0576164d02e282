#pragma once

#include <istream>
#include <string_view>

// Character sources for the value readers: a text, or a stream read through
// its buffer. peek() answers -1 at the end.

namespace Scorm::detail {

template <class Char>
class TextSource {
public:
    explicit TextSource(std::basic_string_view<Char> text)
        : m_text(text)
    {
    }

    long peek() const
    {
        if (m_at >= m_text.size())
            return -1;
        return static_cast<long>(static_cast<std::make_unsigned_t<Char>>(m_text[m_at]));
    }
    void next() { ++m_at; }

private:
    std::basic_string_view<Char> m_text;
    std::size_t m_at = 0;
};

class StreamSource {
public:
    explicit StreamSource(std::wistream& stream)
        : m_buffer(stream.rdbuf())
    {
    }

    long peek() const
    {
        if (!m_buffer)
            return -1;
        const auto c = m_buffer->sgetc();
        if (std::wistream::traits_type::eq_int_type(c, std::wistream::traits_type::eof()))
            return -1;
        return static_cast<long>(std::wistream::traits_type::to_char_type(c));
    }
    void next() { m_buffer->sbumpc(); }

private:
    std::wstreambuf* m_buffer;
};

inline bool isSpace(long c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool isDigit(long c)
{
    return c >= '0' && c <= '9';
}

template <class Source>
void skipSpace(Source& in)
{
    while (isSpace(in.peek()))
        in.next();
}

/// Runs read over text; true when it succeeds and only white space follows
/// what it read.
template <class Char, class Read>
bool readWhole(std::basic_string_view<Char> text, Read read)
{
    TextSource<Char> source(text);
    if (!read(source))
        return false;
    skipSpace(source);
    return source.peek() == -1;
}

/// Runs read over the stream; marks it failed when read answers false.
template <class Read>
std::wistream& readFromStream(std::wistream& stream, Read read)
{
    std::wistream::sentry sentry(stream, true);
    if (!sentry)
        return stream;
    StreamSource source(stream);
    if (!read(source))
        stream.setstate(std::ios_base::failbit);
    return stream;
}

}
