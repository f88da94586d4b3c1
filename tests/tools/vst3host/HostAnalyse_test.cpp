// The host's analyse mode: the default signal, the peaks of the spectrum,
// and the loudness and true peak that the instance reports against
// libebur128 on the same samples.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "Audio/CAudioWrapper.h"
#include "HostAnalyse.h"
#include "HostInput.h"
#include "HostRig.h"
#include "HostTestUtil.h"
#include "Signal.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CRuler.h"
#include "UI/Controls/CSpectrum.h"
#include "UI/Controls/CSpectrumContainer.h"
#include "UI/Controls/CSpectrumCurve.h"
#include "WavReader.h"
#include "support/ErrorText.h"

using namespace qel;
using namespace qel::host;
using qeltest::takeMessage;

namespace {

constexpr double kPi = 3.14159265358979323846;

double dB(double v) { return 20.0 * std::log10(v); }

double rmsOf(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x * x;
    return std::sqrt(s / static_cast<double>(v.size()));
}

TEST(HostSignal, LevelsAndSeed) {
    const double rate = 48000;
    const int64_t frames = 4 * 48000;
    const CHostAudio a = makeDefaultSignal(rate, frames);
    EXPECT_EQ(a.sampleRate, rate);
    ASSERT_EQ(a.channels.size(), 2u);
    ASSERT_EQ(a.frameCount(), frames);
    const double sine = std::pow(10.0, -12.0 / 20);
    for (const std::vector<double>& ch : a.channels) {
        // The sine's amplitude by correlation; what is left is the noise.
        double s = 0.0, c = 0.0;
        for (int64_t i = 0; i < frames; ++i) {
            s += ch[size_t(i)] * std::sin(2 * kPi * 1000 * double(i) / rate);
            c += ch[size_t(i)] * std::cos(2 * kPi * 1000 * double(i) / rate);
        }
        EXPECT_NEAR(2 * s / double(frames), sine, 0.002);
        EXPECT_NEAR(2 * c / double(frames), 0.0, 0.002);
        std::vector<double> noise(ch);
        for (int64_t i = 0; i < frames; ++i) noise[size_t(i)] -= sine * std::sin(2 * kPi * 1000 * double(i) / rate);
        EXPECT_NEAR(dB(rmsOf(noise)), -30.0, 1e-6);
        // Pink, not white: the first difference of white noise has 1.41 times
        // its RMS.
        double d = 0.0;
        for (size_t i = 1; i < noise.size(); ++i) d += (noise[i] - noise[i - 1]) * (noise[i] - noise[i - 1]);
        EXPECT_LT(std::sqrt(d / double(noise.size())), 0.8 * rmsOf(noise));
    }
    EXPECT_NE(a.channels[0], a.channels[1]);
    EXPECT_EQ(makeDefaultSignal(rate, frames).channels, a.channels);
    EXPECT_NE(makeDefaultSignal(rate, frames, kDefaultSeed + 1).channels, a.channels);
}

// Samples for 32-bit processing: the nearest float, finite values beyond the
// float range saturating, NaN and infinities kept.
TEST(HostSignal, FloatSamplesSaturateAtTheFloatRange) {
    const float fmax = std::numeric_limits<float>::max();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        double in;
        float out;
    } cases[] = {{0.25, 0.25f},
                 {-1.0, -1.0f},
                 {1e30, 1e30f},
                 {1e300, fmax},
                 {-1e300, -fmax},
                 {1e39, fmax},
                 {std::numeric_limits<double>::infinity(), inf},
                 {-std::numeric_limits<double>::infinity(), -inf}};
    for (const auto& c : cases) EXPECT_EQ(toFloatSample(c.in), c.out) << c.in;
    EXPECT_TRUE(std::isnan(toFloatSample(std::numeric_limits<double>::quiet_NaN())));
}

// A stereo sine of `hz` at `dbfs` (its peak), identical channels.
CHostAudio stereoSine(double rate, double seconds, double hz, double dbfs) {
    CHostAudio a;
    a.sampleRate = rate;
    a.channels.assign(2, std::vector<double>(size_t(seconds * rate)));
    for (size_t i = 0; i < a.channels[0].size(); ++i)
        a.channels[0][i] = a.channels[1][i] = std::pow(10.0, dbfs / 20) * std::sin(2 * kPi * hz * double(i) / rate);
    return a;
}

// The top of the curve the editor's spectrum draws through `levels` (dB)
// from lo to hi Hz, over 4000 columns (finer than the bins).
double drawnTop(const std::vector<double>& levels, double rate, int32_t block, double lo, double hi) {
    CSpectrumCurve curve;
    curve.setChannelCount(1);
    CAudioVizDataSpectrum& r = *curve.records[0];
    EXPECT_TRUE(r.values.setCount(static_cast<int32_t>(levels.size())));
    for (size_t k = 0; k < levels.size(); ++k) r.values[int32_t(k)] = std::pow(10.0, levels[k] / 20);
    r.sampleRate = rate;
    r.blockSize = block;
    curve.present[0] = 1;
    curve.lowestFrequency = lo;
    curve.highestFrequency = hi;
    curve.pointCount = 4000;
    curve.build(true, false);
    double top = -INFINITY;
    for (int32_t i = 0; i < curve.points.count(); ++i) top = std::max(top, curve.points[i].y);
    return top;
}

// Parabolas in dB: interpolation finds their vertices' frequencies exactly;
// the level is the top of the curve the editor draws through the bins.
TEST(HostSpectrumPeaks, FrequencyInterpolatedLevelAsDrawn) {
    const struct {
        const char* what;
        std::vector<std::pair<double, double>> peaks;  // centre bin, top dB
    } cases[] = {
        {"one peak between bins", {{10.3, -20}}},
        {"on a bin", {{40.0, -5}}},
        {"half way between bins", {{30.5, -8}}},
        {"two peaks, weaker first", {{20.75, -40}, {60.4, -10}}},
        {"three peaks", {{15.5, -30}, {45.2, -12}, {90.9, -50}}},
    };
    const double rate = 48000;
    const int32_t block = 256;
    const int32_t n = block / 2 + 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> levels(static_cast<size_t>(n));
        for (int32_t k = 0; k < n; ++k) {
            double level = -200.0;
            for (const auto& p : c.peaks) level = std::max(level, p.second - 3.0 * (k - p.first) * (k - p.first));
            levels[size_t(k)] = level;
        }
        std::vector<std::pair<double, double>> expected = c.peaks;
        std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.second > b.second; });
        const std::vector<CSpectrumPeak> found = findSpectrumPeaks(levels.data(), n, rate, block, 5);
        ASSERT_EQ(found.size(), expected.size());
        for (size_t i = 0; i < found.size(); ++i) {
            const double bin = expected[i].first;
            EXPECT_NEAR(found[i].hz, bin * rate / block, 1e-6);
            const double top = drawnTop(levels, rate, block, (bin - 2) * rate / block, (bin + 2) * rate / block);
            EXPECT_NEAR(found[i].db, top, 0.01);
            // Below the vertex unless on a bin: the curve passes through the bins.
            EXPECT_LE(found[i].db, expected[i].second + 1e-9);
            if (bin == std::round(bin)) {
                EXPECT_NEAR(found[i].db, expected[i].second, 1e-9);
            }
        }
        EXPECT_EQ(findSpectrumPeaks(levels.data(), n, rate, block, 1).size(), 1u);
    }
    const double flat[] = {-10, -10, -10, -10};
    EXPECT_TRUE(findSpectrumPeaks(flat, 4, rate, block, 5).empty());
    EXPECT_TRUE(findSpectrumPeaks(flat, 2, rate, block, 5).empty());
}

class HostAnalyseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(takeMessage(startHostApplication()), ""); }

    // In short-term loudness, whose statistics are integrated loudness.
    static CAnalyseResult analyse(const CHostAudio& audio, int32_t block, bool is64Bit) {
        CAnalyseResult r;
        EXPECT_EQ(takeMessage(runAnalyse(audio, block, is64Bit, r, "LUFS-SL")), "");
        return r;
    }
};

// Without a metering type the meter keeps the instance's default (as the
// editor shows it); a type of the host parameter is taken, another refused.
TEST_F(HostAnalyseTest, TheMeterTypeIsTheDefaultUnlessOneIsGiven) {
    const struct {
        const char* type;
        const char* shown;
        bool loudness;
        const char* error;
    } cases[] = {
        {nullptr, "dBFS", false, ""},
        {"K-14", "K-14", false, ""},
        {"LU-ML", "LU-ML", true, ""},
        {"K-15", "", false, "the host parameter \"Meterin\" has no state \"K-15\""},
    };
    const CHostAudio audio = makeDefaultSignal(48000, 4800);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type ? c.type : "default");
        CAnalyseResult r;
        const std::string error = takeMessage(runAnalyse(audio, 512, false, r, c.type));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        if (*c.error) continue;
        EXPECT_EQ(error, "");
        EXPECT_EQ(r.meterMode, c.shown);
        EXPECT_EQ(r.loudnessOn, c.loudness);
        EXPECT_NE(formatAnalyse(r).find(std::string("meter \"") + c.shown + "\" (ch 1): level "), std::string::npos)
            << formatAnalyse(r);
    }
}

// A second of tone and then silence: the meter lines print what the
// editor's meter read-outs can show, "-inf" once a value has fallen below
// their floor of -222.1 dB, never a figure below it; in a quick and a slow
// metering scale, soon after the tone and long after it.
TEST_F(HostAnalyseTest, MeterLinesPrintWhatTheReadOutsShow) {
    const struct {
        const char* type;
        double silence;  // seconds after the tone
    } cases[] = {{"dBFS", 2.0}, {"dBFS", 12.0}, {"K-20", 12.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << ", " << c.silence << " s of silence");
        CHostAudio audio = stereoSine(48000, 1.0 + c.silence, 1000, -6);
        for (std::vector<double>& channel : audio.channels) std::fill(channel.begin() + 48000, channel.end(), 0.0);
        CAnalyseResult r;
        ASSERT_EQ(takeMessage(runAnalyse(audio, 512, false, r, c.type)), "");
        const std::string text = formatAnalyse(r);
        int lines = 0, fallen = 0;
        for (size_t at = 0; (at = text.find("\nmeter \"", at)) != std::string::npos; ++at) {
            const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
            char level[32] = {}, peak[32] = {};
            ASSERT_EQ(std::sscanf(line.c_str(), "meter \"%*[^\"]\" (ch %*d): level %31[^,], peak %31s", level, peak), 2)
                << line;
            for (const std::string shown : {level, peak}) {
                if (shown == "-inf") {
                    ++fallen;
                    continue;
                }
                char* end = nullptr;
                const double db = std::strtod(shown.c_str(), &end);
                EXPECT_EQ(*end, '\0') << line;
                EXPECT_GE(db, -222.1) << line;
            }
            ++lines;
        }
        EXPECT_EQ(lines, 2) << text;
        // The level of both channels fell out of reach.
        EXPECT_GE(fallen, 2) << text;
    }
}

TEST_F(HostAnalyseTest, DefaultSignalPeaksAt1kHz) {
    const struct {
        double rate;
        int32_t block;
        bool is64Bit;
    } cases[] = {{48000, 512, false}, {44100, 1000, true}, {96000, 64, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, blocks of " << c.block << (c.is64Bit ? ", 64" : ", 32"));
        const CAnalyseResult r = analyse(makeDefaultSignal(c.rate, int64_t(3 * c.rate)), c.block, c.is64Bit);
        ASSERT_EQ(r.channels.size(), 2u);
        for (const CChannelReadings& ch : r.channels) {
            ASSERT_FALSE(ch.peaks.empty());
            ASSERT_GT(ch.spectrumBlock, 0);
            EXPECT_EQ(ch.spectrumRate, c.rate);
            EXPECT_NEAR(ch.peaks[0].hz, 1000.0, ch.spectrumRate / ch.spectrumBlock);
            // Pink noise 18 dB below the sine's RMS has no peak near it.
            if (ch.peaks.size() > 1) {
                EXPECT_GT(ch.peaks[0].db - ch.peaks[1].db, 10.0);
            }
        }
    }
}

const char* const kAnalyseLiveSpectrum =
    "ui.main-window.c.spec-container.eq-parametric.main-container.spectrum-container.switched-view";
const char* const kAnalyseLevelRuler = "ui.main-window.c.spec-container.eq-parametric.ruler-spectrum";

// The level the editor's spectrum shows for the strongest peak of `audio`
// played through a new instance with its editor open: what its level ruler
// reads at the row of the drawn curve's top (the ruler's scale read on
// beyond its range).
double editorPeakDb(const CHostAudio& audio) {
    CEditorRig rig;
    double ms = 0.0;
    int64_t frames = 0;
    EXPECT_EQ(takeMessage(rig.openPlugin()), "");
    EXPECT_EQ(takeMessage(rig.openView(&ms)), "");
    EXPECT_EQ(takeMessage(rig.feedAudio(audio, 512, 1.0 / 40.0, &frames)), "");
    auto* container = dynamic_cast<CSpectrumContainer*>(findInputObject(rig.renderer(), kAnalyseLiveSpectrum));
    auto* ruler = dynamic_cast<CRuler*>(findInputObject(rig.renderer(), kAnalyseLevelRuler));
    const CSpectrum* view = container ? container->getMainSlot().primaryView : nullptr;
    const CSpectrumCurve* curve = view ? view->getCurve() : nullptr;
    if (!ruler || !curve || !view->area || curve->points.count() < 2) {
        ADD_FAILURE() << "no live spectrum curve or level ruler";
        return NAN;
    }
    double row = INFINITY;
    for (int32_t i = 0; i < curve->points.count(); ++i) row = std::min(row, curve->points[i].y);
    const CRulerScale& s = ruler->scale;
    const double top = s.valueToPosition(false, true, s.maxValue), bottom = s.valueToPosition(false, true, s.minValue);
    const double y = row - view->area->totalRect.y;
    return s.minValue + (s.maxValue - s.minValue) * (bottom - y) / (bottom - top);
}

// The level of the first peak that `text` prints for channel `c`; NAN
// without one.
double printedPeakDb(const std::string& text, int c) {
    const std::string head = "spectrum peaks (ch " + std::to_string(c) + "): ";
    const size_t at = text.find(head);
    double hz = 0.0, db = NAN;
    if (at == std::string::npos || std::sscanf(text.c_str() + at + head.size(), "%lf Hz %lf dB", &hz, &db) != 2)
        return NAN;
    return db;
}

// Stereo 1 kHz sines (1 kHz: the pivot of the editor's slope) at 0, -20,
// -40 and -60 dBFS: the peak `analyse` prints first for each channel lies
// within 0.5 dB of the level the editor's spectrum shows for the same sine,
// 20 dB less signal prints 20 dB less, and the line names the scale.
TEST_F(HostAnalyseTest, SpectrumPeaksPrintAsTheEditorShowsThem) {
    double previous = NAN;
    for (const double dbfs : {0.0, -20.0, -40.0, -60.0}) {
        SCOPED_TRACE(testing::Message() << dbfs << " dBFS");
        const CHostAudio audio = stereoSine(48000, 3, 1000, dbfs);
        const std::string text = formatAnalyse(analyse(audio, 512, false));
        const double shown = editorPeakDb(audio);
        for (int c = 0; c < 2; ++c) EXPECT_NEAR(printedPeakDb(text, c), shown, 0.5) << text;
        if (!std::isnan(previous)) {
            EXPECT_NEAR(previous - printedPeakDb(text, 0), 20.0, 0.1) << text;
        }
        previous = printedPeakDb(text, 0);
        EXPECT_NE(
            text.find(" (dB as the editor's spectrum draws them at slope 0, Align 0 dB off; 2048-point spectrum)\n"),
            std::string::npos)
            << text;
    }
}

struct Reference {
    double loudness;  // LUFS
    double truePeak;  // dBTP, the highest channel
};

// libebur128's readings of `a`; the true peak only `withTruePeak`.
Reference ebur128Of(const CHostAudio& a, bool withTruePeak = true) {
    const size_t channels = a.channels.size();
    ebur128_state* st = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(a.sampleRate),
                                     withTruePeak ? EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK : EBUR128_MODE_I);
    EXPECT_NE(st, nullptr);
    Reference r{0, -1000};
    if (!st) return r;
    std::vector<double> frames(size_t(a.frameCount()) * channels);
    for (size_t i = 0; i < size_t(a.frameCount()); ++i)
        for (size_t c = 0; c < channels; ++c) frames[i * channels + c] = a.channels[c][i];
    EXPECT_EQ(ebur128_add_frames_double(st, frames.data(), size_t(a.frameCount())), EBUR128_SUCCESS);
    EXPECT_EQ(ebur128_loudness_global(st, &r.loudness), EBUR128_SUCCESS);
    for (unsigned c = 0; withTruePeak && c < channels; ++c) {
        double peak = 0.0;
        EXPECT_EQ(ebur128_true_peak(st, c, &peak), EBUR128_SUCCESS);
        r.truePeak = std::max(r.truePeak, dB(peak));
    }
    ebur128_destroy(&st);
    return r;
}

// A stereo file of unequal channels, with a quiet middle part for the
// relative gate: a 440 Hz sine at -9 dBFS over the default noise on the
// left, the noise alone 6 dB up on the right.
CHostAudio unevenSignal(double rate) {
    CHostAudio a = makeDefaultSignal(rate, int64_t(12 * rate), 77);
    for (int64_t i = 0; i < a.frameCount(); ++i) {
        const double t = double(i) / rate;
        const double gain = t >= 4.0 && t < 8.0 ? 0.03 : 1.0;
        const double sine = std::pow(10.0, -9.0 / 20) * std::sin(2 * kPi * 440 * t);
        const double oneK = std::pow(10.0, -12.0 / 20) * std::sin(2 * kPi * 1000 * double(i) / rate);
        a.channels[0][size_t(i)] = gain * (a.channels[0][size_t(i)] - oneK + sine);
        a.channels[1][size_t(i)] = gain * 2.0 * (a.channels[1][size_t(i)] - oneK);
    }
    return a;
}

TEST_F(HostAnalyseTest, LoudnessAndTruePeakAgreeWithLibebur128) {
    hosttest::TempFolder folder;
    const std::string wav = folder.file("uneven.wav");
    ASSERT_TRUE(hosttest::writeWav(wav, SF_FORMAT_PCM_24, 44100, unevenSignal(44100).channels));
    CHostAudio fromFile;
    ASSERT_EQ(takeMessage(readWavFile(wav.c_str(), fromFile)), "");

    const struct {
        const char* what;
        CHostAudio audio;
        int32_t block;
        bool is64Bit;
    } cases[] = {
        {"default signal, 48 kHz", makeDefaultSignal(48000, 10 * 48000), 512, false},
        {"default signal, 44.1 kHz, 64-bit", makeDefaultSignal(44100, 10 * 44100), 1000, true},
        {"24-bit WAV file, uneven channels", std::move(fromFile), 480, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Reference ref = ebur128Of(c.audio);
        const CAnalyseResult r = analyse(c.audio, c.block, c.is64Bit);
        ASSERT_TRUE(r.loudnessOn);
        ASSERT_TRUE(r.truePeakOn);
        for (const CChannelReadings& ch : r.channels) {
            EXPECT_TRUE(ch.hasLevel);
            EXPECT_TRUE(ch.hasPeak);
        }
        EXPECT_NEAR(r.levelDb(), ref.loudness, 0.5);
        EXPECT_NEAR(r.peakDb(), ref.truePeak, 0.5);
        std::printf("%s: loudness %.3f LUFS (libebur128 %.3f), true peak %.3f dBTP (libebur128 %.3f)\n", c.what,
                    r.levelDb(), ref.loudness, r.peakDb(), ref.truePeak);
    }
}

// Stereo 1 kHz sines at -20 dBFS of 1, 2, 5 and 20 s (in the shortest a
// block counted before its 400 ms were full would weigh most) and a 12 s
// 24-bit WAV file of stereo pink noise: the integrated loudness within
// 0.05 LU of libebur128's.
TEST_F(HostAnalyseTest, IntegratedLoudnessOfShortMaterialAgreesWithLibebur128) {
    const double rate = 48000;
    auto sine = [rate](double seconds) { return stereoSine(rate, seconds, 1000, -20); };
    // The default signal without its sine: independent pink noise per
    // channel, 10 dB up.
    CHostAudio pink = makeDefaultSignal(rate, int64_t(12 * rate), 131);
    for (std::vector<double>& ch : pink.channels)
        for (size_t i = 0; i < ch.size(); ++i)
            ch[i] = std::pow(10.0, 10.0 / 20) * (ch[i] - std::pow(10.0, kDefaultSineDb / 20) *
                                                             std::sin(2 * kPi * kDefaultSineHz * double(i) / rate));
    hosttest::TempFolder folder;
    const std::string wav = folder.file("pink.wav");
    ASSERT_TRUE(hosttest::writeWav(wav, SF_FORMAT_PCM_24, int(rate), pink.channels));
    CHostAudio fromFile;
    ASSERT_EQ(takeMessage(readWavFile(wav.c_str(), fromFile)), "");

    const struct {
        const char* what;
        CHostAudio audio;
    } cases[] = {
        {"1 s sine", sine(1)},
        {"2 s sine", sine(2)},
        {"5 s sine", sine(5)},
        {"20 s sine", sine(20)},
        {"pink noise file", std::move(fromFile)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double reference = ebur128Of(c.audio).loudness;
        const CAnalyseResult r = analyse(c.audio, 512, false);
        ASSERT_TRUE(r.loudnessOn);
        EXPECT_NEAR(r.levelDb(), reference, 0.05);
        const std::string text = formatAnalyse(r);
        char line[64];
        std::snprintf(line, sizeof line, "\nintegrated loudness: %.2f LUFS of the 2 channels together", r.levelDb());
        EXPECT_NE(text.find(line), std::string::npos) << text;
    }
}

// The figure after `head` in `text`; NAN when the line is missing.
double printedAfter(const std::string& text, const std::string& head) {
    const size_t at = text.find("\n" + head);
    return at == std::string::npos ? NAN : std::atof(text.c_str() + at + 1 + head.size());
}

// 1 kHz sines at `rate`, `parts` one after the other: seconds and dBFS per
// channel.
CHostAudio sineParts(double rate, const std::vector<std::pair<double, std::vector<double>>>& parts) {
    CHostAudio a;
    a.sampleRate = rate;
    a.channels.resize(parts[0].second.size());
    for (const auto& [seconds, levels] : parts) {
        const size_t begin = a.channels[0].size(), end = begin + size_t(seconds * rate);
        for (size_t c = 0; c < levels.size(); ++c) {
            const double amplitude = std::pow(10.0, levels[c] / 20);
            for (size_t i = begin; i < end; ++i)
                a.channels[c].push_back(amplitude * std::sin(2 * kPi * 1000 * double(i) / rate));
        }
    }
    return a;
}

// Channels `from`..`to` - 1 of `a`, frames from `first` on.
CHostAudio partOf(const CHostAudio& a, size_t from, size_t to, int64_t first = 0) {
    CHostAudio p;
    p.sampleRate = a.sampleRate;
    for (size_t c = from; c < to; ++c) p.channels.emplace_back(a.channels[c].begin() + first, a.channels[c].end());
    return p;
}

// Each loudness line of the analyse command says what it measures, and
// libebur128 agrees: a channel's line the loudness of that channel alone (a
// mono file reads the same on both lines), the last line that of the
// channels together as the "Integrated" read-out shows them; past 5 minutes
// that is the loudness of the last 5 minutes (gated against the whole file,
// which here lets every block pass), which the line says; 3 minutes loud and
// 3 minutes 8 dB quieter read differently in either order.
TEST_F(HostAnalyseTest, EachLoudnessLineSaysWhatItMeasures) {
    const struct {
        const char* what;
        CHostAudio audio;
        bool windowed;
    } cases[] = {
        {"mono file", sineParts(48000, {{10, {-20}}}), false},
        {"uneven stereo file", sineParts(48000, {{10, {-20, -29}}}), false},
        {"loud, then quiet, 6 minutes", sineParts(16000, {{180, {-6, -6}}, {180, {-14, -14}}}), true},
        {"quiet, then loud, 6 minutes", sineParts(16000, {{180, {-14, -14}}, {180, {-6, -6}}}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = formatAnalyse(analyse(c.audio, 512, false));
        const size_t channels = c.audio.channels.size();
        for (size_t ch = 0; !c.windowed && ch < channels; ++ch) {
            const std::string head = "loudness (ch " + std::to_string(ch) + "): ";
            EXPECT_NEAR(printedAfter(text, head), ebur128Of(partOf(c.audio, ch, ch + 1), false).loudness, 0.05) << text;
            const size_t at = text.find(head);
            const std::string line = at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
            EXPECT_NE(line.find(" LUFS of this channel alone, crest "), std::string::npos) << text;
        }
        const int64_t last = c.windowed ? c.audio.frameCount() - int64_t(300 * c.audio.sampleRate) : 0;
        const double reference = ebur128Of(partOf(c.audio, 0, channels, last), false).loudness;
        EXPECT_NEAR(printedAfter(text, "integrated loudness: "), reference, 0.05) << text;
        const std::string says = std::string(" LUFS of the ") + (channels == 1 ? "1 channel" : "2 channels") +
                                 " together, as \"Integrated\" shows them" +
                                 (c.windowed ? ": the last 5 minutes, gated against the whole file\n" : "\n");
        EXPECT_NE(text.find(says), std::string::npos) << text;
    }
}

// A 4 s 1 kHz sine at -12 dBFS in both channels of a 64-bit float WAV file,
// with `left` and `right` at frame 100 (none: the clean file), as read back.
CHostAudio sineFile(const std::string& path, double left, double right) {
    const double rate = 48000;
    std::vector<std::vector<double>> channels(2, std::vector<double>(size_t(4 * rate)));
    for (size_t i = 0; i < channels[0].size(); ++i)
        channels[0][i] = channels[1][i] = std::pow(10.0, -12.0 / 20) * std::sin(2 * kPi * 1000 * double(i) / rate);
    if (!std::isnan(left) || !std::isnan(right)) {
        channels[0][100] = left;
        channels[1][100] = right;
    }
    EXPECT_TRUE(hosttest::writeWav(path, SF_FORMAT_DOUBLE, int(rate), channels));
    CHostAudio audio;
    EXPECT_EQ(takeMessage(readWavFile(path.c_str(), audio)), "");
    return audio;
}

// One NaN (left) and one infinite sample (right) at frame 100: the analysis
// takes them as silence, so each channel's spectrum still peaks at 1 kHz and
// the loudness and true peak stay those of the clean file, and each counts as
// one clip; in 32- and in 64-bit processing.
TEST_F(HostAnalyseTest, NonFiniteSamplesAreSilenceAndClips) {
    hosttest::TempFolder folder;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const CHostAudio clean = sineFile(folder.file("clean.wav"), nan, nan);
    const CHostAudio bad = sineFile(folder.file("bad.wav"), nan, std::numeric_limits<double>::infinity());
    ASSERT_EQ(bad.channels.size(), 2u);
    ASSERT_TRUE(std::isnan(bad.channels[0][100]));
    ASSERT_TRUE(std::isinf(bad.channels[1][100]));
    for (const bool is64Bit : {false, true}) {
        SCOPED_TRACE(is64Bit ? "64-bit" : "32-bit");
        const CAnalyseResult ref = analyse(clean, 512, is64Bit);
        const CAnalyseResult r = analyse(bad, 512, is64Bit);
        ASSERT_EQ(r.channels.size(), 2u);
        EXPECT_NEAR(r.levelDb(), ref.levelDb(), 0.1);
        EXPECT_NEAR(r.peakDb(), ref.peakDb(), 0.5);
        for (size_t c = 0; c < 2; ++c) {
            SCOPED_TRACE(c == 0 ? "NaN" : "infinity");
            const CChannelReadings& ch = r.channels[c];
            ASSERT_FALSE(ch.peaks.empty());
            EXPECT_NEAR(ch.peaks[0].hz, 1000.0, ch.spectrumRate / ch.spectrumBlock);
            ASSERT_TRUE(ch.hasLevel && ch.hasPeak);
            EXPECT_NEAR(dB(ch.level), dB(ref.channels[c].level), 0.1);
            EXPECT_EQ(ref.channels[c].clips, 0);
            EXPECT_EQ(ch.clips, 1);
        }
    }
}

// Samples far beyond full scale at frame 100 of a 4 s sine: once they have
// left the analysis windows (the short-term loudness's 3 s among them) the
// spectrum and the meter read as for the clean file; in 32- and in 64-bit
// processing.
TEST_F(HostAnalyseTest, HugeSamplesLeaveNoTraceOnceOutOfTheWindow) {
    hosttest::TempFolder folder;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const CHostAudio clean = sineFile(folder.file("clean.wav"), nan, nan);
    const struct {
        const char* what;
        double left, right;
    } cases[] = {
        {"largest floats", 3.4e38, -3.4e38},
        {"1e8 and 1e300", 1e8, -1e300},
        {"just above the bound", 1.5e4, -1e5},
    };
    for (const bool is64Bit : {false, true}) {
        const CAnalyseResult ref = analyse(clean, 512, is64Bit);
        ASSERT_EQ(ref.channels.size(), 2u);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (is64Bit ? ", 64-bit" : ", 32-bit"));
            const CAnalyseResult r = analyse(sineFile(folder.file("huge.wav"), c.left, c.right), 512, is64Bit);
            ASSERT_EQ(r.channels.size(), 2u);
            for (size_t ch = 0; ch < 2; ++ch) {
                const CChannelReadings& got = r.channels[ch];
                const CChannelReadings& want = ref.channels[ch];
                ASSERT_FALSE(got.peaks.empty());
                ASSERT_FALSE(want.peaks.empty());
                // The spectrum's running average still holds a trace of
                // the spike (below 0.1 dB after 4 s).
                EXPECT_NEAR(got.peaks[0].hz, want.peaks[0].hz, 0.01 * got.spectrumRate / got.spectrumBlock);
                EXPECT_NEAR(got.peaks[0].db, want.peaks[0].db, 0.2);
                ASSERT_TRUE(got.hasMeter && want.hasMeter);
                EXPECT_NEAR(dB(got.meterPrimary), dB(want.meterPrimary), 0.01);
                EXPECT_GE(got.clips, 1);
            }
        }
    }
}

// A 64-bit float file whose samples are all +-1e300 (a 1 kHz square): the
// analysis takes them at its bound, so a true peak there, every sample
// clipping, a finite loudness and the spectrum's peak at 1 kHz; in 32- and in
// 64-bit processing.
TEST_F(HostAnalyseTest, HugeSamplesGiveAHugePeakAndClips) {
    hosttest::TempFolder folder;
    const std::string wav = folder.file("huge.wav");
    const double rate = 48000;
    std::vector<double> square(size_t(4 * rate));
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 24) % 2 ? -1e300 : 1e300;
    ASSERT_TRUE(hosttest::writeWav(wav, SF_FORMAT_DOUBLE, int(rate), {square}));
    CHostAudio audio;
    ASSERT_EQ(takeMessage(readWavFile(wav.c_str(), audio)), "");
    ASSERT_EQ(audio.channels.size(), 1u);
    ASSERT_EQ(audio.channels[0][0], 1e300);
    for (const bool is64Bit : {false, true}) {
        SCOPED_TRACE(is64Bit ? "64-bit" : "32-bit");
        const CAnalyseResult r = analyse(audio, 512, is64Bit);
        ASSERT_EQ(r.channels.size(), 1u);
        const CChannelReadings& ch = r.channels[0];
        ASSERT_TRUE(ch.hasPeak && ch.hasLevel);
        // The bound of +80 dBFS, with the overshoot of a square's true peak.
        EXPECT_GE(r.peakDb(), 20.0 * std::log10(qel::CAudioWrapper::kInputLimit));
        EXPECT_LT(r.peakDb(), 20.0 * std::log10(qel::CAudioWrapper::kInputLimit) + 3.0);
        EXPECT_GE(ch.clips, double(audio.frameCount()));
        EXPECT_TRUE(std::isfinite(r.levelDb()));
        ASSERT_FALSE(ch.peaks.empty());
        EXPECT_NEAR(ch.peaks[0].hz, 1000.0, ch.spectrumRate / ch.spectrumBlock);
    }
}

TEST_F(HostAnalyseTest, OutputIsDeterministic) {
    const CHostAudio audio = makeDefaultSignal(48000, 3 * 48000);
    const std::string first = formatAnalyse(analyse(audio, 512, false));
    const std::string second = formatAnalyse(analyse(audio, 512, false));
    EXPECT_EQ(first, second);
    for (const char* line : {"spectrum peaks (ch 0): ", "spectrum peaks (ch 1): ", "true peak: ", "loudness: "})
        EXPECT_NE(first.find(line), std::string::npos) << line << "\n" << first;
}

// The correlation of the first two channels, as the correlation meter shows
// it last, and the largest crest factor of the channels: a sine against
// itself, its negation and a copy 90 degrees on; a steady sine has a crest
// factor near 0 dB, one under a 4 Hz envelope a larger one.
TEST_F(HostAnalyseTest, CorrelationAndMaximumCrest) {
    constexpr double kRate = 48000.0, kPi = 3.141592653589793;
    const struct {
        double phase;     // of the right channel, radians
        double envelope;  // depth of the 4 Hz envelope
        double correlation;
        double crestLo, crestHi;  // dB
    } kCases[] = {
        {0.0, 0.0, 1.0, 0.0, 0.05},
        {kPi, 0.0, -1.0, 0.0, 0.05},
        {kPi / 2, 0.7, 0.0, 2.0, 6.0},
    };
    for (const auto& c : kCases) {
        CHostAudio audio;
        audio.sampleRate = kRate;
        audio.channels.assign(2, std::vector<double>(size_t(2 * kRate)));
        for (size_t i = 0; i < audio.channels[0].size(); ++i) {
            const double t = double(i) / kRate, a = 0.3 * (1.0 + c.envelope * std::sin(2 * kPi * 4 * t));
            audio.channels[0][i] = a * std::sin(2 * kPi * 1000 * t);
            audio.channels[1][i] = a * std::sin(2 * kPi * 1000 * t + c.phase);
        }
        const CAnalyseResult r = analyse(audio, 512, false);
        ASSERT_TRUE(r.hasCorrelation) << c.phase;
        EXPECT_NEAR(r.correlation, c.correlation, 0.01) << c.phase;
        EXPECT_GE(r.crestDb(), c.crestLo) << c.phase;
        EXPECT_LE(r.crestDb(), c.crestHi) << c.phase;
        const std::string text = formatAnalyse(r);
        char line[64];
        std::snprintf(line, sizeof line, "\nmaximum crest: %.2f dB\ncorrelation: %.2f\n", r.crestDb(), r.correlation);
        EXPECT_NE(text.find(line), std::string::npos) << text;
    }
}

}  // namespace
