#pragma once

#include <cwchar>
#include <locale>

namespace kav::convert {

/// Reads UTF-8 text through wide streams: imbue a locale holding this facet
/// into a std::wifstream (or call in() directly). in() decodes UTF-8 and
/// answers ok, partial (out of room, or the input ends inside a sequence) or
/// error (malformed UTF-8); out() encodes wide text as UTF-8. Stateless.
class KAV_EXPORT utf8ucs2codecvt : public std::codecvt<wchar_t, char, std::mbstate_t> {
public:
    explicit utf8ucs2codecvt(std::size_t refs = 0);
    ~utf8ucs2codecvt() override;

protected:
    bool do_always_noconv() const noexcept override;
    int do_max_length() const noexcept override;
    int do_encoding() const noexcept override;
    result do_in(state_type& state, const extern_type* from, const extern_type* from_end,
                 const extern_type*& from_next, intern_type* to, intern_type* to_end,
                 intern_type*& to_next) const override;
    result do_out(state_type& state, const intern_type* from, const intern_type* from_end,
                  const intern_type*& from_next, extern_type* to, extern_type* to_end,
                  extern_type*& to_next) const override;
    result do_unshift(state_type& state, extern_type* to, extern_type* to_end,
                      extern_type*& to_next) const override;
    int do_length(state_type& state, const extern_type* from, const extern_type* from_end,
                  std::size_t max) const override;
};

}
