#pragma once

// Checks any organizer plug-in against the plug-in contract, through dlopen
// and the host's calling order, reporting failures to the running test.

#include <cstdint>
#include <string>

namespace organizer::testing {

struct ConformanceSetup {
    /// The plug-in file.
    std::string library;
    /// For a local storage: the storage to open (empty: null path) and its
    /// flags; a module it holds; a search that finds at least one hit.
    std::string storage_path;
    std::int32_t storage_flags = 0;
    std::wstring catalog;
    std::wstring entry;
    std::wstring search;
    std::int32_t search_mode = 0;
    std::wstring language = L"en";
};

/// Loads the plug-in, drives it in the host's order (type, link, name,
/// init, storage work, shutdown) and checks the name protocol, the
/// query_element length call and that each handle family numbers its own.
void check_plugin_contract(const ConformanceSetup& setup);

}
