// The main() of every test binary. Before any test runs it gives the process a
// private folder and points the per-process state at it: the registry hives
// (KAV_REGISTRY_DIR), the runtime folder of pipes and locks (XDG_RUNTIME_DIR)
// and TMPDIR. Tests that run in parallel never see each other's state. The
// folder is removed at exit unless KAV_KEEP_TEST_DIR is set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

std::string g_test_dir;

void remove_test_dir()
{
    if (g_test_dir.empty() || std::getenv("KAV_KEEP_TEST_DIR"))
        return;
    std::error_code ec;
    std::filesystem::remove_all(g_test_dir, ec);
}

void make_test_dir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kavtest-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("kav test main: mkdtemp");
        std::exit(2);
    }
    g_test_dir = pattern;
    for (const char* sub : { "/registry", "/run", "/tmp" }) {
        std::filesystem::create_directory(g_test_dir + sub);
        std::filesystem::permissions(g_test_dir + sub, std::filesystem::perms::owner_all);
    }
    if (!std::getenv("KAV_REGISTRY_DIR"))
        setenv("KAV_REGISTRY_DIR", (g_test_dir + "/registry").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (g_test_dir + "/run").c_str(), 1);
    setenv("TMPDIR", (g_test_dir + "/tmp").c_str(), 1);
    setenv("KAV_TEST_DIR", g_test_dir.c_str(), 1);
    std::atexit(remove_test_dir);
}

}

int main(int argc, char** argv)
{
    make_test_dir();
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
