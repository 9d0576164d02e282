#pragma once

// The SCORM run time behind "kav_scorm_rte.plg": every SCORM call goes to the
// learner-record library, over its XML-file store.
//
// The store is one file, "$XDG_DATA_HOME/kavelin/scorm/records.xml" (with
// XDG_DATA_HOME unset, "$HOME/.local/share"), made with its folder on first
// use; it keeps the session data of each module (the library's "modules"
// document). The object connects the library to it when it is made.
//
// Initialization string: Initialize takes the empty parameter that content
// passes and hands the library "<identifier>|<title>", the module named by the
// last SetModuleInfo(identifier, title); the library keeps one session record
// per identifier. Before any SetModuleInfo both parts are empty. A session
// belongs to the module named when it was initialized: SetModuleInfo ends the
// open session (as Terminate does, keeping what it recorded), so that calls
// made for the next module never write into it.
//
// Results are the library's texts or "true"/"false"; GetLastError is the
// library's last error code as text ("0" when none), and GetErrorString and
// GetDiagnostic give the library's text of that last error when asked for its
// code, else an empty text. A name that is no element of the data model, which
// the library refuses without an error of its own, is SCORM's error 401
// ("Undefined Data Model Element") until the next call. extra_a, extra_b and extra_c have no use here:
// they do nothing, and extra_b answers false.

#include "src/scorm_rte_api.h"

#include <filesystem>
#include <string>

namespace scorm_rte {

/// The store's file for the current environment.
std::filesystem::path store_path();

class ScormRte : public SCORM::KAV_SCORM_RTE_API {
public:
    /// Connects the learner-record library to the store; a store that cannot
    /// be opened leaves every call answering "false" or empty.
    ScormRte();
    ~ScormRte() override;

    const wchar_t* Initialize(const wchar_t* parameter) override;
    const wchar_t* Terminate(const wchar_t* parameter) override;
    const wchar_t* GetValue(const wchar_t* name) override;
    const wchar_t* SetValue(const wchar_t* name, const wchar_t* value) override;
    const wchar_t* Commit(const wchar_t* parameter) override;
    const wchar_t* GetLastError() override;
    const wchar_t* GetErrorString(std::int32_t code) override;
    const wchar_t* GetDiagnostic(std::int32_t code) override;

    void extra_a(std::int32_t value) override;
    bool extra_b(std::int32_t first, std::int32_t second) override;
    void extra_c() override;
    void SetModuleInfo(const wchar_t* identifier, const wchar_t* title) override;

private:
    const wchar_t* answer(bool result);
    const wchar_t* keep(const wchar_t* text);

    /// SCORM's code for a name that is no element of the data model.
    static constexpr std::int32_t undefined_element = 401;

    /// Whether the library knows the name; else the own error is set.
    bool known(const wchar_t* name);

    bool m_connected = false;
    /// An error of this object's own that the error queries report until the
    /// next call reaches the library; 0 when none.
    std::int32_t m_own_error = 0;
    /// A session was initialized and not yet terminated.
    bool m_open = false;
    std::wstring m_identifier;
    std::wstring m_title;
    std::wstring m_text;
};

}
