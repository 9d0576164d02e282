#pragma once

// The saved inputs of a fuzz target: malformed inputs it was started from or
// that it found, one a file, which a plain test runs through the target's
// entry point.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace kav::testing {

/// The regular files of folder as name and bytes, in name order.
inline std::vector<std::pair<std::string, std::string>> saved_inputs(const std::filesystem::path& folder)
{
    std::vector<std::pair<std::string, std::string>> inputs;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        inputs.emplace_back(entry.path().filename().string(),
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

/// Runs a fuzz target's entry point over every saved input of folder, which
/// must hold some: each is taken without harm and answered 0, as the fuzzer
/// expects of it.
inline void expect_saved_inputs_taken(
    const std::filesystem::path& folder, int (*entry)(const std::uint8_t* data, std::size_t size))
{
    const auto inputs = saved_inputs(folder);
    ASSERT_FALSE(inputs.empty()) << folder;
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        EXPECT_EQ(entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
    }
}

}
