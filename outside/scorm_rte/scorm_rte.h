#pragma once

// The SCORM 2004 run time behind "kav_scorm_rte.plg", for the content of the
// module being played.
//
// Stores. The learner records are one file, "$XDG_DATA_HOME/kavelin/scorm/
// records.xml" (with XDG_DATA_HOME unset, "$HOME/.local/share"), made with its
// folder on first use: the learner-record library's XML-file store, which
// keeps each session of a module with its sixteen elements (status, score,
// exit, times, ...). Beside it, "attempts.xml" (AttemptStore) keeps what the
// run time keeps itself per learner and module: every other element of the
// data model (Attempt), and whether the attempt was suspended. Both are
// written whole under their lock, so that several players keep one user's
// records together.
//
// The content instance. SetModuleInfo(identifier, title) names the module
// played; from then on the run time is one content instance in the standard's
// sense: "Not Initialized" until Initialize, "Running" until Terminate, then
// "Terminated", when every call but the error queries fails with its error
// (103/104 for another Initialize, 112/113, 122/123, 132/133, 142/143).
// Naming the next module ends a running session (keeping what it recorded)
// and starts a new instance. Initialize starts a session of the module's
// records (identifier and title passed apart) and an attempt: a new one
// ("ab-initio", keeping only the learner's preferences), or the suspended
// one when its last session ended with cmi.exit "suspend" ("resume": its own
// values, status, progress, scores and total time back). Commit and Terminate
// write both stores; a store that changed nothing is not written.
//
// Answers. Values and "true"/"false" as the standard gives them; GetLastError
// the last call's code, GetErrorString the standard's text of any code, and
// GetDiagnostic the last error's cause (for SCORM::no_error_code or the last
// error's code) or else the code's text, at most 255 characters. The library's elements
// keep its own version text, exit vocabulary and score ranges. extra_a,
// extra_b and extra_c have no use here: they do nothing, and extra_b answers
// false.

#include "outside/scorm_rte/attempt.h"
#include "outside/scorm_rte/attempt_store.h"
#include "src/scorm_rte_api.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace scorm_rte {

/// The learner records' file for the current environment; empty without a home.
std::filesystem::path store_path();

class ScormRte : public SCORM::KAV_SCORM_RTE_API {
public:
    /// Connects the learner-record library to the records; without them every
    /// Initialize fails with 102.
    ScormRte();
    ~ScormRte() override;

    const wchar_t* Initialize(const wchar_t* parameter) override;
    const wchar_t* Terminate(const wchar_t* parameter) override;
    const wchar_t* GetValue(const wchar_t* name) override;
    const wchar_t* SetValue(const wchar_t* name, const wchar_t* value) override;
    const wchar_t* Commit(const wchar_t* parameter) override;
    const wchar_t* GetLastError() override;
    const wchar_t* GetErrorString(std::int32_t code) override;
    const wchar_t* GetDiagnostic(std::int32_t code) override;

    void extra_a(std::int32_t value) override;
    bool extra_b(std::int32_t first, std::int32_t second) override;
    void extra_c() override;
    void SetModuleInfo(const wchar_t* identifier, const wchar_t* title) override;

private:
    enum class State { not_initialized, running, terminated };

    const wchar_t* succeed(std::wstring value);
    const wchar_t* fail(int code, std::wstring diagnostic, std::wstring answer);
    const wchar_t* answer(const Answer& outcome);
    /// The call's error outside a running session: before, or after it.
    const wchar_t* refuse_unless_running(int before, int after, const wchar_t* answer);

    /// Starts the records' session and the attempt; 0 or the error code.
    int begin();
    /// Writes the attempt; when ending, ends the records' session too. 0 or the error code.
    int keep(bool ending);
    Answer library_get(const std::wstring& name);
    Answer library_set(const std::wstring& name, const std::wstring& value);
    /// The learner whose records the library keeps.
    std::wstring learner() const;

    bool m_connected = false;
    std::optional<AttemptStore> m_attempts;
    State m_state = State::not_initialized;
    int m_error = 0;
    std::wstring m_diagnostic;
    std::wstring m_identifier;
    std::wstring m_title;
    std::optional<Attempt> m_attempt;
    /// The attempt as the store holds it, to write only what changed.
    std::optional<SavedAttempt> m_saved;
    std::wstring m_learner;
    /// The attempt's time before this session, in hundredths of a second.
    std::uint64_t m_time_before = 0;
    /// This session's cmi.session_time, as the library took it.
    std::wstring m_session_time;
    /// The library took cmi.exit "suspend" in this session.
    bool m_suspending = false;
    std::wstring m_text;
};

}
