// The snapshot mode: the editor's picture after audio at pixel scales 1 and
// 2, the same pixels on every run for every window, each window (and the
// curve editor with two bands) against its reference picture, what the
// spectrum and the meters show, the idle measurement and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "HostAnalyse.h"
#include "HostCommands.h"
#include "HostInput.h"
#include "HostRig.h"
#include "HostSnapshot.h"
#include "HostTestUtil.h"
#include "PictureTestUtil.h"
#include "Signal.h"
#include "support/ChildProcess.h"
#include "support/ErrorText.h"

using namespace qel;
using namespace qel::host;
using qeltest::takeMessage;

namespace {

class HostSnapshot : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(takeMessage(startHostApplication()), ""); }

    // Half a second (or `frames`) of the default signal (silent with
    // `silent`), no idle time.
    static CSnapshotResult snap(double scale, bool silent = false, CSnapshotWindow window = CSnapshotWindow::main,
                                int64_t frames = 24000) {
        CSnapshotOptions options;
        options.scale = scale;
        options.idleSeconds = 0.0;
        options.window = window;
        CSnapshotResult r;
        CHostAudio audio = makeDefaultSignal(48000.0, frames);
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
// the same pixels, in every window.
TEST_F(HostSnapshot, TwoRunsGiveTheSamePixels) {
    for (size_t w = 0; w < std::size(kSnapshotWindowNames); ++w) {
        SCOPED_TRACE(kSnapshotWindowNames[w]);
        const CSnapshotResult a = snap(1.0, false, CSnapshotWindow(w));
        const CSnapshotResult b = snap(1.0, false, CSnapshotWindow(w));
        ASSERT_FALSE(a.rgba.empty());
        EXPECT_EQ(a.width, b.width);
        EXPECT_TRUE(a.rgba == b.rgba);
    }
}

// Each window other than the main one is a window of its own, smaller than
// the main window, and not blank.
TEST_F(HostSnapshot, EachWindowOpensInItsOwnWindow) {
    for (size_t w = 1; w < std::size(kSnapshotWindowNames); ++w) {
        SCOPED_TRACE(kSnapshotWindowNames[w]);
        const CSnapshotResult r = snap(1.0, false, CSnapshotWindow(w));
        EXPECT_EQ(r.window, CSnapshotWindow(w));
        EXPECT_GT(r.width, 0);
        EXPECT_GT(r.height, 0);
        EXPECT_LE(r.width, 850);
        EXPECT_LT(r.height, 620);
        EXPECT_GT(r.colourCount, 1);
        const std::string text = formatSnapshot(r);
        EXPECT_NE(text.find(std::string("window \"") + kSnapshotWindowNames[w] + "\": "), std::string::npos) << text;
    }
}

TEST(HostSnapshotWindows, NamesParseAndUnknownOnesAreRefused) {
    for (size_t w = 0; w < std::size(kSnapshotWindowNames); ++w) {
        CSnapshotWindow parsed = CSnapshotWindow::progress;
        EXPECT_TRUE(parseSnapshotWindow(kSnapshotWindowNames[w], parsed)) << kSnapshotWindowNames[w];
        EXPECT_EQ(parsed, CSnapshotWindow(w));
    }
    for (const char* bad : {"", "Main", "preset", "static", "main "}) {
        CSnapshotWindow parsed = CSnapshotWindow::colors;
        EXPECT_FALSE(parseSnapshotWindow(bad, parsed)) << bad;
        EXPECT_EQ(parsed, CSnapshotWindow::colors);
    }
}

// The default signal's 1 kHz tone stands out of the live spectrum: where the
// picture differs from a silent run, the highest point of the curve lies in
// the column the spectrum view maps 1 kHz to, within one column.
TEST_F(HostSnapshot, TheSpectrumPeaksAtTheOneKilohertzColumn) {
    const CSnapshotResult tone = snap(1.0);
    const CSnapshotResult silence = snap(1.0, true);
    ASSERT_EQ(tone.rgba.size(), silence.rgba.size());
    ASSERT_FALSE(tone.rgba.empty());
    ASSERT_TRUE(std::isfinite(tone.spectrumOneKhzX));
    ASSERT_GT(tone.spectrumRight, tone.spectrumLeft + 100);
    ASSERT_GT(tone.spectrumBottom, tone.spectrumTop + 100);
    EXPECT_GT(tone.spectrumOneKhzX, tone.spectrumLeft);
    EXPECT_LT(tone.spectrumOneKhzX, tone.spectrumRight);
    int32_t peakY = tone.height, peakFirst = -1, peakLast = -1;
    int64_t differing = 0;
    for (int32_t y = std::max(tone.spectrumTop, 0); y < std::min(tone.spectrumBottom, tone.height); ++y)
        for (int32_t x = std::max(tone.spectrumLeft, 0); x < std::min(tone.spectrumRight, tone.width); ++x) {
            const size_t i = (size_t(y) * size_t(tone.width) + size_t(x)) * 4;
            if (std::abs(tone.rgba[i] - silence.rgba[i]) + std::abs(tone.rgba[i + 1] - silence.rgba[i + 1]) +
                    std::abs(tone.rgba[i + 2] - silence.rgba[i + 2]) <=
                24)
                continue;
            ++differing;
            if (y < peakY) peakY = y, peakFirst = x;
            if (y == peakY) peakLast = x;
        }
    // A filled curve, not a few pixels.
    EXPECT_GT(differing,
              int64_t(tone.spectrumRight - tone.spectrumLeft) * (tone.spectrumBottom - tone.spectrumTop) / 10);
    ASSERT_GE(peakFirst, 0);
    // The middle of the highest row's span (a clipped peak is flat on top).
    EXPECT_NEAR(0.5 * (peakFirst + peakLast) + 0.5, tone.spectrumOneKhzX, 1.0)
        << "highest curve pixels at x " << peakFirst << ".." << peakLast << ", y " << peakY;
}

// The main window's output meter reads what the `analyse` command prints for
// the same audio, run as a user runs it (the meter in its default metering
// type), at a short and a longer length.
TEST_F(HostSnapshot, TheMetersShowTheAnalysedLevels) {
    for (const char* seconds : {"0.5", "2"}) {
        SCOPED_TRACE(seconds);
        const CSnapshotResult shown =
            snap(1.0, false, CSnapshotWindow::main, std::llround(std::atof(seconds) * 48000.0));
        const char* const args[] = {TESK_VST3HOST, "analyse", "--seconds", seconds, nullptr};
        qeltest::CChildRun run;
        int err = 0;
        ASSERT_TRUE(qeltest::childRunProgram(args, 0, &run, &err)) << err;
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        // meter "TYPE" (ch N): level L, peak P (as displayed)
        std::vector<double> printed;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            char type[64] = {};
            int channel = -1;
            double level = 0.0, peak = 0.0;
            if (std::sscanf(line.c_str(), "meter \"%63[^\"]\" (ch %d): level %lf, peak %lf", type, &channel, &level,
                            &peak) != 4)
                continue;
            EXPECT_EQ(channel, int(printed.size())) << line;
            printed.push_back(level);
        }
        ASSERT_EQ(printed.size(), 2u) << run.out;
        ASSERT_EQ(shown.meterLevels.size(), 2u);
        for (size_t c = 0; c < 2; ++c) {
            SCOPED_TRACE(c);
            // The default signal is well above silence and below full scale.
            EXPECT_LT(printed[c], -3.0);
            EXPECT_GT(printed[c], -40.0);
            // Printed to a tenth: 0.05 of rounding on top of 0.1.
            EXPECT_NEAR(shown.meterLevels[c], printed[c], 0.15) << run.out;
        }
    }
}

// A second of tone and three of silence: the output meter's level has fallen
// out of the editor's read-outs, which show "-inf"; the analyse command's
// meter lines print just that for the same audio.
TEST_F(HostSnapshot, AMeterFallenSilentPrintsAsTheEditorShowsIt) {
    CHostAudio audio = makeDefaultSignal(48000.0, 4 * 48000);
    for (std::vector<double>& channel : audio.channels) std::fill(channel.begin() + 48000, channel.end(), 0.0);
    CSnapshotOptions options;
    options.idleSeconds = 0.0;
    CSnapshotResult shown;
    ASSERT_EQ(takeMessage(runSnapshot(audio, options, shown)), "");
    CAnalyseResult analysed;
    ASSERT_EQ(takeMessage(runAnalyse(audio, options.blockSize, false, analysed)), "");
    const std::string printed = formatAnalyse(analysed);
    ASSERT_EQ(shown.meterLevels.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(shown.meterLevels[size_t(c)], -INFINITY);
        const std::string line = "meter \"dBFS\" (ch " + std::to_string(c) + "): level -inf, ";
        EXPECT_NE(printed.find(line), std::string::npos) << printed;
    }
}

// A picture against the checked-in reference `name` (scripts/update-picture.sh
// makes them the same way): no pixel may differ by more than kTolerance levels
// in any channel. The picture is written beside the test's build output as
// "snapshot-NAME.png".
void expectReferencePicture(const std::string& name, const std::vector<uint8_t>& rgba, int32_t w, int32_t h) {
    constexpr int32_t kTolerance = 8;
    ASSERT_FALSE(rgba.empty());
    const std::string actual = std::string(TESK_SNAPSHOT_OUTPUT) + "/snapshot-" + name + ".png";
    EXPECT_EQ(takeMessage(writeRgbaPng(actual, rgba, w, h)), "");
    const std::string reference = std::string(TESK_SNAPSHOT_REFERENCE) + "/" + name + ".png";
    std::vector<uint8_t> expected;
    int32_t width = 0, height = 0;
    ASSERT_TRUE(hosttest::readRgbaPng(reference, expected, width, height)) << "cannot read " << reference;
    ASSERT_EQ(w, width) << "picture taken: " << actual;
    ASSERT_EQ(h, height) << "picture taken: " << actual;
    EXPECT_EQ(hosttest::pictureDifference(rgba, expected, width, height, kTolerance), "")
        << "picture taken: " << actual << "\nreference: " << reference;
}

// Each window after one second of the default signal at pixel scale 1, and
// the main window at 2 ("main-2x"), against its reference picture.
TEST_F(HostSnapshot, EachWindowMatchesItsReferencePicture) {
    for (size_t w = 0; w < std::size(kSnapshotWindowNames); ++w) {
        SCOPED_TRACE(kSnapshotWindowNames[w]);
        const CSnapshotResult r = snap(1.0, false, CSnapshotWindow(w), 48000);
        expectReferencePicture(kSnapshotWindowNames[w], r.rgba, r.width, r.height);
    }
    SCOPED_TRACE("main at 2");
    const CSnapshotResult r = snap(2.0, false, CSnapshotWindow::main, 48000);
    expectReferencePicture("main-2x", r.rgba, r.width, r.height);
}

// The curve editor with two bands added and moved by the script
// data/curve-editor.txt after one second of the default signal, as the
// input command pictures it (scripts/update-picture.sh).
TEST_F(HostSnapshot, CurveEditorWithTwoBandsMatchesItsReferencePicture) {
    std::ifstream file(TESK_INPUT_DATA "/curve-editor.txt");
    ASSERT_TRUE(file.good());
    const std::string script((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    CEditorRig rig;
    CInputReplayer input(rig);
    double ms = 0.0;
    int64_t frames = 0;
    ASSERT_EQ(takeMessage(rig.openPlugin()), "");
    ASSERT_EQ(takeMessage(rig.openView(&ms)), "");
    ASSERT_EQ(takeMessage(rig.feedAudio(makeDefaultSignal(48000.0, 48000), 512, 1.0 / 40.0, &frames)), "");
    ASSERT_EQ(takeMessage(input.runScript(script)), "");
    std::vector<uint8_t> rgba;
    int32_t w = 0, h = 0;
    ASSERT_EQ(takeMessage(rig.readPicture(rgba, &w, &h)), "");
    expectReferencePicture("curve-editor", rgba, w, h);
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

namespace {

double luminance(const uint8_t* p) { return hosttest::relativeLuminance(p); }

// The best contrast ratio of a pixel in the box (points at `scale`) against
// the box's top-left pixel, its background.
double boxContrast(const CSnapshotResult& r, double scale, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    auto at = [&](int32_t x, int32_t y) { return &r.rgba[(size_t(y) * size_t(r.width) + size_t(x)) * 4]; };
    const int32_t left = int32_t(x0 * scale), top = int32_t(y0 * scale);
    const double background = luminance(at(left, top));
    double best = 1.0;
    for (int32_t y = top; y < std::min(int32_t(y1 * scale), r.height); ++y)
        for (int32_t x = left; x < std::min(int32_t(x1 * scale), r.width); ++x) {
            const double l = luminance(at(x, y));
            best = std::max(best, (std::max(l, background) + 0.05) / (std::min(l, background) + 0.05));
        }
    return best;
}

}  // namespace

// The progress window at 40 %: the current bar's row is filled in the
// scheme's "Selection" (a blue) over its left part only, and its caption
// reads at a contrast of at least 3:1; the settings window's row captions
// read as well. At pixel scales 1 and 2.
TEST_F(HostSnapshot, ProgressFillAndWindowCaptionsShow) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        const CSnapshotResult progress = snap(scale, false, CSnapshotWindow::progress);
        ASSERT_GE(progress.width, int32_t(410 * scale));
        const int32_t y = int32_t(66 * scale);
        auto isBlue = [&](int32_t x) {
            const uint8_t* p = &progress.rgba[(size_t(y) * size_t(progress.width) + size_t(x * scale)) * 4];
            return p[2] > p[0] + 60 && p[2] > p[1] + 20;
        };
        for (int32_t x : {20, 90, 160}) EXPECT_TRUE(isBlue(x)) << x;
        for (int32_t x : {190, 300, 400}) EXPECT_FALSE(isBlue(x)) << x;
        EXPECT_GE(boxContrast(progress, scale, 10, 36, 130, 56), 3.0);

        const CSnapshotResult settings = snap(scale, false, CSnapshotWindow::settings);
        for (int32_t top : {34, 60, 86}) EXPECT_GE(boxContrast(settings, scale, 8, top, 128, top + 24), 3.0) << top;
    }
}

// The static spectrum editor's rows lie on a panel: each row's check boxes
// and buttons stand out from it (they were as dark as the window beneath),
// its number and its shift value read beside them. At pixel scales 1 and 2.
TEST_F(HostSnapshot, StaticEditorRowsShowTheirControls) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        const CSnapshotResult r = snap(scale, false, CSnapshotWindow::staticEditor);
        ASSERT_GE(r.width, int32_t(520 * scale));
        ASSERT_GE(r.height, int32_t(300 * scale));
        auto pixel = [&](int32_t x, int32_t y) {
            return &r.rgba[(size_t(y * scale) * size_t(r.width) + size_t(x * scale)) * 4];
        };
        auto ratio = [&](const uint8_t* a, const uint8_t* b) {
            const double la = luminance(a), lb = luminance(b);
            return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
        };
        for (int32_t row = 0; row < 5; ++row) {
            SCOPED_TRACE(row);
            const int32_t top = 38 + row * 62;
            const uint8_t* panel = pixel(24, top + 7);
            const struct {
                const char* what;
                int32_t x, y;
            } boxes[] = {{"enable", 34, top + 7}, {"take", 233, top + 7}, {"apply-to", 334, top + 25}};
            for (const auto& b : boxes) EXPECT_GE(ratio(pixel(b.x, b.y), panel), 1.4) << b.what;
            EXPECT_GE(boxContrast(r, scale, 8, top, 24, top + 14), 3.0) << "number";
            EXPECT_GE(boxContrast(r, scale, 270, top + 18, 320, top + 32), 1.5) << "shift value";
        }
    }
}
