#pragma once

#include "scormproxy/backend.h"
#include "src/tests/child_process.h"
#include "src/tests/test_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace scormtest {

/// A path in the test's private folder, named after the running test.
inline std::string testPath(const std::string& suffix)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return (kav::testing::test_folder() / (std::string(info->test_suite_name()) + "." + info->name() + suffix)).string();
}

inline std::wstring wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

/// Catches what the library writes to the standard wide error stream.
class WideErrorCapture {
public:
    WideErrorCapture()
        : m_previous(std::wcerr.rdbuf(m_buffer.rdbuf()))
    {
    }
    ~WideErrorCapture() { std::wcerr.rdbuf(m_previous); }

    std::wstring text() const { return m_buffer.str(); }
    void clear() { m_buffer.str(L""); }

private:
    std::wostringstream m_buffer;
    std::wstreambuf* m_previous;
};

/// Rows of a query on an SQLite file, each column as text ("NULL" for NULL).
inline std::vector<std::vector<std::string>> query(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::vector<std::vector<std::string>> rows;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path;
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
        sqlite3_close(db);
        return rows;
    }
    int code;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
            row.push_back(text ? text : "NULL");
        }
        rows.push_back(row);
    }
    if (code != SQLITE_DONE)
        ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

/// The first column of the first row, or "" without a row.
inline std::string queryOne(const std::string& path, const std::string& sql)
{
    const auto rows = query(path, sql);
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

/// The library's helper program (tests/store_client.cpp) in a process of its
/// own, its standard input and output joined to the test by pipes.
class ClientProcess {
public:
    explicit ClientProcess(const std::vector<std::string>& arguments)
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
        std::vector<char*> argv;
        std::string program = KAV_SCORMPROXY_STORE_CLIENT;
        argv.push_back(program.data());
        std::vector<std::string> copies = arguments;
        for (std::string& argument : copies)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        m_output = output[0];
    }
    ~ClientProcess()
    {
        kill();
        closeInput();
        if (m_output >= 0)
            ::close(m_output);
    }
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    bool started() const { return m_pid > 0; }

    /// The next line of its output without the line feed; empty when none
    /// came within the limit.
    std::string readLine(std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string line;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready { m_output, POLLIN, 0 };
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return {};
            char c;
            if (::read(m_output, &c, 1) != 1)
                return {};
            if (c == '\n')
                return line;
            line.push_back(c);
        }
    }

    void closeInput()
    {
        if (m_input >= 0)
            ::close(m_input);
        m_input = -1;
    }

    /// Its exit status, or -1 (see kav::testing::wait_for_exit).
    int wait()
    {
        if (m_pid <= 0)
            return -1;
        const int status = kav::testing::wait_for_exit(m_pid);
        m_pid = -1;
        return status;
    }

    void kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        kav::testing::wait_for_exit(m_pid);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
};

}
