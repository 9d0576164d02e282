#pragma once

// The value types of the SCORM 2004 run-time data model that the run time
// checks itself: reals, times, time intervals, identifiers, languages,
// localized strings and the response patterns of interactions. Each check
// answers whether a text is a value of the type; a text that is one may
// still pass the element's greatest length (SPM), which the data model checks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scorm_rte::types {

/// real(10,7): an optional sign, digits and an optional fraction (".5" and
/// "5." included); no exponent.
bool is_real(std::wstring_view text);
/// The real's value; nullopt for a text that is no real.
std::optional<double> real_value(std::wstring_view text);

/// time(second,10,0): "YYYY[-MM[-DD[Thh[:mm[:ss[.s[s]]]]]]][TZD]" with the year
/// from 1970 to 2038 and TZD "Z" or "+hh[:mm]"/"-hh[:mm]" after a time.
bool is_time(std::wstring_view text);

/// timeinterval(second,10,2): "P[nY][nM][nD][T[nH][nM][n[.n[n]]S]]" with at
/// least one part, and at least one after a "T".
bool is_timeinterval(std::wstring_view text);
/// A time interval in hundredths of a second (a year taken as 365 days, a
/// month as 30); nullopt for a text that is none.
std::optional<std::uint64_t> timeinterval_hundredths(std::wstring_view text);
/// Hundredths of a second as a time interval, "PT<h>H<m>M<s>[.<cc>]S".
std::wstring timeinterval_text(std::uint64_t hundredths);

/// long_identifier_type (at most 4000 characters) and short_identifier_type
/// (at most 250): a URI without white space; "urn:" ones name their
/// namespace ("urn:<nid>:<nss>").
bool is_long_identifier(std::wstring_view text);
bool is_short_identifier(std::wstring_view text);

/// language_type: a primary tag of 1-3 letters ("i" and "x" too) and subtags
/// of 1-8 letters or digits, joined by '-'; at most 250 characters. The empty
/// text only where allow_empty.
bool is_language(std::wstring_view text, bool allow_empty);

/// localized_string_type: an optional "{lang=<language>}" before the text.
/// The text's length without that delimiter when the value is one; nullopt
/// when the delimiter is malformed.
std::optional<std::size_t> localized_length(std::wstring_view text);

/// The vocabulary of cmi.interactions.n.type.
bool is_interaction_type(std::wstring_view text);
/// A correct response pattern of an interaction of that type.
bool is_correct_pattern(std::wstring_view type, std::wstring_view pattern);
/// A learner response of an interaction of that type.
bool is_learner_response(std::wstring_view type, std::wstring_view response);
/// The most correct response patterns an interaction of that type keeps.
std::size_t correct_patterns_of(std::wstring_view type);

/// cmi.interactions.n.result: "correct", "incorrect", "unanticipated",
/// "neutral" or a real.
bool is_result(std::wstring_view text);

/// adl.nav.request: a navigation word or "{target=<id>}choice" / "{target=<id>}jump".
bool is_navigation_request(std::wstring_view text);

}
