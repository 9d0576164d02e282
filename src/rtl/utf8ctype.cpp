#include "src/rtl/utf8ctype.h"

#include <algorithm>

namespace kav::convert {

std::locale::id utf8ctype::id;

utf8ctype::utf8ctype(std::size_t refs)
    : std::ctype<char>(nullptr, false, refs)
{
}

utf8ctype::~utf8ctype() = default;

const char* utf8ctype::do_widen(const char* first, const char* last, char* destination) const
{
    std::copy(first, last, destination);
    return last;
}

char utf8ctype::do_widen(utf8char_t c) const
{
    return c < 0x80 ? static_cast<char>(c) : ' ';
}

}
