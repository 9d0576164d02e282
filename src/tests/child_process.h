#pragma once

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace kav::testing {

/// Waits for a child process to end; its exit status, or -1 when it did not
/// end within the limit (it is then killed) or did not exit by itself.
inline int wait_for_exit(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// A program for a test to start.
struct Program {
    std::string path {};
    /// The arguments after the program's own name.
    std::vector<std::string> arguments {};
    /// "NAME=value" entries, each in place of the test's variable of that name.
    std::vector<std::string> environment {};
    /// Where it runs; empty: the test's current folder.
    std::filesystem::path folder {};
    /// A file its standard output goes to; empty: the test's.
    std::filesystem::path output {};
    /// A file its standard error goes to; empty: the test's.
    std::filesystem::path errors {};
    /// Names of the test's variables it does not get; one ending in '*'
    /// stands for every name that begins with the rest.
    std::vector<std::string> removed {};
};

/// Starts the program; its process id, or -1 when it could not be started.
inline pid_t spawn(const Program& program)
{
    std::vector<std::string> environment = program.environment;
    for (char** variable = environ; *variable; ++variable) {
        const char* equals = std::strchr(*variable, '=');
        const std::size_t name = equals ? static_cast<std::size_t>(equals - *variable) + 1 : std::strlen(*variable);
        bool replaced = false;
        for (const std::string& own : program.environment)
            replaced = replaced || own.compare(0, name, *variable, name) == 0;
        for (const std::string& gone : program.removed) {
            const bool prefix = !gone.empty() && gone.back() == '*';
            const std::size_t length = prefix ? gone.size() - 1 : gone.size();
            replaced = replaced
                || ((prefix ? length < name : length + 1 == name) && gone.compare(0, length, *variable, length) == 0);
        }
        if (!replaced)
            environment.emplace_back(*variable);
    }
    std::vector<std::string> arguments { program.path };
    arguments.insert(arguments.end(), program.arguments.begin(), program.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!program.folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, program.folder.c_str());
    if (!program.output.empty())
        posix_spawn_file_actions_addopen(&actions, 1, program.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!program.errors.empty())
        posix_spawn_file_actions_addopen(&actions, 2, program.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

/// Starts the program and waits for it (see wait_for_exit); -1 also when it
/// could not be started.
inline int run(const Program& program, std::chrono::seconds limit = std::chrono::seconds(60))
{
    const pid_t pid = spawn(program);
    return pid < 0 ? -1 : wait_for_exit(pid, limit);
}

}
