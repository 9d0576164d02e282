// Plug-ins for the scan tests, built from this one file:
//   KAV_TEST_MANAGER 0: a record only (a module-storage plug-in's record);
//   KAV_TEST_MANAGER 1: also CreateModuleManager, giving a manager;
//   KAV_TEST_MANAGER 2: CreateModuleManager giving an empty pointer.
// Each appends what happens to it ("load", "create", "release", "unload" and
// its file name) to the file named by KAV_TEST_EVENTS, when that is set.
#include "src/plugin_info.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

std::string own_file_name()
{
    Dl_info info {};
    if (!dladdr(reinterpret_cast<void*>(&own_file_name), &info) || !info.dli_fname)
        return "?";
    const char* slash = std::strrchr(info.dli_fname, '/');
    return slash ? slash + 1 : info.dli_fname;
}

void note(const char* event)
{
    const char* path = std::getenv("KAV_TEST_EVENTS");
    if (!path || !*path)
        return;
    std::string line = std::string(event) + " " + own_file_name() + "\n";
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ssize_t written = write(fd, line.data(), line.size());
    (void)written;
    close(fd);
}

__attribute__((constructor)) void on_load()
{
    note("load");
}

__attribute__((destructor)) void on_unload()
{
    note("unload");
}

constexpr kav_plugin_info g_info = kav::make_plugin_info(u"scan test storage", kav_plugin_kind_storage, 10);

}

extern "C" KAV_EXPORT const kav_plugin_info* get_kav_plugin_info()
{
    return &g_info;
}

#if KAV_TEST_MANAGER
namespace kav {
class KAVModuleManager;
}

namespace {

// The scan and the context only hold the manager; they never call it. It is
// not a real kav::KAVModuleManager because that would make this plug-in link
// kav, and a plug-in kav keeps loaded that links kav keeps kav loaded in turn:
// the tests could no longer see kav's unload step.
struct TestManager {
    TestManager() { note("create"); }
    ~TestManager() { note("release"); }
};

}

extern "C" KAV_EXPORT std::shared_ptr<kav::KAVModuleManager> CreateModuleManager()
{
#if KAV_TEST_MANAGER == 2
    note("create-empty");
    return nullptr;
#else
    return std::shared_ptr<kav::KAVModuleManager>(reinterpret_cast<kav::KAVModuleManager*>(new TestManager),
        [](kav::KAVModuleManager* manager) { delete reinterpret_cast<TestManager*>(manager); });
#endif
}
#endif
