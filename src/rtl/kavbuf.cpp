/*
 * Carries out the std::streambuf hooks directly on a Stream, without ever setting up a get or put
 * area. Character operations therefore reach the stream one by one, and a missing stream reads as
 * ended and refuses writes.
 */
#include "src/rtl/kavbuf.h"

namespace kav {

basic_kavbuf::basic_kavbuf(std::shared_ptr<Stream> stream)
    : m_stream(std::move(stream))
{
}

basic_kavbuf::~basic_kavbuf() = default;

basic_kavbuf::int_type basic_kavbuf::overflow(int_type c)
{
    // eof carries no character to write, so the call succeeds without touching the stream.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    if (!m_stream || m_stream->write(&byte, 1) != 1)
        return traits_type::eof();
    return c;
}

basic_kavbuf::int_type basic_kavbuf::pbackfail(int_type c)
{
    if (!m_stream || m_stream->rtell() == 0)
        return traits_type::eof();
    m_stream->rseek(-1, seek_current);
    return traits_type::not_eof(c);
}

std::streamsize basic_kavbuf::showmanyc()
{
    return m_stream ? static_cast<std::streamsize>(m_stream->size()) : 0;
}

basic_kavbuf::int_type basic_kavbuf::underflow()
{
    char byte = 0;
    if (!m_stream || m_stream->read(&byte, 1) != 1)
        return traits_type::eof();
    // Peeking reads the byte and steps back, so a following uflow returns the same one.
    m_stream->rseek(-1, seek_current);
    return traits_type::to_int_type(byte);
}

// The inherited version would advance a get pointer, and no get area exists here.
basic_kavbuf::int_type basic_kavbuf::uflow()
{
    char byte = 0;
    if (!m_stream || m_stream->read(&byte, 1) != 1)
        return traits_type::eof();
    // to_int_type goes through unsigned char: the byte 0xFF gives 255, not the -1 of eof.
    return traits_type::to_int_type(byte);
}

std::streamsize basic_kavbuf::xsgetn(char_type* text, std::streamsize n)
{
    if (!m_stream || n <= 0)
        return 0;
    return static_cast<std::streamsize>(m_stream->read(text, static_cast<std::uint64_t>(n)));
}

std::streamsize basic_kavbuf::xsputn(const char_type* text, std::streamsize n)
{
    if (!m_stream || n <= 0)
        return 0;
    return static_cast<std::streamsize>(m_stream->write(text, static_cast<std::uint64_t>(n)));
}

}
