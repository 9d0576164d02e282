// Writing a learner's values through the library's SQLite store (set-value,
// then commit, which makes them durable) against raw SQLite doing the same
// work on the same table layout with the same durability (a write-ahead log,
// one sync at commit). The store puts each value set into the database at
// once, where every other connection sees it: the session row is rewritten
// after each set, without a sync, and commit syncs the log once. The floor
// does the same: one update of the row per value, then one sync.
#include "bench/work_folder.h"
#include "scormproxy/scormproxy.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::filesystem::path& scratchDir()
{
    static const std::filesystem::path folder = bench::make_work_folder("kav-scorm-bench");
    return folder;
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

// The nine elements a session row holds, with the value each gets in round n.
struct Element {
    const wchar_t* name;
    std::wstring (*value)(std::size_t n);
};

const Element sessionElements[] = {
    { L"cmi.completion_status", [](std::size_t n) -> std::wstring { return n % 2 ? L"incomplete" : L"completed"; } },
    { L"cmi.success_status", [](std::size_t n) -> std::wstring { return n % 2 ? L"failed" : L"passed"; } },
    { L"cmi.progress_measure", [](std::size_t n) { return L"0." + std::to_wstring(n % 10); } },
    { L"cmi.exit", [](std::size_t n) -> std::wstring { return n % 2 ? L"suspend" : L"normal"; } },
    { L"cmi.session_time", [](std::size_t n) { return L"PT" + std::to_wstring(n % 60) + L"M"; } },
    { L"cmi.score.scaled", [](std::size_t n) { return L"0." + std::to_wstring(n % 100); } },
    { L"cmi.score.raw", [](std::size_t n) { return std::to_wstring(n % 100) + L".5"; } },
    { L"cmi.score.min", [](std::size_t n) { return std::to_wstring(n % 3); } },
    { L"cmi.score.max", [](std::size_t n) { return std::to_wstring(100 + n % 3); } },
};

// The nine values of round n as the store writes them, in the order of the
// session row's update statement.
std::vector<std::string> rowValues(std::size_t n)
{
    std::vector<std::string> values;
    for (const Element& element : sessionElements) {
        const std::wstring value = element.value(n);
        values.emplace_back(value.begin(), value.end());
    }
    return values;
}

// A learner-record store on a new file with a learner in a session. Each run
// gets a file of its own: the store of the run before stays connected (to a
// file already removed) until this one replaces it.
bool startSession(const char* file)
{
    static int runs = 0;
    const std::string path = scratchPath((file + std::to_string(++runs) + ".db").c_str());
    const std::wstring widePath(path.begin(), path.end());
    return scorm_dbConnect(widePath.c_str()) && scorm_userRegister(L"learner", L"pass", L"", L"", L"", L"") > 0
        && scorm_initialize(L"catalog|entry|Module");
}

void endSession()
{
    scorm_terminate(L"");
    scorm_userLogout();
    removeScratch();
}

// Raw SQLite: the store's table layout with one session row, and the
// update of its nine values.
struct RawSession {
    sqlite3* db = nullptr;
    sqlite3_stmt* update = nullptr;

    bool open(const char* file)
    {
        const std::string path = scratchPath(file);
        // The store's durability: a write-ahead log, synced once at each commit.
        return sqlite3_open(path.c_str(), &db) == SQLITE_OK
            && sqlite3_exec(db, "pragma journal_mode = wal; pragma synchronous = full;", nullptr, nullptr, nullptr)
            == SQLITE_OK
            && sqlite3_exec(db,
                            "create table sessions('id' integer not null primary key autoincrement, 'uid' int not null, "
                            "'testid' int not null, 'completion_status' text, 'success_status' text, "
                            "'progress_measure' numeric(3,3), 'exit' text, 'session_time' text,'date' datetime,"
                            "'score_scaled' numeric(10,7),'score_raw' numeric(10,7),'score_min' numeric(10,7),"
                            "'score_max' numeric(10,7) );"
                            "insert into sessions (uid, testid, completion_status, success_status, progress_measure, "
                            "exit, session_time, score_scaled, score_raw, score_min, score_max, date) "
                            "values (2, 1, 'unknown', 'unknown', '', '_nil_', '', '', '', '', '', datetime())",
                            nullptr, nullptr, nullptr)
            == SQLITE_OK
            && sqlite3_prepare_v2(db,
                                  "update sessions set completion_status = ?, success_status = ?, "
                                  "progress_measure = ?, exit = ?, session_time = ?, score_scaled = ?, score_raw = ?, "
                                  "score_min = ?, score_max = ? where id = ?",
                                  -1, &update, nullptr)
            == SQLITE_OK;
    }

    /// Syncs the write-ahead log, making every update committed in it durable.
    int syncLog()
    {
        sqlite3_file* log = nullptr;
        const int code = sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
        if (code != SQLITE_OK || !log || !log->pMethods)
            return code;
        return log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
    }

    int write(const std::vector<std::string>& values)
    {
        for (std::size_t i = 0; i < values.size(); ++i)
            sqlite3_bind_text(update, static_cast<int>(i + 1), values[i].c_str(), static_cast<int>(values[i].size()),
                              SQLITE_STATIC);
        sqlite3_bind_int64(update, 10, 1);
        const int code = sqlite3_step(update);
        sqlite3_reset(update);
        return code;
    }

    ~RawSession()
    {
        sqlite3_finalize(update);
        sqlite3_close(db);
        removeScratch();
    }
};

void ScormCommit_kavelin(benchmark::State& state)
{
    if (!startSession("kavelin")) {
        state.SkipWithError("cannot set up the learner-record store");
        return;
    }
    const std::vector<std::wstring> values = scores();
    std::size_t n = 0;
    for (auto _ : state) {
        const bool ok = scorm_setValue(L"cmi.score.raw", values[n++ % values.size()].c_str()) && scorm_commit();
        benchmark::DoNotOptimize(ok);
    }
    endSession();
}

void ScormCommit_baseline(benchmark::State& state)
{
    RawSession raw;
    if (!raw.open("baseline.db")) {
        state.SkipWithError(sqlite3_errmsg(raw.db));
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const std::wstring& score : scores()) {
        std::vector<std::string> row = rowValues(0);
        row[6].assign(score.begin(), score.end());
        rows.push_back(row);
    }
    std::size_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(raw.write(rows[n++ % rows.size()]));
}

void ScormCommitSession_kavelin(benchmark::State& state)
{
    if (!startSession("kavelin")) {
        state.SkipWithError("cannot set up the learner-record store");
        return;
    }
    std::vector<std::vector<std::wstring>> rounds;
    for (std::size_t n = 0; n < 10; ++n) {
        std::vector<std::wstring> values;
        for (const Element& element : sessionElements)
            values.push_back(element.value(n));
        rounds.push_back(values);
    }
    std::size_t n = 0;
    for (auto _ : state) {
        const std::vector<std::wstring>& values = rounds[n++ % rounds.size()];
        bool ok = true;
        for (std::size_t i = 0; i < values.size(); ++i)
            ok = scorm_setValue(sessionElements[i].name, values[i].c_str()) && ok;
        ok = scorm_commit() && ok;
        benchmark::DoNotOptimize(ok);
    }
    endSession();
}

void ScormCommitSession_baseline(benchmark::State& state)
{
    RawSession raw;
    if (!raw.open("baseline.db")
        || sqlite3_exec(raw.db, "pragma synchronous = normal", nullptr, nullptr, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(raw.db));
        return;
    }
    // The row after each set of round n: the values set so far in this round,
    // those of the round before for the others.
    constexpr std::size_t roundCount = 10;
    std::vector<std::vector<std::vector<std::string>>> rounds(roundCount);
    for (std::size_t n = 0; n < roundCount; ++n) {
        const std::vector<std::string> now = rowValues(n);
        std::vector<std::string> row = rowValues((n + roundCount - 1) % roundCount);
        for (std::size_t i = 0; i < row.size(); ++i) {
            row[i] = now[i];
            rounds[n].push_back(row);
        }
    }
    std::size_t n = 0;
    for (auto _ : state) {
        int code = SQLITE_DONE;
        for (const std::vector<std::string>& row : rounds[n++ % rounds.size()])
            code = raw.write(row) == SQLITE_DONE ? code : SQLITE_ERROR;
        code = raw.syncLog() == SQLITE_OK ? code : SQLITE_ERROR;
        benchmark::DoNotOptimize(code);
    }
}

}

BENCHMARK(ScormCommit_kavelin)->Name("ScormCommit/kavelin");
BENCHMARK(ScormCommit_baseline)->Name("ScormCommit/baseline");
BENCHMARK(ScormCommitSession_kavelin)->Name("ScormCommitSession/kavelin");
BENCHMARK(ScormCommitSession_baseline)->Name("ScormCommitSession/baseline");
