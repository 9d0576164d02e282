// Writing a learner's value through the library (set-value and commit on the
// SQLite store, which rewrites the session row at once) against a raw prepared
// SQLite insert of the same row into the same table layout.
#include "scormproxy/scormproxy.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::filesystem::path scratchDir()
{
    return std::filesystem::temp_directory_path() / ("kav-scorm-bench-" + std::to_string(::getpid()));
}

std::string scratchPath(const char* name)
{
    std::filesystem::create_directories(scratchDir());
    const auto path = scratchDir() / name;
    std::filesystem::remove(path);
    return path.string();
}

void removeScratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(scratchDir(), ignored);
}

std::vector<std::wstring> scores()
{
    std::vector<std::wstring> values;
    for (int i = 0; i < 100; ++i)
        values.push_back(std::to_wstring(i) + L".5");
    return values;
}

void ScormCommit_kavelin(benchmark::State& state)
{
    const std::string path = scratchPath("kavelin.db");
    const std::wstring widePath(path.begin(), path.end());
    if (!scorm_dbConnect(widePath.c_str()) || scorm_userRegister(L"learner", L"pass", L"", L"", L"", L"") <= 0
        || !scorm_initialize(L"catalog|entry|Module")) {
        state.SkipWithError("cannot set up the learner-record store");
        return;
    }
    const std::vector<std::wstring> values = scores();
    std::size_t n = 0;
    for (auto _ : state) {
        const bool ok = scorm_setValue(L"cmi.score.raw", values[n++ % values.size()].c_str()) && scorm_commit();
        benchmark::DoNotOptimize(ok);
    }
    scorm_terminate(L"");
    scorm_dbConnect(L"");
    removeScratch();
}

void ScormCommit_baseline(benchmark::State& state)
{
    const std::string path = scratchPath("baseline.db");
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK
        || sqlite3_exec(db,
                        "create table sessions('id' integer not null primary key autoincrement, 'uid' int not null, "
                        "'testid' int not null, 'completion_status' text, 'success_status' text, "
                        "'progress_measure' numeric(3,3), 'exit' text, 'session_time' text,'date' datetime,"
                        "'score_scaled' numeric(10,7),'score_raw' numeric(10,7),'score_min' numeric(10,7),"
                        "'score_max' numeric(10,7) )",
                        nullptr, nullptr, nullptr) != SQLITE_OK
        || sqlite3_prepare_v2(db,
                              "insert into sessions (uid, testid, completion_status, success_status, progress_measure, "
                              "exit, session_time, score_scaled, score_raw, score_min, score_max, date) "
                              "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, datetime())",
                              -1, &insert, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    std::vector<std::string> values;
    for (const std::wstring& value : scores())
        values.emplace_back(value.begin(), value.end());
    std::size_t n = 0;
    for (auto _ : state) {
        const std::string& raw = values[n++ % values.size()];
        sqlite3_bind_int(insert, 1, 2);
        sqlite3_bind_int(insert, 2, 1);
        sqlite3_bind_text(insert, 3, "unknown", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, "unknown", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 5, "", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 6, "_nil_", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 7, "", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 8, "", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 9, raw.c_str(), static_cast<int>(raw.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 10, "", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 11, "", -1, SQLITE_STATIC);
        const int code = sqlite3_step(insert);
        sqlite3_reset(insert);
        benchmark::DoNotOptimize(code);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    removeScratch();
}

}

BENCHMARK(ScormCommit_kavelin)->Name("ScormCommit/kavelin");
BENCHMARK(ScormCommit_baseline)->Name("ScormCommit/baseline");
