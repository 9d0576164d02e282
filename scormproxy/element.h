#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The run-time data model's elements and vocabularies with their text forms.
// The readers work on UTF-8 text: an element name, a success status and an
// exit are the first word after leading white space; a completion status is
// the rest of the line, so that "not attempted" is one value. Writers give an
// empty text for a value outside the vocabulary.

namespace Scorm {

enum class Element : int32_t {
    version = 0,           // cmi._version
    completionStatus = 1,  // cmi.completion_status
    completionThreshold = 2,
    exit = 3,
    learnerId = 4,
    learnerName = 5,
    maxTimeAllowed = 6,
    progressMeasure = 7,
    sessionTime = 8,
    successStatus = 9,
    timeLimitAction = 10,
    totalTime = 11,
    scoreScaled = 12,
    scoreMin = 13,
    scoreMax = 14,
    scoreRaw = 15,
};

enum class CompletionStatus : int32_t { unknown = 0, notAttempted = 1, incomplete = 2, completed = 3 };
enum class SuccessStatus : int32_t { unknown = 0, failed = 1, passed = 2 };
/// none is read from and written as "_nil_".
enum class Exit : int32_t { none = 0, timeout = 1, suspend = 2, logout = 3, normal = 4 };

KAV_EXPORT bool readElement(std::string_view text, Element& element);
KAV_EXPORT bool readCompletionStatus(std::string_view text, CompletionStatus& status);
KAV_EXPORT bool readSuccessStatus(std::string_view text, SuccessStatus& status);
KAV_EXPORT bool readExit(std::string_view text, Exit& exit);

KAV_EXPORT std::string_view elementName(Element element);
KAV_EXPORT std::string_view textOf(CompletionStatus status);
KAV_EXPORT std::string_view textOf(SuccessStatus status);
KAV_EXPORT std::string_view textOf(Exit exit);

/// The fixed values of "cmi._version" and "cmi.time_limit_action".
KAV_EXPORT const std::wstring& versionText();
KAV_EXPORT const std::wstring& timeLimitActionText();

}
