// The analyse mode: the plug-in code run in-process on planar audio, an
// interface client of our own listening to the analysis, and the readings it
// received.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/CErrorTrace.h"
#include "Signal.h"

namespace qel {
namespace host {

struct CSpectrumPeak {
    double hz = 0.0;
    double db = 0.0;  // as the editor's spectrum draws it at slope 0
};

// The last readings of one host channel; `has*` tells what arrived.
struct CChannelReadings {
    std::vector<CSpectrumPeak> peaks;  // strongest first
    double spectrumRate = 0.0;
    int32_t spectrumBlock = 0;
    bool hasMeter = false;  // as the meter displays them
    double meterPrimary = 0.0;
    double meterSecondary = 0.0;
    bool hasPeak = false;
    double peak = 0.0;  // linear, true peak while "true-peak" is on; without the meter's gains
    double clips = 0.0;
    bool hasLevel = false;
    double level = 0.0;  // linear, without the meter's gain; the channel's own loudness while EBU R128 is on
    double crest = 0.0;
};

struct CAnalyseResult {
    double sampleRate = 0.0;
    int64_t frames = 0;
    int32_t blockSize = 0;
    bool is64Bit = false;
    bool truePeakOn = false;
    bool loudnessOn = false;
    bool spectrumAligned = false;  // the spectrum's "Align 0 dB" (of the first group)
    std::string meterMode;         // the text of the host parameter "Meterin"
    bool hasCorrelation = false;
    double correlation = 0.0;  // of the first two channels, as the correlation meter shows it last
    std::vector<CChannelReadings> channels;

    // The highest peak over the channels in dB (dBTP while true peak is on);
    // -inf when none arrived.
    double peakDb() const;
    // Integrated loudness of the channels together (LUFS, their powers
    // added) while EBU R128 is on, else the RMS of the channels together
    // (dBFS); -inf when none.
    double levelDb() const;
    // The largest crest factor over the channels in dB; -inf when none.
    double crestDb() const;
};

// The module's start-up: the layers, the embedded resources and the
// application, with no settings folder (embedded defaults only, and a stored
// setting that changes fails to store), or with `settingsFolder` (ending in
// "/") as the user's settings folder. Once per process; later calls return
// the first result.
[[nodiscard]] CErrorTrace* startHostApplication(const char* settingsFolder = nullptr);

// Runs `audio` (1..16 channels) through a new instance, its output-metering
// type set to `meterMode` through the host parameter "Meterin" (null keeps
// the instance's default, as the editor shows it), in blocks of `blockSize` (1..4096) frames, 32- or
// 64-bit, pulling the analysis at 40 Hz of audio time on a manual-clock main
// loop. Main thread; the application started.
[[nodiscard]] CErrorTrace* runAnalyse(const CHostAudio& audio, int32_t blockSize, bool is64Bit, CAnalyseResult& out,
                                      const char* meterMode = nullptr);

// The readings as text lines.
std::string formatAnalyse(const CAnalyseResult& result);

// Local maxima of a spectrum's levels in dB (bins 0..n-1 for blockSize):
// the frequency refined by parabolic interpolation, the level the top of the
// curve the editor's spectrum draws through the bins around; the `count`
// strongest.
std::vector<CSpectrumPeak> findSpectrumPeaks(const double* levels, int32_t n, double sampleRate, int32_t blockSize,
                                             int32_t count);

}  // namespace host
}  // namespace qel
