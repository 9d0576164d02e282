// A stand-in for the player in the launcher's tests. It writes its working
// folder and arguments, one a line, to $KAV_FAKE_PLAYER_LOG and ends, or
// with KAV_FAKE_PLAYER_STAY it stays until it is ended ("stubborn": it also
// ignores SIGTERM). A staying player ends by itself after a minute, so that
// a failed test leaves nothing behind.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (const char* stay = std::getenv("KAV_FAKE_PLAYER_STAY")) {
        if (std::strcmp(stay, "stubborn") == 0)
            std::signal(SIGTERM, SIG_IGN);
        alarm(60);
        for (;;)
            pause();
    }
    const char* log = std::getenv("KAV_FAKE_PLAYER_LOG");
    if (!log)
        return 1;
    char folder[4096];
    if (!getcwd(folder, sizeof folder))
        return 1;
    // Written under a temporary name and renamed, so that a reader sees all
    // of it or nothing.
    std::string temporary = std::string(log) + ".part";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file)
        return 1;
    std::fprintf(file, "%s\n", folder);
    for (int i = 1; i < argc; ++i)
        std::fprintf(file, "%s\n", argv[i]);
    std::fclose(file);
    return std::rename(temporary.c_str(), log) == 0 ? 0 : 1;
}
