#pragma once

#include <cstdint>
#include <string>

// The records handed to the library's callers. Each owning class keeps its
// texts and a flat record of pointers into them; callers get a pointer to the
// flat record, valid while the owner lives. A text never set is empty, never
// a null pointer, and a copy's record points at the copy's texts.

namespace Scorm {

struct UserRecord {
    int32_t id;
    const wchar_t* login;
    const wchar_t* first_name;
    const wchar_t* middle_name;
    const wchar_t* last_name;
    const wchar_t* group;
};

struct TestRecord {
    const wchar_t* catalog_id;
    const wchar_t* entry_id;
    const wchar_t* name;
};

struct SessionRecord {
    const TestRecord* test;
    int32_t id;
    int32_t uid;
    const wchar_t* completion_status;
    const wchar_t* progress_measure;
    const wchar_t* exit;
    const wchar_t* success_status;
    const wchar_t* session_time;
    const wchar_t* date;
    const wchar_t* score_scaled;
    const wchar_t* score_raw;
    const wchar_t* score_min;
    const wchar_t* score_max;
};

struct PersonName {
    std::wstring first_name;
    std::wstring middle_name;
    std::wstring last_name;
};

class KAV_EXPORT UserInfo {
public:
    UserInfo();
    UserInfo(const UserInfo& other);
    UserInfo& operator=(const UserInfo& other);

    const UserRecord* record() const { return &m_record; }

    void setId(int32_t id) { m_record.id = id; }
    void setLogin(const std::wstring& text);
    void setFirstName(const std::wstring& text);
    void setMiddleName(const std::wstring& text);
    void setLastName(const std::wstring& text);
    void setGroup(const std::wstring& text);

private:
    void bind();

    std::wstring m_login;
    std::wstring m_firstName;
    std::wstring m_middleName;
    std::wstring m_lastName;
    std::wstring m_group;
    UserRecord m_record {};
};

class KAV_EXPORT TestInfo {
public:
    TestInfo();
    TestInfo(const TestInfo& other);
    TestInfo& operator=(const TestInfo& other);

    const TestRecord* record() const { return &m_record; }

    void setCatalogId(const std::wstring& text);
    void setEntryId(const std::wstring& text);
    void setName(const std::wstring& text);

private:
    void bind();

    std::wstring m_catalogId;
    std::wstring m_entryId;
    std::wstring m_name;
    TestRecord m_record {};
};

class KAV_EXPORT SessionInfo {
public:
    SessionInfo();
    SessionInfo(const SessionInfo& other);
    SessionInfo& operator=(const SessionInfo& other);

    const SessionRecord* record() const { return &m_record; }
    TestInfo& test() { return m_test; }

    void setId(int32_t id) { m_record.id = id; }
    void setUid(int32_t uid) { m_record.uid = uid; }
    void setCompletionStatus(const std::wstring& text);
    void setProgressMeasure(const std::wstring& text);
    void setExit(const std::wstring& text);
    void setSuccessStatus(const std::wstring& text);
    void setSessionTime(const std::wstring& text);
    void setDate(const std::wstring& text);
    void setScoreScaled(const std::wstring& text);
    void setScoreRaw(const std::wstring& text);
    void setScoreMin(const std::wstring& text);
    void setScoreMax(const std::wstring& text);

private:
    void bind();

    TestInfo m_test;
    std::wstring m_completionStatus;
    std::wstring m_progressMeasure;
    std::wstring m_exit;
    std::wstring m_successStatus;
    std::wstring m_sessionTime;
    std::wstring m_date;
    std::wstring m_scoreScaled;
    std::wstring m_scoreRaw;
    std::wstring m_scoreMin;
    std::wstring m_scoreMax;
    SessionRecord m_record {};
};

}
