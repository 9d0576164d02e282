#include "outside/scorm_rte/value_types.h"

#include <array>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <vector>

namespace scorm_rte::types {

namespace {

bool is_digit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

bool is_ascii_letter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

/// Reads exactly count digits at position at into value.
bool digits(std::wstring_view text, std::size_t& at, std::size_t count, int& value)
{
    if (at + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!is_digit(text[at + i]))
            return false;
        value = value * 10 + (text[at + i] - L'0');
    }
    at += count;
    return true;
}

/// Reads one or more digits as a saturating count.
bool number(std::wstring_view text, std::size_t& at, std::uint64_t& value)
{
    const std::size_t start = at;
    value = 0;
    while (at < text.size() && is_digit(text[at])) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[at] - L'0');
        value = value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10 ? std::numeric_limits<std::uint64_t>::max()
                                                                                  : value * 10 + digit;
        ++at;
    }
    return at > start;
}

bool skip(std::wstring_view text, std::size_t& at, wchar_t c)
{
    if (at < text.size() && text[at] == c) {
        ++at;
        return true;
    }
    return false;
}

std::vector<std::wstring_view> split(std::wstring_view text, std::wstring_view delimiter)
{
    std::vector<std::wstring_view> parts;
    for (;;) {
        const std::size_t at = text.find(delimiter);
        parts.push_back(text.substr(0, at));
        if (at == std::wstring_view::npos)
            return parts;
        text.remove_prefix(at + delimiter.size());
    }
}

bool starts_with_nocase(std::wstring_view text, std::wstring_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const wchar_t c = text[i] >= L'A' && text[i] <= L'Z' ? wchar_t(text[i] - L'A' + L'a') : text[i];
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool is_identifier(std::wstring_view text, std::size_t longest)
{
    if (text.empty() || text.size() > longest)
        return false;
    for (const wchar_t c : text) {
        if (c < 0x21 || c == 0x7F || std::iswspace(static_cast<wint_t>(c)))
            return false;
    }
    if (!starts_with_nocase(text, L"urn:"))
        return true;
    // "urn:" <nid> ":" <nss>: the namespace is 1-31 letters, digits or '-', not led by '-'.
    const std::wstring_view rest = text.substr(4);
    const std::size_t colon = rest.find(L':');
    if (colon == std::wstring_view::npos || colon == 0 || colon > 31 || colon + 1 == rest.size() || rest[0] == L'-')
        return false;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!is_ascii_letter(rest[i]) && !is_digit(rest[i]) && rest[i] != L'-')
            return false;
    }
    return true;
}

/// The boolean of a "{<name>=true}" or "{<name>=false}" delimiter at the start, removed from text.
bool take_flag(std::wstring_view& text, std::wstring_view name)
{
    const std::wstring head = L"{" + std::wstring(name) + L"=";
    if (!text.starts_with(head))
        return true;
    const std::size_t close = text.find(L'}');
    if (close == std::wstring_view::npos)
        return false;
    const std::wstring_view value = text.substr(head.size(), close - head.size());
    if (value != L"true" && value != L"false")
        return false;
    text.remove_prefix(close + 1);
    return true;
}

bool is_localized(std::wstring_view text, std::size_t longest)
{
    const std::optional<std::size_t> length = localized_length(text);
    return length && *length <= longest;
}

/// Items joined by "[,]", each passing the check, at most most of them; unique ones only where asked.
template <class Check>
bool is_list(std::wstring_view text, std::size_t most, bool unique, Check check)
{
    const std::vector<std::wstring_view> items = split(text, L"[,]");
    if (items.size() > most)
        return false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!check(items[i]))
            return false;
        for (std::size_t j = 0; unique && j < i; ++j) {
            if (items[j] == items[i])
                return false;
        }
    }
    return true;
}

bool is_numeric_range(std::wstring_view text)
{
    const std::size_t at = text.find(L"[:]");
    if (at == std::wstring_view::npos)
        return is_real(text);
    const std::wstring_view low = text.substr(0, at);
    const std::wstring_view high = text.substr(at + 3);
    if ((!low.empty() && !is_real(low)) || (!high.empty() && !is_real(high)))
        return false;
    return low.empty() || high.empty() || *real_value(low) <= *real_value(high);
}

/// One step of a performance: "<name>[.]<answer>", at least one of the two given.
bool is_step(std::wstring_view step, bool ranges)
{
    const std::size_t at = step.find(L"[.]");
    if (at == std::wstring_view::npos)
        return false;
    const std::wstring_view name = step.substr(0, at);
    const std::wstring_view answer = step.substr(at + 3);
    if (name.empty() && answer.empty())
        return false;
    if (!name.empty() && !is_short_identifier(name))
        return false;
    if (ranges && answer.find(L"[:]") != std::wstring_view::npos)
        return is_numeric_range(answer);
    return answer.size() <= 250;
}

bool is_pair(std::wstring_view pair)
{
    const std::size_t at = pair.find(L"[.]");
    return at != std::wstring_view::npos && is_short_identifier(pair.substr(0, at))
           && is_short_identifier(pair.substr(at + 3));
}

bool is_short_list(std::wstring_view text, std::size_t most, bool unique)
{
    return is_list(text, most, unique, [](std::wstring_view item) { return is_short_identifier(item); });
}

int days_in_month(int year, int month)
{
    static constexpr std::array<int, 12> days = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[static_cast<std::size_t>(month - 1)];
}

}

bool is_real(std::wstring_view text)
{
    std::size_t at = 0;
    if (at < text.size() && (text[at] == L'-' || text[at] == L'+'))
        ++at;
    std::uint64_t ignored = 0;
    const bool whole = number(text, at, ignored);
    bool fraction = false;
    if (skip(text, at, L'.'))
        fraction = number(text, at, ignored);
    return (whole || fraction) && at == text.size();
}

std::optional<double> real_value(std::wstring_view text)
{
    if (!is_real(text))
        return std::nullopt;
    const std::wstring copy(text);
    return std::wcstod(copy.c_str(), nullptr);
}

bool is_time(std::wstring_view text)
{
    std::size_t at = 0;
    int year = 0, month = 1, day = 1, value = 0;
    if (!digits(text, at, 4, year) || year < 1970 || year > 2038)
        return false;
    if (at == text.size())
        return true;
    if (!skip(text, at, L'-') || !digits(text, at, 2, month) || month < 1 || month > 12)
        return false;
    if (at == text.size())
        return true;
    if (!skip(text, at, L'-') || !digits(text, at, 2, day) || day < 1 || day > days_in_month(year, month))
        return false;
    if (at == text.size())
        return true;
    if (!skip(text, at, L'T') || !digits(text, at, 2, value) || value > 23)
        return false;
    if (skip(text, at, L':')) {
        if (!digits(text, at, 2, value) || value > 59)
            return false;
        if (skip(text, at, L':')) {
            if (!digits(text, at, 2, value) || value > 59)
                return false;
            if (skip(text, at, L'.')) {
                std::size_t start = at;
                std::uint64_t ignored = 0;
                if (!number(text, at, ignored) || at - start > 2)
                    return false;
            }
        }
    }
    if (at == text.size())
        return true;
    if (skip(text, at, L'Z'))
        return at == text.size();
    if (!skip(text, at, L'+') && !skip(text, at, L'-'))
        return false;
    if (!digits(text, at, 2, value) || value > 23)
        return false;
    if (skip(text, at, L':') && (!digits(text, at, 2, value) || value > 59))
        return false;
    return at == text.size();
}

std::optional<std::uint64_t> timeinterval_hundredths(std::wstring_view text)
{
    std::size_t at = 0;
    if (!skip(text, at, L'P'))
        return std::nullopt;
    constexpr std::uint64_t second = 100, minute = 60 * second, hour = 60 * minute, day = 24 * hour;
    struct Part {
        wchar_t designator;
        std::uint64_t unit;
    };
    static constexpr Part date_parts[] = { { L'Y', 365 * day }, { L'M', 30 * day }, { L'D', day } };
    static constexpr Part time_parts[] = { { L'H', hour }, { L'M', minute } };
    std::uint64_t total = 0;
    bool any = false;
    auto add = [&](std::uint64_t count, std::uint64_t unit) {
        const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
        const std::uint64_t amount = count > most / unit ? most : count * unit;
        total = amount > most - total ? most : total + amount;
        any = true;
    };
    // Each part at most once and in order: a number, then its designator.
    auto parts = [&](const auto& list) {
        for (const Part& part : list) {
            std::size_t mark = at;
            std::uint64_t count = 0;
            if (number(text, at, count) && skip(text, at, part.designator))
                add(count, part.unit);
            else
                at = mark;
        }
    };
    parts(date_parts);
    if (skip(text, at, L'T')) {
        const bool before = any;
        any = false;
        parts(time_parts);
        std::size_t mark = at;
        std::uint64_t seconds = 0;
        if (number(text, at, seconds)) {
            std::uint64_t hundredths = 0;
            if (skip(text, at, L'.')) {
                const std::size_t start = at;
                if (!number(text, at, hundredths) || at - start > 2)
                    return std::nullopt;
                if (at - start == 1)
                    hundredths *= 10;
            }
            if (!skip(text, at, L'S'))
                return std::nullopt;
            add(seconds, second);
            total = total + hundredths < total ? total : total + hundredths;
        } else {
            at = mark;
        }
        if (!any)
            return std::nullopt;
        any = any || before;
    }
    if (!any || at != text.size())
        return std::nullopt;
    return total;
}

bool is_timeinterval(std::wstring_view text)
{
    return timeinterval_hundredths(text).has_value();
}

std::wstring timeinterval_text(std::uint64_t hundredths)
{
    const std::uint64_t seconds = hundredths / 100;
    std::wstring text = L"PT" + std::to_wstring(seconds / 3600) + L"H" + std::to_wstring(seconds / 60 % 60) + L"M"
                        + std::to_wstring(seconds % 60);
    if (const std::uint64_t rest = hundredths % 100) {
        text += rest < 10 ? L".0" : L".";
        text += std::to_wstring(rest);
    }
    return text + L"S";
}

bool is_long_identifier(std::wstring_view text)
{
    return is_identifier(text, 4000);
}

bool is_short_identifier(std::wstring_view text)
{
    return is_identifier(text, 250);
}

bool is_language(std::wstring_view text, bool allow_empty)
{
    if (text.empty())
        return allow_empty;
    if (text.size() > 250)
        return false;
    const std::vector<std::wstring_view> tags = split(text, L"-");
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const std::wstring_view tag = tags[i];
        if (tag.empty() || tag.size() > (i == 0 ? 3u : 8u))
            return false;
        for (const wchar_t c : tag) {
            if (!is_ascii_letter(c) && (i == 0 || !is_digit(c)))
                return false;
        }
    }
    return true;
}

std::optional<std::size_t> localized_length(std::wstring_view text)
{
    constexpr std::wstring_view head = L"{lang=";
    if (!text.starts_with(head))
        return text.size();
    const std::size_t close = text.find(L'}');
    if (close == std::wstring_view::npos || !is_language(text.substr(head.size(), close - head.size()), false))
        return std::nullopt;
    return text.size() - close - 1;
}

bool is_interaction_type(std::wstring_view text)
{
    static constexpr std::wstring_view types[] = { L"true-false", L"choice", L"fill-in", L"long-fill-in", L"matching",
        L"performance", L"sequencing", L"likert", L"numeric", L"other" };
    for (const std::wstring_view type : types) {
        if (text == type)
            return true;
    }
    return false;
}

std::size_t correct_patterns_of(std::wstring_view type)
{
    if (type == L"choice")
        return 10;
    if (type == L"fill-in" || type == L"long-fill-in" || type == L"matching" || type == L"performance"
        || type == L"sequencing")
        return 5;
    return 1;
}

bool is_correct_pattern(std::wstring_view type, std::wstring_view pattern)
{
    if (type == L"true-false")
        return pattern == L"true" || pattern == L"false";
    if (type == L"choice")
        return pattern.empty() || is_short_list(pattern, 36, true);
    if (type == L"fill-in") {
        // The two flags, each at most once, in either order.
        const bool case_first = pattern.starts_with(L"{case_matters=");
        if (!take_flag(pattern, case_first ? L"case_matters" : L"order_matters")
            || !take_flag(pattern, case_first ? L"order_matters" : L"case_matters"))
            return false;
        return is_list(pattern, 10, false, [](std::wstring_view item) { return is_localized(item, 250); });
    }
    if (type == L"long-fill-in")
        return take_flag(pattern, L"case_matters") && is_localized(pattern, 4000);
    if (type == L"likert")
        return is_short_identifier(pattern);
    if (type == L"matching")
        return is_list(pattern, 36, false, is_pair);
    if (type == L"performance")
        return take_flag(pattern, L"order_matters")
               && is_list(pattern, 125, false, [](std::wstring_view step) { return is_step(step, true); });
    if (type == L"sequencing")
        return is_short_list(pattern, 36, false);
    if (type == L"numeric")
        return is_numeric_range(pattern);
    return type == L"other" && pattern.size() <= 4000;
}

bool is_learner_response(std::wstring_view type, std::wstring_view response)
{
    if (type == L"true-false")
        return response == L"true" || response == L"false";
    if (type == L"choice")
        return response.empty() || is_short_list(response, 36, true);
    if (type == L"fill-in")
        return is_list(response, 10, false, [](std::wstring_view item) { return is_localized(item, 250); });
    if (type == L"long-fill-in")
        return is_localized(response, 4000);
    if (type == L"likert")
        return is_short_identifier(response);
    if (type == L"matching")
        return is_list(response, 36, false, is_pair);
    if (type == L"performance")
        return is_list(response, 125, false, [](std::wstring_view step) { return is_step(step, false); });
    if (type == L"sequencing")
        return is_short_list(response, 36, false);
    if (type == L"numeric")
        return is_real(response);
    return type == L"other" && response.size() <= 4000;
}

bool is_result(std::wstring_view text)
{
    return text == L"correct" || text == L"incorrect" || text == L"unanticipated" || text == L"neutral"
           || is_real(text);
}

bool is_navigation_request(std::wstring_view text)
{
    static constexpr std::wstring_view words[] = { L"continue", L"previous", L"exit", L"exitAll", L"abandon",
        L"abandonAll", L"suspendAll", L"_none_" };
    for (const std::wstring_view word : words) {
        if (text == word)
            return true;
    }
    constexpr std::wstring_view head = L"{target=";
    if (!text.starts_with(head))
        return false;
    const std::size_t close = text.find(L'}');
    if (close == std::wstring_view::npos || !is_short_identifier(text.substr(head.size(), close - head.size())))
        return false;
    const std::wstring_view request = text.substr(close + 1);
    return request == L"choice" || request == L"jump";
}

}
