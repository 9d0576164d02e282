#pragma once

// The scratch space of a benchmark run: folders and files of its own below
// $TMPDIR (or /tmp when it is unset), made fresh and exclusively, never one
// that an earlier run or another process left.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace bench {

/// A new folder of the run's own in $TMPDIR (or /tmp), its name starting with
/// prefix; the run ends (abort, with a line on stderr) when none can be made.
inline std::filesystem::path make_work_folder(const std::string& prefix)
{
    const char* temp = std::getenv("TMPDIR");
    std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "bench: cannot make a work folder %s\n", pattern.c_str());
        std::abort();
    }
    return pattern;
}

/// A new empty file of the run's own in $TMPDIR (or /tmp), mode 0600, its
/// name starting with prefix; the run ends as above when none can be made.
inline std::filesystem::path make_work_file(const std::string& prefix)
{
    const char* temp = std::getenv("TMPDIR");
    std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/" + prefix + "-XXXXXX";
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0) {
        std::fprintf(stderr, "bench: cannot make a work file %s\n", pattern.c_str());
        std::abort();
    }
    close(descriptor);
    return pattern;
}

}
