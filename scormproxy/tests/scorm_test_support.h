#pragma once

#include "scormproxy/backend.h"
#include "src/tests/child_process.h"
#include "src/tests/test_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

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
        : m_child(kav::testing::Program { .path = KAV_SCORMPROXY_STORE_CLIENT, .arguments = arguments })
    {
    }

    bool started() const { return m_child.started(); }

    /// The next line of its output without the line feed; empty when none
    /// came within the limit.
    std::string readLine(std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        return m_child.read_line(limit).value_or(std::string());
    }

    void closeInput() { m_child.close_input(); }

    /// Its exit status, or -1 (see kav::testing::wait_for_exit).
    int wait() { return m_child.wait(); }

    void kill() { m_child.kill(); }

private:
    kav::testing::PipedChild m_child;
};

}
