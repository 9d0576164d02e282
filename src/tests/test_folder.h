#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kav::testing {

/// The test process's own folder (made by the shared test main); empty in a
/// process the test main did not start or that was started without it.
std::filesystem::path test_folder();

/// A fresh, empty folder of that name in the test process's own folder.
std::filesystem::path fresh_folder(const std::string& name);

/// Makes a folder the current one for its lifetime.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::filesystem::path& folder);
    ~CurrentFolder();
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::filesystem::path m_old;
};

std::vector<std::string> read_lines(const std::filesystem::path& path);

void write_file(const std::filesystem::path& path, const std::string& content);

}
