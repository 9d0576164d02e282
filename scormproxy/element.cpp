#include "scormproxy/element.h"

#include <array>

namespace Scorm {

namespace {

constexpr std::array<std::string_view, 16> elementNames {
    "cmi._version", "cmi.completion_status", "cmi.completion_threshold", "cmi.exit",
    "cmi.learner_id", "cmi.learner_name", "cmi.max_time_allowed", "cmi.progress_measure",
    "cmi.session_time", "cmi.success_status", "cmi.time_limit_action", "cmi.total_time",
    "cmi.score.scaled", "cmi.score.min", "cmi.score.max", "cmi.score.raw",
};
constexpr std::array<std::string_view, 4> completionTexts { "unknown", "not attempted", "incomplete", "completed" };
constexpr std::array<std::string_view, 3> successTexts { "unknown", "failed", "passed" };
constexpr std::array<std::string_view, 5> exitTexts { "_nil_", "timeout", "suspend", "logout", "normal" };

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view skipSpace(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && isSpace(text[at]))
        ++at;
    return text.substr(at);
}

std::string_view firstWord(std::string_view text)
{
    text = skipSpace(text);
    std::size_t end = 0;
    while (end < text.size() && !isSpace(text[end]))
        ++end;
    return text.substr(0, end);
}

std::string_view restOfLine(std::string_view text)
{
    text = skipSpace(text);
    return text.substr(0, text.find('\n'));
}

template <class Value, std::size_t N>
bool lookUp(std::string_view word, const std::array<std::string_view, N>& texts, Value& value)
{
    if (word.empty())
        return false;
    for (std::size_t i = 0; i < N; ++i) {
        if (texts[i] == word) {
            value = static_cast<Value>(i);
            return true;
        }
    }
    return false;
}

template <class Value, std::size_t N>
std::string_view textIn(Value value, const std::array<std::string_view, N>& texts)
{
    const auto index = static_cast<std::size_t>(static_cast<int32_t>(value));
    return index < N ? texts[index] : std::string_view {};
}

}

bool readElement(std::string_view text, Element& element)
{
    return lookUp(firstWord(text), elementNames, element);
}

bool readCompletionStatus(std::string_view text, CompletionStatus& status)
{
    return lookUp(restOfLine(text), completionTexts, status);
}

bool readSuccessStatus(std::string_view text, SuccessStatus& status)
{
    return lookUp(firstWord(text), successTexts, status);
}

bool readExit(std::string_view text, Exit& exit)
{
    return lookUp(firstWord(text), exitTexts, exit);
}

std::string_view elementName(Element element)
{
    return textIn(element, elementNames);
}

std::string_view textOf(CompletionStatus status)
{
    return textIn(status, completionTexts);
}

std::string_view textOf(SuccessStatus status)
{
    return textIn(status, successTexts);
}

std::string_view textOf(Exit exit)
{
    return textIn(exit, exitTexts);
}

const std::wstring& versionText()
{
    static const std::wstring text = L"1.0.0.1";
    return text;
}

const std::wstring& timeLimitActionText()
{
    static const std::wstring text = L"continue, no message";
    return text;
}

}
