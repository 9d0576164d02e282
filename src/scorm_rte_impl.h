#pragma once

#include "src/rtl/shared_library.h"
#include "src/scorm_rte_api.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace SCORM {

/// The process's SCORM run-time API object. It loads the first SCORM run-time
/// plug-in of the plug-in scan (kind bit 0x20), asks its create_scorm_rte for
/// an implementation and forwards every call to it; without one it gives
/// fixed answers ("false", empty texts). Names beginning with "x-uui." are
/// not forwarded: they are values under the player's registry key, HKCU
/// "Software\Halvik\KAV\KavPlayer", each '.' of the name one key level deeper
/// (so the first key is "x-uui"), the last part the value name.
///
/// No lock: callers use it from one thread at a time.
class KAV_EXPORT SCORM_RTE1p3_Impl : public KAV_SCORM_RTE_API {
public:
    /// A SCORM run-time plug-in found by the scan: display name and the path it was opened by.
    using Plugin = std::pair<std::wstring, std::string>;

    /// Scans for SCORM run-time plug-ins and loads the first one found.
    SCORM_RTE1p3_Impl();
    /// Deletes the implementation first, then unloads its plug-in.
    ~SCORM_RTE1p3_Impl() override;
    SCORM_RTE1p3_Impl(const SCORM_RTE1p3_Impl&) = delete;
    SCORM_RTE1p3_Impl& operator=(const SCORM_RTE1p3_Impl&) = delete;

    const wchar_t* Initialize(const wchar_t* parameter) override;
    const wchar_t* Terminate(const wchar_t* parameter) override;
    /// An "x-uui." name reads its registry value: the stored text (at most 64
    /// characters; a longer value, a missing one or a name that is no safe
    /// key path reads as empty), valid until the next such read.
    const wchar_t* GetValue(const wchar_t* name) override;
    /// An "x-uui." name stores its value (REG_SZ, no terminating NUL) and
    /// answers "true", or "false" when it cannot, nothing being stored. A
    /// value longer than GetValue gives back (64 characters), and a new value
    /// past the 256 that the player keeps under "x-uui", are refused: until
    /// the next call, GetLastError answers SCORM's 351 and GetDiagnostic(351)
    /// says why.
    const wchar_t* SetValue(const wchar_t* name, const wchar_t* value) override;
    const wchar_t* Commit(const wchar_t* parameter) override;
    const wchar_t* GetLastError() override;
    const wchar_t* GetErrorString(std::int32_t code) override;
    const wchar_t* GetDiagnostic(std::int32_t code) override;
    void extra_a(std::int32_t value) override;
    bool extra_b(std::int32_t first, std::int32_t second) override;
    void extra_c() override;
    void SetModuleInfo(const wchar_t* first, const wchar_t* second) override;

    /// The SCORM run-time plug-ins found, in scan order.
    const std::vector<Plugin>& plugins() const { return m_plugins; }

private:
    void scan();
    void load_first();
    const wchar_t* read_player_value(const wchar_t* name);
    const wchar_t* write_player_value(const wchar_t* name, const wchar_t* value);
    /// Answers "false" and keeps why for the error queries.
    const wchar_t* refuse(std::wstring why);

    std::vector<Plugin> m_plugins;
    std::shared_ptr<KAV_SCORM_RTE_API> m_implementation;
    kav::win32::win32SharedLibrary m_library;
    std::wstring m_value;
    /// The outcome of the last call when it was a player value's (0, or 351
    /// with why); none when the error queries are the implementation's.
    std::optional<std::int32_t> m_own_error;
    std::wstring m_own_error_text;
    std::wstring m_refusal;
};

/// Creates the process's SCORM run-time API object and puts it into the
/// context's SCORM slots, releasing the one held there.
KAV_EXPORT void scorm_init();
/// Empties the context's SCORM slots.
KAV_EXPORT void scorm_uninit();

}
