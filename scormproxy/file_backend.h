#pragma once

#include "scormproxy/backend.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

typedef struct _xmlDoc xmlDoc;
typedef struct _xmlNode xmlNode;

namespace Scorm {
class LockedFile;
}

namespace ScormLocal {

/// The store without users that keeps session data per module in one XML
/// file, which several processes may keep at once. The store holds only the
/// sessions it started; each save takes the file's lock, reads the file as it
/// is now and writes its own sessions' changes into it (Scorm::LockedFile), so
/// that no process's sessions are lost, and a store that changed nothing
/// writes nothing. Saves come after every initialize, on commit, terminate
/// and log-out, and when the store is destroyed. A file that cannot be read
/// or parsed is kept aside (renamed) at the save that replaces it. A path that
/// is a symbolic link is followed once, when the store is made: a linked file
/// that is not a records document (XML with the root "modules") is refused
/// and left as it is.
class KAV_EXPORT FileBackend : public Scorm::Store {
public:
    /// The largest records file that is read: a larger one is never parsed,
    /// no new session is started in it, and nothing more is written into it.
    static constexpr std::size_t max_records_size = std::size_t(16) << 20;
    /// The most sessions a module keeps; no new one is started past them.
    static constexpr std::size_t max_sessions_per_module = 1000;

    /// Throws when path links to a file that is not a records document.
    explicit FileBackend(const std::wstring& path);
    ~FileBackend() override;

    /// "<identifier>|<title>", split at the last '|'.
    bool initialize(const std::wstring& initialization) override;
    /// Starts a session of the module; throws, starting none, when the file
    /// is past max_records_size or the module holds max_sessions_per_module.
    bool initializeModule(const std::wstring& identifier, const std::wstring& title) override;
    bool terminate(const std::wstring& parameter) override;
    /// Saves the document; throws when the file cannot be written.
    bool commit() override;
    int userLogin(const std::wstring& login, const std::wstring& pass) override;
    bool userLogout() override;
    int userRegister(const std::wstring& login, const std::wstring& pass, const Scorm::PersonName& name,
                     const std::wstring& group) override;
    bool userUnregister(int id) override;
    bool userModify(int id, const std::wstring& field, const std::wstring& value) override;
    std::vector<Scorm::UserInfo> allUsers() override;
    Scorm::UserInfo userInfo(int id) override;
    std::vector<Scorm::SessionInfo> enumSessionInfo(int id) override;
    bool sessionRemove(int id) override;

    /// Writes the changes of this store's sessions into the file; a failure
    /// leaves the file as it was. True when the file holds them. Never throws.
    bool save() noexcept;

private:
    /// A session this store started: its element in the store's own
    /// document, and where it stands in the file once written there.
    struct OwnSession {
        std::string identifier;
        std::string title;
        std::string date;
        xmlNode* element = nullptr;
        /// Its place among the module's sessions in the file, once written.
        std::size_t place = 0;
        bool placed = false;
        bool changed = true;
    };

    /// What the file holds now, read under its lock; null when it is past
    /// max_records_size. badFile tells that the file must be kept aside
    /// before it is replaced.
    std::shared_ptr<xmlDoc> readFile(const Scorm::LockedFile& file, bool& badFile) const;
    /// Writes the changed own sessions into document and it into the file.
    bool write(const Scorm::LockedFile& file, xmlDoc* document, bool badFile);
    void checkLinkedFile(const std::string& link);

    std::wstring m_path;
    /// The file that saves replace: the path, or the file it links to.
    std::string m_target;
    /// The sessions this store started, grouped by module as in the file.
    std::shared_ptr<xmlDoc> m_own;
    std::vector<std::unique_ptr<OwnSession>> m_sessions;
};

/// The current session of the file store: writes each change into its
/// `session` element of the store's document and marks it changed.
class KAV_EXPORT FileSession : public Scorm::Session {
public:
    FileSession(xmlNode* element, bool& changedFlag);

    std::wstring totalTime() override;
    void changed() override;

private:
    xmlNode* m_element;
    bool& m_changedFlag;
};

}
