#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scorm_rte {

/// An answer of the data model: the error code (0 for none), the value read,
/// and a diagnostic of the error for the API's GetDiagnostic.
struct Answer {
    int error = 0;
    std::wstring value;
    std::wstring diagnostic;
};

/// Whether the learner-record library keeps the element of that name: the
/// version, the completion and success status, the completion threshold, the
/// exit, the learner's id and name, the time allowed and the time limit's
/// action, the progress, the session and total times and the four scores.
bool kept_by_library(std::wstring_view name);

/// The data of one attempt of a learner on a module that the run time keeps
/// itself: every other element of the SCORM 2004 data model (location,
/// suspend data, entry, mode, credit, interactions, objectives, comments,
/// learner preferences, the navigation request, and the keywords _children,
/// _count and _version). get and set answer as the data model does: access,
/// types, ranges, collections filled in order, dependencies and error codes;
/// a name that is no element of the data model is 401.
///
/// What an attempt holds is bounded: each text by its element's greatest
/// length, each collection by its greatest count (interactions 250,
/// objectives 100, comments 250, an interaction's objectives 10 and its
/// correct responses as its type allows), and all its texts together by
/// max_characters; a set past them is refused with 351.
class Attempt {
public:
    static constexpr std::size_t max_characters = std::size_t(1) << 20;

    /// A new attempt ("ab-initio") or a suspended one going on ("resume").
    explicit Attempt(std::wstring entry);

    Answer get(std::wstring_view name) const;
    Answer set(std::wstring_view name, std::wstring_view value);

    const std::wstring& entry() const { return m_entry; }

    /// Every value set, as (element, value), in an order that set() takes back.
    std::vector<std::pair<std::wstring, std::wstring>> values() const;
    /// The learner's preferences alone, which a new attempt of the module keeps.
    std::vector<std::pair<std::wstring, std::wstring>> preferences() const;

private:
    using Text = std::optional<std::wstring>;

    struct Interaction {
        Text id, type, timestamp, weighting, learner_response, result, latency, description;
        std::vector<std::wstring> objectives;
        std::vector<std::wstring> correct_responses;
    };
    struct Objective {
        Text id, scaled, raw, min, max, progress, description;
        std::wstring success = L"unknown";
        std::wstring completion = L"unknown";
    };
    struct Comment {
        Text comment, location, timestamp;
    };

    Answer get_navigation(std::wstring_view name) const;
    Answer set_navigation(std::wstring_view name, std::wstring_view value);
    Answer get_leaf(const std::vector<std::wstring_view>& parts, std::wstring_view pattern,
        const std::vector<std::size_t>& indices) const;
    Answer set_leaf(std::wstring_view pattern, const std::vector<std::size_t>& indices, std::wstring_view name,
        std::wstring_view value);
    Answer set_interaction(std::size_t n, std::wstring_view field, std::wstring_view value);
    Answer set_objective(std::size_t n, std::wstring_view field, std::wstring_view value);
    Answer set_comment(std::size_t n, std::wstring_view field, std::wstring_view value);

    /// Whether record n of the collection may be set: an existing one, or the next one when its id comes first
    /// and the collection holds fewer than most.
    template <class Record>
    Answer may_add(const std::vector<Record>& records, std::size_t n, std::wstring_view field, std::size_t most,
        const std::wstring& name) const;
    /// Appends record n when it is the next one, its first value being that long.
    template <class Record>
    Answer add(std::vector<Record>& records, std::size_t n, std::wstring_view first_value);
    /// What an objective's element names after "cmi.objectives.n.": "id", "score.raw", ...
    static std::wstring_view objective_field(std::wstring_view pattern);
    static Text Interaction::*interaction_text(std::wstring_view field);
    static Text Objective::*objective_text(std::wstring_view field);

    /// Stores value in field when all texts stay within max_characters; 351 otherwise.
    Answer store(Text& field, std::wstring_view value);
    Answer store(std::wstring& field, std::wstring_view value);
    bool fits(std::size_t old_size, std::size_t new_size) const;

    std::wstring m_entry;
    Text m_location;
    Text m_suspend_data;
    std::wstring m_audio_level = L"1";
    std::wstring m_language;
    std::wstring m_delivery_speed = L"1";
    std::wstring m_audio_captioning = L"0";
    std::wstring m_navigation_request = L"_none_";
    std::vector<Interaction> m_interactions;
    std::vector<Objective> m_objectives;
    std::vector<Comment> m_comments;
    std::size_t m_characters = 0;
};

}
