// Planar audio held in memory, and the host's default test signal.
#pragma once

#include <cstdint>
#include <vector>

namespace qel {
namespace host {

// Planar samples of equal length per channel.
struct CHostAudio {
    double sampleRate = 0.0;
    std::vector<std::vector<double>> channels;

    int64_t frameCount() const { return channels.empty() ? 0 : static_cast<int64_t>(channels[0].size()); }
};

// The sample rates the host runs at.
constexpr double kHostMinRate = 8000.0;
constexpr double kHostMaxRate = 768000.0;

// Levels of the default signal: the sine's peak and the pink noise's RMS, in
// dB relative to full scale.
constexpr double kDefaultSineHz = 1000.0;
constexpr double kDefaultSineDb = -12.0;
constexpr double kDefaultPinkRmsDb = -30.0;
constexpr uint64_t kDefaultSeed = 0x5eed1234abcd9876ull;

// Stereo pink noise (independent per channel, from `seed`) plus a 1 kHz sine
// on both channels; `frames` samples at `sampleRate`. The same arguments give
// the same samples.
CHostAudio makeDefaultSignal(double sampleRate, int64_t frames, uint64_t seed = kDefaultSeed);

// A sample for 32-bit processing: the nearest float, and the largest float of
// its sign for a finite value beyond the float range (where a plain
// conversion is undefined); NaN and infinities stay.
float toFloatSample(double v);

}  // namespace host
}  // namespace qel
