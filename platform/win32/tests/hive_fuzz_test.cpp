// The registry hive's fuzz entry over its saved malformed inputs.

#include "src/tests/saved_inputs.h"

#include <gtest/gtest.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(HiveFuzzEntry, SavedInputsAreReadWithoutHarm)
{
    kav::testing::expect_saved_inputs_taken(KAV_FUZZ_HIVE_INPUTS, LLVMFuzzerTestOneInput);
}

}
