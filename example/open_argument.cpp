#include "example/open_argument.h"

#include "src/rtl/unicode.h"
#include "src/rtl/url.h"
#include "storage/common/repository_root.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <locale>
#include <optional>

namespace player {

namespace {

constexpr std::wstring_view open_switch = L"-open=";
constexpr std::wstring_view file_prefix = L"kav-module://file:";
// Separators before this index belong to the "kav-module://" prefix.
constexpr std::size_t first_replaced = 15;

std::wstring trimmed(std::wstring_view text)
{
    const std::locale& classic = std::locale::classic();
    auto space = [&](wchar_t c) { return std::isspace(c, classic); };
    auto begin = std::find_if_not(text.begin(), text.end(), space);
    auto end = std::find_if_not(text.rbegin(), std::wstring_view::reverse_iterator(begin), space).base();
    return std::wstring(begin, end);
}

std::wstring absolute_path(std::wstring path)
{
    std::replace(path.begin(), path.end(), L'\\', L'/');
    // Paths are UTF-8 bytes here: no conversion through the process's locale, which may lack the characters.
    const std::filesystem::path given(kav::to_utf8(path));
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(given, error);
    if (error)
        absolute = given;
    std::wstring text = kav::from_utf8(absolute.lexically_normal().string());
    if (text.size() > 1 && (text.back() == L'/' || text.back() == L'\\'))
        text.pop_back();
    return text;
}

}

std::wstring module_from_command_line(const std::wstring& command_line)
{
    const std::size_t found = command_line.find(open_switch);
    if (command_line.empty() || found == std::wstring::npos)
        return {};
    const std::wstring argument = trimmed(std::wstring_view(command_line).substr(found + open_switch.size()));
    if (argument.empty())
        return {};

    std::wstring text;
    try {
        const kav::url url(argument.c_str(), nullptr);
        const std::wstring scheme = url.scheme();
        if (scheme.empty())
            text = std::wstring(file_prefix) + absolute_path(argument);
        else if (scheme == L"kav-module" && url.authority().compare(0, 5, L"file:") == 0)
            text = url.to_string();
        else if (scheme != L"kav-module" && scheme != L"file")
            text = std::wstring(file_prefix) + url.to_string();
        else
            return url.to_string();
    } catch (const std::exception&) {
        return {};
    }
    if (text.size() > first_replaced)
        std::replace_if(text.begin() + first_replaced, text.end(), [](wchar_t c) { return c == L'\\' || c == L'/'; },
            L'|');
    return text;
}

std::wstring module_from_pipe(const std::wstring& argument)
{
    const std::wstring text = trimmed(argument);
    if (text.empty())
        return {};
    const std::wstring prefix = L"kav-module://";
    if (text.starts_with(prefix)) {
        const std::wstring module = module_from_command_line(std::wstring(open_switch) + text);
        return module.starts_with(prefix) ? module.substr(prefix.size()) : module;
    }
    std::wstring path = text;
    if (text.starts_with(L"file:")) {
        path = text.substr(5);
        // A file URL: its authority (empty or the local host) goes.
        if (path.starts_with(L"//")) {
            const std::size_t slash = path.find(L'/', 2);
            path = slash == std::wstring::npos ? std::wstring() : path.substr(slash);
        }
        std::replace(path.begin(), path.end(), L'|', L'/');
    } else if (const std::size_t colon = text.find(L':');
               colon != std::wstring::npos && colon > 0 && text.find_first_of(L"/\\|") > colon) {
        // catalog:entry: no separator before its colon.
        return text;
    }
    if (path.empty())
        return {};
    std::wstring module = L"file:" + absolute_path(path);
    std::replace_if(module.begin(), module.end(), [](wchar_t c) { return c == L'\\' || c == L'/'; }, L'|');
    return module;
}

std::string module_not_opened_text(const std::wstring& module)
{
    std::string name = kav::to_utf8(module);
    const std::string prefix = "kav-module://";
    const std::string file_prefix_text = prefix + "file:";
    std::string reason;
    if (name.starts_with(file_prefix_text)) {
        std::string path = name.substr(file_prefix_text.size());
        std::replace(path.begin(), path.end(), '|', '/');
        std::error_code error;
        reason = std::filesystem::exists(path, error) ? "файл " + path + " не является пакетом модуля"
                                                      : "файл " + path + " не найден";
        // A package is named by its path, as the user gave it, not in the resource manager's spelling.
        return "Модуль " + path + " не может быть открыт: " + reason + ".";
    } else if (const std::string identifier = name.substr(name.starts_with(prefix) ? prefix.size() : 0);
               identifier.find(':') == std::string::npos || identifier.ends_with(":") || identifier.ends_with(":/")) {
        // A catalog alone, or a path given where an identifier belongs.
        reason = "имя должно иметь вид каталог:запись (пакет называется file: и путём к нему)";
    } else if (const std::optional<std::wstring> root
               = kav::storage::configured_repository_root(kav::storage::depot_root_key, true)) {
        reason = "его нет в локальном хранилище " + kav::to_utf8(*root);
    } else {
        // Advice only for a user who has no storage yet.
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::current_path(error);
        reason = "локальное хранилище не задано (в папке запуска " + folder.string()
            + " нет depot.ini, в реестре нет его корня); задать его: KavOrgStub /Register, поместить модуль: "
              "KavOrgStub /Push <пакет>";
    }
    if (name.starts_with(prefix))
        name = name.substr(prefix.size());
    return "Модуль " + name + " не может быть открыт: " + reason + ".";
}

Arguments classify_arguments(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return Arguments::Play;
    for (const std::string& argument : arguments) {
        if (argument.find("-open=") != std::string::npos)
            return Arguments::Play;
    }
    const std::string& first = arguments.front();
    if (first == "--help" || first == "-h" || first == "-?" || first == "/?")
        return Arguments::Help;
    return Arguments::Unknown;
}

const char* usage_text()
{
    return "usage: kavplayer [-open=<module>]\n"
           "  <module> is catalog:entry of a module in the local storage (kav-module://catalog:entry),\n"
           "  or the path of a module package (.kav) or folder.\n"
           "  The local storage is the one that depot.ini of the current folder names, else the\n"
           "  registry's (KavOrgStub /Register sets one up).\n"
           "  Without -open= the player waits for modules on its command pipe (kav-player-cmd).\n"
           "  Without a display it says so and ends with status 1; SDL_VIDEODRIVER=offscreen plays\n"
           "  off screen.\n";
}

}
