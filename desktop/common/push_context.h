#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace kav {
class KAVModuleManager;
}

namespace kav::desktop {

/// The most required modules read from one module's record. Real modules
/// require a handful; every one read costs a storage look-up and may cost a
/// push and a failure line, so a record naming more is refused as malformed
/// before any of them is looked for.
inline constexpr std::size_t max_required_modules = 1024;

/// How a push treats failures: the command-line stub reports each failure
/// once with its reason and takes the first package out again; the file
/// manager verbs report every failure and keep the first package.
enum class PushForm {
    Stub,
    ShellVerbs,
};

/// Pushes module packages into a local storage together with the modules they
/// require, found as package files beside the first package. Lives as long as
/// the tool object that runs pushes; one thread at a time.
class PushContext {
public:
    explicit PushContext(PushForm form = PushForm::Stub)
        : m_form(form)
    {
    }

    /// Stores the package at package_path (UTF-8), then every required module
    /// the storage lacks. True when all were stored; otherwise false with the
    /// reasons in error_text(), each line naming the module and its cause.
    /// out, when given, receives the first package's identifier.
    bool PushWithDependencies(kav::KAVModuleManager* storage, const char* package_path, char* out, int out_size);
    /// True when the identifier (catalog:entry, or a bare entry) is known or
    /// the storage opens it.
    bool IsModuleInStorage(kav::KAVModuleManager* storage, const char* identifier);

    /// One line per failure of the last push, each ending in "\n".
    const std::string& error_text() const { return m_error_text; }
    const std::vector<std::string>& known_identifiers() const { return m_known; }

private:
    void add_line(const std::string& line);
    /// Reads the module just stored and queues the required modules the
    /// storage lacks.
    void queue_relations(kav::KAVModuleManager* storage, const char* identifier, std::vector<std::string>& pending);

    PushForm m_form;
    std::vector<std::string> m_known;
    std::string m_error_text;
    /// The lines of the error text, so that the stub's form reports each
    /// failure once without searching the text.
    std::set<std::string> m_reported;
};

}
