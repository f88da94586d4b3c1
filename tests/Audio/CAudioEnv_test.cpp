// The audio environment: start values, the block-wise hand-over of the
// analysis frame rate and the audio clock.
#include <gtest/gtest.h>

#include "Audio/CAudioEnv.h"
#include "ParamTestUtil.h"

using namespace qel;
using paramtest::takeAll;

namespace {

struct AudioEnvTest : ::testing::Test {
    AudioEnvTest() {
        paramtest::sharedRoot();
        root = new CObject();
        root->initRoot(nullptr);
        EXPECT_EQ(takeAll(root->createChild(&env, "audio:audio-env", "env", false)), "");
    }
    ~AudioEnvTest() override { root->destroy(); }

    CObject* root = nullptr;
    CAudioEnv* env = nullptr;
};

TEST_F(AudioEnvTest, FreshEnvironment) {
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->sampleRate, 44100.0);
    EXPECT_EQ(env->vizFrameRate, 30.0);
    EXPECT_EQ(env->vizFrameRateRequested, 30.0);
    EXPECT_EQ(env->latencySamples, 0);
    EXPECT_FALSE(env->isProcessing);
    EXPECT_EQ(env->clock, 0.0);
    EXPECT_EQ(env->getChunkEndTime(), 0.0);
}

// A requested rate reaches the modules at the next block, never inside one.
TEST_F(AudioEnvTest, RequestedFrameRateTakesEffectAtTheNextBlock) {
    env->sampleRate = 48000.0;
    env->beginBlock(480);
    env->requestVizFrameRate(60.0);
    EXPECT_EQ(env->vizFrameRate, 30.0);  // the block running keeps its rate
    env->advanceClock(480);
    EXPECT_EQ(env->vizFrameRate, 30.0);
    env->beginBlock(480);
    EXPECT_EQ(env->vizFrameRate, 60.0);
}

// The clock counts the samples processed; the block's time stamp is the end
// of its first chunk.
TEST_F(AudioEnvTest, ClockAndChunkEndTime) {
    env->sampleRate = 48000.0;
    env->beginBlock(240);
    EXPECT_DOUBLE_EQ(env->getChunkEndTime(), 0.005);
    env->advanceClock(240);
    env->advanceClock(240);  // a second chunk of the same block
    EXPECT_DOUBLE_EQ(env->clock, 0.01);
    EXPECT_DOUBLE_EQ(env->getChunkEndTime(), 0.005);
    env->beginBlock(480);
    EXPECT_DOUBLE_EQ(env->getChunkEndTime(), 0.02);
}

}  // namespace
