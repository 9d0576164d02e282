#include "src/tests/child_process.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kav::testing {

namespace {

/// The test's variables less those the program removes or sets itself, then its own.
std::vector<std::string> environment_of(const Program& program)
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
    return environment;
}

/// Starts the program; with input or output not -1, that descriptor becomes
/// its standard input or output.
pid_t start(const Program& program, int input, int output)
{
    std::vector<std::string> environment = environment_of(program);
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
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    if (output >= 0)
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    else if (!program.output.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, program.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!program.errors.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, program.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

}

int wait_for_exit(pid_t pid, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t spawn(const Program& program)
{
    return start(program, -1, -1);
}

int run(const Program& program, std::chrono::seconds limit)
{
    const pid_t pid = spawn(program);
    return pid < 0 ? -1 : wait_for_exit(pid, limit);
}

PipedChild::PipedChild(const Program& program)
{
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        return;
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return;
    }
    m_pid = start(program, input[0], output[1]);
    ::close(input[0]);
    ::close(output[1]);
    m_input = input[1];
    m_output = output[0];
}

PipedChild::~PipedChild()
{
    kill();
    close_input();
    if (m_output >= 0)
        ::close(m_output);
}

bool PipedChild::send(std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = m_input < 0 ? -1 : ::write(m_input, text.data(), text.size());
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::optional<std::string> PipedChild::read_line(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready { m_output, POLLIN, 0 };
        if (m_output < 0 || left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char c;
        if (::read(m_output, &c, 1) != 1)
            return std::nullopt;
        if (c == '\n')
            return line;
        line.push_back(c);
    }
}

void PipedChild::close_input()
{
    if (m_input >= 0)
        ::close(m_input);
    m_input = -1;
}

int PipedChild::wait(std::chrono::seconds limit)
{
    if (m_pid <= 0)
        return -1;
    const int status = wait_for_exit(m_pid, limit);
    m_pid = -1;
    return status;
}

void PipedChild::kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    wait_for_exit(m_pid);
    m_pid = -1;
}

}
