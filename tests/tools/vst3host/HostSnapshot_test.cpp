// The snapshot mode: the editor's picture after audio at pixel scales 1 and
// 2, the same pixels on every run, the idle measurement and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "HostAnalyse.h"
#include "HostSnapshot.h"
#include "Signal.h"
#include "support/ErrorText.h"

using namespace qel;
using namespace qel::host;
using qeltest::takeMessage;

namespace {

class HostSnapshot : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(takeMessage(startHostApplication()), ""); }

    // Half a second of the default signal (silent with `silent`), no idle
    // time.
    static CSnapshotResult snap(double scale, bool silent = false) {
        CSnapshotOptions options;
        options.scale = scale;
        options.idleSeconds = 0.0;
        CSnapshotResult r;
        CHostAudio audio = makeDefaultSignal(48000.0, 24000);
        if (silent)
            for (std::vector<double>& channel : audio.channels) channel.assign(channel.size(), 0.0);
        EXPECT_EQ(takeMessage(runSnapshot(audio, options, r)), "");
        return r;
    }
};

TEST_F(HostSnapshot, PictureAtPixelScalesOneAndTwo) {
    struct Case {
        double scale;
        int32_t width, height;
    };
    for (const Case& c : {Case{1.0, 850, 620}, Case{2.0, 1700, 1240}}) {
        SCOPED_TRACE(c.scale);
        const CSnapshotResult r = snap(c.scale);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        ASSERT_EQ(r.rgba.size(), size_t(c.width) * size_t(c.height) * 4);
        EXPECT_EQ(r.frames, 24000);
        // Panels, frames, text: far more than a handful of colours.
        EXPECT_GT(r.colourCount, 32);
        EXPECT_GT(r.openMs, 0.0);
        EXPECT_EQ(r.idleCpuPercent, -1.0);
        for (size_t i = 3; i < r.rgba.size(); i += 4) ASSERT_EQ(r.rgba[i], 255) << i;
    }
}

// The status line along the bottom (22 points): its top edge differs from
// its body, and the body is the palette's "StatusLinePanel" (tone #2d3034)
// within a few levels, at both scales; sampled near its right end, where
// the hint shows nothing while the pointer is away.
TEST_F(HostSnapshot, StatusLineShowsItsPanelColourAndEdge) {
    const int32_t panel[3] = {0x2d, 0x30, 0x34};
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        const CSnapshotResult r = snap(scale);
        ASSERT_EQ(r.rgba.size(), size_t(r.width) * size_t(r.height) * 4);
        const int32_t x = r.width - int32_t(12 * scale);
        auto pixel = [&](int32_t y) { return &r.rgba[(size_t(y) * size_t(r.width) + size_t(x)) * 4]; };
        const uint8_t* top = pixel(r.height - int32_t(22 * scale));
        const uint8_t* body = pixel(r.height - int32_t(11 * scale));
        bool differs = false;
        for (int32_t c = 0; c < 3; ++c) {
            EXPECT_NEAR(body[c], panel[c], 8) << "channel " << c;
            differs = differs || std::abs(top[c] - body[c]) > 8;
        }
        EXPECT_TRUE(differs);
    }
}

// The interface's clock follows audio time, not the machine: two runs draw
// the same pixels.
TEST_F(HostSnapshot, TwoRunsGiveTheSamePixels) {
    const CSnapshotResult a = snap(1.0);
    const CSnapshotResult b = snap(1.0);
    ASSERT_FALSE(a.rgba.empty());
    EXPECT_TRUE(a.rgba == b.rgba);
}

// The default signal's 1 kHz tone stands out of the live spectrum: where the
// picture differs from a silent run, the highest point lies at 1 kHz of a
// logarithmic 20 Hz to 20 kHz axis across the area the spectrum covers.
TEST_F(HostSnapshot, AudioShowsAsALiveSpectrum) {
    const CSnapshotResult tone = snap(1.0);
    const CSnapshotResult silence = snap(1.0, true);
    ASSERT_EQ(tone.rgba.size(), silence.rgba.size());
    ASSERT_FALSE(tone.rgba.empty());
    int32_t left = tone.width, right = -1, peakX = -1, peakY = tone.height;
    int64_t differing = 0;
    // The spectrum panel: left of the meter column, between the title and
    // the status line (22 points).
    for (int32_t y = tone.height / 10; y < tone.height - 30; ++y)
        for (int32_t x = 0; x < tone.width * 3 / 4; ++x) {
            const size_t i = (size_t(y) * size_t(tone.width) + size_t(x)) * 4;
            if (std::abs(tone.rgba[i] - silence.rgba[i]) + std::abs(tone.rgba[i + 1] - silence.rgba[i + 1]) +
                    std::abs(tone.rgba[i + 2] - silence.rgba[i + 2]) <=
                24)
                continue;
            ++differing;
            left = std::min(left, x);
            right = std::max(right, x);
            if (y < peakY) peakY = y, peakX = x;
        }
    // A filled curve, not a few pixels.
    EXPECT_GT(differing, int64_t(tone.width) * tone.height / 20);
    ASSERT_GT(right, left + 100);
    const double at = double(peakX - left) / double(right - left);
    EXPECT_NEAR(at, std::log(1000.0 / 20.0) / std::log(1000.0), 0.01);
}

TEST_F(HostSnapshot, IdleEditorIsMeasured) {
    CSnapshotOptions options;
    options.idleSeconds = 0.3;
    CSnapshotResult r;
    ASSERT_EQ(takeMessage(runSnapshot(makeDefaultSignal(48000.0, 4800), options, r)), "");
    EXPECT_GE(r.idleSeconds, 0.3);
    EXPECT_GE(r.idleCpuPercent, 0.0);
    const std::string text = formatSnapshot(r);
    EXPECT_NE(text.find("editor picture: 850x620, "), std::string::npos) << text;
    EXPECT_NE(text.find("idle CPU: "), std::string::npos) << text;
}

TEST_F(HostSnapshot, Refusals) {
    struct Case {
        double scale;
        int32_t block;
        double idle;
        bool noAudio;
        const char* message;
    };
    const Case cases[] = {
        {0.4, 512, 0.0, false, "the scale must be 0.5 to 4"},
        {4.5, 512, 0.0, false, "the scale must be 0.5 to 4"},
        {1.0, 0, 0.0, false, "the block size must be 1 to 4096"},
        {1.0, 4097, 0.0, false, "the block size must be 1 to 4096"},
        {1.0, 512, -1.0, false, "the idle time must be 0 to 3600 seconds"},
        {1.0, 512, 0.0, true, "no audio to process"},
    };
    for (const Case& c : cases) {
        CSnapshotOptions options;
        options.scale = c.scale;
        options.blockSize = c.block;
        options.idleSeconds = c.idle;
        CSnapshotResult r;
        const CHostAudio audio = c.noAudio ? CHostAudio() : makeDefaultSignal(48000.0, 480);
        EXPECT_EQ(takeMessage(runSnapshot(audio, options, r)), c.message);
        EXPECT_TRUE(r.rgba.empty());
    }
}

TEST(HostSnapshotColours, DistinctColoursIgnoreAlpha) {
    const std::vector<uint8_t> rgba = {1, 2, 3, 255, 1, 2, 3, 0, 3, 2, 1, 255, 0, 0, 0, 255};
    EXPECT_EQ(countColours(rgba), 3);
    EXPECT_EQ(countColours({}), 0);
}

}  // namespace
