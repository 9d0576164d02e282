#pragma once

#include "scormproxy/backend.h"

#include <memory>
#include <string>

typedef struct _xmlDoc xmlDoc;
typedef struct _xmlNode xmlNode;

namespace ScormLocal {

/// The store without users that keeps session data per module in one XML
/// file. The document lives in memory and is written back after every
/// initialize, on commit, terminate and log-out, and when the store is
/// destroyed. A file that cannot be read or parsed is kept aside (renamed) at
/// the first save; saves write a new file beside the old one, sync it and
/// rename it over. A path that is a symbolic link is followed once, when the
/// store is made: a linked file that is not a records document (XML with the
/// root "modules") is refused and left as it is.
class KAV_EXPORT FileBackend : public Scorm::Store {
public:
    /// Throws when path links to a file that is not a records document.
    explicit FileBackend(const std::wstring& path);
    ~FileBackend() override;

    bool initialize(const std::wstring& initialization) override;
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

    /// Writes the document to the file; a failure leaves the file as it was.
    /// True when the file holds the document. Never throws.
    bool save() noexcept;

private:
    void load();
    xmlNode* findModule(const std::wstring& identifier) const;

    std::wstring m_path;
    /// The file that saves replace: the path, or the file it links to.
    std::string m_target;
    std::shared_ptr<xmlDoc> m_document;
    bool m_keepOldFileAside = false;
};

/// The current session of the file store: writes each change into its
/// `session` element of the document.
class KAV_EXPORT FileSession : public Scorm::Session {
public:
    explicit FileSession(xmlNode* element);

    std::wstring totalTime() override;
    void changed() override;

private:
    xmlNode* m_element;
};

}
