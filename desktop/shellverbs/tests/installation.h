#pragma once

// A temporary installation: links to the built workspace, resource manager and
// storage plug-ins, a copy of shellverbs, a recording program standing in for
// the player, and a local storage named in the registry.

#include "platform/win32/registry.h"
#include "src/tests/test_folder.h"
#include "src/tests/wait_until.h"
#include "storage/depot/tests/depot_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace shellverbs_test {

using namespace depot_test;

class InstallationTest : public ::testing::Test {
protected:
    InstallationTest()
        : m_folder(kav::testing::fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        fs::create_directories(install() / "Plugins");
        fs::create_directories(m_folder / "repo" / "db");
        fs::create_directories(records());
        fs::create_symlink(KAV_WORKSPACE_LIBRARY, install() / "libkav.so");
        fs::create_symlink(KAV_RES_LIBRARY, install() / "libkav_res.so");
        fs::create_symlink(KAV_DEPOT_PLUGIN, install() / "Plugins" / "depot.plg");
        fs::create_symlink(KAV_FILE_PLUGIN, install() / "Plugins" / "file.plg");
        fs::copy_file(KAV_SHELLVERBS_PROGRAM, install() / "shellverbs");
        // Each start of the player leaves a record: its folder, then its
        // arguments, one a line.
        kav::testing::write_file(install() / "kavplayer",
            "#!/bin/sh\nr=\"" + records().string()
                + "/$$\"\n{ pwd; echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"$r.new\" && mv \"$r.new\" "
                  "\"$r\"\n");
        ::chmod((install() / "kavplayer").c_str(), 0755);
        // No "InstallPath" left by an earlier test of this process.
        RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Halvik\\KAV");
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Halvik\\Vu3\\LocalStorage", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        const std::string root = (m_folder / "repo").string();
        RegSetValueExA(key, "root", 0, REG_SZ, reinterpret_cast<const BYTE*>(root.c_str()),
            static_cast<DWORD>(root.size() + 1));
        RegCloseKey(key);
    }

    fs::path install() const { return m_folder / "install"; }
    fs::path records() const { return m_folder / "records"; }

    /// A module package file in the test's folder.
    fs::path package(const std::string& file, const std::string& entry, std::vector<std::string> requires_ = {})
    {
        Lom lom = simple_lom("x", entry);
        lom.requires_ = std::move(requires_);
        write_zip(m_folder / file, package_entries(lom));
        return m_folder / file;
    }

    /// A module laid out as a folder.
    fs::path folder_module(const std::string& name, const std::string& entry)
    {
        const fs::path folder = m_folder / name;
        for (const ZipEntry& file : package_entries(simple_lom("x", entry))) {
            if (file.name.ends_with('/'))
                fs::create_directories(folder / file.name);
            else {
                fs::create_directories((folder / file.name).parent_path());
                kav::testing::write_file(folder / file.name, file.data);
            }
        }
        return folder;
    }

    bool stored(const std::string& entry) const
    {
        return fs::exists(m_folder / "repo" / "db" / "x" / (entry + ".zip"));
    }

    /// The players started, each as its folder and arguments, once count of
    /// them have left their records (or a time limit passed).
    std::vector<std::vector<std::string>> players(std::size_t count)
    {
        auto finished = [&] {
            std::size_t done = 0;
            for (const fs::directory_entry& entry : fs::directory_iterator(records()))
                done += entry.path().extension() != ".new";
            return done;
        };
        kav::testing::wait_until([&] { return finished() >= count; }, std::chrono::seconds(30),
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        std::vector<std::vector<std::string>> started;
        for (const fs::directory_entry& entry : fs::directory_iterator(records())) {
            if (entry.path().extension() == ".new")
                continue;
            std::vector<std::string> lines;
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            started.push_back(lines);
        }
        std::sort(started.begin(), started.end());
        return started;
    }

    fs::path m_folder;
};

}
