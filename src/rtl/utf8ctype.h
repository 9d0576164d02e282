#pragma once

#include <locale>

namespace kav::convert {

/// One character of UTF-8 text, as a code point.
using utf8char_t = char32_t;

/// A char classification facet with a locale id of its own, so that it can
/// sit in a locale beside the standard one. It classifies and converts case
/// as the standard "C" facet does; widening keeps bytes as they are, and a
/// single code point widens to itself when it is ASCII and to a blank
/// otherwise, since one narrow char cannot hold it.
class KAV_EXPORT utf8ctype : public std::ctype<char> {
public:
    static std::locale::id id;

    explicit utf8ctype(std::size_t refs = 0);
    ~utf8ctype() override;

    using std::ctype<char>::widen;
    char widen(utf8char_t c) const { return do_widen(c); }

protected:
    using std::ctype<char>::do_widen;
    const char* do_widen(const char* first, const char* last, char* destination) const override;
    virtual char do_widen(utf8char_t c) const;
};

}
