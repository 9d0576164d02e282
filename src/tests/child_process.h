#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kav::testing {

/// Waits for a child process to end; its exit status, or -1 when it did not
/// end within the limit (it is then killed) or did not exit by itself.
int wait_for_exit(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(60));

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
pid_t spawn(const Program& program);

/// Starts the program and waits for it (see wait_for_exit); -1 also when it
/// could not be started.
int run(const Program& program, std::chrono::seconds limit = std::chrono::seconds(60));

/// A program started with its standard input and output joined to the test
/// by pipes (its output file, if the program names one, is not used). Still
/// running when the object goes, it is killed.
class PipedChild {
public:
    explicit PipedChild(const Program& program);
    ~PipedChild();
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    bool started() const { return m_pid > 0; }

    /// Writes text to its standard input; false when not all of it went.
    bool send(std::string_view text);
    /// The next line of its standard output without the line feed; nothing
    /// when none came within the limit or the output ended first.
    std::optional<std::string> read_line(std::chrono::milliseconds limit);
    /// Ends its standard input, as the end of a file would.
    void close_input();
    /// Its exit status, or -1 (see wait_for_exit); -1 also when it was not
    /// started or was already waited for or killed.
    int wait(std::chrono::seconds limit = std::chrono::seconds(60));
    /// Ends it at once, wherever it is, and waits for it.
    void kill();

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
};

}
