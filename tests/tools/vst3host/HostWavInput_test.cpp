// The host executable on WAV files, run as a child process: the first
// seconds of a large file read in little memory, and a file refused for its
// content ending with the status of unreadable input (2) and a message, not
// an abort; likewise a snapshot of a window that does not exist; the input
// command playing a file while its script runs, and the meters column showing
// the readings of the analyse command for the same file and metering scale,
// the clips of the channel with the most, each group's own correlation and
// the statistics since a reset;
// settings a script changes hold for its run only. Its own executable, so that the child's
// peak resident size (which counts the forked copy of this process) is the host's.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "HostTestUtil.h"
#include "support/ChildProcess.h"
#include "support/EnvScope.h"

using hosttest::fmtBody;

namespace {

// The sanitizers reserve more address space than any bound a test can set
// and add shadow memory to every run.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// 255 MiB of 16-bit stereo at 48 kHz: about 23 minutes.
constexpr uint64_t kLargeFileBytes = uint64_t(255) << 20;
constexpr uint32_t kLargeDataBytes = uint32_t(kLargeFileBytes - 44);

std::string runText(const qeltest::CChildRun& run) {
    return "status " + std::to_string(run.status) + "\nstdout:\n" + run.out + "stderr:\n" + run.err;
}

qeltest::CChildRun runHost(std::vector<const char*> args, int64_t addressLimit = 0) {
    args.insert(args.begin(), TESK_VST3HOST);
    args.push_back(nullptr);
    qeltest::CChildRun run;
    int err = 0;
    EXPECT_TRUE(qeltest::childRunProgram(args.data(), addressLimit, &run, &err)) << err;
    return run;
}

// The same 5 s from a 255 MiB file and from a file of just 5 s take the same
// memory, under 100 MB (with the sanitizers, whose shadow memory adds to
// every run, only the same).
TEST(HostWavInput, FirstSecondsOfALargeFileInLittleMemory) {
    const std::string fmt = fmtBody(1, 2, 48000, 16);
    const uint32_t fiveSeconds = 5 * 48000 * 4;
    hosttest::TempFolder folder;
    const std::string large = folder.file("large.wav"), small = folder.file("small.wav");
    ASSERT_TRUE(hosttest::writeSparse(large, hosttest::wavHeader(fmt, kLargeDataBytes), kLargeFileBytes));
    ASSERT_TRUE(hosttest::writeSparse(small, hosttest::wavHeader(fmt, fiveSeconds), 44 + fiveSeconds));
    int64_t peakKb[2] = {};
    for (int i = 0; i < 2; ++i) {
        const std::string& path = i ? large : small;
        SCOPED_TRACE(path);
        const qeltest::CChildRun run = runHost({"analyse", "--wav", path.c_str(), "--seconds", "5"});
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << runText(run);
        EXPECT_EQ(run.out.rfind("analyse: 5.00 s, 2 channels at 48000 Hz", 0), 0u) << run.out;
        peakKb[i] = run.maxRssKb;
    }
    RecordProperty("peak_resident_kib_small", std::to_string(peakKb[0]));
    RecordProperty("peak_resident_kib_large", std::to_string(peakKb[1]));
    EXPECT_LT(peakKb[1], peakKb[0] + 16 * 1024) << "peak resident sizes in KiB";
    if (!kSanitized) {
        EXPECT_LT(peakKb[1], 100 * 1000) << "peak resident size in KiB";
    }
}

TEST(HostWavInput, RefusedFilesEndWithStatus2) {
    const std::string stereo = fmtBody(1, 2, 48000, 16);
    const std::string oneHz = hosttest::wavHeader(fmtBody(1, 2, 1, 16), 400);
    const char* const oneHzMessage = "WAV sample rate 1 not supported (8000 to 768000 Hz)";
    const struct {
        const char* what;
        std::string head;
        uint64_t size;
        std::vector<const char*> args;  // the file's path goes after them
        int64_t addressLimit;           // none when 0
        const char* message;
    } cases[] = {{"1 Hz, analyse", oneHz, 444, {"analyse", "--wav"}, 0, oneHzMessage},
                 {"1 Hz, snapshot", oneHz, 444, {"snapshot", "--wav"}, 0, oneHzMessage},
                 {"1 Hz, run", oneHz, 444, {"run", "absent.vst3", "--wav"}, 0, oneHzMessage},
                 {"data near 4 GiB claimed in a small file",
                  hosttest::wavHeader(stereo, 0xFFFFFF00u),
                  1024,
                  {"analyse", "--seconds", "1", "--wav"},
                  0,
                  "RIFF size 4294967076 does not fit the file of 1024 bytes"},
                 {"file cut inside the data",
                  hosttest::wavHeader(stereo, 4000),
                  3044,
                  {"analyse", "--wav"},
                  0,
                  "RIFF size 4036 does not fit the file of 3044 bytes"},
                 // One channel alone is more than the bound; the host starts in far less.
                 {"too large to hold in 384 MiB",
                  hosttest::wavHeader(stereo, kLargeDataBytes),
                  kLargeFileBytes,
                  {"analyse", "--wav"},
                  int64_t(384) << 20,
                  "not enough memory for 66846709 frames of 2 channels"}};
    hosttest::TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.addressLimit > 0 && kSanitized) continue;
        const std::string path = folder.file("in.wav");
        ASSERT_TRUE(hosttest::writeSparse(path, c.head, c.size));
        std::vector<const char*> args = c.args;
        args.push_back(path.c_str());
        const qeltest::CChildRun run = runHost(args, c.addressLimit);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2) << runText(run);
        EXPECT_EQ(run.out, "");
        const std::string expected = std::string("tesk-vst3host: cannot read the file: ") + c.message;
        EXPECT_EQ(run.err.rfind(expected, 0), 0u) << run.err;
    }
}

// An unknown window is refused before any audio is made: status 2, the
// names it may be, nothing on stdout.
TEST(HostWavInput, UnknownSnapshotWindowEndsWithStatus2) {
    for (const char* name : {"nowhere", "Main", "", "static"}) {
        SCOPED_TRACE(name);
        const qeltest::CChildRun run = runHost({"snapshot", "--window", name, "--idle", "0"});
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2) << runText(run);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string("tesk-vst3host: unknown window \"") + name +
                               "\" (main, presets, colors, static-editor, error, progress, routing, channel-labels, "
                               "group-names or settings)\n");
    }
}

// The usage text: asked for, on stdout with status 0; after arguments it
// cannot take, on stderr with status 2.
TEST(HostWavInput, UsageGoesToStdoutOnlyWhenAskedFor) {
    struct Case {
        std::vector<const char*> args;
        int status;
        bool onStdout;
    };
    const Case cases[] = {{{"--help"}, 0, true},
                          {{"-h"}, 0, true},
                          {{}, 2, false},
                          {{"nonsense"}, 2, false},
                          {{"analyse", "--help"}, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
        const qeltest::CChildRun run = runHost(c.args);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == c.status) << runText(run);
        const std::string& shown = c.onStdout ? run.out : run.err;
        const std::string& other = c.onStdout ? run.err : run.out;
        EXPECT_EQ(shown.rfind("usage: tesk-vst3host info BUNDLE\n", 0), 0u) << shown;
        EXPECT_EQ(other, "");
    }
}

// The input command with a file: the file plays a frame's time each frame of
// the script, the tree lists the windows the script opened, and the picture
// is the open window named by --png-window; a window not open fails.
TEST(HostWavInput, InputPlaysTheFileAndWritesTheNamedWindow) {
    hosttest::TempFolder folder;
    const std::string wav = folder.file("in.wav"), script = folder.file("script.txt"), png = folder.file("w.png");
    std::vector<std::vector<double>> channels(2, std::vector<double>(24000));
    for (size_t i = 0; i < channels[0].size(); ++i) channels[0][i] = channels[1][i] = 0.5 * std::sin(0.05 * double(i));
    ASSERT_TRUE(hosttest::writeWav(wav, SF_FORMAT_PCM_16, 48000, channels));
    const char* const manager = "ui.main-window.c.title-bar.button-preset-manager";
    std::ofstream(script) << "click " << manager << "\nwait 4\npick " << manager
                          << ".popup-*.c.presets.frame.list 0\ntree\n";
    const qeltest::CChildRun run =
        runHost({"input", script.c_str(), "--wav", wav.c_str(), "--png", png.c_str(), "--png-window", "presets"});
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << runText(run);
    EXPECT_EQ(run.out.rfind("window ui.main-window 850x620 ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\nwindow " + std::string(manager) + ".popup-"), std::string::npos) << run.out;
    long long frames = -1, audio = -1;
    const size_t summary = run.out.find("input: 4 steps replayed over ");
    ASSERT_NE(summary, std::string::npos) << run.out;
    ASSERT_EQ(
        std::sscanf(run.out.c_str() + summary,
                    "input: 4 steps replayed over %lld frames\naudio while replaying: %lld frames", &frames, &audio),
        2)
        << run.out.substr(summary);
    EXPECT_GT(frames, 10);
    EXPECT_EQ(audio, frames * 1200);
    const size_t shot = run.out.find("snapshot: " + png + " (");
    ASSERT_NE(shot, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("(850x620)", shot), std::string::npos) << run.out.substr(shot);
    EXPECT_TRUE(std::ifstream(png).good());

    const qeltest::CChildRun closed =
        runHost({"input", script.c_str(), "--png", png.c_str(), "--png-window", "colors"});
    EXPECT_TRUE(WIFEXITED(closed.status) && WEXITSTATUS(closed.status) == 1) << runText(closed);
    EXPECT_EQ(closed.err, "tesk-vst3host: input: no open window \"colors\"\n");
}

// What a script's "text PATH" step printed for the view at `path`; empty
// with a failure when it printed nothing.
std::string shownText(const std::string& out, const std::string& path) {
    const std::string key = "text " + path + ": ";
    const size_t at = out.find(key);
    EXPECT_NE(at, std::string::npos) << key << "\n" << out;
    if (at == std::string::npos) return std::string();
    return out.substr(at + key.size(), out.find('\n', at) - at - key.size());
}

// The number after `key` in the analyse command's output; NAN without one.
double analysed(const std::string& out, const std::string& key) {
    const size_t at = out.find("\n" + key);
    EXPECT_NE(at, std::string::npos) << key << "\n" << out;
    return at == std::string::npos ? NAN : std::atof(out.c_str() + at + 1 + key.size());
}

// A scripted metering scale: the wheel on "Scale" moves it from dBFS to K-20
// (2 steps) and to LUFS-SL (11 steps); then the meters column names the
// scale, its ruler spans the scale's range, the stripes are named after the
// input channels, and the loudness (or RMS),
// maximum crest and correlation on screen are those the analyse command
// prints for the same audio and scale. The file is two sines at 60 degrees
// (correlation 0.5) under one 4 Hz envelope (a crest factor well above 0).
TEST(HostWavInput, TheMetersColumnShowsWhatTheAnalyseCommandMeasures) {
    hosttest::TempFolder folder;
    const std::string wav = folder.file("am.wav"), script = folder.file("script.txt");
    constexpr double kRate = 48000.0, kPi = 3.141592653589793;
    std::vector<std::vector<double>> channels(2, std::vector<double>(size_t(4 * kRate)));
    for (size_t i = 0; i < channels[0].size(); ++i) {
        const double t = double(i) / kRate, envelope = 0.3 * (1.0 + 0.7 * std::sin(2 * kPi * 4 * t));
        channels[0][i] = envelope * std::sin(2 * kPi * 1000 * t);
        channels[1][i] = envelope * std::sin(2 * kPi * 1000 * t + kPi / 3);
    }
    ASSERT_TRUE(hosttest::writeWav(wav, SF_FORMAT_FLOAT, int(kRate), channels));

    const std::string meters = "ui.main-window.c.meters.", readings = meters + "meter-area.out-box.readings.";
    const struct {
        const char* type;
        int wheelSteps;
        bool loudness;
        double min, max;  // of the scale
    } kScales[] = {{"K-20", 2, false, -32, 20}, {"LUFS-SL", 11, true, -59, -5}};
    for (const auto& scale : kScales) {
        SCOPED_TRACE(scale.type);
        std::ofstream(script) << "wheel " << meters << "stats-bar.controls.meter-type.knob-base " << scale.wheelSteps
                              << "\nwait 100\n"
                              << "text " << readings << "scale\ntext " << readings << "level-label\ntext " << readings
                              << "level.value\ntext " << readings << "level.unit\ntext " << readings
                              << "crest.value\ntext " << readings << "correlation.value\ntext " << meters
                              << "meter-area.out-box.ruler-out.label-area\ntext " << meters
                              << "meter-area.out-box.ruler-channels.label-area\n";
        const qeltest::CChildRun run = runHost({"input", script.c_str(), "--wav", wav.c_str()});
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << runText(run);
        const size_t played = run.out.find("audio while replaying: ");
        ASSERT_NE(played, std::string::npos) << run.out;
        const long long frames = std::atoll(run.out.c_str() + played + 23);
        ASSERT_GT(frames, 100 * 1000) << run.out;

        EXPECT_EQ(shownText(run.out, readings + "scale"), scale.type);
        EXPECT_EQ(shownText(run.out, readings + "level-label"), scale.loudness ? "Integrated" : "RMS");
        EXPECT_EQ(shownText(run.out, readings + "level.unit"), scale.loudness ? "LUFS" : "dBFS");
        EXPECT_EQ(shownText(run.out, meters + "meter-area.out-box.ruler-channels.label-area"), "L R");
        // The ruler's labels lie on the scale and reach near both of its ends.
        std::istringstream labels(shownText(run.out, meters + "meter-area.out-box.ruler-out.label-area"));
        std::vector<double> values;
        for (double v = 0.0; labels >> v;) values.push_back(v);
        ASSERT_GE(values.size(), 3u) << labels.str();
        const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
        EXPECT_GE(*lo, scale.min) << labels.str();
        EXPECT_LE(*lo, scale.min + 8) << labels.str();
        EXPECT_LE(*hi, scale.max) << labels.str();
        EXPECT_GE(*hi, scale.max - 8) << labels.str();

        // The analyse command on the audio the editor got, in the same scale.
        const std::string seconds = std::to_string(double(frames) / kRate);
        const qeltest::CChildRun analyse =
            runHost({"analyse", "--wav", wav.c_str(), "--seconds", seconds.c_str(), "--meter-type", scale.type});
        ASSERT_TRUE(WIFEXITED(analyse.status) && WEXITSTATUS(analyse.status) == 0) << runText(analyse);
        const double level = analysed(analyse.out, scale.loudness ? "integrated loudness: " : "RMS: ");
        const double crest = analysed(analyse.out, "maximum crest: ");
        const double correlation = analysed(analyse.out, "correlation: ");
        EXPECT_GT(crest, 1.0) << analyse.out;
        EXPECT_NEAR(correlation, 0.5, 0.02) << analyse.out;
        EXPECT_NEAR(std::stod(shownText(run.out, readings + "level.value")), level, 0.1) << analyse.out;
        EXPECT_NEAR(std::stod(shownText(run.out, readings + "crest.value")), crest, 0.1) << analyse.out;
        EXPECT_NEAR(std::stod(shownText(run.out, readings + "correlation.value")), correlation, 0.01) << analyse.out;
    }
}

// The "Clips" read-out shows the current group's clips as its channel with
// the most (as "True Peak" shows its largest peak), never 0 after a clip:
// the count the analyse command prints for that channel, whichever channel it
// is. Spikes just above full scale in silence, all in the first half second
// of a file longer than the time the script plays.
TEST(HostWavInput, TheClipsReadOutShowsTheChannelWithTheMostClips) {
    constexpr int kRate = 48000;
    const struct {
        const char* what;
        std::vector<size_t> left, right;  // frames of the spikes
    } kCases[] = {
        {"one on the left", {12000}, {}},
        {"more on the left", {3000, 6000, 9000, 12000, 15000}, {6000, 9000}},
        {"more on the right", {12000}, {3000, 6000, 9000, 12000, 15000, 18000, 21000}},
    };
    hosttest::TempFolder folder;
    const std::string wav = folder.file("spikes.wav"), script = folder.file("script.txt");
    const std::string clips = "ui.main-window.c.meters.stats-bar.clips.value";
    std::ofstream(script) << "wait 80\ntext " << clips << "\n";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<double>> channels(2, std::vector<double>(size_t(4 * kRate)));
        for (size_t i : c.left) channels[0][i] = 1.01;
        for (size_t i : c.right) channels[1][i] = -1.01;
        ASSERT_TRUE(hosttest::writeWav(wav, SF_FORMAT_FLOAT, kRate, channels));

        const qeltest::CChildRun analyse = runHost({"analyse", "--wav", wav.c_str()});
        ASSERT_TRUE(WIFEXITED(analyse.status) && WEXITSTATUS(analyse.status) == 0) << runText(analyse);
        // "true peak (ch N): P dBTP, K clipped"
        double most = -1.0;
        for (const char* channel : {"true peak (ch 0): ", "true peak (ch 1): "}) {
            const size_t at = analyse.out.find(channel);
            ASSERT_NE(at, std::string::npos) << analyse.out;
            const size_t comma = analyse.out.find(", ", at);
            ASSERT_NE(comma, std::string::npos) << analyse.out;
            most = std::max(most, std::atof(analyse.out.c_str() + comma + 2));
        }
        ASSERT_GE(most, 1.0) << analyse.out;

        const qeltest::CChildRun run = runHost({"input", script.c_str(), "--wav", wav.c_str()});
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << runText(run);
        EXPECT_EQ(shownText(run.out, clips), std::to_string(std::lround(most))) << analyse.out;
    }
}

// A group reads the correlation of its own first two channels; a group of
// one channel compares that channel with itself: 1.00 while it carries a
// signal, 0.00 in silence, whichever input channel it holds ("Stereo
// Mastering" makes a group of each channel, "Mid-Side Stereo" one of Mid and
// one of Side). The default program's one group compares its two channels.
TEST(HostWavInput, EachGroupReadsTheCorrelationOfItsOwnChannels) {
    constexpr int kRate = 48000;
    constexpr double kPi = 3.141592653589793;
    enum Signal { kSame, kLeftOnly, kOpposite };
    const struct {
        const char* program;
        Signal signal;
        int group;
        const char* shown;
    } kCases[] = {
        {"Stereo Mastering", kSame, 0, "1.00"},     {"Stereo Mastering", kSame, 1, "1.00"},
        {"Stereo Mastering", kLeftOnly, 0, "1.00"}, {"Stereo Mastering", kLeftOnly, 1, "0.00"},
        {"Mid-Side Stereo", kSame, 0, "1.00"},      {"Mid-Side Stereo", kSame, 1, "0.00"},
        {"Default", kOpposite, 0, "-1.00"},         {"Default", kLeftOnly, 0, "0.00"},
    };
    hosttest::TempFolder folder;
    const std::string wav = folder.file("tone.wav"), script = folder.file("script.txt");
    const std::string presets = "ui.main-window.c.title-bar.button-presets";
    const std::string groups = "ui.main-window.c.status-line.group-bar.group-selector.button";
    const std::string value = "ui.main-window.c.meters.meter-area.out-box.readings.correlation.value";
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.program << ", signal " << c.signal << ", group " << c.group);
        std::vector<std::vector<double>> channels(2, std::vector<double>(size_t(4 * kRate)));
        for (size_t i = 0; i < channels[0].size(); ++i) {
            const double x = 0.3 * std::sin(2 * kPi * 1000 * double(i) / kRate);
            channels[0][i] = x;
            channels[1][i] = c.signal == kSame ? x : c.signal == kOpposite ? -x : 0.0;
        }
        ASSERT_TRUE(hosttest::writeWav(wav, SF_FORMAT_FLOAT, kRate, channels));
        std::ofstream(script) << "click " << presets << "\npick " << presets << ".popup-*.list Factory ROM\npick "
                              << presets << ".popup-*.list.popup-*.list " << c.program << "\nwait 20\nclick " << groups
                              << c.group << "*\nwait 40\ntext " << value << "\n";
        const qeltest::CChildRun run = runHost({"input", script.c_str(), "--wav", wav.c_str()});
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << runText(run);
        EXPECT_EQ(shownText(run.out, value), c.shown);
    }
}

// After "Reset" the statistics read-outs of the current group show what was
// measured since the reset, from the next frame on, whatever program was
// loaded before: "RMS" nothing ("-inf") until the first posting, then the RMS
// since the reset, "True Peak" the largest peak since it. The file is a
// 1 kHz sine on both channels, 2 s at -5.5 dBFS RMS, then -23.0 dBFS; the
// program is picked from the factory bank while the file plays, then the
// group "Left" (or the default program's one group) and "Reset". "Stereo
// Mastering" moves the right channel to a group of its own, so its values
// measured before the reset belong to "Left" no more.
TEST(HostWavInput, TheStatisticsReadOutsRestartWithReset) {
    constexpr int kRate = 48000;
    constexpr double kPi = 3.141592653589793, kLoud = -5.5, kQuiet = -23.0, kChange = 2.0;
    // Frames of a click or a pick (a move, a press and a release, a frame
    // each, then the settling frames); the steps before "Reset" but its
    // wait; the frames read after it. A frame's audio runs before its turn.
    constexpr int kSettleFrames = 4, kStepFrames = 3 + kSettleFrames;
    constexpr int kFramesBefore = 4 * kStepFrames, kFramesToRelease = 2, kFramesAfter = 100;
    const struct {
        const char* program;
        int wait;  // frames before "Reset"
    } kCases[] = {{"Default", 20}, {"Stereo Mastering", 20}, {"Default", 90}, {"Stereo Mastering", 90}};
    hosttest::TempFolder folder;
    const std::string wav = folder.file("steps.wav"), script = folder.file("script.txt");
    std::vector<std::vector<double>> channels(2, std::vector<double>(size_t(6 * kRate)));
    for (size_t i = 0; i < channels[0].size(); ++i) {
        const double t = double(i) / kRate, rms = t < kChange ? kLoud : kQuiet;
        channels[0][i] = channels[1][i] = std::sqrt(2.0) * std::pow(10.0, rms / 20) * std::sin(2 * kPi * 1000 * t);
    }
    ASSERT_TRUE(hosttest::writeWav(wav, SF_FORMAT_FLOAT, kRate, channels));

    // The RMS in dB of the stretch from `from` to `to`, and its peak.
    const auto rmsOf = [&](double from, double to) {
        const double loud = std::max(0.0, std::min(to, kChange) - from);
        const double quiet = std::max(0.0, to - std::max(from, kChange));
        return 10 * std::log10((loud * std::pow(10.0, kLoud / 10) + quiet * std::pow(10.0, kQuiet / 10)) / (to - from));
    };
    const auto peakOf = [&](double from) { return (from < kChange ? kLoud : kQuiet) + 10 * std::log10(2.0); };

    const std::string presets = "ui.main-window.c.title-bar.button-presets";
    const std::string group = "ui.main-window.c.status-line.group-bar.group-selector.button0*";
    const std::string reset = "ui.main-window.c.meters.stats-bar.param-reset-button";
    const std::string rms = "ui.main-window.c.meters.meter-area.out-box.readings.level.value";
    const std::string peak = "ui.main-window.c.meters.stats-bar.peak.value";
    for (const auto& c : kCases) {
        const double resetAt = double(kFramesBefore + c.wait + kFramesToRelease) / 40;
        SCOPED_TRACE(testing::Message() << c.program << ", reset at " << resetAt << " s");
        std::ofstream out(script);
        out << "click " << presets << "\npick " << presets << ".popup-*.list Factory ROM\npick " << presets
            << ".popup-*.list.popup-*.list " << c.program << "\nclick " << group << "\nwait " << c.wait << "\nclick "
            << reset << "\n";
        for (int k = 0; k < kFramesAfter; ++k) out << "text " << rms << "\ntext " << peak << "\nwait 1\n";
        out.close();
        const qeltest::CChildRun run = runHost({"input", script.c_str(), "--wav", wav.c_str()});
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << runText(run);
        // The steps' frames are as counted above.
        EXPECT_NE(run.out.find("replayed over " + std::to_string(kFramesBefore + c.wait + kStepFrames + kFramesAfter) +
                               " frames\n"),
                  std::string::npos)
            << run.out;

        std::vector<std::string> shown;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("text ", 0) == 0) shown.push_back(line.substr(line.find(": ") + 2));
        ASSERT_EQ(shown.size(), size_t(2 * kFramesAfter)) << run.out;
        // Each frame's read-outs, and the frames whose read-outs are not
        // the measure since the reset.
        std::ostringstream all, wrong;
        int numbers = 0, wrongFrames = 0;
        for (int k = 0; k < kFramesAfter; ++k) {
            // The frame's audio ends at `now` (the first read-outs follow the
            // release by the click's settling frames); the read-out may lag
            // it by a posting (0.1 s) and a frame or two.
            const double now = resetAt + double(kSettleFrames + 1 + k) / 40;
            const std::string& level = shown[2 * k];
            const std::string& top = shown[2 * k + 1];
            all << level << "/" << top << " ";
            bool right = false;
            if (level == "-inf") {
                // Nothing measured yet: only before the first postings.
                right = numbers == 0 && k < 12 && top == "-inf";
            } else {
                ++numbers;
                const double v = std::stod(level), lo = rmsOf(resetAt + 0.03, now) - 0.15;
                const double hi = rmsOf(resetAt - 0.03, std::max(now - 0.35, resetAt + 0.1)) + 0.15;
                right = v >= lo && v <= hi && std::fabs(std::stod(top) - peakOf(resetAt)) <= 0.15;
            }
            if (!right && wrongFrames++ < 4)
                wrong << now << " s: RMS " << level << ", peak " << top << " where the RMS since the reset is "
                      << rmsOf(resetAt, now) << " and its peak " << peakOf(resetAt) << "\n";
        }
        EXPECT_EQ(wrongFrames, 0) << wrong.str() << "RMS/peak each frame: " << all.str();
        EXPECT_GT(numbers, kFramesAfter - 12) << all.str();
    }
}

// A drag up on "Scale", the metering scale's selector (the knob over its
// name), or on its knob moves the scale on from dBFS, as the wheel does, and
// leaves the threshold beside it alone.
TEST(HostWavInput, ADragOnTheScaleSelectorChangesTheMeteringScale) {
    hosttest::TempFolder folder;
    const std::string script = folder.file("script.txt");
    const std::string controls = "ui.main-window.c.meters.stats-bar.controls.";
    const std::string name = "ui.main-window.c.meters.meter-area.out-box.readings.scale";
    const std::string threshold = controls + "threshold.column.field";
    for (const char* target : {"meter-type", "meter-type.knob-base"}) {
        SCOPED_TRACE(target);
        std::ofstream(script) << "text " << name << "\ntext " << threshold << "\ndrag " << controls << target
                              << " 0 -40\nwait 2\ntext " << name << "\ntext " << threshold << "\n";
        const qeltest::CChildRun run = runHost({"input", script.c_str()});
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << runText(run);
        std::vector<std::string> shown;
        for (size_t at = 0; (at = run.out.find("text ", at)) != std::string::npos; ++at) {
            const size_t colon = run.out.find(": ", at), end = run.out.find('\n', at);
            shown.push_back(run.out.substr(colon + 2, end - colon - 2));
        }
        ASSERT_EQ(shown.size(), 4u) << run.out;
        EXPECT_EQ(shown[0], "dBFS");
        EXPECT_NE(shown[2], "dBFS");
        EXPECT_FALSE(shown[2].empty());
        EXPECT_EQ(shown[3], shown[1]) << "the drag moved the threshold";
    }
}

// Settings a script changes hold for its run, in a settings folder of the
// run's own: "Status line buttons only" switched off shows the spectrum
// panel's group drop-down, "Show on-screen keyboard" switched on opens the
// keyboard under a static spectrum's name field, whose keys type into it, and
// a spectrum mode added in the spectrum mode presets and named is listed there
// (the routing presets open too). The user's settings folder stays empty, and so
// does the temporary folder once the run is over.
TEST(HostWavInput, SettingsTheScriptChangesHoldForTheRunOnly) {
    hosttest::TempFolder folder;
    const std::string config = folder.file("config"), temp = folder.file("tmp"), script = folder.file("script.txt");
    ASSERT_TRUE(std::filesystem::create_directory(config));
    ASSERT_TRUE(std::filesystem::create_directory(temp));
    const std::string settings = "ui.main-window.c.title-bar.button-settings", rows = settings + ".popup-*.c.";
    const std::string dropDown = "ui.main-window.c.spec-container.caption-bar.group-minimal";
    const std::string editor = "ui.main-window.c.spec-container.caption-bar.static-editor";
    const std::string row = editor + ".popup-*.rows.view0.line.", field = row + "name.field";
    const std::string keys = field + ".popup-*.main.alpha.";
    const std::string modes = "ui.main-window.c.spec-container.caption-bar.mode-presets";
    const std::string modeList = modes + ".popup-*.c.presets.frame.list";
    const std::string routing = "ui.main-window.c.status-line.button-channel-routing";
    const std::string routingPresets = routing + ".popup-*.buttons.open-routing-presets";
    std::ofstream(script) << "click " << settings << "\nwait 2\nclick " << rows << "keyboard-row.toggle\nclick " << rows
                          << "group-selector-row.toggle\nclick " << rows << "buttons.close\nwait 2\nclick " << modes
                          << "\nwait 2\nclick " << modes << ".popup-*.c.presets.buttons.add\nwait 2\nkey " << modeList
                          << " M\nkey " << modeList << " enter\nwait 2\npick " << modeList << " M\ntext " << modes
                          << ".popup-*.window-title.title\nclick " << routing << "\nwait 2\nclick " << routingPresets
                          << "\nwait 2\ntext " << routingPresets << ".popup-*.window-title.title\nclick " << editor
                          << "\nwait 2\nclick " << row << "take\nclick " << field << "\nwait 4\nclick " << keys
                          << "h\nclick " << keys << "i\nwait 2\ntext " << field << "\ntree\n";
    qeltest::CChildRun run;
    {
        qeltest::CEnvScope home("XDG_CONFIG_HOME", config.c_str());
        qeltest::CEnvScope tmp("TMPDIR", temp.c_str());
        run = runHost({"input", script.c_str()});
    }
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << runText(run);
    EXPECT_EQ(shownText(run.out, modes + ".popup-*.window-title.title"), "Spectrum Mode Presets");
    EXPECT_EQ(shownText(run.out, routingPresets + ".popup-*.window-title.title"), "Routing Presets");
    EXPECT_EQ(shownText(run.out, field), "HI") << run.out;
    // The drop-down's line of the tree ends with its state.
    const size_t at = run.out.find("  " + dropDown + " ");
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
    EXPECT_EQ(line.substr(line.rfind(' ') + 1), "visible") << line;
    EXPECT_TRUE(std::filesystem::is_empty(config));
    EXPECT_TRUE(std::filesystem::is_empty(temp));
}

// A snapshot of each window a user opens, on a fresh log: the log holds no
// error trace (nothing stored yet is the first state of every setting, and
// what the windows store on closing goes to a folder of the run's own); the
// user's settings folder stays empty, and so does the temporary folder once
// the run is over.
TEST(HostWavInput, SnapshotsLeaveTheLogFreeOfErrorTraces) {
    for (const char* window : {"main", "presets", "colors", "static-editor", "error", "progress", "routing",
                               "channel-labels", "group-names", "settings"}) {
        SCOPED_TRACE(window);
        hosttest::TempFolder folder;
        const std::string config = folder.file("config"), temp = folder.file("tmp"), state = folder.file("state");
        ASSERT_TRUE(std::filesystem::create_directory(config));
        ASSERT_TRUE(std::filesystem::create_directory(temp));
        qeltest::CChildRun run;
        {
            qeltest::CEnvScope home("XDG_CONFIG_HOME", config.c_str());
            qeltest::CEnvScope stateHome("XDG_STATE_HOME", state.c_str());
            qeltest::CEnvScope tmp("TMPDIR", temp.c_str());
            run = runHost({"snapshot", "--window", window, "--seconds", "0.2", "--idle", "0"});
        }
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << runText(run);
        std::ifstream logFile(state + "/Quelmar/Audio Plug-Ins/TESK Plus/TESK Plus.log");
        const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
        EXPECT_NE(log.find("Initializing application..."), std::string::npos) << log;
        // A trace's lines name their source files.
        EXPECT_EQ(log.find(".cpp( "), std::string::npos) << log;
        EXPECT_TRUE(std::filesystem::is_empty(config));
        EXPECT_TRUE(std::filesystem::is_empty(temp));
    }
}

}  // namespace
