/*
 * Builds the stereo test signal and narrows samples to float. Each channel gets its own noise
 * generator, whose white output is filtered to pink, scaled to the wanted RMS over the whole
 * length and then mixed with the same sine. No state outlives a call, so equal arguments repeat
 * the result.
 */
#include "Signal.h"

#include <cmath>
#include <limits>

namespace qel {
namespace host {

namespace {

constexpr double kPi = 3.14159265358979323846;

// xorshift64* words mapped to [-1, 1).
struct CNoise {
    // Must not be zero: the shifts and xors would keep it there and each sample would be -1.
    uint64_t state;
    double next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const uint64_t r = state * 0x2545F4914F6CDD1Dull;
        // Keeps the top 53 bits, as many as a double holds exactly, giving [0, 1) before the
        // stretch to [-1, 1).
        return static_cast<double>(r >> 11) * 0x1p-53 * 2.0 - 1.0;
    }
};

// White noise through Paul Kellett's pinking filter, scaled to `rms`.
std::vector<double> pinkNoise(int64_t frames, uint64_t seed, double rms) {
    std::vector<double> out(static_cast<size_t>(frames));
    CNoise noise{seed ? seed : 1};
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    double sum = 0.0;
    for (int64_t i = 0; i < frames; ++i) {
        const double w = noise.next();
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        const double p = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        // Set after the sum, so this term reaches the output one sample later.
        b6 = w * 0.115926;
        out[static_cast<size_t>(i)] = p;
        sum += p * p;
    }
    if (frames > 0 && sum > 0.0) {
        // The gain comes from the whole run, so a different length changes even the first samples.
        const double scale = rms / std::sqrt(sum / static_cast<double>(frames));
        for (double& v : out) v *= scale;
    }
    return out;
}

}  // namespace

CHostAudio makeDefaultSignal(double sampleRate, int64_t frames, uint64_t seed) {
    CHostAudio audio;
    audio.sampleRate = sampleRate;
    // A negative count would become an enormous vector size.
    if (frames < 0) frames = 0;
    // Decibels to amplitude: -12 dB gives about 0.251, -30 dB about 0.0316.
    const double sine = std::pow(10.0, kDefaultSineDb / 20.0);
    const double pinkRms = std::pow(10.0, kDefaultPinkRmsDb / 20.0);
    for (uint64_t c = 0; c < 2; ++c) {
        std::vector<double> ch = pinkNoise(frames, seed + 0x9E3779B97F4A7C15ull * (c + 1), pinkRms);
        for (int64_t i = 0; i < frames; ++i)
            ch[static_cast<size_t>(i)] +=
                sine * std::sin(2.0 * kPi * kDefaultSineHz * static_cast<double>(i) / sampleRate);
        audio.channels.push_back(std::move(ch));
    }
    return audio;
}

float toFloatSample(double v) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (std::isfinite(v) && std::fabs(v) > kMax) return static_cast<float>(std::copysign(kMax, v));
    return static_cast<float>(v);
}

}  // namespace host
}  // namespace qel
