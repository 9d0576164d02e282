#include "organizer/locale_text.h"

#include <algorithm>
#include <iterator>

namespace organizer {

namespace {

struct Language {
    std::uint16_t id;
    const wchar_t* name;
};

// Primary language identifiers (the low ten bits of an LCID's language).
constexpr Language kPrimaryLanguages[] = {
    { 0x01, L"ar" }, { 0x02, L"bg" }, { 0x03, L"ca" }, { 0x04, L"zh" }, { 0x05, L"cs" }, { 0x06, L"da" },
    { 0x07, L"de" }, { 0x08, L"el" }, { 0x09, L"en" }, { 0x0A, L"es" }, { 0x0B, L"fi" }, { 0x0C, L"fr" },
    { 0x0D, L"he" }, { 0x0E, L"hu" }, { 0x0F, L"is" }, { 0x10, L"it" }, { 0x11, L"ja" }, { 0x12, L"ko" },
    { 0x13, L"nl" }, { 0x14, L"nb" }, { 0x15, L"pl" }, { 0x16, L"pt" }, { 0x17, L"rm" }, { 0x18, L"ro" },
    { 0x19, L"ru" }, { 0x1A, L"hr" }, { 0x1B, L"sk" }, { 0x1C, L"sq" }, { 0x1D, L"sv" }, { 0x1E, L"th" },
    { 0x1F, L"tr" }, { 0x20, L"ur" }, { 0x21, L"id" }, { 0x22, L"uk" }, { 0x23, L"be" }, { 0x24, L"sl" },
    { 0x25, L"et" }, { 0x26, L"lv" }, { 0x27, L"lt" }, { 0x28, L"tg" }, { 0x29, L"fa" }, { 0x2A, L"vi" },
    { 0x2B, L"hy" }, { 0x2C, L"az" }, { 0x2D, L"eu" }, { 0x2F, L"mk" }, { 0x30, L"st" }, { 0x31, L"ts" },
    { 0x32, L"tn" }, { 0x33, L"ve" }, { 0x34, L"xh" }, { 0x35, L"zu" }, { 0x36, L"af" }, { 0x37, L"ka" },
    { 0x38, L"fo" }, { 0x39, L"hi" }, { 0x3A, L"mt" }, { 0x3B, L"se" }, { 0x3C, L"ga" }, { 0x3D, L"yi" },
    { 0x3E, L"ms" }, { 0x3F, L"kk" }, { 0x40, L"ky" }, { 0x41, L"sw" }, { 0x42, L"tk" }, { 0x43, L"uz" },
    { 0x44, L"tt" }, { 0x45, L"bn" }, { 0x46, L"pa" }, { 0x47, L"gu" }, { 0x48, L"or" }, { 0x49, L"ta" },
    { 0x4A, L"te" }, { 0x4B, L"kn" }, { 0x4C, L"ml" }, { 0x4D, L"as" }, { 0x4E, L"mr" }, { 0x4F, L"sa" },
    { 0x50, L"mn" }, { 0x51, L"bo" }, { 0x52, L"cy" }, { 0x53, L"km" }, { 0x54, L"lo" }, { 0x55, L"my" },
    { 0x56, L"gl" }, { 0x59, L"sd" }, { 0x5B, L"si" }, { 0x5D, L"iu" }, { 0x5E, L"am" }, { 0x60, L"ks" },
    { 0x61, L"ne" }, { 0x62, L"fy" }, { 0x63, L"ps" }, { 0x65, L"dv" }, { 0x67, L"ff" }, { 0x68, L"ha" },
    { 0x6A, L"yo" }, { 0x6D, L"ba" }, { 0x6E, L"lb" }, { 0x6F, L"kl" }, { 0x70, L"ig" }, { 0x71, L"kr" },
    { 0x72, L"om" }, { 0x73, L"ti" }, { 0x74, L"gn" }, { 0x76, L"la" }, { 0x77, L"so" }, { 0x78, L"ii" },
    { 0x7E, L"br" }, { 0x80, L"ug" }, { 0x81, L"mi" }, { 0x82, L"oc" }, { 0x83, L"co" }, { 0x87, L"rw" },
    { 0x88, L"wo" }, { 0x91, L"gd" }, { 0x92, L"ku" },
};

// Languages that share a primary identifier and differ by sublanguage.
constexpr Language kWholeLanguages[] = {
    { 0x0814, L"nn" }, { 0x081A, L"sr" }, { 0x0C1A, L"sr" }, { 0x141A, L"bs" }, { 0x181A, L"sr" },
    { 0x1C1A, L"sr" }, { 0x201A, L"bs" }, { 0x241A, L"sr" }, { 0x281A, L"sr" }, { 0x2C1A, L"sr" },
    { 0x301A, L"sr" },
};

const wchar_t* find(const Language* first, const Language* last, std::uint16_t id)
{
    auto it = std::find_if(first, last, [id](const Language& l) { return l.id == id; });
    return it == last ? nullptr : it->name;
}

}

std::wstring GetLocaleText(std::uint32_t lcid, std::uint32_t type)
{
    if (type != LOCALE_SISO639LANGNAME)
        return {};
    auto language = static_cast<std::uint16_t>(lcid & 0xFFFF);
    if (const wchar_t* name = find(std::begin(kWholeLanguages), std::end(kWholeLanguages), language))
        return name;
    const wchar_t* name = find(std::begin(kPrimaryLanguages), std::end(kPrimaryLanguages), language & 0x3FF);
    return name ? name : std::wstring();
}

}
