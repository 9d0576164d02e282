#pragma once

// A copy of KAV_DEPOT_DLL with a storage plug-in beside it under the name
// depot.plg, in a folder of the test's own, loaded through dlopen. Each test
// gets its own copy, so the adapter's process-wide state starts fresh.

#include "organizer/plugin_interface.h"

#include <gtest/gtest.h>

#include "src/tests/test_folder.h"

#include <dlfcn.h>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace adapter_test {

namespace fs = std::filesystem;

/// Every export of the adapter, bound by name.
struct Exports {
#define KAV_ORGANIZER_EXPORT(name, result, parameters) name##_fn name = nullptr;
#include "organizer/plugin_exports.h"
#undef KAV_ORGANIZER_EXPORT

    void bind(void* library)
    {
#define KAV_ORGANIZER_EXPORT(name, result, parameters) name = reinterpret_cast<name##_fn>(dlsym(library, #name));
#include "organizer/plugin_exports.h"
#undef KAV_ORGANIZER_EXPORT
    }
};

/// Copies the adapter and a storage plug-in (as depot.plg) into folder.
inline fs::path install_adapter(const fs::path& folder, const char* storage_plugin)
{
    fs::create_directories(folder);
    fs::copy_file(KAV_DEPOT_ADAPTER, folder / "KAV_DEPOT_DLL.so", fs::copy_options::overwrite_existing);
    fs::copy_file(storage_plugin, folder / "depot.plg", fs::copy_options::overwrite_existing);
    return folder / "KAV_DEPOT_DLL.so";
}

class Adapter {
public:
    explicit Adapter(const fs::path& file)
        : m_library(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_library)
            throw std::runtime_error(dlerror());
        m_exports.bind(m_library);
    }
    ~Adapter() { unload(); }
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;

    const Exports* operator->() const { return &m_exports; }
    void unload()
    {
        if (m_library)
            dlclose(m_library);
        m_library = nullptr;
    }

private:
    void* m_library;
    Exports m_exports;
};

inline fs::path test_folder(const std::string& name)
{
    return kav::testing::fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name() + name);
}

}
