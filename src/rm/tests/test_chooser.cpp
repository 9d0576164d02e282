// A chooser for tests: appends its arguments, one per line and a blank line
// after them, to the file $RM_TEST_CHOOSER_LOG, then answers $RM_TEST_CHOOSER_ANSWER
// (cancelled when that is unset). With $RM_TEST_CHOOSER_WAIT_FOR set, it first
// waits up to ten seconds for that file to exist.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (const char* log_path = std::getenv("RM_TEST_CHOOSER_LOG")) {
        if (FILE* log = std::fopen(log_path, "a")) {
            for (int i = 1; i < argc; ++i)
                std::fprintf(log, "%s\n", argv[i]);
            std::fprintf(log, "\n");
            std::fclose(log);
        }
    }
    if (const char* wait_for = std::getenv("RM_TEST_CHOOSER_WAIT_FOR")) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (access(wait_for, F_OK) != 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const char* answer = std::getenv("RM_TEST_CHOOSER_ANSWER");
    if (!answer)
        return 1;
    std::printf("%s\n", answer);
    return 0;
}
