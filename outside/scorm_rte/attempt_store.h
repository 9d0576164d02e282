#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace scorm_rte {

/// What the run time keeps of a learner's attempt on a module between the
/// module's visits.
struct SavedAttempt {
    std::wstring learner;
    std::wstring module;
    /// The last session ended with cmi.exit "suspend": the next one resumes.
    bool suspended = false;
    /// The attempt's sessions' times together, in hundredths of a second.
    std::uint64_t total_time = 0;
    /// The learner-record library's values of the attempt as they stood
    /// (status, progress and scores), given back to a session that resumes.
    std::vector<std::pair<std::wstring, std::wstring>> records;
    /// The run time's own values (Attempt::values()).
    std::vector<std::pair<std::wstring, std::wstring>> values;

    bool operator==(const SavedAttempt&) const = default;
};

/// The run time's store of attempts: one XML file beside the learner records
/// ("attempts.xml"), with one attempt per learner and module (modules named
/// as the records name them, kav::same_module_records). It is kept as the
/// records are (Scorm::LockedFile): a change takes the file's lock, reads it
/// again, puts the one attempt in place and replaces the file whole. Texts
/// are written with '%' escapes for what XML cannot hold. A file that cannot
/// be parsed is kept aside ("attempts.xml.bad") when it is replaced.
class AttemptStore {
public:
    /// The largest file read or written; a larger one is never parsed.
    static constexpr std::size_t max_size = std::size_t(32) << 20;

    enum class Outcome { done, too_large, failed };

    explicit AttemptStore(std::string path);

    const std::string& path() const { return m_path; }

    /// The learner's attempt on the module, when one is kept.
    Outcome find(const std::wstring& learner, const std::wstring& module, std::optional<SavedAttempt>& out) const;
    /// Keeps the attempt in place of the learner's earlier one on its module.
    Outcome keep(const SavedAttempt& attempt) const;

private:
    std::string m_path;
};

}
