// The registry against the file work it cannot avoid, on a hive of 2,000 values.
// RegQueryValue: open a key, read one value, close; the floor looks at the hive
// file (stat, which is how a change by another process shows) and finds the
// value in a hash map. RegSetValue: one value set; the floor writes the same
// hive text the way a hive is replaced: a temporary file beside it, fsync, rename.
#include "bench/work_folder.h"
#include "platform/win32/windows.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr int k_values = 2000;
constexpr const wchar_t* k_key = L"Software\\Halvik\\Bench";

struct Hive {
    std::string folder;
    std::vector<std::wstring> names;
    std::unordered_map<std::wstring, std::wstring> values;
    bool ok = false;

    Hive()
    {
        folder = bench::make_work_folder("kav-registry-bench").string();
        setenv("KAV_REGISTRY_DIR", folder.c_str(), 1);
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, k_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr))
            return;
        for (int n = 0; n < k_values; ++n) {
            std::wstring name = L"value " + std::to_wstring(n);
            std::wstring text = L"text of value number " + std::to_wstring(n);
            if (RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))))
                return;
            names.push_back(name);
            values.emplace(name, text);
        }
        RegCloseKey(key);
        ok = true;
    }
    ~Hive()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string file() const { return folder + "/user.reg"; }
};

Hive& hive()
{
    static Hive s_hive;
    return s_hive;
}

void RegQueryValue_kavelin(benchmark::State& state)
{
    if (!hive().ok) {
        state.SkipWithError("cannot make the hive");
        return;
    }
    const auto& names = hive().names;
    BYTE buffer[256];
    std::size_t n = 0;
    for (auto _ : state) {
        HKEY key = nullptr;
        DWORD type = 0, size = sizeof buffer;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, k_key, 0, KEY_READ, &key)
            || RegQueryValueExW(key, names[n].c_str(), nullptr, &type, buffer, &size)) {
            state.SkipWithError("cannot read the value");
            break;
        }
        RegCloseKey(key);
        benchmark::DoNotOptimize(buffer);
        n = (n + 1) % names.size();
    }
}

void RegQueryValue_baseline(benchmark::State& state)
{
    if (!hive().ok) {
        state.SkipWithError("cannot make the hive");
        return;
    }
    const auto& names = hive().names;
    const auto& values = hive().values;
    const std::string file = hive().file();
    BYTE buffer[256];
    std::size_t n = 0;
    for (auto _ : state) {
        struct stat st {};
        auto found = values.find(names[n]);
        if (stat(file.c_str(), &st) != 0 || found == values.end()) {
            state.SkipWithError("cannot read the value");
            break;
        }
        std::memcpy(buffer, found->second.c_str(), (found->second.size() + 1) * sizeof(wchar_t));
        benchmark::DoNotOptimize(buffer);
        n = (n + 1) % names.size();
    }
}

void RegSetValue_kavelin(benchmark::State& state)
{
    HKEY key = nullptr;
    if (!hive().ok || RegOpenKeyExW(HKEY_CURRENT_USER, k_key, 0, KEY_ALL_ACCESS, &key)) {
        state.SkipWithError("cannot open the key");
        return;
    }
    DWORD counter = 0;
    for (auto _ : state) {
        ++counter;
        if (RegSetValueExW(key, L"counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&counter), 4)) {
            state.SkipWithError("cannot set the value");
            break;
        }
    }
    RegCloseKey(key);
}

void RegSetValue_baseline(benchmark::State& state)
{
    if (!hive().ok) {
        state.SkipWithError("cannot make the hive");
        return;
    }
    // The text a set leaves in the hive file.
    DWORD counter = 1;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, k_key, 0, KEY_ALL_ACCESS, &key)
        || RegSetValueExW(key, L"counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&counter), 4)) {
        state.SkipWithError("cannot set the value");
        return;
    }
    RegCloseKey(key);
    std::ifstream in(hive().file(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    const std::string target = hive().folder + "/floor.reg";
    for (auto _ : state) {
        std::string temp = target + ".XXXXXX";
        int fd = mkstemp(temp.data());
        bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
        ok = fd >= 0 && close(fd) == 0 && ok;
        if (!ok || rename(temp.c_str(), target.c_str()) != 0) {
            state.SkipWithError("cannot write the file");
            break;
        }
    }
}

}

BENCHMARK(RegQueryValue_kavelin)->Name("RegQueryValue/kavelin");
BENCHMARK(RegQueryValue_baseline)->Name("RegQueryValue/baseline");
BENCHMARK(RegSetValue_kavelin)->Name("RegSetValue/kavelin");
BENCHMARK(RegSetValue_baseline)->Name("RegSetValue/baseline");
