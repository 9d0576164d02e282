#include "src/rtl/utf8ucs2codecvt.h"

#include "src/rtl/convert.h"

namespace kav::convert {

utf8ucs2codecvt::utf8ucs2codecvt(std::size_t refs)
    : std::codecvt<wchar_t, char, std::mbstate_t>(refs)
{
}

utf8ucs2codecvt::~utf8ucs2codecvt() = default;

bool utf8ucs2codecvt::do_always_noconv() const noexcept
{
    return false;
}

// A wide unit holds a whole code point, which takes up to four UTF-8 bytes.
int utf8ucs2codecvt::do_max_length() const noexcept
{
    return 4;
}

int utf8ucs2codecvt::do_encoding() const noexcept
{
    return 0;
}

utf8ucs2codecvt::result utf8ucs2codecvt::do_in(state_type&, const extern_type* from, const extern_type* from_end,
                                               const extern_type*& from_next, intern_type* to,
                                               intern_type* to_end, intern_type*& to_next) const
{
    // The converter leaves the next-pointers alone on an empty source.
    from_next = from;
    to_next = to;
    return static_cast<result>(intenal::utf8_2_ucs2(from, from_end, from_next, to, to_end, to_next));
}

utf8ucs2codecvt::result utf8ucs2codecvt::do_out(state_type&, const intern_type* from,
                                                const intern_type* from_end, const intern_type*& from_next,
                                                extern_type* to, extern_type* to_end,
                                                extern_type*& to_next) const
{
    from_next = from;
    to_next = to;
    if (from == from_end)
        return ok;
    return static_cast<result>(intenal::ucs2_2_utf8(from, from_end, from_next, to, to_end, to_next));
}

utf8ucs2codecvt::result utf8ucs2codecvt::do_unshift(state_type&, extern_type* to, extern_type*,
                                                    extern_type*& to_next) const
{
    to_next = to;
    return noconv;
}

int utf8ucs2codecvt::do_length(state_type&, const extern_type* from, const extern_type* from_end,
                               std::size_t max) const
{
    const extern_type* at = from;
    for (std::size_t count = 0; count < max && at < from_end; ++count) {
        auto lead = static_cast<unsigned char>(*at);
        std::ptrdiff_t width = 0;
        if (lead < 0x80)
            width = 1;
        else if ((lead & 0xE0) == 0xC0)
            width = 2;
        else if ((lead & 0xF0) == 0xE0)
            width = 3;
        else if ((lead & 0xF8) == 0xF0)
            width = 4;
        else
            break;
        if (from_end - at < width)
            break;
        at += width;
    }
    return static_cast<int>(at - from);
}

}
