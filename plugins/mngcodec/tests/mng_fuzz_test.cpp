// The MNG decoder's fuzz entry over its saved malformed inputs.

#include "src/rtl/tests/trace_capture.h"
#include "src/tests/saved_inputs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <malloc.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(MngFuzzEntry, SavedInputsAreReadWithoutHarm)
{
    kav::testing::expect_saved_inputs_taken(KAV_FUZZ_INPUTS, LLVMFuzzerTestOneInput);
}

/// A file whose last image breaks off in its data (the fuzzer's finding):
/// libmng keeps the image's row buffers when its handle is cleaned up, and
/// the decoder frees them, so that decoding it again and again holds no more
/// memory.
TEST(MngFuzzEntry, AnImageCutShortLeavesNothingAllocated)
{
    std::string cut;
    for (const auto& [name, bytes] : kav::testing::saved_inputs(KAV_FUZZ_INPUTS)) {
        if (name == "cut-image-after-loop.mng")
            cut = bytes;
    }
    ASSERT_FALSE(cut.empty());
    auto run = [&] {
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size()), 0);
    };
    run();
    const std::size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 2000; ++i)
        run();
    const std::size_t after = mallinfo2().uordblks;
    // Each run left 64 bytes and the allocator's header before: 2000 runs, 128 KB.
    EXPECT_LT(after, before + 16384) << "held " << after - before << " more bytes";
}

/// Embedded images far wider than their picture (one the fuzzer found, whose
/// width wraps libmng's arithmetic into a request of 2^64 bytes less a few,
/// and one of 2^26 pixels a row): refused from their headers before libmng
/// reads the file, so libmng never asks for their rows.
TEST(MngFuzzEntry, EmbeddedImagesWiderThanTheirFrameAreRefusedBeforeLibmngReadsThem)
{
    std::map<std::string, std::string> inputs;
    for (const auto& [name, bytes] : kav::testing::saved_inputs(KAV_FUZZ_INPUTS))
        inputs[name] = bytes;
    for (const char* name : { "embedded-image-of-wrapping-width.mng", "embedded-image-too-wide.mng" }) {
        SCOPED_TRACE(name);
        const std::string& file = inputs[name];
        ASSERT_FALSE(file.empty());
        kav::testing::TraceCapture trace;
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()), 0);
        EXPECT_NE(trace.text().find("larger than its frame of 8 x 8: the picture is refused"), std::string::npos)
            << trace.text();
        EXPECT_EQ(trace.text().find("libmng asked for"), std::string::npos) << trace.text();
    }
}

}
