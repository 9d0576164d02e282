// Kept apart from the other fixtures, which benchmarks link too: this one
// reports through GoogleTest.
#include "platform/dshow/tests/media_fixtures.h"
#include "src/tests/child_process.h"

#include <gtest/gtest.h>

#include <fstream>

namespace dshow::fixtures {

bool ffmpeg(const std::filesystem::path& folder, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), { "-nostdin", "-v", "error", "-y" });
    const std::filesystem::path errors = folder / "ffmpeg.txt";
    const int status = kav::testing::run({ .path = "/usr/bin/ffmpeg", .arguments = arguments, .errors = errors });
    std::ifstream messages(errors);
    EXPECT_EQ(status, 0) << "ffmpeg (scripts/setup.sh installs it) said: " << messages.rdbuf();
    return status == 0;
}

}
