#pragma once

#include <string>

namespace kav::desktop {

/// The registry key (below HKEY_CURRENT_USER, then HKEY_LOCAL_MACHINE) whose
/// string value "root" names the local storage's repository to the storage
/// plug-in, wherever the program runs.
inline constexpr char storage_root_key[] = "Software\\Halvik\\Vu3\\LocalStorage";

/// The repository named by the user's or the machine's "root" value; empty
/// when neither holds one.
std::string StorageRoot();

/// Makes sure the user has a local storage: when no "root" value is set, the
/// repository named by the depot.ini of the current folder (its [common]
/// root), else "kavelin/repository" below the user's data folder, becomes the
/// user's "root" value, and its "db" folder is made. Returns the root in use;
/// empty when it could not be set up.
std::string SetUpStorageRoot();

}
