#pragma once

#include "scormproxy/element.h"

#include <cstdint>
#include <set>
#include <string>

namespace Scorm {

/// The live data of the current learning session. Each store derives its own:
/// it computes the total time and records every change. A setter that fails
/// throws ScormException (406 type mismatch, 407 out of range) and changes
/// nothing; one that succeeds stores the value as written, marks its element
/// modified and calls changed().
class KAV_EXPORT Session {
public:
    explicit Session(int32_t recordId);
    virtual ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /// The text of "cmi.total_time".
    virtual std::wstring totalTime() = 0;
    /// Called after every successful change.
    virtual void changed() = 0;

    void setCompletionStatus(CompletionStatus status);
    void setExit(Exit exit);
    void setSuccessStatus(SuccessStatus status);
    void setSessionTime(const std::wstring& text);
    void setProgressMeasure(const std::wstring& text);
    void setScoreScaled(const std::wstring& text);
    void setScoreMin(const std::wstring& text);
    void setScoreMax(const std::wstring& text);
    void setScoreRaw(const std::wstring& text);

    int32_t recordId() const { return m_recordId; }
    CompletionStatus completionStatus() const { return m_completionStatus; }
    Exit exit() const { return m_exit; }
    SuccessStatus successStatus() const { return m_successStatus; }
    const std::wstring& sessionTime() const { return m_sessionTime; }
    const std::wstring& progressMeasure() const { return m_progressMeasure; }
    const std::wstring& scoreScaled() const { return m_scoreScaled; }
    const std::wstring& scoreMax() const { return m_scoreMax; }
    const std::wstring& scoreMin() const { return m_scoreMin; }
    const std::wstring& scoreRaw() const { return m_scoreRaw; }
    /// The elements changed since the store last took them.
    const std::set<Element>& modified() const { return m_modified; }

protected:
    void setRecordId(int32_t recordId) { m_recordId = recordId; }
    /// Values a store loads into a new session: stored unchecked, not marked
    /// modified, and changed() is not called.
    void loadCompletionStatus(CompletionStatus status) { m_completionStatus = status; }
    void loadSuccessStatus(SuccessStatus status) { m_successStatus = status; }
    void loadProgressMeasure(const std::wstring& text) { m_progressMeasure = text; }
    std::set<Element>& modifiedElements() { return m_modified; }

private:
    void setDecimal(std::wstring& field, Element element, const std::wstring& text, int64_t lowest,
                    bool bounded, int64_t highest);
    void done(Element element);

    int32_t m_recordId;
    CompletionStatus m_completionStatus = CompletionStatus::unknown;
    Exit m_exit = Exit::none;
    SuccessStatus m_successStatus = SuccessStatus::unknown;
    std::wstring m_sessionTime;
    std::wstring m_progressMeasure;
    std::wstring m_scoreScaled;
    std::wstring m_scoreMax;
    std::wstring m_scoreMin;
    std::wstring m_scoreRaw;
    std::set<Element> m_modified;
};

/// The data model's error codes and their texts.
enum ErrorCode : int32_t {
    notInitializedError = 403,
    readOnlyError = 404,
    writeOnlyError = 405,
    typeMismatchError = 406,
    outOfRangeError = 407,
};

/// Throws the data model's ScormException with that code and its text.
[[noreturn]] KAV_EXPORT void throwDataModelError(ErrorCode code);

}
