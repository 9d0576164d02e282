#include "scormproxy/session.h"

#include "scormproxy/decimal.h"
#include "scormproxy/duration.h"
#include "scormproxy/scorm_exception.h"

namespace Scorm {

void throwDataModelError(ErrorCode code)
{
    switch (code) {
    case notInitializedError: throw ScormException(code, "Data Model Element Value Not Initialized");
    case readOnlyError: throw ScormException(code, "Data Model Element Is Read Only");
    case writeOnlyError: throw ScormException(code, "Data Model Element Is Write Only");
    case typeMismatchError: throw ScormException(code, "Data Model Element Type Mismatch");
    case outOfRangeError: throw ScormException(code, "Data Model Element Value Out Of Range");
    }
    throw ScormException(code, "");
}

Session::Session(int32_t recordId)
    : m_recordId(recordId)
{
}

Session::~Session() = default;

void Session::done(Element element)
{
    m_modified.insert(element);
    changed();
}

void Session::setCompletionStatus(CompletionStatus status)
{
    m_completionStatus = status;
    done(Element::completionStatus);
}

void Session::setExit(Exit exit)
{
    m_exit = exit;
    done(Element::exit);
}

void Session::setSuccessStatus(SuccessStatus status)
{
    m_successStatus = status;
    done(Element::successStatus);
}

void Session::setSessionTime(const std::wstring& text)
{
    Duration duration;
    if (!duration.read(std::wstring_view(text)))
        throwDataModelError(typeMismatchError);
    m_sessionTime = text;
    done(Element::sessionTime);
}

void Session::setDecimal(std::wstring& field, Element element, const std::wstring& text, int64_t lowest,
                         bool bounded, int64_t highest)
{
    Decimal value(10, 7);
    if (!value.read(std::wstring_view(text)))
        throwDataModelError(typeMismatchError);
    if (value.compare(lowest) < 0 || (bounded && value.compare(highest) > 0))
        throwDataModelError(outOfRangeError);
    field = text;
    done(element);
}

void Session::setProgressMeasure(const std::wstring& text)
{
    setDecimal(m_progressMeasure, Element::progressMeasure, text, 0, true, 1);
}

void Session::setScoreScaled(const std::wstring& text)
{
    setDecimal(m_scoreScaled, Element::scoreScaled, text, -1, true, 1);
}

void Session::setScoreMin(const std::wstring& text)
{
    setDecimal(m_scoreMin, Element::scoreMin, text, 0, false, 0);
}

void Session::setScoreMax(const std::wstring& text)
{
    setDecimal(m_scoreMax, Element::scoreMax, text, 0, false, 0);
}

void Session::setScoreRaw(const std::wstring& text)
{
    setDecimal(m_scoreRaw, Element::scoreRaw, text, 0, false, 0);
}

}
