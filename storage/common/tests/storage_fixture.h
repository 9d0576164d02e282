#pragma once

// What the tests of both storage plug-ins share: a plug-in loaded through the
// real loader, a repository in the test's own folder, the checks every
// storage plug-in's record and unsupported operations pass, and reading back
// what a storage wrote.

#include "platform/win32/library.h"
#include "src/identifier.h"
#include "src/module.h"
#include "src/module_manager.h"
#include "src/plugin_info.h"
#include "src/rtl/stream.h"
#include "src/tests/test_folder.h"
#include "src/tests/wait_until.h"
#include "src/xml_namespaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace storage_test {

namespace fs = std::filesystem;

/// A storage plug-in, loaded as its users load it. Keep it alive longer than
/// everything it made.
class StoragePlugin {
public:
    using open_storage_fn = kav::KAVModuleManager* (*)(void*, void*);

    explicit StoragePlugin(const char* path)
        : m_library(LoadLibraryA(path))
    {
        const std::string name = fs::path(path).filename().string();
        if (!m_library)
            throw std::runtime_error(name + " does not load: " + win32::last_library_error());
        auto info = reinterpret_cast<get_kav_plugin_info_fn>(GetProcAddress(m_library, "get_kav_plugin_info"));
        m_open = reinterpret_cast<open_storage_fn>(GetProcAddress(m_library, "open_storage"));
        if (!info || !m_open || !info() || !(info()->kind & kav_plugin_kind_storage))
            throw std::runtime_error(name + " is no storage plug-in");
        m_info = info();
    }
    ~StoragePlugin() { FreeLibrary(m_library); }
    StoragePlugin(const StoragePlugin&) = delete;
    StoragePlugin& operator=(const StoragePlugin&) = delete;

    const kav_plugin_info& info() const { return *m_info; }
    std::unique_ptr<kav::KAVModuleManager> open_storage() const
    {
        return std::unique_ptr<kav::KAVModuleManager>(m_open(nullptr, nullptr));
    }

private:
    HMODULE m_library;
    open_storage_fn m_open = nullptr;
    const kav_plugin_info* m_info = nullptr;
};

/// The record of a storage plug-in: its fixed fields, then its own name and
/// extra word.
inline void expect_storage_record(const kav_plugin_info& info, std::u16string_view name, std::uint32_t extra)
{
    EXPECT_EQ(info.size, 152u);
    EXPECT_EQ(info.reserved1, 0u);
    EXPECT_EQ(info.reserved2, 0u);
    EXPECT_EQ(info.version, 1u);
    EXPECT_EQ(kav::plugin_name(info), name);
    EXPECT_EQ(info.kind, kav_plugin_kind_storage);
    EXPECT_EQ(info.extra, extra);
}

/// What a storage answers to the operations neither storage plug-in has:
/// enumeration, imports from a stream and additional repositories.
inline void expect_unsupported_operations(kav::KAVModuleManager& storage)
{
    EXPECT_FALSE(storage.create_enum(nullptr));
    EXPECT_EQ(storage.put_module(kav::create_memory_stream(10)), -2);
    EXPECT_FALSE(storage.add_additional_repository(L"a", L"b"));
    EXPECT_FALSE(storage.remove_additional_repository(L"a", L"b"));
    EXPECT_FALSE(storage.clear_additional_repository_list());
}

inline std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

/// Every file and folder below folder, relative to it, sorted.
inline std::vector<std::string> files_below(const fs::path& folder)
{
    std::vector<std::string> names;
    if (!fs::exists(folder))
        return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string read_stream(kav::Stream& stream)
{
    std::string bytes;
    char block[1000];
    while (std::uint64_t count = stream.read(block, sizeof(block)))
        bytes.append(block, count);
    return bytes;
}

/// Runs work in a child process, which ends with work's answer as its exit
/// status; at most seconds of wall time and, when memory_bytes is not 0, that
/// much address space (no bound under AddressSanitizer or ThreadSanitizer,
/// whose shadow memory needs more). Empty when the child was killed or overran
/// its time.
inline std::optional<int> run_bounded(const std::function<int()>& work, int seconds, std::uint64_t memory_bytes = 0)
{
    const pid_t child = ::fork();
    if (child == 0) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        memory_bytes = 0;
#endif
        if (memory_bytes) {
            rlimit limit { memory_bytes, memory_bytes };
            ::setrlimit(RLIMIT_AS, &limit);
        }
        int status = 1;
        try {
            status = work();
        } catch (...) {
        }
        ::_exit(status);
    }
    if (child < 0)
        return std::nullopt;
    int status = 0;
    pid_t done = 0;
    kav::testing::wait_until([&] { return (done = ::waitpid(child, &status, WNOHANG)) != 0; },
        std::chrono::seconds(seconds), [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
    if (done != child) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return std::nullopt;
    }
    if (!WIFEXITED(status))
        return std::nullopt;
    return WEXITSTATUS(status);
}

/// An IMS manifest; metadata is what goes inside imscp:metadata.
inline std::string manifest(const std::string& metadata)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest identifier=\"m\" xmlns=\"")
        + kav::imscp_namespace + "\" xmlns:adlcp=\"" + kav::adlcp_namespace + "\" xmlns:lom=\"" + kav::lom_namespace
        + "\"><metadata>" + metadata
        + "</metadata><organizations default=\"o\"><organization identifier=\"o\"><title>t</title>"
          "</organization></organizations><resources/></manifest>\n";
}

/// A test with a repository "repo" (with its "db" folder) in a fresh folder
/// that is the current one, named there by ".\depot.ini", and a storage of the
/// plug-in at plugin_path.
class RepositoryTest : public ::testing::Test {
protected:
    explicit RepositoryTest(const char* plugin_path)
        : m_plugin(plugin_path)
        , m_folder(kav::testing::fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name()))
        , m_current(m_folder)
    {
        fs::create_directories(repo() / "db");
        kav::testing::write_file(m_folder / "depot.ini", "[common]\nroot=" + repo().string() + "\n");
        m_storage = m_plugin.open_storage();
    }

    fs::path folder() const { return m_folder; }
    fs::path repo() const { return m_folder / "repo"; }
    kav::KAVModuleManager& storage() { return *m_storage; }

    std::shared_ptr<kav::KAVModule> open(const kav::Identifier& id) { return storage().open_module(&id); }

    StoragePlugin m_plugin;
    fs::path m_folder;
    kav::testing::CurrentFolder m_current;
    std::unique_ptr<kav::KAVModuleManager> m_storage;
};

}
