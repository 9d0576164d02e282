// Loads kav by file name the way a program that does not link it would, reads
// the context through the exported operations, and unloads kav again (or just
// exits). Usage: kav_load_probe <path of libkav.so> close|exit [library to load first]
// What it sees goes to the file named by KAV_TEST_EVENTS.
//
// The run-time library can be loaded first, as in every program that links it:
// it stays loaded for good (the standard library gives it unique symbols), and
// when kav's loading brings it in, it binds to kav's copies of shared template
// symbols, which keeps kav loaded after dlclose too.
#include "src/context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

void note(const std::string& event)
{
    const char* path = std::getenv("KAV_TEST_EVENTS");
    if (!path)
        return;
    std::string line = "probe " + event + "\n";
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ssize_t written = write(fd, line.data(), line.size());
    (void)written;
    close(fd);
}

}

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s <libkav.so> close|exit [library to load first]\n", argv[0]);
        return 2;
    }
    if (argc == 4 && !dlopen(argv[3], RTLD_NOW | RTLD_LOCAL)) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    void* kav = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!kav) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    auto is_init = reinterpret_cast<bool (*)()>(dlsym(kav, "_ZN3kav10kavContext7is_initEv"));
    auto instance = reinterpret_cast<kav::kavContext& (*)()>(dlsym(kav, "_ZN3kav10kavContext8instanceEv"));
    if (!is_init || !instance) {
        std::fprintf(stderr, "kav lacks the context's operations\n");
        return 4;
    }
    bool was_init = is_init();
    bool has_manager = instance().module_manager != nullptr;
    note(std::string("loaded is_init=") + (was_init ? "1" : "0") + " manager=" + (has_manager ? "1" : "0"));
    if (std::strcmp(argv[2], "close") == 0) {
        note("closing");
        dlclose(kav);
        note("closed");
        return 0;
    }
    note("exiting");
    return 0;
}
