#include "vesk2/platform/host_services.h"

#include <gtest/gtest.h>

namespace vesk2 {
namespace {

TEST(HostServices, StandInsLoadAnswerNoAndKnowNoLocation) {
    HostSetServices(nullptr);
    EXPECT_EQ(HostModuleLoad(kDiscMapModuleId), 0);
    int32_t answer = 7;
    EXPECT_EQ(HostDiscMapPlacement("/data/file", 0, 100, &answer), 0);
    EXPECT_EQ(answer, 0);
    uint64_t a = 0, b = 0, c = 0;
    EXPECT_LT(HostDiscMapLocation("/data/file", 0, 100, &a, &b, &c), 0);
    EXPECT_EQ(HostModuleUnload(kDiscMapModuleId), 0);
}

TEST(HostServices, TestsCanInstallOtherAnswers) {
    // The entries are given by position: placement, location, module load, module unload.
    HostServices yes = {
        [](const char*, int64_t offset, int64_t, int32_t* answer) {
            *answer = offset >= 100 ? 1 : 0;
            return 0;
        },
        [](const char*, int64_t offset, int64_t, uint64_t*, uint64_t* second, uint64_t*) {
            *second = static_cast<uint64_t>(offset) / 2;
            return 0;
        },
        [](uint32_t) { return static_cast<int32_t>(0x80020005u); },
        [](uint32_t) { return 0; },
    };
    HostSetServices(&yes);
    int32_t answer = 0;
    EXPECT_EQ(HostDiscMapPlacement("/x", 200, 1, &answer), 0);
    EXPECT_EQ(answer, 1);
    uint64_t a = 0, b = 0, c = 0;
    EXPECT_EQ(HostDiscMapLocation("/x", 200, 1, &a, &b, &c), 0);
    // Half of offset 200, which shows that the offset reached the installed function and its
    // second output came back.
    EXPECT_EQ(b, 100u);
    EXPECT_EQ(HostModuleLoad(kDiscMapModuleId), static_cast<int32_t>(0x80020005u));
    HostSetServices(nullptr);
    EXPECT_EQ(HostModuleLoad(kDiscMapModuleId), 0);
}

TEST(HostServices, AnswersLeftOutKeepTheirStandIns) {
    HostServices failingLoad{};
    failingLoad.moduleLoad = [](uint32_t) { return static_cast<int32_t>(0x80020013u); };
    HostSetServices(&failingLoad);
    EXPECT_EQ(HostModuleLoad(kDiscMapModuleId), static_cast<int32_t>(0x80020013u));
    EXPECT_EQ(HostModuleUnload(kDiscMapModuleId), 0);
    int32_t answer = 7;
    EXPECT_EQ(HostDiscMapPlacement("/x", 0, 1, &answer), 0);
    EXPECT_EQ(answer, 0);
    uint64_t a = 0, b = 0, c = 0;
    EXPECT_LT(HostDiscMapLocation("/x", 0, 1, &a, &b, &c), 0);
    HostSetServices(nullptr);
}

}  // namespace
}  // namespace vesk2
