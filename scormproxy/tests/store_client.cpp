// Uses the learner-record library in a process of its own, for tests of what
// several processes at once, or a process killed, leave in a store.
//
//   scormproxy_store_client connect <database>
//       Waits until its standard input closes, then connects to the SQLite
//       store. Exit status 0 when it connected.
//   scormproxy_store_client commit <db|file> <path> <score>
//       Starts a session on the store (a new learner for a database), sets
//       cmi.score.raw to score and cmi.completion_status to "completed",
//       commits, writes "committed" and a line feed to its standard output and
//       waits to be killed. Its standard input closing ends it at once,
//       without saving or settling anything more.
//   scormproxy_store_client keep <path> <identifier> <title> <score>
//       Starts a session of that module on the XML-file store, sets
//       cmi.score.raw to score, commits and writes "committed" and a line
//       feed. When its standard input closes it sets cmi.completion_status to
//       "completed", terminates the session and ends as a program does
//       (status 0), unloading the library.
//   scormproxy_store_client idle <path>
//       Connects to the XML-file store, writes "connected" and a line feed,
//       and when its standard input closes ends as a program does (status 0)
//       without having started a session.
//
// Exit status 2 and above: it could not do its part.
#include "scormproxy/scormproxy.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

std::wstring wide(const char* text)
{
    return std::wstring(text, text + std::strlen(text));
}

void waitForInputToClose()
{
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
}

int connect(const char* path)
{
    waitForInputToClose();
    return scorm_dbConnect(wide(path).c_str()) ? 0 : 1;
}

int commit(const std::string& kind, const char* path, const char* score)
{
    const std::wstring file = wide(path);
    const bool connected = kind == "db" ? scorm_dbConnect(file.c_str())
                                          && scorm_userRegister(L"learner", L"pass", L"", L"", L"", L"") > 0
                                        : scorm_fileConnect(file.c_str());
    if (!connected || !scorm_initialize(L"catalog|entry|Module"))
        return 3;
    if (!scorm_setValue(L"cmi.score.raw", wide(score).c_str())
        || !scorm_setValue(L"cmi.completion_status", L"completed") || !scorm_commit())
        return 4;
    std::fputs("committed\n", stdout);
    std::fflush(stdout);
    waitForInputToClose();
    // Ends without unloading anything, as a crash would.
    ::_exit(5);
}

}

int keep(const char* path, const char* identifier, const char* title, const char* score)
{
    if (!scorm_fileConnect(wide(path).c_str()) || !scorm_initializeModule(wide(identifier).c_str(), wide(title).c_str()))
        return 3;
    if (!scorm_setValue(L"cmi.score.raw", wide(score).c_str()) || !scorm_commit())
        return 4;
    std::fputs("committed\n", stdout);
    std::fflush(stdout);
    waitForInputToClose();
    if (!scorm_setValue(L"cmi.completion_status", L"completed"))
        return 4;
    scorm_terminate(L"");
    return scorm_getLastError() == 0 ? 0 : 4;
}

int idle(const char* path)
{
    if (!scorm_fileConnect(wide(path).c_str()))
        return 3;
    std::fputs("connected\n", stdout);
    std::fflush(stdout);
    waitForInputToClose();
    return 0;
}

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "connect" && argc == 3)
        return connect(argv[2]);
    if (command == "commit" && argc == 5 && (std::string(argv[2]) == "db" || std::string(argv[2]) == "file"))
        return commit(argv[2], argv[3], argv[4]);
    if (command == "keep" && argc == 6)
        return keep(argv[2], argv[3], argv[4], argv[5]);
    if (command == "idle" && argc == 3)
        return idle(argv[2]);
    std::fprintf(stderr,
        "usage: %s connect <database> | commit <db|file> <path> <score> | keep <path> <identifier> <title> <score>"
        " | idle <path>\n",
        argv[0]);
    return 2;
}
