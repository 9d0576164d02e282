// The Cal3D files' fuzz entry over damaged copies of files Cal3D's saver wrote:
// every truncation, and every word replaced by counts and ids a damaged or
// hostile file holds. Each must be refused or read without harm.

#include "content/writers/cal3d_files.h"
#include "engine_fixture.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

using namespace yarro3d_test;

namespace {

TEST(Cal3DFuzzEntry, DamagedFilesOfEveryKindAreReadWithoutHarm)
{
    const fs::path folder = fresh_folder("cal3d-fuzz");
    const std::vector<std::pair<const char*, std::string>> files = {
        { "skeleton", cal3d_files::skeleton_file(folder / "body.csf",
                          { { "root", -1, CalVector(0, 0, 0) }, { "hand", 0, CalVector(0, 1, 1) } }) },
        { "mesh", cal3d_files::mesh_file(folder / "body.cmf", { { 0, 2, 4, { 0, 1 }, CalVector(0, 0, 0) } }) },
        { "material", cal3d_files::material_file(folder / "skin.crf", { "skin.png", "bump.png" }) },
        { "animation", cal3d_files::animation_file(folder / "walk.caf", 1.0f,
                           { { 1, { { 0.0f, CalVector(0, 0, 0), CalQuaternion() },
                                      { 1.0f, CalVector(1, 0, 0), CalQuaternion() } } } }) },
    };
    const std::int32_t words[] = { 0, 1, -1, 0x7FFFFFFF, 1 << 26, 0x10000 };
    for (const auto& [kind, bytes] : files) {
        SCOPED_TRACE(kind);
        ASSERT_GT(bytes.size(), 12u);
        auto run = [](const std::string& input) {
            EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), 0);
        };
        for (std::size_t size = 0; size <= bytes.size(); ++size)
            run(bytes.substr(0, size));
        for (std::size_t offset = 4; offset + 4 <= bytes.size(); ++offset) {
            for (const std::int32_t word : words) {
                std::string damaged = bytes;
                std::memcpy(damaged.data() + offset, &word, 4);
                run(damaged);
            }
        }
    }
}

/// Inputs the fuzzer found, as bytes.
std::string from_words(std::initializer_list<std::int32_t> words)
{
    std::string bytes(words.size() * 4, '\0');
    std::memcpy(bytes.data(), std::data(words), bytes.size());
    return bytes;
}

TEST(Cal3DFuzzEntry, SavedFindingsAreRefused)
{
    const float one = 1.0f;
    std::int32_t one_bits;
    std::memcpy(&one_bits, &one, 4);
    // A track of no keyframes, which Cal3D made and then lost.
    const std::string empty_track
        = from_words({ 0x464143, 1100, one_bits, 1, 0x40001, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, one_bits });
    // Three tracks, the third of a negative bone: Cal3D lost the first two.
    const std::string negative_bone = from_words({ 0x464143, 1100, one_bits, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0, one_bits, 1, 1, 0,
        0, 0, 0, 0, 0, 0, one_bits, -5, 1, 0, 0, 0, 0, 0, 0, 0, one_bits });
    for (const std::string* input : { &empty_track, &negative_bone }) {
        EXPECT_FALSE(yarro3d::is_whole_animation_file(input->data(), static_cast<int>(input->size())));
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input->data()), input->size()), 0);
    }
}

} // namespace
