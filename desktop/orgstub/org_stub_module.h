#pragma once

#include "desktop/common/push_context.h"

#include <functional>
#include <string>

namespace kav::desktop {

inline constexpr long k_ok = 0;
inline constexpr long k_fail = static_cast<long>(0x80004005L - 0x100000000L);

/// What the program does: pushes packages into the local storage made by
/// "depot.plg" and starts the player. Messages go through the message hook
/// (the choice dialog shows them in a box; without a display they go to
/// stderr).
class CKavOrgStubModule {
public:
    /// Shows text with caption; with question set, asks yes or no and
    /// answers true for yes.
    using MessageHook = std::function<bool(const std::string& text, const std::string& caption, bool question)>;

    explicit CKavOrgStubModule(MessageHook message);

    /// Pushes the package with its required modules into the user's local
    /// storage (set up first when there is none): k_ok, and the pushed
    /// identifier holds the first package's identifier; or E_FAIL after a
    /// message naming the module and the cause.
    long PushModule(const std::string& package_path);
    /// Plays the package from its file, or, when it requires other modules,
    /// after asking, from the storage.
    long PlayModule(const std::string& package_path);
    /// 1 when the package plays from its file, 0 when it requires other
    /// modules, E_FAIL without a storage plug-in.
    long CanPlayFromFile(const std::string& package_path, bool& in_storage);
    /// Starts the player on a stored module.
    long StartPlayer(const std::string& identifier);

    /// The player program: beside this program, else below "InstallPath"
    /// (the user's, then the machine's). Empty when none.
    static std::string FindPlayerPath();
    static std::string FindStoragePluginPath();

    const std::string& pushed_identifier() const { return m_pushed; }

private:
    long run_player(const std::string& open_argument);

    MessageHook m_message;
    PushContext m_push;
    std::string m_pushed;
};

}
