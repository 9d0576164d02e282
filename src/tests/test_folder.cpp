/*
 * Gives tests a private working directory and small text-file helpers. CurrentFolder changes the
 * current path of the whole process, not of one thread, and puts the remembered one back on
 * destruction, so nested objects have to end in reverse order.
 */
#include "src/tests/test_folder.h"

#include <cstdlib>
#include <fstream>

namespace kav::testing {

std::filesystem::path test_folder()
{
    const char* folder = std::getenv("KAV_TEST_DIR");
    return folder ? std::filesystem::path(folder) : std::filesystem::path();
}

std::filesystem::path fresh_folder(const std::string& name)
{
    std::filesystem::path folder = test_folder() / name;
    // Clears what an earlier use of the same name left behind; a path that does not exist is no
    // error here.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

CurrentFolder::CurrentFolder(const std::filesystem::path& folder)
    : m_old(std::filesystem::current_path())
{
    std::filesystem::current_path(folder);
}

CurrentFolder::~CurrentFolder()
{
    std::filesystem::current_path(m_old);
}

std::vector<std::string> read_lines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void write_file(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

}
