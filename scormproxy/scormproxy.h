#pragma once

#include "scormproxy/records.h"

#include <cstdint>

// The learner-record library's exported interface: flat functions over one
// process-wide store chosen by a connect function. Texts are NUL-terminated
// wide strings; a null text is taken as empty. No function lets an exception
// out: each answers false, 0, an empty text or null on failure (-1 from
// scorm_getLastError), and the code and text of the last failure that reached
// the store are read with scorm_getLastError and scorm_getLastErrorString.
// Returned texts stay valid until the next call into the library. The library
// starts no thread and takes no lock: call it from one thread at a time.

extern "C" {

/// Callbacks answer true to go on, false to stop; records live only during the call.
typedef bool (*scorm_user_callback)(const Scorm::UserRecord* user, void* data);
typedef bool (*scorm_session_callback)(int32_t uid, const Scorm::SessionRecord* session, void* data);
typedef bool (*scorm_server_callback)(const wchar_t* address, int32_t port, void* data);

KAV_EXPORT bool scorm_dbConnect(const wchar_t* path);
KAV_EXPORT bool scorm_serverConnect(const wchar_t* host, int port, const wchar_t* path);
KAV_EXPORT bool scorm_fileConnect(const wchar_t* path);
KAV_EXPORT bool scorm_commit();
KAV_EXPORT const wchar_t* scorm_getValue(const wchar_t* name);
KAV_EXPORT bool scorm_setValue(const wchar_t* name, const wchar_t* value);
KAV_EXPORT bool scorm_initialize(const wchar_t* initialization);
/// Starts a learning session of the module named by identifier, titled title,
/// the two passed apart (the XML-file store's initialization string joins
/// them with a '|', which either may hold); stores without module names take
/// "<identifier>|<title>" as their initialization string.
KAV_EXPORT bool scorm_initializeModule(const wchar_t* identifier, const wchar_t* title);
KAV_EXPORT void scorm_terminate(const wchar_t* parameter);
KAV_EXPORT int scorm_userRegister(const wchar_t* login, const wchar_t* pass, const wchar_t* first_name,
                                  const wchar_t* middle_name, const wchar_t* last_name, const wchar_t* group);
KAV_EXPORT bool scorm_userUnregister(int id);
KAV_EXPORT bool scorm_userModify(int id, const wchar_t* field, const wchar_t* value);
KAV_EXPORT int scorm_userLogin(const wchar_t* login, const wchar_t* pass);
KAV_EXPORT bool scorm_userLogout();
KAV_EXPORT bool scorm_sessionRemove(int id);
KAV_EXPORT int scorm_getLastError();
KAV_EXPORT const wchar_t* scorm_getLastErrorString();
/// One user for an id above 0, else every user until the callback answers false.
KAV_EXPORT void scorm_userInfo(int id, scorm_user_callback callback, void* data);
/// The stored sessions of a user (every session for an id below 1).
KAV_EXPORT void scorm_enumSessionInfo(int id, scorm_session_callback callback, void* data);
KAV_EXPORT bool scorm_serversEnum(int timeoutSeconds, scorm_server_callback callback, void* data);

}
