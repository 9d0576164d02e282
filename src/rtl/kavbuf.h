#pragma once

#include "src/rtl/stream.h"

#include <memory>
#include <streambuf>

namespace kav {

/// Lets the standard stream classes read and write a kav::Stream:
/// std::istream in(&buffer). It keeps no buffer of its own, so the stream's
/// read position is always exactly after the last character taken, and
/// writes go straight through at the stream's write position. Seeking through
/// the buffer is not supported.
class KAV_EXPORT basic_kavbuf : public std::streambuf {
public:
    explicit basic_kavbuf(std::shared_ptr<Stream> stream);
    ~basic_kavbuf() override;

protected:
    int_type overflow(int_type c) override;
    /// Steps the stream's read position back by one.
    int_type pbackfail(int_type c) override;
    /// The stream's whole size, 0 without a stream.
    std::streamsize showmanyc() override;
    /// The next byte without taking it.
    int_type underflow() override;
    /// The next byte, taken.
    int_type uflow() override;
    std::streamsize xsgetn(char_type* text, std::streamsize n) override;
    std::streamsize xsputn(const char_type* text, std::streamsize n) override;

private:
    std::shared_ptr<Stream> m_stream;
};

}
