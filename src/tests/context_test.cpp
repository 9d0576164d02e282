#include "src/context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

bool all_slots_null(const kav::kavContext& context)
{
    static const unsigned char zero[sizeof(kav::kavContext)] = {};
    return std::memcmp(&context, zero, sizeof zero) == 0;
}

}

TEST(Context, ExistsOnceKavIsLoaded)
{
    // kav's load step made it; no test code asked for it.
    EXPECT_TRUE(kav::kavContext::is_init());
    EXPECT_EQ(&kav::kavContext::instance(), kav::kavContext::_smp_context.get());
}

TEST(Context, InitKeepsTheContextAndUninitEmptiesIt)
{
    kav::kavContext& first = kav::kavContext::instance();
    int scene_manager = 0;
    first.scene_manager = reinterpret_cast<plix::plixISceneManager*>(&scene_manager);

    EXPECT_TRUE(kav::kavContext::init());
    EXPECT_EQ(&kav::kavContext::instance(), &first);
    EXPECT_EQ(kav::kavContext::instance().scene_manager, first.scene_manager);

    kav::kavContext::uninit();
    EXPECT_FALSE(kav::kavContext::is_init());
    kav::kavContext::uninit();
    EXPECT_FALSE(kav::kavContext::is_init());

    // A further instance() makes a fresh context with every word zero.
    kav::kavContext& fresh = kav::kavContext::instance();
    EXPECT_TRUE(kav::kavContext::is_init());
    EXPECT_TRUE(all_slots_null(fresh));
}

TEST(Context, ReleasesTheScormObjectBeforeTheModuleManager)
{
    std::vector<std::string> released;
    kav::kavContext& context = kav::kavContext::instance();
    context.module_manager = std::shared_ptr<kav::KAVModuleManager>(
        reinterpret_cast<kav::KAVModuleManager*>(&released), [&](kav::KAVModuleManager*) {
            released.push_back("module manager");
        });
    context.scorm = std::shared_ptr<SCORM::KAV_SCORM_RTE_API>(
        reinterpret_cast<SCORM::KAV_SCORM_RTE_API*>(&released), [&](SCORM::KAV_SCORM_RTE_API*) {
            released.push_back("scorm");
        });
    // The context owns one share; another holder keeps the object alive.
    auto other_share = context.scorm;

    kav::kavContext::uninit();
    EXPECT_EQ(released, std::vector<std::string> { "module manager" });
    other_share.reset();
    EXPECT_EQ(released, (std::vector<std::string> { "module manager", "scorm" }));

    released.clear();
    kav::kavContext::instance().scorm = std::shared_ptr<SCORM::KAV_SCORM_RTE_API>(
        reinterpret_cast<SCORM::KAV_SCORM_RTE_API*>(&released), [&](SCORM::KAV_SCORM_RTE_API*) {
            released.push_back("scorm");
        });
    kav::kavContext::instance().module_manager = std::shared_ptr<kav::KAVModuleManager>(
        reinterpret_cast<kav::KAVModuleManager*>(&released), [&](kav::KAVModuleManager*) {
            released.push_back("module manager");
        });
    kav::kavContext::uninit();
    EXPECT_EQ(released, (std::vector<std::string> { "scorm", "module manager" }));
    kav::kavContext::instance();
}
