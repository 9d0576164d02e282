#include "outside/scorm_rte/attempt.h"

#include "outside/scorm_rte/errors.h"
#include "outside/scorm_rte/value_types.h"

#include <algorithm>
#include <limits>

namespace scorm_rte {

namespace {

constexpr std::wstring_view library_elements[] = { L"cmi._version", L"cmi.completion_status",
    L"cmi.completion_threshold", L"cmi.exit", L"cmi.learner_id", L"cmi.learner_name", L"cmi.max_time_allowed",
    L"cmi.progress_measure", L"cmi.session_time", L"cmi.success_status", L"cmi.time_limit_action",
    L"cmi.total_time", L"cmi.score.scaled", L"cmi.score.min", L"cmi.score.max", L"cmi.score.raw" };

/// Elements that hold others: what their _children lists, and whether they have a _count.
struct Container {
    std::wstring_view pattern;
    const wchar_t* children;
    bool counted;
};

constexpr Container containers[] = {
    { L"cmi.comments_from_learner", L"comment,location,timestamp", true },
    { L"cmi.comments_from_lms", L"comment,location,timestamp", true },
    { L"cmi.interactions",
        L"id,type,objectives,timestamp,correct_responses,weighting,learner_response,result,latency,description",
        true },
    { L"cmi.interactions.#.objectives", nullptr, true },
    { L"cmi.interactions.#.correct_responses", nullptr, true },
    { L"cmi.learner_preference", L"audio_level,language,delivery_speed,audio_captioning", false },
    { L"cmi.objectives", L"id,score,success_status,completion_status,progress_measure,description", true },
    { L"cmi.objectives.#.score", L"scaled,raw,min,max", false },
    { L"cmi.score", L"scaled,raw,min,max", false },
};

/// The elements kept here, by pattern ('#' for each index).
constexpr std::wstring_view own_elements[] = { L"cmi.comments_from_learner.#.comment",
    L"cmi.comments_from_learner.#.location", L"cmi.comments_from_learner.#.timestamp",
    L"cmi.comments_from_lms.#.comment", L"cmi.comments_from_lms.#.location", L"cmi.comments_from_lms.#.timestamp",
    L"cmi.credit", L"cmi.entry", L"cmi.interactions.#.id", L"cmi.interactions.#.type",
    L"cmi.interactions.#.objectives.#.id", L"cmi.interactions.#.timestamp",
    L"cmi.interactions.#.correct_responses.#.pattern", L"cmi.interactions.#.weighting",
    L"cmi.interactions.#.learner_response", L"cmi.interactions.#.result", L"cmi.interactions.#.latency",
    L"cmi.interactions.#.description", L"cmi.launch_data", L"cmi.learner_preference.audio_level",
    L"cmi.learner_preference.language", L"cmi.learner_preference.delivery_speed",
    L"cmi.learner_preference.audio_captioning", L"cmi.location", L"cmi.mode", L"cmi.objectives.#.id",
    L"cmi.objectives.#.score.scaled", L"cmi.objectives.#.score.raw", L"cmi.objectives.#.score.min",
    L"cmi.objectives.#.score.max", L"cmi.objectives.#.success_status", L"cmi.objectives.#.completion_status",
    L"cmi.objectives.#.progress_measure", L"cmi.objectives.#.description", L"cmi.scaled_passing_score",
    L"cmi.suspend_data" };

constexpr std::size_t most_interactions = 250;
constexpr std::size_t most_objectives = 100;
constexpr std::size_t most_comments = 250;
constexpr std::size_t most_interaction_objectives = 10;

Answer value(std::wstring text)
{
    return Answer { error::none, std::move(text), {} };
}

Answer failure(int code, std::wstring diagnostic)
{
    return Answer { code, {}, std::move(diagnostic) };
}

Answer done()
{
    return Answer {};
}

std::wstring number(std::size_t n)
{
    return std::to_wstring(n);
}

std::vector<std::wstring_view> split_name(std::wstring_view name)
{
    std::vector<std::wstring_view> parts;
    for (;;) {
        const std::size_t dot = name.find(L'.');
        parts.push_back(name.substr(0, dot));
        if (dot == std::wstring_view::npos)
            return parts;
        name.remove_prefix(dot + 1);
    }
}

bool all_digits(std::wstring_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

std::size_t index_of(std::wstring_view text)
{
    std::size_t n = 0;
    for (const wchar_t c : text) {
        const std::size_t digit = static_cast<std::size_t>(c - L'0');
        if (n > (std::numeric_limits<std::size_t>::max() - digit) / 10)
            return std::numeric_limits<std::size_t>::max();
        n = n * 10 + digit;
    }
    return n;
}

const Container* container_of(std::wstring_view pattern)
{
    for (const Container& container : containers) {
        if (container.pattern == pattern)
            return &container;
    }
    return nullptr;
}

bool is_own_element(std::wstring_view pattern)
{
    return std::find(std::begin(own_elements), std::end(own_elements), pattern) != std::end(own_elements);
}

bool defined(std::wstring_view pattern)
{
    return container_of(pattern) || is_own_element(pattern) || kept_by_library(pattern);
}

/// An element's name taken apart: its parts, its pattern ('#' for each index) and its indices.
struct Name {
    explicit Name(std::wstring_view name)
        : parts(split_name(name))
    {
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i)
                pattern += L'.';
            if (all_digits(parts[i])) {
                pattern += L'#';
                indices.push_back(index_of(parts[i]));
            } else {
                pattern += parts[i];
            }
        }
    }

    /// Whether the last part is a keyword: _children, _count or _version.
    bool keyword() const
    {
        return parts.back() == L"_children" || parts.back() == L"_count" || parts.back() == L"_version";
    }
    /// The pattern without its keyword.
    std::wstring_view base() const
    {
        return std::wstring_view(pattern).substr(0, pattern.size() - std::min(pattern.size(), parts.back().size() + 1));
    }
    /// Whether a keyword follows an element of the data model.
    bool defined_base() const { return parts.size() >= 2 && defined(base()); }

    std::vector<std::wstring_view> parts;
    std::wstring pattern;
    std::vector<std::size_t> indices;
};

Answer of(const std::optional<std::wstring>& field, std::wstring_view name)
{
    if (!field)
        return failure(error::value_not_initialized, std::wstring(name) + L" has no value yet");
    return value(*field);
}

Answer beyond(std::wstring_view name, std::size_t count)
{
    return failure(error::general_get_failure,
        std::wstring(name) + L": the index is past the " + number(count) + L" kept");
}

Answer out_of_order(std::wstring_view name, std::size_t count)
{
    return failure(error::general_set_failure,
        std::wstring(name) + L": the next one is number " + number(count) + L"; a collection fills in order");
}

Answer too_many(std::wstring_view what, std::size_t most)
{
    return failure(error::general_set_failure, std::wstring(what) + L" keeps at most " + number(most));
}

Answer mismatch(std::wstring_view name, std::wstring_view value)
{
    std::wstring shown(value.substr(0, 64));
    return failure(error::type_mismatch, std::wstring(name) + L" does not take \"" + shown + L"\"");
}

Answer too_long(std::wstring_view name, std::size_t longest)
{
    return failure(error::general_set_failure,
        std::wstring(name) + L" keeps at most " + number(longest) + L" characters");
}

/// A real, and optionally its range.
Answer check_real(std::wstring_view name, std::wstring_view text, std::optional<double> lowest,
    std::optional<double> highest)
{
    const std::optional<double> real = types::real_value(text);
    if (!real)
        return mismatch(name, text);
    if ((lowest && *real < *lowest) || (highest && *real > *highest))
        return failure(error::out_of_range, std::wstring(name) + L" is out of its range");
    return done();
}

Answer check_localized(std::wstring_view name, std::wstring_view text, std::size_t longest)
{
    const std::optional<std::size_t> length = types::localized_length(text);
    if (!length)
        return mismatch(name, text);
    if (*length > longest)
        return too_long(name, longest);
    return done();
}

std::size_t size_of(const std::optional<std::wstring>& text)
{
    return text ? text->size() : 0;
}

}

bool kept_by_library(std::wstring_view name)
{
    return std::find(std::begin(library_elements), std::end(library_elements), name) != std::end(library_elements);
}

Attempt::Attempt(std::wstring entry)
    : m_entry(std::move(entry))
{
}

bool Attempt::fits(std::size_t old_size, std::size_t new_size) const
{
    return m_characters - old_size + new_size <= max_characters;
}

Answer Attempt::store(Text& field, std::wstring_view value)
{
    if (!fits(size_of(field), value.size()))
        return too_many(L"An attempt's data", max_characters);
    m_characters = m_characters - size_of(field) + value.size();
    field = std::wstring(value);
    return done();
}

Answer Attempt::store(std::wstring& field, std::wstring_view value)
{
    if (!fits(field.size(), value.size()))
        return too_many(L"An attempt's data", max_characters);
    m_characters = m_characters - field.size() + value.size();
    field = std::wstring(value);
    return done();
}

template <class Record>
Answer Attempt::may_add(const std::vector<Record>& records, std::size_t n, std::wstring_view field, std::size_t most,
    const std::wstring& name) const
{
    if (n < records.size())
        return done();
    if (field != L"id")
        return failure(error::dependency_not_established, name + L": a new record's id comes first");
    if (records.size() == most)
        return too_many(name.substr(0, name.find(L'.', 4)), most);
    return done();
}

template <class Record>
Answer Attempt::add(std::vector<Record>& records, std::size_t n, std::wstring_view first_value)
{
    if (n < records.size())
        return done();
    if (!fits(0, first_value.size()))
        return too_many(L"An attempt's data", max_characters);
    records.emplace_back();
    return done();
}

std::wstring_view Attempt::objective_field(std::wstring_view pattern)
{
    return pattern.substr(std::wstring_view(L"cmi.objectives.#.").size());
}

Attempt::Text Attempt::Interaction::*Attempt::interaction_text(std::wstring_view field)
{
    static constexpr std::pair<std::wstring_view, Text Interaction::*> fields[] = { { L"id", &Interaction::id },
        { L"type", &Interaction::type }, { L"timestamp", &Interaction::timestamp },
        { L"weighting", &Interaction::weighting }, { L"learner_response", &Interaction::learner_response },
        { L"result", &Interaction::result }, { L"latency", &Interaction::latency } };
    for (const auto& [name, member] : fields) {
        if (name == field)
            return member;
    }
    return &Interaction::description;
}

Attempt::Text Attempt::Objective::*Attempt::objective_text(std::wstring_view field)
{
    static constexpr std::pair<std::wstring_view, Text Objective::*> fields[] = { { L"id", &Objective::id },
        { L"score.scaled", &Objective::scaled }, { L"score.raw", &Objective::raw }, { L"score.min", &Objective::min },
        { L"score.max", &Objective::max }, { L"progress_measure", &Objective::progress } };
    for (const auto& [name, member] : fields) {
        if (name == field)
            return member;
    }
    return &Objective::description;
}

Answer Attempt::get(std::wstring_view name) const
{
    if (name.starts_with(L"adl."))
        return get_navigation(name);
    const Name parsed(name);
    const std::vector<std::wstring_view>& parts = parsed.parts;
    const std::wstring& pattern = parsed.pattern;
    const std::vector<std::size_t>& indices = parsed.indices;
    const std::wstring_view last = parts.back();
    if (parsed.keyword()) {
        const std::wstring_view base = parsed.base();
        if (!parsed.defined_base())
            return failure(error::undefined_element, std::wstring(name) + L" is no element of the data model");
        const Container* container = container_of(base);
        if (last == L"_children") {
            if (!container || !container->children)
                return failure(error::general_get_failure, std::wstring(base) + L" has no children");
            return value(container->children);
        }
        if (last == L"_version" || !container || !container->counted)
            return failure(error::general_get_failure, std::wstring(base) + L" has no " + std::wstring(last));
        if (base == L"cmi.comments_from_learner")
            return value(number(m_comments.size()));
        if (base == L"cmi.comments_from_lms")
            return value(L"0");
        if (base == L"cmi.interactions")
            return value(number(m_interactions.size()));
        if (base == L"cmi.objectives")
            return value(number(m_objectives.size()));
        // An interaction's objectives or correct responses.
        if (indices[0] >= m_interactions.size())
            return beyond(name, m_interactions.size());
        const Interaction& interaction = m_interactions[indices[0]];
        return value(number(base == L"cmi.interactions.#.objectives" ? interaction.objectives.size()
                                                                      : interaction.correct_responses.size()));
    }
    if (!is_own_element(pattern)) {
        if (container_of(pattern))
            return failure(error::general_get_failure, std::wstring(name) + L" holds elements; it has no value");
        return failure(error::undefined_element, std::wstring(name) + L" is no element of the data model");
    }
    return get_leaf(parts, pattern, indices);
}

Answer Attempt::get_leaf(const std::vector<std::wstring_view>& parts, std::wstring_view pattern,
    const std::vector<std::size_t>& indices) const
{
    std::wstring name;
    for (std::size_t i = 0; i < parts.size(); ++i)
        name += (i ? L"." : L"") + std::wstring(parts[i]);
    const std::wstring_view field = parts.back();
    if (pattern == L"cmi.credit")
        return value(L"credit");
    if (pattern == L"cmi.mode")
        return value(L"normal");
    if (pattern == L"cmi.entry")
        return value(m_entry);
    if (pattern == L"cmi.location")
        return of(m_location, name);
    if (pattern == L"cmi.suspend_data")
        return of(m_suspend_data, name);
    if (pattern == L"cmi.launch_data" || pattern == L"cmi.scaled_passing_score")
        return failure(error::value_not_initialized, name + L" is not given for this module");
    if (pattern == L"cmi.learner_preference.audio_level")
        return value(m_audio_level);
    if (pattern == L"cmi.learner_preference.language")
        return value(m_language);
    if (pattern == L"cmi.learner_preference.delivery_speed")
        return value(m_delivery_speed);
    if (pattern == L"cmi.learner_preference.audio_captioning")
        return value(m_audio_captioning);
    if (pattern.starts_with(L"cmi.comments_from_lms."))
        return beyond(name, 0);
    if (pattern.starts_with(L"cmi.comments_from_learner.")) {
        if (indices[0] >= m_comments.size())
            return beyond(name, m_comments.size());
        const Comment& comment = m_comments[indices[0]];
        return of(field == L"comment" ? comment.comment : field == L"location" ? comment.location : comment.timestamp,
            name);
    }
    if (pattern.starts_with(L"cmi.objectives.")) {
        if (indices[0] >= m_objectives.size())
            return beyond(name, m_objectives.size());
        const Objective& objective = m_objectives[indices[0]];
        const std::wstring_view member = objective_field(pattern);
        if (member == L"success_status")
            return value(objective.success);
        if (member == L"completion_status")
            return value(objective.completion);
        return of(objective.*objective_text(member), name);
    }
    // An interaction.
    if (indices[0] >= m_interactions.size())
        return beyond(name, m_interactions.size());
    const Interaction& interaction = m_interactions[indices[0]];
    if (pattern == L"cmi.interactions.#.objectives.#.id") {
        if (indices[1] >= interaction.objectives.size())
            return beyond(name, interaction.objectives.size());
        return value(interaction.objectives[indices[1]]);
    }
    if (pattern == L"cmi.interactions.#.correct_responses.#.pattern") {
        if (indices[1] >= interaction.correct_responses.size())
            return beyond(name, interaction.correct_responses.size());
        return value(interaction.correct_responses[indices[1]]);
    }
    return of(interaction.*interaction_text(field), name);
}

Answer Attempt::set(std::wstring_view name, std::wstring_view value)
{
    if (name.starts_with(L"adl."))
        return set_navigation(name, value);
    const Name parsed(name);
    if (parsed.keyword()) {
        if (!parsed.defined_base())
            return failure(error::undefined_element, std::wstring(name) + L" is no element of the data model");
        return failure(error::read_only, std::wstring(name) + L" is a keyword; it is read only");
    }
    if (!is_own_element(parsed.pattern)) {
        if (container_of(parsed.pattern))
            return failure(error::general_set_failure, std::wstring(name) + L" holds elements; it takes no value");
        return failure(error::undefined_element, std::wstring(name) + L" is no element of the data model");
    }
    return set_leaf(parsed.pattern, parsed.indices, name, value);
}

Answer Attempt::set_leaf(std::wstring_view pattern, const std::vector<std::size_t>& indices, std::wstring_view name,
    std::wstring_view text)
{
    if (pattern == L"cmi.credit" || pattern == L"cmi.entry" || pattern == L"cmi.mode" || pattern == L"cmi.launch_data"
        || pattern == L"cmi.scaled_passing_score" || pattern.starts_with(L"cmi.comments_from_lms."))
        return failure(error::read_only, std::wstring(name) + L" is read only");
    if (pattern == L"cmi.location") {
        if (text.size() > 1000)
            return too_long(name, 1000);
        return store(m_location, text);
    }
    if (pattern == L"cmi.suspend_data") {
        if (text.size() > 64000)
            return too_long(name, 64000);
        return store(m_suspend_data, text);
    }
    if (pattern == L"cmi.learner_preference.audio_level" || pattern == L"cmi.learner_preference.delivery_speed") {
        if (Answer checked = check_real(name, text, 0.0, std::nullopt); checked.error)
            return checked;
        return store(pattern.ends_with(L"audio_level") ? m_audio_level : m_delivery_speed, text);
    }
    if (pattern == L"cmi.learner_preference.language") {
        if (!types::is_language(text, true))
            return mismatch(name, text);
        return store(m_language, text);
    }
    if (pattern == L"cmi.learner_preference.audio_captioning") {
        if (text != L"-1" && text != L"0" && text != L"1")
            return mismatch(name, text);
        return store(m_audio_captioning, text);
    }
    const std::wstring_view field = std::wstring_view(pattern).substr(pattern.rfind(L'.') + 1);
    if (pattern.starts_with(L"cmi.comments_from_learner.")) {
        if (indices[0] > m_comments.size())
            return out_of_order(name, m_comments.size());
        return set_comment(indices[0], field, text);
    }
    if (pattern.starts_with(L"cmi.objectives.")) {
        if (indices[0] > m_objectives.size())
            return out_of_order(name, m_objectives.size());
        return set_objective(indices[0], objective_field(pattern), text);
    }
    if (indices[0] > m_interactions.size())
        return out_of_order(name, m_interactions.size());
    if (pattern == L"cmi.interactions.#.objectives.#.id") {
        if (indices[0] == m_interactions.size())
            return failure(error::dependency_not_established, std::wstring(name) + L": the interaction has no id yet");
        Interaction& interaction = m_interactions[indices[0]];
        if (indices[1] > interaction.objectives.size())
            return out_of_order(name, interaction.objectives.size());
        if (!types::is_long_identifier(text))
            return mismatch(name, text);
        for (std::size_t i = 0; i < interaction.objectives.size(); ++i) {
            if (i != indices[1] && interaction.objectives[i] == text)
                return failure(error::general_set_failure,
                    std::wstring(name) + L": the interaction has an objective of that id already");
        }
        if (indices[1] == interaction.objectives.size()) {
            if (interaction.objectives.size() == most_interaction_objectives)
                return too_many(L"An interaction's objectives", most_interaction_objectives);
            if (!fits(0, text.size()))
                return too_many(L"An attempt's data", max_characters);
            interaction.objectives.emplace_back();
        }
        return store(interaction.objectives[indices[1]], text);
    }
    if (pattern == L"cmi.interactions.#.correct_responses.#.pattern") {
        if (indices[0] == m_interactions.size())
            return failure(error::dependency_not_established, std::wstring(name) + L": the interaction has no id yet");
        Interaction& interaction = m_interactions[indices[0]];
        if (!interaction.type)
            return failure(error::dependency_not_established, std::wstring(name) + L": the interaction has no type yet");
        if (indices[1] > interaction.correct_responses.size())
            return out_of_order(name, interaction.correct_responses.size());
        if (!types::is_correct_pattern(*interaction.type, text))
            return mismatch(name, text);
        if (*interaction.type == L"choice") {
            for (std::size_t i = 0; i < interaction.correct_responses.size(); ++i) {
                if (i != indices[1] && interaction.correct_responses[i] == text)
                    return failure(error::general_set_failure, std::wstring(name) + L": that pattern is kept already");
            }
        }
        if (indices[1] == interaction.correct_responses.size()) {
            const std::size_t most = types::correct_patterns_of(*interaction.type);
            if (interaction.correct_responses.size() == most)
                return too_many(L"A " + *interaction.type + L" interaction's correct responses", most);
            if (!fits(0, text.size()))
                return too_many(L"An attempt's data", max_characters);
            interaction.correct_responses.emplace_back();
        }
        return store(interaction.correct_responses[indices[1]], text);
    }
    return set_interaction(indices[0], field, text);
}

Answer Attempt::set_interaction(std::size_t n, std::wstring_view field, std::wstring_view text)
{
    const std::wstring name = L"cmi.interactions." + number(n) + L"." + std::wstring(field);
    if (Answer room = may_add(m_interactions, n, field, most_interactions, name); room.error)
        return room;
    Answer checked;
    if (field == L"id") {
        if (!types::is_long_identifier(text))
            return mismatch(name, text);
    } else if (field == L"type") {
        if (!types::is_interaction_type(text))
            return mismatch(name, text);
    } else if (field == L"timestamp") {
        if (!types::is_time(text))
            return mismatch(name, text);
    } else if (field == L"weighting") {
        checked = check_real(name, text, std::nullopt, std::nullopt);
    } else if (field == L"learner_response") {
        const Text& type = m_interactions[n].type;
        if (!type)
            return failure(error::dependency_not_established, name + L": the interaction has no type yet");
        if (!types::is_learner_response(*type, text))
            return mismatch(name, text);
    } else if (field == L"result") {
        if (!types::is_result(text))
            return mismatch(name, text);
    } else if (field == L"latency") {
        if (!types::is_timeinterval(text))
            return mismatch(name, text);
    } else {
        checked = check_localized(name, text, 250);
    }
    if (checked.error)
        return checked;
    if (Answer room = add(m_interactions, n, text); room.error)
        return room;
    return store(m_interactions[n].*interaction_text(field), text);
}

Answer Attempt::set_objective(std::size_t n, std::wstring_view field, std::wstring_view text)
{
    const std::wstring name = L"cmi.objectives." + number(n) + L"." + std::wstring(field);
    if (Answer room = may_add(m_objectives, n, field, most_objectives, name); room.error)
        return room;
    Answer checked;
    if (field == L"id") {
        if (!types::is_long_identifier(text))
            return mismatch(name, text);
        for (std::size_t i = 0; i < m_objectives.size(); ++i) {
            if (m_objectives[i].id == text && i != n)
                return failure(error::general_set_failure, name + L": another objective has that id");
        }
        if (n < m_objectives.size() && m_objectives[n].id != text)
            return failure(error::general_set_failure, name + L": an objective keeps the id it was given");
    } else if (field == L"score.scaled") {
        checked = check_real(name, text, -1.0, 1.0);
    } else if (field == L"score.raw" || field == L"score.min" || field == L"score.max") {
        checked = check_real(name, text, std::nullopt, std::nullopt);
    } else if (field == L"success_status") {
        if (text != L"passed" && text != L"failed" && text != L"unknown")
            return mismatch(name, text);
    } else if (field == L"completion_status") {
        if (text != L"completed" && text != L"incomplete" && text != L"not attempted" && text != L"unknown")
            return mismatch(name, text);
    } else if (field == L"progress_measure") {
        checked = check_real(name, text, 0.0, 1.0);
    } else {
        checked = check_localized(name, text, 250);
    }
    if (checked.error)
        return checked;
    if (Answer room = add(m_objectives, n, text); room.error)
        return room;
    Objective& objective = m_objectives[n];
    if (field == L"success_status")
        return store(objective.success, text);
    if (field == L"completion_status")
        return store(objective.completion, text);
    return store(objective.*objective_text(field), text);
}

Answer Attempt::set_comment(std::size_t n, std::wstring_view field, std::wstring_view text)
{
    const std::wstring name = L"cmi.comments_from_learner." + number(n) + L"." + std::wstring(field);
    if (n == m_comments.size() && m_comments.size() == most_comments)
        return too_many(L"An attempt's comments", most_comments);
    Answer checked;
    if (field == L"comment")
        checked = check_localized(name, text, 4000);
    else if (field == L"location" && text.size() > 250)
        checked = too_long(name, 250);
    else if (field == L"timestamp" && !types::is_time(text))
        checked = mismatch(name, text);
    if (checked.error)
        return checked;
    if (Answer room = add(m_comments, n, text); room.error)
        return room;
    Comment& comment = m_comments[n];
    return store(field == L"comment" ? comment.comment : field == L"location" ? comment.location : comment.timestamp,
        text);
}

Answer Attempt::get_navigation(std::wstring_view name) const
{
    if (name == L"adl.nav.request")
        return value(m_navigation_request);
    if (name == L"adl.nav.request_valid.continue" || name == L"adl.nav.request_valid.previous")
        return value(L"unknown");
    for (const std::wstring_view request : { std::wstring_view(L"adl.nav.request_valid.choice."),
             std::wstring_view(L"adl.nav.request_valid.jump.") }) {
        if (!name.starts_with(request))
            continue;
        const std::wstring_view target = name.substr(request.size());
        if (target.starts_with(L"{target=") && target.ends_with(L"}")
            && types::is_short_identifier(target.substr(8, target.size() - 9)))
            return value(L"unknown");
    }
    return failure(error::undefined_element, std::wstring(name) + L" is no element of the data model");
}

Answer Attempt::set_navigation(std::wstring_view name, std::wstring_view text)
{
    if (name == L"adl.nav.request") {
        if (!types::is_navigation_request(text))
            return mismatch(name, text);
        return store(m_navigation_request, text);
    }
    if (get_navigation(name).error == error::none)
        return failure(error::read_only, std::wstring(name) + L" is read only");
    return failure(error::undefined_element, std::wstring(name) + L" is no element of the data model");
}

std::vector<std::pair<std::wstring, std::wstring>> Attempt::values() const
{
    std::vector<std::pair<std::wstring, std::wstring>> out;
    auto put = [&](std::wstring name, const Text& text) {
        if (text)
            out.emplace_back(std::move(name), *text);
    };
    put(L"cmi.location", m_location);
    put(L"cmi.suspend_data", m_suspend_data);
    if (m_navigation_request != L"_none_")
        out.emplace_back(L"adl.nav.request", m_navigation_request);
    for (std::size_t n = 0; n < m_interactions.size(); ++n) {
        const Interaction& interaction = m_interactions[n];
        const std::wstring at = L"cmi.interactions." + number(n) + L".";
        put(at + L"id", interaction.id);
        put(at + L"type", interaction.type);
        for (std::size_t m = 0; m < interaction.objectives.size(); ++m)
            out.emplace_back(at + L"objectives." + number(m) + L".id", interaction.objectives[m]);
        put(at + L"timestamp", interaction.timestamp);
        for (std::size_t m = 0; m < interaction.correct_responses.size(); ++m)
            out.emplace_back(at + L"correct_responses." + number(m) + L".pattern", interaction.correct_responses[m]);
        put(at + L"weighting", interaction.weighting);
        put(at + L"learner_response", interaction.learner_response);
        put(at + L"result", interaction.result);
        put(at + L"latency", interaction.latency);
        put(at + L"description", interaction.description);
    }
    for (std::size_t n = 0; n < m_objectives.size(); ++n) {
        const Objective& objective = m_objectives[n];
        const std::wstring at = L"cmi.objectives." + number(n) + L".";
        put(at + L"id", objective.id);
        put(at + L"score.scaled", objective.scaled);
        put(at + L"score.raw", objective.raw);
        put(at + L"score.min", objective.min);
        put(at + L"score.max", objective.max);
        out.emplace_back(at + L"success_status", objective.success);
        out.emplace_back(at + L"completion_status", objective.completion);
        put(at + L"progress_measure", objective.progress);
        put(at + L"description", objective.description);
    }
    for (std::size_t n = 0; n < m_comments.size(); ++n) {
        const Comment& comment = m_comments[n];
        const std::wstring at = L"cmi.comments_from_learner." + number(n) + L".";
        put(at + L"comment", comment.comment);
        put(at + L"location", comment.location);
        put(at + L"timestamp", comment.timestamp);
    }
    for (auto& preference : preferences())
        out.push_back(std::move(preference));
    return out;
}

std::vector<std::pair<std::wstring, std::wstring>> Attempt::preferences() const
{
    return { { L"cmi.learner_preference.audio_level", m_audio_level },
        { L"cmi.learner_preference.language", m_language },
        { L"cmi.learner_preference.delivery_speed", m_delivery_speed },
        { L"cmi.learner_preference.audio_captioning", m_audio_captioning } };
}

}
