#include "outside/scorm_rte/scorm_rte.h"

#include "outside/scorm_rte/errors.h"
#include "outside/scorm_rte/value_types.h"
#include "scormproxy/backend.h"
#include "scormproxy/element.h"
#include "scormproxy/scormproxy.h"
#include "src/rtl/trace.h"
#include "src/rtl/unicode.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace scorm_rte {

namespace {

/// The library's elements an attempt that resumes takes back, as they stood when it was suspended.
constexpr const wchar_t* resumed_records[] = { L"cmi.completion_status", L"cmi.success_status",
    L"cmi.progress_measure", L"cmi.score.scaled", L"cmi.score.raw", L"cmi.score.min", L"cmi.score.max" };

/// The longest text GetErrorString and GetDiagnostic give.
constexpr std::size_t longest_error_text = 255;

std::wstring text_of(const wchar_t* value)
{
    return value ? std::wstring(value) : std::wstring();
}

bool is_library_error(int code)
{
    return code >= error::value_not_initialized && code <= error::out_of_range;
}

void trace_line(const std::wstring& text)
{
    kav::tracef("scorm run time: %s\n", kav::to_utf8(text).c_str());
}

}

std::filesystem::path store_path()
{
    std::filesystem::path data;
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home)
        data = home;
    else if (const char* user = std::getenv("HOME"); user && *user)
        data = std::filesystem::path(user) / ".local/share";
    else
        return {};
    return data / "kavelin/scorm/records.xml";
}

ScormRte::ScormRte()
{
    const std::filesystem::path path = store_path();
    if (path.empty())
        return;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return;
    m_connected = scorm_fileConnect(kav::from_utf8(path.string()).c_str());
    m_attempts.emplace((path.parent_path() / "attempts.xml").string());
}

ScormRte::~ScormRte()
{
    if (m_state == State::running)
        keep(true);
}

const wchar_t* ScormRte::succeed(std::wstring value)
{
    m_error = error::none;
    m_diagnostic.clear();
    m_text = std::move(value);
    return m_text.c_str();
}

const wchar_t* ScormRte::fail(int code, std::wstring diagnostic, std::wstring answer)
{
    m_error = code;
    m_diagnostic = std::move(diagnostic);
    m_text = std::move(answer);
    return m_text.c_str();
}

const wchar_t* ScormRte::answer(const Answer& outcome)
{
    if (outcome.error)
        return fail(outcome.error, outcome.diagnostic, L"");
    return succeed(outcome.value);
}

std::wstring ScormRte::learner() const
{
    try {
        return std::to_wstring(Scorm::backend().currentUser());
    } catch (...) {
        return L"0";
    }
}

const wchar_t* ScormRte::Initialize(const wchar_t* parameter)
{
    if (!text_of(parameter).empty())
        return fail(error::general_argument_error, L"Initialize takes an empty text", L"false");
    if (m_state == State::running)
        return fail(error::already_initialized, L"The session is running already", L"false");
    if (m_state == State::terminated)
        return fail(error::content_instance_terminated,
            L"This content instance has terminated; the module is opened again for a new session", L"false");
    if (const int code = begin())
        return fail(code, m_diagnostic, L"false");
    m_state = State::running;
    return succeed(L"true");
}

int ScormRte::begin()
{
    if (!m_connected || !m_attempts) {
        m_diagnostic = L"The learner records could not be opened";
        return error::general_initialization_failure;
    }
    m_learner = learner();
    std::optional<SavedAttempt> saved;
    if (m_attempts->find(m_learner, m_identifier, saved) != AttemptStore::Outcome::done) {
        m_diagnostic = L"The attempts kept in " + kav::from_utf8(m_attempts->path()) + L" are larger than "
                       + std::to_wstring(AttemptStore::max_size >> 20) + L" MiB: no attempt is started";
        trace_line(m_diagnostic);
        return error::general_initialization_failure;
    }
    if (!scorm_initializeModule(m_identifier.c_str(), m_title.c_str())) {
        m_diagnostic = text_of(scorm_getLastErrorString());
        trace_line(L"no session of " + m_identifier + L" is started: " + m_diagnostic);
        return error::general_initialization_failure;
    }
    const bool resume = saved && saved->suspended;
    m_attempt.emplace(resume ? L"resume" : L"ab-initio");
    // The stored values are checked again as they are set: the file is outside input too.
    if (saved) {
        for (const auto& [name, value] : saved->values) {
            if (resume || name.starts_with(L"cmi.learner_preference."))
                m_attempt->set(name, value);
        }
    }
    m_time_before = resume ? saved->total_time : 0;
    if (resume) {
        for (const auto& [name, value] : saved->records) {
            if (std::find(std::begin(resumed_records), std::end(resumed_records), name) != std::end(resumed_records))
                scorm_setValue(name.c_str(), value.c_str());
        }
    }
    m_saved = std::move(saved);
    m_session_time.clear();
    m_suspending = false;
    return error::none;
}

int ScormRte::keep(bool ending)
{
    SavedAttempt now;
    now.learner = m_learner;
    now.module = m_identifier;
    now.suspended = m_suspending;
    now.total_time = m_time_before + types::timeinterval_hundredths(m_session_time).value_or(0);
    for (const wchar_t* name : resumed_records) {
        const std::wstring value = text_of(scorm_getValue(name));
        if (scorm_getLastError() == 0 && !value.empty() && value != L"unknown")
            now.records.emplace_back(name, value);
    }
    now.values = m_attempt->values();
    int code = error::none;
    if (ending) {
        scorm_terminate(L"");
        if (scorm_getLastError() != 0) {
            m_diagnostic = text_of(scorm_getLastErrorString());
            code = error::general_termination_failure;
        }
    } else if (!scorm_commit()) {
        m_diagnostic = text_of(scorm_getLastErrorString());
        code = error::general_commit_failure;
    }
    if (!m_saved || now != *m_saved) {
        const AttemptStore::Outcome kept = m_attempts->keep(now);
        if (kept != AttemptStore::Outcome::done) {
            m_diagnostic = kept == AttemptStore::Outcome::too_large
                ? L"The attempts kept in " + kav::from_utf8(m_attempts->path()) + L" would pass "
                      + std::to_wstring(AttemptStore::max_size >> 20) + L" MiB"
                : L"The attempt could not be written to " + kav::from_utf8(m_attempts->path());
            trace_line(m_diagnostic);
            return ending ? error::general_termination_failure : error::general_commit_failure;
        }
        m_saved = std::move(now);
    }
    return code;
}

const wchar_t* ScormRte::refuse_unless_running(int before, int after, const wchar_t* answer)
{
    if (m_state == State::not_initialized)
        return fail(before, L"Initialize comes first", answer);
    return fail(after, L"The session has terminated", answer);
}

const wchar_t* ScormRte::Terminate(const wchar_t* parameter)
{
    if (!text_of(parameter).empty())
        return fail(error::general_argument_error, L"Terminate takes an empty text", L"false");
    if (m_state != State::running)
        return refuse_unless_running(error::termination_before_initialization, error::termination_after_termination,
            L"false");
    m_state = State::terminated;
    if (const int code = keep(true))
        return fail(code, m_diagnostic, L"false");
    return succeed(L"true");
}

const wchar_t* ScormRte::Commit(const wchar_t* parameter)
{
    if (!text_of(parameter).empty())
        return fail(error::general_argument_error, L"Commit takes an empty text", L"false");
    if (m_state != State::running)
        return refuse_unless_running(error::commit_before_initialization, error::commit_after_termination, L"false");
    if (const int code = keep(false))
        return fail(code, m_diagnostic, L"false");
    return succeed(L"true");
}

const wchar_t* ScormRte::GetValue(const wchar_t* name)
{
    if (m_state != State::running)
        return refuse_unless_running(error::retrieve_data_before_initialization, error::retrieve_data_after_termination,
            L"");
    const std::wstring element = text_of(name);
    if (element.empty())
        return fail(error::general_get_failure, L"GetValue needs an element's name", L"");
    return answer(kept_by_library(element) ? library_get(element) : m_attempt->get(element));
}

const wchar_t* ScormRte::SetValue(const wchar_t* name, const wchar_t* value)
{
    if (m_state != State::running)
        return refuse_unless_running(error::store_data_before_initialization, error::store_data_after_termination,
            L"false");
    const std::wstring element = text_of(name);
    if (element.empty())
        return fail(error::general_set_failure, L"SetValue needs an element's name", L"false");
    const std::wstring text = text_of(value);
    const Answer outcome = kept_by_library(element) ? library_set(element, text) : m_attempt->set(element, text);
    if (outcome.error)
        return fail(outcome.error, outcome.diagnostic, L"false");
    return succeed(L"true");
}

Answer ScormRte::library_get(const std::wstring& name)
{
    const std::wstring value = text_of(scorm_getValue(name.c_str()));
    const int code = scorm_getLastError();
    if (code == 0) {
        const bool unset = value.empty() && (name == L"cmi.progress_measure" || name.starts_with(L"cmi.score."));
        if (unset)
            return Answer { error::value_not_initialized, {}, name + L" has no value yet" };
        if (value.empty() && name == L"cmi.total_time")
            return Answer { error::none, types::timeinterval_text(m_time_before), {} };
        return Answer { error::none, value, {} };
    }
    const std::wstring why = text_of(scorm_getLastErrorString());
    if (is_library_error(code))
        return Answer { code, {}, name + L": " + why };
    if (name == L"cmi.max_time_allowed")
        return Answer { error::value_not_initialized, {}, name + L" is not given for this module" };
    return Answer { error::general_get_failure, {}, name + L": " + why };
}

Answer ScormRte::library_set(const std::wstring& name, const std::wstring& value)
{
    if (scorm_setValue(name.c_str(), value.c_str())) {
        if (name == L"cmi.exit") {
            Scorm::Exit exit = Scorm::Exit::none;
            m_suspending = Scorm::readExit(kav::to_utf8(value), exit) && exit == Scorm::Exit::suspend;
        } else if (name == L"cmi.session_time") {
            m_session_time = value;
        }
        return Answer {};
    }
    const int code = scorm_getLastError();
    const std::wstring why = text_of(scorm_getLastErrorString());
    return Answer { is_library_error(code) ? code : error::general_set_failure, {}, name + L": " + why };
}

const wchar_t* ScormRte::GetLastError()
{
    m_text = std::to_wstring(m_error);
    return m_text.c_str();
}

const wchar_t* ScormRte::GetErrorString(std::int32_t code)
{
    m_text = error::text(code);
    return m_text.c_str();
}

const wchar_t* ScormRte::GetDiagnostic(std::int32_t code)
{
    const bool last = code == SCORM::no_error_code || (code == m_error && m_error != error::none);
    m_text = last && !m_diagnostic.empty() ? m_diagnostic : error::text(last ? m_error : code);
    if (m_text.size() > longest_error_text)
        m_text.resize(longest_error_text);
    return m_text.c_str();
}

void ScormRte::extra_a(std::int32_t) { }

bool ScormRte::extra_b(std::int32_t, std::int32_t) { return false; }

void ScormRte::extra_c() { }

void ScormRte::SetModuleInfo(const wchar_t* identifier, const wchar_t* title)
{
    // The session the last module left running ends with what it recorded.
    if (m_state == State::running && keep(true))
        trace_line(L"the session of " + m_identifier + L" ended without all it recorded: " + m_diagnostic);
    m_state = State::not_initialized;
    m_attempt.reset();
    m_saved.reset();
    m_error = error::none;
    m_diagnostic.clear();
    m_identifier = text_of(identifier);
    m_title = text_of(title);
}

}
