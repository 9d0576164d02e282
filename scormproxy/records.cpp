#include "scormproxy/records.h"

namespace Scorm {

UserInfo::UserInfo()
{
    bind();
}

UserInfo::UserInfo(const UserInfo& other)
    : m_login(other.m_login)
    , m_firstName(other.m_firstName)
    , m_middleName(other.m_middleName)
    , m_lastName(other.m_lastName)
    , m_group(other.m_group)
    , m_record(other.m_record)
{
    bind();
}

UserInfo& UserInfo::operator=(const UserInfo& other)
{
    m_login = other.m_login;
    m_firstName = other.m_firstName;
    m_middleName = other.m_middleName;
    m_lastName = other.m_lastName;
    m_group = other.m_group;
    m_record = other.m_record;
    bind();
    return *this;
}

void UserInfo::bind()
{
    m_record.login = m_login.c_str();
    m_record.first_name = m_firstName.c_str();
    m_record.middle_name = m_middleName.c_str();
    m_record.last_name = m_lastName.c_str();
    m_record.group = m_group.c_str();
}

void UserInfo::setLogin(const std::wstring& text)
{
    m_login = text;
    m_record.login = m_login.c_str();
}

void UserInfo::setFirstName(const std::wstring& text)
{
    m_firstName = text;
    m_record.first_name = m_firstName.c_str();
}

void UserInfo::setMiddleName(const std::wstring& text)
{
    m_middleName = text;
    m_record.middle_name = m_middleName.c_str();
}

void UserInfo::setLastName(const std::wstring& text)
{
    m_lastName = text;
    m_record.last_name = m_lastName.c_str();
}

void UserInfo::setGroup(const std::wstring& text)
{
    m_group = text;
    m_record.group = m_group.c_str();
}

TestInfo::TestInfo()
{
    bind();
}

TestInfo::TestInfo(const TestInfo& other)
    : m_catalogId(other.m_catalogId)
    , m_entryId(other.m_entryId)
    , m_name(other.m_name)
{
    bind();
}

TestInfo& TestInfo::operator=(const TestInfo& other)
{
    m_catalogId = other.m_catalogId;
    m_entryId = other.m_entryId;
    m_name = other.m_name;
    bind();
    return *this;
}

void TestInfo::bind()
{
    m_record.catalog_id = m_catalogId.c_str();
    m_record.entry_id = m_entryId.c_str();
    m_record.name = m_name.c_str();
}

void TestInfo::setCatalogId(const std::wstring& text)
{
    m_catalogId = text;
    m_record.catalog_id = m_catalogId.c_str();
}

void TestInfo::setEntryId(const std::wstring& text)
{
    m_entryId = text;
    m_record.entry_id = m_entryId.c_str();
}

void TestInfo::setName(const std::wstring& text)
{
    m_name = text;
    m_record.name = m_name.c_str();
}

SessionInfo::SessionInfo()
{
    bind();
}

SessionInfo::SessionInfo(const SessionInfo& other)
    : m_test(other.m_test)
    , m_completionStatus(other.m_completionStatus)
    , m_progressMeasure(other.m_progressMeasure)
    , m_exit(other.m_exit)
    , m_successStatus(other.m_successStatus)
    , m_sessionTime(other.m_sessionTime)
    , m_date(other.m_date)
    , m_scoreScaled(other.m_scoreScaled)
    , m_scoreRaw(other.m_scoreRaw)
    , m_scoreMin(other.m_scoreMin)
    , m_scoreMax(other.m_scoreMax)
    , m_record(other.m_record)
{
    bind();
}

SessionInfo& SessionInfo::operator=(const SessionInfo& other)
{
    m_test = other.m_test;
    m_completionStatus = other.m_completionStatus;
    m_progressMeasure = other.m_progressMeasure;
    m_exit = other.m_exit;
    m_successStatus = other.m_successStatus;
    m_sessionTime = other.m_sessionTime;
    m_date = other.m_date;
    m_scoreScaled = other.m_scoreScaled;
    m_scoreRaw = other.m_scoreRaw;
    m_scoreMin = other.m_scoreMin;
    m_scoreMax = other.m_scoreMax;
    m_record = other.m_record;
    bind();
    return *this;
}

void SessionInfo::bind()
{
    m_record.test = m_test.record();
    m_record.completion_status = m_completionStatus.c_str();
    m_record.progress_measure = m_progressMeasure.c_str();
    m_record.exit = m_exit.c_str();
    m_record.success_status = m_successStatus.c_str();
    m_record.session_time = m_sessionTime.c_str();
    m_record.date = m_date.c_str();
    m_record.score_scaled = m_scoreScaled.c_str();
    m_record.score_raw = m_scoreRaw.c_str();
    m_record.score_min = m_scoreMin.c_str();
    m_record.score_max = m_scoreMax.c_str();
}

void SessionInfo::setCompletionStatus(const std::wstring& text)
{
    m_completionStatus = text;
    m_record.completion_status = m_completionStatus.c_str();
}

void SessionInfo::setProgressMeasure(const std::wstring& text)
{
    m_progressMeasure = text;
    m_record.progress_measure = m_progressMeasure.c_str();
}

void SessionInfo::setExit(const std::wstring& text)
{
    m_exit = text;
    m_record.exit = m_exit.c_str();
}

void SessionInfo::setSuccessStatus(const std::wstring& text)
{
    m_successStatus = text;
    m_record.success_status = m_successStatus.c_str();
}

void SessionInfo::setSessionTime(const std::wstring& text)
{
    m_sessionTime = text;
    m_record.session_time = m_sessionTime.c_str();
}

void SessionInfo::setDate(const std::wstring& text)
{
    m_date = text;
    m_record.date = m_date.c_str();
}

void SessionInfo::setScoreScaled(const std::wstring& text)
{
    m_scoreScaled = text;
    m_record.score_scaled = m_scoreScaled.c_str();
}

void SessionInfo::setScoreRaw(const std::wstring& text)
{
    m_scoreRaw = text;
    m_record.score_raw = m_scoreRaw.c_str();
}

void SessionInfo::setScoreMin(const std::wstring& text)
{
    m_scoreMin = text;
    m_record.score_min = m_scoreMin.c_str();
}

void SessionInfo::setScoreMax(const std::wstring& text)
{
    m_scoreMax = text;
    m_record.score_max = m_scoreMax.c_str();
}

}
