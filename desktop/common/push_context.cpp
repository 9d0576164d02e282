#include "desktop/common/push_context.h"

#include "desktop/common/current_directory_guard.h"
#include "platform/win32/debugapi.h"
#include "platform/win32/stringapiset.h"
#include "src/identifier.h"
#include "src/module.h"
#include "src/module_manager.h"

#include <cstring>
#include <memory>

namespace kav::desktop {

namespace {

constexpr long k_identifier_size = 1024;

std::wstring to_wide(const char* text)
{
    const int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (size <= 1)
        return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), size);
    wide.resize(static_cast<std::size_t>(size) - 1);
    return wide;
}

/// catalog:entry split at the first colon; a bare entry is in "x-kav-module".
kav::Identifier to_identifier(const char* text)
{
    const std::wstring wide = to_wide(text);
    const std::size_t colon = wide.find(L':');
    if (colon == std::wstring::npos)
        return { L"x-kav-module", wide };
    return { wide.substr(0, colon), wide.substr(colon + 1) };
}

/// An entry read from package metadata names a file beside the first package
/// only when it is a plain name.
bool is_plain_name(const std::string& entry)
{
    return !entry.empty() && entry != "." && entry != ".." && entry.find_first_of("/\\") == std::string::npos;
}

/// Why put_module failed on path, as the line's closing words.
std::string reason_of(long result, const std::string& path)
{
    switch (result) {
    case -1:
        return IsExistingFile(path.c_str()) ? " (пакет не читается, или хранилище недоступно для записи)"
                                            : " (файл не найден)";
    case -2:
        return " (ошибка распаковки)";
    case -3:
        return " (ошибка в метаданных)";
    case -10:
        return " (невозможно удалить старую версию модуля)";
    case -11:
        return " (ошибка при копировании файла)";
    case -12:
        return " (ошибка при регистрации в ЛХ)";
    case -13:
        return " (не достаточно места на диске)";
    default:
        return " (код ошибки " + std::to_string(result) + ")";
    }
}

std::string failure_line(const std::string& module, const std::string& reason)
{
    return "Ошибка при помещении модуля " + module + " в локальное хранилище" + reason + "\n";
}

}

bool PushContext::IsModuleInStorage(kav::KAVModuleManager* storage, const char* identifier)
{
    if (!storage || !identifier)
        return false;
    for (const std::string& known : m_known) {
        if (known == identifier)
            return true;
    }
    const kav::Identifier id = to_identifier(identifier);
    if (!storage->open_module(&id))
        return false;
    m_known.emplace_back(identifier);
    return true;
}

void PushContext::add_line(const std::string& line)
{
    if (!m_reported.insert(line).second && m_form == PushForm::Stub)
        return;
    m_error_text += line;
}

void PushContext::queue_relations(kav::KAVModuleManager* storage, const char* identifier, std::vector<std::string>& pending)
{
    const kav::Identifier id = to_identifier(identifier);
    std::shared_ptr<kav::KAVModule> module = storage->open_module(&id);
    if (!module) {
        add_line(std::string("Ошибка при открытии модуля ") + identifier + "\n");
        return;
    }
    const char** relations = module->get_relations(0);
    if (!relations)
        return;
    std::size_t count = 0;
    while (relations[count] && count <= max_required_modules)
        ++count;
    if (count > max_required_modules) {
        OutputDebugStringA(("push: module " + std::string(identifier) + " requires more than "
            + std::to_string(max_required_modules) + " modules; refused\n").c_str());
        add_line(std::string("Ошибка при открытии модуля ") + identifier + " (требует более "
            + std::to_string(max_required_modules) + " модулей)\n");
        return;
    }
    for (; *relations; ++relations) {
        if (!IsModuleInStorage(storage, *relations))
            pending.emplace_back(*relations);
    }
}

bool PushContext::PushWithDependencies(kav::KAVModuleManager* storage, const char* package_path, char* out, int out_size)
{
    m_error_text.clear();
    m_reported.clear();
    if (!storage || !package_path || !*package_path)
        return false;
    const bool stub = m_form == PushForm::Stub;
    char buffer[k_identifier_size + 1] = {};

    long result = storage->put_module(package_path, buffer, k_identifier_size);
    if ((stub ? result < 0 : result != 0) || !buffer[0]) {
        add_line(failure_line(package_path, reason_of(result, package_path)));
        return false;
    }
    if (result == 0 && out && out_size > 0) {
        std::strncpy(out, buffer, static_cast<std::size_t>(out_size) - 1);
        out[out_size - 1] = '\0';
    }

    const std::string path(package_path);
    const std::size_t separator = path.find_last_of("/\\");
    const std::string folder = separator == std::string::npos || separator == 0 ? std::string() : path.substr(0, separator + 1);

    std::vector<std::string> pending;
    // Entries stored by this push. A package may hold a module other than
    // the one its file name promises; pushing it again could go on forever,
    // so such a module counts as missing.
    std::set<std::string> stored_entries;
    queue_relations(storage, buffer, pending);

    while (!pending.empty()) {
        const std::string identifier = std::move(pending.back());
        pending.pop_back();
        const std::size_t colon = identifier.find(':');
        const std::string entry = colon == std::string::npos ? identifier : identifier.substr(colon + 1);
        const std::string kav_file = folder + entry + ".kav";
        const std::string zip_file = folder + entry + ".zip";
        if (stored_entries.contains(entry)) {
            if (IsModuleInStorage(storage, identifier.c_str()))
                continue;
            // Its package was stored but did not give this module.
            add_line(failure_line(identifier, " (пакет " + folder + entry + " содержит другой модуль)"));
            continue;
        }
        if (!is_plain_name(entry)) {
            add_line(failure_line(identifier, " (имя модуля не может быть именем файла)"));
            continue;
        }
        if (!IsExistingFile(kav_file.c_str()) && !IsExistingFile(zip_file.c_str())) {
            add_line(failure_line(identifier, " (не найден ни файл " + kav_file + ", ни файл " + zip_file + ")"));
            continue;
        }
        std::string tried = kav_file;
        std::memset(buffer, 0, sizeof(buffer));
        result = storage->put_module(tried.c_str(), buffer, k_identifier_size);
        if ((stub ? (result == -1 || result == -2) : result != 0) && IsExistingFile(zip_file.c_str())) {
            tried = zip_file;
            std::memset(buffer, 0, sizeof(buffer));
            result = storage->put_module(tried.c_str(), buffer, k_identifier_size);
        }
        if ((stub ? result < 0 : result != 0) || !buffer[0]) {
            add_line(failure_line(identifier + " из файла " + tried, reason_of(result, tried)));
            continue;
        }
        stored_entries.insert(entry);
        queue_relations(storage, buffer, pending);
    }

    if (m_error_text.empty())
        return true;
    if (stub && out && out_size > 0 && out[0])
        storage->del_module(static_cast<const char*>(out));
    return false;
}

}
