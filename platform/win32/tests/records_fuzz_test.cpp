// The pipe and window-socket records' fuzz entry over its saved malformed
// inputs.

#include "src/tests/saved_inputs.h"

#include <gtest/gtest.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(RecordsFuzzEntry, SavedInputsAreReadWithoutHarm)
{
    const auto inputs = kav::testing::saved_inputs(KAV_FUZZ_RECORDS_INPUTS);
    ASSERT_FALSE(inputs.empty()) << KAV_FUZZ_RECORDS_INPUTS;
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
    }
}

}
