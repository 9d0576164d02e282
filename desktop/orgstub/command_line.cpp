#include "desktop/orgstub/command_line.h"

#include <strings.h>

namespace kav::desktop {

std::string JoinArguments(const std::vector<std::string>& arguments)
{
    std::string text;
    for (const std::string& argument : arguments) {
        if (!text.empty())
            text += ' ';
        if (argument.find(' ') != std::string::npos)
            text += '"' + argument + '"';
        else
            text += argument;
    }
    return text;
}

bool TakeSwitch(std::string& text, char letter)
{
    // A whole first argument only: "/srv/x.kav" or "-nx" is no switch.
    if (text.size() < 2 || (text[0] != '-' && text[0] != '/') || text[1] != letter)
        return false;
    if (text.size() > 2 && text[2] != ' ' && text[2] != '\t')
        return false;
    text.erase(0, 3);
    return true;
}

void TrimArgument(std::string& text)
{
    text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
    if (!text.empty() && text.front() == '"')
        text.erase(0, 1);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    if (!text.empty() && text.back() == '"')
        text.pop_back();
}

Verb FindVerb(const std::string& text)
{
    static const struct {
        const char* word;
        Verb::Kind kind;
    } s_verbs[] = {
        { "Play", Verb::Play },
        { "Push", Verb::Push },
        { "Register", Verb::Register },
        { "Unregister", Verb::Unregister },
        { "Pop", Verb::Pop },
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        if ((text[at] != '-' && text[at] != '/') || (at > 0 && text[at - 1] != ' ' && text[at - 1] != '\t'))
            continue;
        const std::size_t start = at + 1;
        std::size_t end = text.find_first_of(" \t", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        for (const auto& verb : s_verbs) {
            if (strcasecmp(word.c_str(), verb.word) != 0)
                continue;
            std::size_t rest = text.find_first_not_of(' ', end);
            return { verb.kind, rest == std::string::npos ? std::string() : text.substr(rest) };
        }
    }
    return {};
}

std::string DialogModulePath(const std::string& text)
{
    std::size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos)
        return {};
    while (start < text.size() && text[start] == '"')
        ++start;
    std::string path = text.substr(start);
    if (!path.empty() && path.back() == '"')
        path.pop_back();
    return path;
}

}
